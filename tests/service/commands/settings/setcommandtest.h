#pragma once
#ifdef VEK_TESTBED
// Fixture of the SET and IMPORTCONFIG tests: the application's interface objects against the
// controller simulator (ServiceCommandTest), SET executors holding probe executors in place of
// REGISTER, DEREGISTER and the settings backup, the process-wide service flags saved and
// restored, and readers of the stored members.
#include "servicecommandtest.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class CSetCommandExecutor;

// An executor whose execute() runs a callback (when given), counts its runs and returns
// `result`.
class ProbeExecutor : public CCommandExecutor
{
public:
    explicit ProbeExecutor(CVEKMetadataInterface *metadataInterface) : CCommandExecutor(false, true, metadataInterface) {}
    int execute() override
    {
        ++runs;
        if (during)
            during();
        return result;
    }
    bool isCommandAllowed() override { return true; }

    int runs = 0;
    int result = 0;
    std::function<void()> during;
};

class SetCommandTest : public ServiceCommandTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A SET executor over `parameters` with the three probes.
    QSharedPointer<CSetCommandExecutor> makeSet(const HIntentList &parameters, bool import = false);
    // SET on the command line with `arguments` (through the real parser); its result.
    int set(const QString &arguments, std::string *console = nullptr);
    // SET built for an import over entries "KEY=value" (user and internal keys).
    int importEntries(const QStringList &entries, std::string *console = nullptr);
    static HIntentList entries(const QStringList &texts);

    // A stored member of the local agent ("CVEKData") or settings ("CVEKSettingsData")
    // document as text ("true"/"false" for bools, decimal for numbers); a child's member as
    // "Child.Member"; "<absent>" when it is not there.
    QString stored(const QString &className, const QString &member);
    QString agent(const QString &member) { return stored(QStringLiteral("CVEKData"), member); }
    QString settings(const QString &member) { return stored(QStringLiteral("CVEKSettingsData"), member); }
    // A settings child's bool member, written locally.
    void setChildBool(const QString &child, const QString &member, bool value);
    // Rebuilds the interface objects with the given controller generation flag.
    void useTier10(bool tier10);

    QSharedPointer<ProbeExecutor> registerProbe;
    QSharedPointer<ProbeExecutor> deregisterProbe;
    QSharedPointer<ProbeExecutor> backupProbe;

private:
    bool m_savedService = false;
    bool m_savedEsxi700 = false;
};

#endif  // VEK_TESTBED
