#pragma once
#ifdef VEK_TESTBED
// The application object against the controller simulator, in virtual time: the application
// built as the process entry builds it, the service's global logger in the log directory below
// the test root, and executors of the rows the factory has no command for yet replaced by
// recording ones.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "commandexecutorfactory.h"
#include "registrationsimfixture.h"
#include "talvtoolsapplication.h"

class ApplicationSimTest : public RegistrationSimTest
{
protected:
    struct Run
    {
        int command;
        QStringList parameters;  // "name=value" or "name"
        bool silent;
        bool noConsole;
        bool queuedUpdate;
    };

    void SetUp() override;
    void TearDown() override;

    // The application; its destruction logs out of the controller.
    void makeApplication();
    void dropApplication();
    // The first-run registration through the application's metadata interface; the agent
    // namespace then carries the provider type of this release.
    void registerProvider();
    // The provider type ("@odata.type") and the ServiceVersion the controller gives for the
    // agent namespace, seen by
    // a new application.
    void setProviderType(const char *type, const char *serviceVersion = nullptr);
    // Every service log line so far.
    QString logText() const;
    int logCount(const QString &line) const { return logText().count(line); }
    // A member of a local document (written locally only).
    void setLocal(const QString &className, const QString &member, const QString &value);
    void setLocal(const QString &className, const QString &member, int value);
    void setLocal(const QString &className, const QString &member, bool value);
    // The recording row for a command: each run is appended to `runs` and returns `result`.
    void record(int command, int result = 0);
    // Open REST sessions on the simulator.
    int openSessions();
    // The update task queue: one entry per state.
    void queue(const std::vector<std::string> &states);

    std::unique_ptr<CTALVTOOLSApplication> app;
    std::vector<Run> runs;
    // Every row whose builder record() replaced: TearDown puts each back.
    std::vector<int> recordedRows;
    std::function<void(int)> onRun;

private:
    int m_argc = 2;
    char m_arg0[5] = "vek ";
    char m_arg1[5] = "/svc";
    char *m_argv[3] = {m_arg0, m_arg1, nullptr};
};

#endif  // VEK_TESTBED
