#pragma once
#ifdef VEK_TESTBED
// The queued update executor against the controller simulator: the application's interface
// objects, the testbed's stand-in tools (esxcli installs and reports the host's uptime), a
// staging directory below the test root, and builders of queue items and repository entries.
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <string>

#include "metadatasimfixture.h"
#include "rebootcommandexecutor.h"
#include "standinenvironment.h"
#include "velmqueuedupdateexecutor.h"

// A reboot executor that records what the queued executor asks of it.
class RecordingRebootExecutor : public CRebootCommandExecutor
{
public:
    explicit RecordingRebootExecutor(CVEKMetadataInterface *metadata, int result = 34)
        : CRebootCommandExecutor(true, true, metadata, false, true), m_result(result) {}
    int execute() override
    {
        ++executed;
        return m_result;
    }
    void overrideSettings(bool overrideMode) override
    {
        overridden.append(overrideMode);
        CRebootCommandExecutor::overrideSettings(overrideMode);
    }
    int executed = 0;
    QList<bool> overridden;

private:
    int m_result;
};

class QueuedSimTest : public MetadataSimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    static const std::string queue;
    static const std::string repository;

    // An executor over the fixture's objects with the staging directory loaded.
    std::unique_ptr<CVELMQueuedUpdateExecutor> executor(bool rebootAllowed = false,
                                                        const QSharedPointer<CRebootCommandExecutor> &reboot = {},
                                                        const QString &returnCode = QString());
    // A member of a local document (the agent namespace's class "CVEKData", the settings'
    // "CVEKSettingsData").
    void setLocal(const char *className, const char *member, const QString &value);
    void setLocalBool(const char *className, const char *member, bool value);
    // Whether the log holds `text`, white space ignored (long lines are wrapped).
    bool logged(QString text) const;
    // Puts an item document below the task queue and links it there; its URI.
    std::string putItem(const std::string &id, Json::Value document);
    // The repositoryEntry control command with these members; the entry's URI.
    std::string putEntry(const Json::Value &command);
    // An ApplyUpdate item of this agent naming `entry`.
    static Json::Value applyItem(const std::string &entry, const char *state = "Pending");
    // The item record as the accessor reads it.
    HSharedPtr record(const std::string &uri);
    // The host's uptime that the esxcli stand-in reports, in whole seconds; the boot time is
    // the virtual clock's local time minus it.
    void uptime(qint64 seconds);
    QString bootTimeText(qint64 offsetSeconds = 0);
    // The calls of the esxcli stand-in so far.
    QStringList esxcliCalls() const;
    static QString q(const std::string &text) { return QString::fromStdString(text); }

    QString staging;
    std::unique_ptr<StandInEnvironment> environment;
};

#endif  // VEK_TESTBED
