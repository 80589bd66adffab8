#pragma once
// ADDCERTIFICATE: stores a client certificate and its private key as the agent's controller
// login after a successful test login. The certificate file is the command's parameter; the
// private key path and, when asked for, its password are read from the terminal (the password
// never echoed, never logged). Supported from controller generation 5 with firmware 2.10.
#include "commandexecutor.h"

#include <QString>

class CMOXAdapter;

class CAddCertificateCommandExecutor : public CCommandExecutor
{
public:
    CAddCertificateCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                   CMOXAdapter *moxAdapter, const HIntentList &arguments);
    ~CAddCertificateCommandExecutor() override;

    // 15 when the controller does not support it; 1 when the certificate or key file is
    // missing, the test login fails or the certificate cannot be stored; 0 once stored.
    int execute() override;
    // Generation above 4 with firmware 2.10 or later, read over the host channel.
    bool isCommandAllowed() override;
    // Hands the certificate to the adapter, tests the login, stores it on success and prints
    // the outcome whatever the silent and no-console flags say: 0 stored, 1 otherwise.
    int addCertificate();

private:
    CMOXAdapter *m_adapter;
    HIntentList m_arguments;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
};
