/*
 * A bare named object whose check accepts whatever members it holds.
 */
#include "ctasksettingsns.h"

CTaskSettingsNS::CTaskSettingsNS()
{
    setClassName(QStringLiteral("CTaskSettingsNS"));
}

bool CTaskSettingsNS::validate() const
{
    return true;
}
