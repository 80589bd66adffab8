#pragma once
#ifdef VEK_TESTBED
// Fixture of the report and STATUS tests: the metadata interface against the controller
// simulator after the first-run registration, the local documents edited in place, the
// stand-in tools on PATH, and the console output of a report taken apart into lines.
#include "metadatasimfixture.h"
#include "standinenvironment.h"

#include <json/value.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class ReportSimTest : public MetadataSimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Edits the local document of a class ("CVEKData", "CVEKSettingsData", "CSystemInventory",
    // "CPLData"); a missing document starts empty.
    void edit(const QString &className, const std::function<void(Json::Value &)> &change);
    void setMember(const QString &className, const char *member, const Json::Value &value);
    // AdditionalMessageIDs of the settings: one entry per (full ID, arguments); the ten-entry
    // layout the agent writes, padded with empty IDs.
    void setMessages(const std::vector<std::pair<std::string, std::vector<std::string>>> &messages);
    // The central manager's server settings on the controller (its namespace root served).
    void putServerSettings(const Json::Value &document);
    // A task list under "tasksettings" or "pltasksettings" on the controller.
    void putTasks(const std::string &key, const Json::Value &tasks);
    // A controller-queued update waits (the controller's settings enable them, the queue
    // holds a pending entry) and the MOX interface has decided so.
    void queuedUpdateWaiting();
    // A service process of the agent in the stand-in's process list, or none.
    void serviceRunning(bool running);
    // The JSON value of a text (a test failure when it does not parse).
    static Json::Value json(const char *text);
    // A task list entry.
    static Json::Value task(const char *type, const char *state);

    // The console output of one report over the metadata interface.
    QString report(bool deploymentImageMode);
    static QStringList lines(const QString &output);
    // The value of the first label line of `label` (trailing blanks dropped); `found` false
    // when there is none.
    static QString value(const QString &output, const QString &label, bool *found = nullptr);
    // The labels of the output's label lines, in order.
    static QStringList labels(const QString &output);
    // Whether some log entry holds the text.
    bool logged(const QString &text) const;

    QString staging;
    bool savedSupportedPlatform = false;
    std::unique_ptr<StandInEnvironment> standIns;
};

#endif  // VEK_TESTBED
