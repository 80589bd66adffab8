#pragma once
// VERSION: prints the copyright line and "Integrated Tessara Tools version 4.6.0.", or only
// the version text "4.6.0." in the short form. Allowed in every state; never fails.
#include "commandexecutor.h"

#include <QString>

class CVersionCommandExecutor : public CCommandExecutor
{
public:
    CVersionCommandExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface, bool shortForm);
    ~CVersionCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // The product's name and the copyright line that HELP and VERSION print first.
    static QString productName();
    static QString copyrightLine();

private:
    bool m_shortForm;
};
