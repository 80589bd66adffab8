#pragma once
// CLEARCERTIFICATE: removes the stored controller client certificate (its path, the private
// key path and the key password) from the controller-details record.
#include "commandexecutor.h"

class CMOXAdapter;

class CDeleteCertificateCommandExecutor : public CCommandExecutor
{
public:
    CDeleteCertificateCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                      CMOXAdapter *moxAdapter);
    ~CDeleteCertificateCommandExecutor() override;

    // 0 when removed; 1 when refused, without a record, or when the record was not written.
    int execute() override;
    // Refused in "Staging", "Installing" and "Activating" (any letter case).
    bool isCommandAllowed() override;

private:
    CMOXAdapter *m_adapter;
};
