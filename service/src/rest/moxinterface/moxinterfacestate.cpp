// CMOXInterface: the controller facts of the adapter, passed on unchanged.
#include "moxinterface.h"

#include "moxadapter.h"
#include "restresultcode.h"

// Without an adapter, generation and version keep the caller's values and Failure is returned.
int CMOXInterface::getVelmFirmwareVersion(int &generation, float &version, bool withoutSession)
{
    return m_adapter ? m_adapter->getVelmFirmwareVersion(generation, version, withoutSession)
                     : RestResultCode::Failure;
}

// Without an adapter both answers are false, so false can also mean that nobody was asked.
bool CMOXInterface::isManagedBySkyleaf() { return m_adapter && m_adapter->isManagedBySkyleaf(); }

bool CMOXInterface::isManagedByPalisar() { return m_adapter && m_adapter->isManagedByPalisar(); }
