// CMOXInterface: the central manager's task list taken over into the agent's task settings.
#include "moxinterface.h"

#include "logger.h"
#include "restresultcode.h"

int CMOXInterface::readPLTaskSettings()
{
    CPLTaskSettingsNS central;
    QString etag;
    const int rc = getPLTaskSettingsNS(central, etag);
    // Invalid data ends here with the read's own code, and the agent's tasks stay untouched.
    if (!central.validate()) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Invalid data found in talvserversetting/tasksettings"));
        return rc;
    }
    bool ok = false;
    const HIntentList tasks = central.getHIntentList(QStringLiteral("TaskSettings"), &ok);
    if (!ok) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to read TaskSettings from talvserversetting/tasksettings"));
        return rc;
    }
    // A new object that gets TaskSettings alone, so no other member of the central manager's
    // resource is carried over.
    CTaskSettingsNS agent;
    agent.setHIntentList(QStringLiteral("TaskSettings"), tasks, true);
    return setTaskSettingsNS(agent, etag);
}
