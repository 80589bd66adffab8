#pragma once
// CMOXInterface: the agent's copy of the seven controller namespaces it works with, between the
// metadata interface and the REST adapter. Each namespace is read from the controller at most
// once until it is invalidated (the update task queue on every read), handed out as copies and
// written back whole or one member at a time through the adapter.
//
// Keys, compared exactly: "TALVVEK", "Settings", "SystemInventory", "TalvServerSettings",
// "pltasksettings", "tasksettings", "updatetaskqueue".
//
// The cache (moxinterface.cpp), the typed member reads and writes (moxinterfacemembers.cpp),
// the controller facts passed on from the adapter (moxinterfacestate.cpp), the take-over of the
// central manager's task list (moxinterfacesync.cpp).
//
// A write that the controller refuses leaves the cache as it was before the write, so the
// cache never holds a value the controller does not have, and the same write sent again is not
// skipped as unchanged.
//
// Not synchronised: one thread at a time. Int results are 0 for success, else the adapter's
// result code (or 1).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include "coperatingsystemsettingsns.h"
#include "cpltasksettingsns.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "ctalvtoolssysteminventoryns.h"
#include "ctasksettingsns.h"
#include "cvelmtaskqueuens.h"
#include "hintent.h"

class CMOXAdapter;

// The agent's view of the central manager's schedule.
enum ScheduleStatus : int {
    ScheduleIdle = 1,
    SchedulePending = 2,
    ScheduleCouldNotHonor = 3,
    ScheduleWaitingForStageAndDeploy = 4,
    ScheduleWaitingForRetryStageAndDeploy = 5,
    ScheduleWaitingForDeploy = 6,
    ScheduleDeployInProgress = 7,
    ScheduleCompleted = 8,
};

class CMOXInterface
{
public:
    // The adapter is not owned and must outlive this object.
    CMOXInterface(CMOXAdapter *adapter, bool isDeploymentImage, bool isMiniImage);
    CMOXInterface(const CMOXInterface &) = delete;
    CMOXInterface &operator=(const CMOXInterface &) = delete;
    // The adapter given at construction (the metadata interface reaches the registration and
    // the credential operations through it).
    CMOXAdapter *adapter() const { return m_adapter; }

    // ---- The cache ---------------------------------------------------------------------
    // Brings one namespace into the cache: without `force` a namespace already read is not
    // read again. An empty agent, settings or inventory namespace (204) is created from the
    // cached object.
    int readNamespace(const QString &key, QString &etag, bool force);
    // The next read of TALVVEK, Settings, SystemInventory or TalvServerSettings goes to the
    // controller again.
    void invalidateNamespace(const QString &key);
    // A copy of the cached object; an empty object for any other key.
    CHIntent getCachedNamespace(const QString &key) const;
    // Whether the namespace, once read, holds that member (false when it cannot be read).
    bool hasMember(const QString &key, const QString &member, QString &etag);

    // Whole-namespace copies out of the cache.
    // 1 (out untouched) while the inventory has never been read.
    int getTALVToolsSystemInventoryNS(CTALVToolsSystemInventoryNS &out, QString &etag, bool force);
    // These copy the cached object whatever the read's result, and return that result.
    int getOperatingSystemSettingsNS(COperatingSystemSettingsNS &out, QString &etag, bool force);
    int getTALVToolsSettingsNS(CTALVToolsSettingsNS &out, QString &etag, bool force);
    int getTALVToolsNS(CTALVToolsNS &out, QString &etag, bool force);
    int getPLTaskSettingsNS(CPLTaskSettingsNS &out, QString &etag);
    int getTaskSettingsNS(CTaskSettingsNS &out, QString &etag);

    // Whole-namespace writes: the object becomes the cached one when the controller takes it.
    int setTALVToolsSystemInventoryNS(const CTALVToolsSystemInventoryNS &object, QString &etag);
    // With `ifMatch` the write holds only while the controller's copy has that ETag (else 17).
    int setTALVToolsSettingsNS(const CTALVToolsSettingsNS &object, QString &etag, const QString &ifMatch = QString());
    int setTALVToolsNS(const CTALVToolsNS &object, QString &etag, const QString &ifMatch = QString());
    // The agent namespace or the settings ("TALVVEK", "Settings") written whole without taking
    // another writer's values: the controller's copy is read, `apply` puts the agent's changes
    // into it, and it goes back with If-Match of the read's ETag; after a 412 the same again,
    // three times at most (then 17). Nothing is written after a failed read (its code). The
    // cache (and `written`, when given) holds what was written.
    int rewriteNamespace(const QString &key, const std::function<void(CHIntent &)> &apply, QString &etag,
                         CHIntent *written = nullptr);
    int setPLTaskSettingsNS(const CPLTaskSettingsNS &object, QString &etag);
    int setTaskSettingsNS(const CTaskSettingsNS &object, QString &etag);
    // Writes an empty system inventory.
    int clearSystemInventory();

    // ---- Typed member access (moxinterfacemembers.cpp) -----------------------------------
    // Scalar reads throw std::runtime_error when the member is missing ("Field %1 is missing
    // while reading from Velm"), of another kind ("Type mismatch when reading field %1 from
    // Velm") or unreadable ("Unable to read %1 from %2 name space"); a namespace that cannot
    // be read gives the default value without an exception.
    int getInteger(const QString &key, const QString &member, QString &etag);
    QString getString(const QString &key, const QString &member, QString &etag);
    double getDouble(const QString &key, const QString &member, QString &etag);
    bool getBool(const QString &key, const QString &member, QString &etag);
    HSharedPtr getHIntent(const QString &key, const QString &member, QString &etag);
    HIntentList getHIntentList(const QString &key, const QString &member, QString &etag);
    QStringList getStringList(const QString &key, const QString &member, QString &etag);
    // Scalar writes send nothing (0) when the cached value equals the new one (an absent
    // member reads as empty, 0 or false); object writes always send. The update task queue
    // and unknown keys: 0, nothing written.
    int setString(const QString &key, const QString &member, const QString &value, QString &etag);
    int setInteger(const QString &key, const QString &member, int value, QString &etag);
    int setNumber(const QString &key, const QString &member, double value, QString &etag);
    int setBool(const QString &key, const QString &member, bool value, QString &etag);
    int setHIntent(const QString &key, const QString &member, const HSharedPtr &value, QString &etag);
    // Only the fields of `fields` sent for the object member (a merge of them into what the
    // controller holds, "TALVVEK" and "Settings"); the cache merges them alike when taken.
    int mergeHIntent(const QString &key, const QString &member, const HSharedPtr &fields, QString &etag);
    int setHIntentList(const QString &key, const QString &member, const HIntentList &value, QString &etag);
    // Throws the first two texts above unless `object` holds `member` of the Qt type id
    // `expectedType`.
    static void readField(const CHIntent &object, const QString &member, int expectedType);

    // ---- Controller facts of the adapter (moxinterfacestate.cpp) ------------------------
    int getVelmFirmwareVersion(int &generation, float &version, bool withoutSession);
    bool isManagedBySkyleaf();
    bool isManagedByPalisar();

    // ---- Install state and agent state (moxinterfaceinstallstate.cpp) ---------------------
    // Sets OperationRequestor of TALVVEK to "TALVPalisar" or "OS Administrator" from the
    // central manager's install state (0 when that state cannot be read).
    int setOperationRequestor(QString &etag);
    // The controller side of a synchronisation: the update task queue when `readTaskQueue`,
    // then with `updateRequestor` the requestor and the last operation time; the queue
    // read's result.
    int refreshFromVelm(bool readTaskQueue, bool updateRequestor, QString &etag);
    // LastOperationTime of TALVVEK := the clock's time in UTC, "yyyy-MM-ddTHH:mm:ssZ".
    int setLastOperationTime(QString &etag);
    // Settings: RequestStatus "Idle", MessageID "", AdditionalMessageIDs [], UriBaseline
    // "None", UriBaselineVersion "". All five are written; the first failure is returned.
    int resetRequestStatus(QString &etag);
    // The non-empty MessageID of each object, in list order.
    static QStringList readMessageId(const HIntentList &messages);
    // The State of the object's InstallState: false, `state` untouched, when either is absent
    // or not readable.
    static bool readInstallState(const CHIntent &object, QString &state);
    // Whether the install state of `object` lets an update go ahead: any state but
    // "Uninitialized", and "Pending" only when `reference` is "Pending" too.
    static bool getInstallState(const CHIntent &object, const CHIntent &reference);
    // 0 while a controller-queued update is handled; -1 when a state cannot be read; else
    // the comparison of the two install states ignoring case.
    int compareInstallStates(const CHIntent &object, const CHIntent &other) const;
    // Whether the central manager's server settings could be read.
    bool hasServerSettings();
    // OperationMode of Settings (empty when it cannot be read); the read's result.
    int getOperationMode(QString &mode);
    // "@odata.type" (Tier10 and later) or "Type" of TALVVEK; the read's result.
    int getProviderType(QString &type, QString &etag);
    int getScheduleStatus() const { return m_scheduleStatus; }

    // ---- Controller-queued updates (moxinterfacequeue.cpp) --------------------------------
    // Decides whether a controller-queued update waits (86), runs (88), has finished (89) or
    // needs a reboot (87); 84 nothing to act on, 85 older controller, 1 queue unreadable.
    // Kept as the queued-update status. A missing member raises as the typed reads do, and
    // the status then stays as it was.
    int checkUpdateMode();
    // Counts the queue and classifies its entries: 0 (no entries), 86, 88, 89, or 1 when the
    // expanded queue cannot be read.
    int readVelmTaskQueue();
    // The entries of an expanded queue: the first "Pending" gives 86, the first "InProgress"
    // 88, neither 89.
    static int classifyTaskQueue(CHIntent expandedQueue);
    int getQueuedUpdateStatus() const { return m_queuedUpdateStatus; }
    bool hasVelmTaskQueueEntries() const { return m_taskQueueCount > 0; }
    // The last check could not even count the queue's entries (its status is then 1 too).
    bool taskQueueCountUnread() const { return m_taskQueueCountUnread; }
    bool isVelmQueuedUpdateState() const { return m_queuedUpdateStatus >= 86 && m_queuedUpdateStatus <= 89; }

    // ---- The central manager's request check (moxinterfaceplcheck.cpp) -------------------
    // 0 when the agent understands every member of the cached server settings, 1 at the first
    // it does not (logged). Never throws; the cache is not changed.
    int validatePLNamespace() const;
    static int validatePLNamespace(const CHIntent &serverSettings);

    // ---- The central manager's task list (moxinterfacesync.cpp) --------------------------
    // Copies the central manager's task list into the tasksettings namespace.
    int readPLTaskSettings();

    // ---- Schedule (moxinterfaceschedule.cpp) --------------------------------------------
    // The schedule status of the central manager's request `state` (its InstallState's State)
    // from `serverSettings` (InstallSchedule, InstallState), stored with setScheduleStatus
    // when it changes, and the agent's Schedule object for it in `schedule`. A request
    // without an InstallSchedule DateTime resets the status to 1 without a write.
    void evaluateSchedule(const QString &state, const CHIntent &serverSettings, CHIntent &schedule, QString &etag);
    // Stores the status and writes its display text into the Settings namespace's Schedule
    // (one-member PATCH): the write's result, 1 without a Schedule.
    int setScheduleStatus(int status, QString &etag);
    // The controller's date and time: three tries, 10 s apart; empty after the third failure.
    QString getVelmDateTime(QString &etag);
    QString getScheduleStatusDisplayName() const;
    static QString scheduleStatusToString(int status);
    // 2, 4, 5, 6 or 7.
    bool isScheduleWaiting() const;
    // From the cached Settings' Schedule, without controller access; the option defaults to
    // "StageImmediatelyAndRetryAtDeployTime".
    QString getScheduleOption() const;
    QString getScheduledDateTime() const;
    // What the schedule evaluation decides, as a function of its inputs: the new status, or
    // 0 for no change. `via` is the request's InstallOrStageOccurredViaMode, `ids` its
    // additional message ids; `controllerTime` is asked only where the controller's clock
    // decides (it is asked for every request staged in the automatic mode) and `selfUpdate`
    // only where the agent's self-update flag does.
    static int chooseScheduleStatus(const QString &state, const QString &option, const QString &via,
                                    const QStringList &ids, const QString &dateTime,
                                    const std::function<QString()> &controllerTime,
                                    const std::function<bool()> &selfUpdate);
    // The scheduled time lies at least a whole minute before the controller's time; a text
    // that does not parse counts as no difference.
    static bool scheduledTimePassed(const QString &dateTime, const QString &controllerTime);

    // ---- Report to the central manager (moxinterfacereport.cpp) -------------------------
    // The central manager's whole server-settings resource, read and written by the report.
    static const char *serverSettingsResourceUri();
    // Reports the agent's MessageID and the controller's time into the central manager's
    // InstallState; 1 when the central manager's request `fresh` forbids it.
    int pushInstallStateToPL(const CHIntent &fresh);
    // Reports the agent's state, message ids and start mode. With `wholeResource` the whole
    // server-settings resource is read and written back conditionally on its ETag: a change
    // the central manager made in between is read again (three times at most, then 17).
    int pushInventoryToPL(const CHIntent &fresh, bool skipCheck, bool wholeResource);
    // Ends the agent's request as failed when the central manager changed its request
    // (17), else reports; 0 when the central manager is not the requestor or all agrees, 1
    // when its request cannot be read.
    int repairPLStateMismatch(QString &etag, bool stateOnly, bool wholeResource);
    // Removes AdditionalMessageIDs from the agent's Settings (and, with `centralManager` and
    // the central manager as requestor, from its InstallState), each a conditional rewrite
    // of what was just read; nothing is written after a failed read.
    int clearAdditionalMessageIDs(bool centralManager);
    // Writes ten message objects (the first `messageId` with `messageArgs`, split at commas
    // when `split`) as the agent's AdditionalMessageIDs, then brings the report in line.
    int setAdditionalMessageIDs(const QString &messageId, const QString &messageArgs, bool split);
    // The ten message objects of setAdditionalMessageIDs.
    static HIntentList buildAdditionalMessageIDs(const QString &messageId, const QString &messageArgs, bool split);

    // ---- Sync from the central manager (moxinterfaceplsync.cpp) -------------------------
    // Takes the central manager's request over into the agent's Settings and writes the
    // schedule: 1 without server settings or InstallState, else the last write's result.
    int syncFromPL(QString &etag, bool service);
    // The four options (Rewrite, Downgrade, FirmwareOnly, SoftwareOnly) for the request;
    // always 0.
    int applyPLInstallType(const CHIntent &serverSettings, CHIntent &options);
    // The same with the presence of the force options given.
    static void applyInstallType(const CHIntent &serverSettings, bool forceOptions, CHIntent &options);
    // The server settings hold both Downgrade and Rewrite.
    bool getPLForceOptions();
    // Copies the agent's task list to the central manager when `index` names one of its
    // tasks.
    int syncPLTaskSettings(int index);

    // ---- The engine's logs into the BLOB store (moxinterfacelogs.cpp) ---------------------
    // Gathers the engine's logs (label handed on) and stores the archive in namespace "tmp":
    // the count "FWU_TALVDORNDETAILLOG_NCHUNKS" first, then the chunks
    // "FWU_TALVDORNDETAILLOG_CHUNK0", ... of 15280 bytes (the last one shorter, possibly
    // empty; an archive below one chunk is chunk 0 itself). 0; 1 nothing gathered or the count
    // not written; 61 empty or missing archive; 62 no count file; 63 a chunk not written (the
    // count then reads "0"). Chunk files go into `directory`.
    int gatherOfflineLogs(const QString &directory, const QString &label);
    // Writes `chunks` chunks of the archive; keys in `presentKeys` (any case) are deleted
    // before their write. 0 when every chunk was written; else the count is reverted and 1
    // (for a single chunk, the write's own result).
    int writeLogChunks(int chunks, const QString &directory, const QString &archivePath,
                       const QStringList &presentKeys);
    // Writes the count "0".
    void revertLogChunkCount();
    // The keys of a BLOB listing, one per line (empty lines dropped).
    static QStringList splitBlobListing(const QByteArray &listing);
    // A new file "<stem>.XXXXXX" in `directory`, made exclusively with mode 0600 and holding
    // `content`: its path, or empty (nothing left behind) when it cannot be made or written.
    static QString createPrivateFile(const QString &directory, const QString &stem, const QByteArray &content);

    bool isDeploymentImage() const { return m_isDeploymentImage; }
    bool isMiniImage() const { return m_isMiniImage; }
    const QString &baseDirectory() const { return m_baseDirectory; }
    const QString &initialSettingsFile() const { return m_initialSettingsFile; }
    bool isServerSettingsRead() const { return m_serverSettingsRead; }
    bool isServerSettingsPresent() const { return m_serverSettingsPresent; }
    bool isPLTaskSettingsManaged() const { return m_plTaskSettingsManaged; }

private:
    // One BLOB-store command through the adapter: the adapter's result.
    int blobCommand(const QString &command, QByteArray &output);
    int blobCommand(const QString &command);
    // AdditionalMessageIDs of Settings := an empty object list.
    int clearAdditionalMessageIds(QString &etag);
    // A read, a change and a conditional write of what was read (If-Match with the read's
    // ETag header), read again after a refusal (412), three times at most (then 17). `read`
    // gives a result code; `change` false leaves the resource alone (the result is then
    // `unchanged`); `write` gets the If-Match text.
    int rewriteConditionally(const std::function<int()> &read, const std::function<bool()> &change,
                             const std::function<int(const QString &ifMatch)> &write, int unchanged);
    // The cached object of a key, null for any other key.
    CHIntent *cachedObject(const QString &key);
    // A read of one of the namespaces the agent creates when it is empty: TALVVEK, Settings,
    // SystemInventory.
    template <typename Read, typename Create>
    int readCreatable(bool &readFlag, Read read, Create create);
    // The cached object of `key` replaced by `object` for one write; put back when the write
    // fails.
    template <typename Write>
    int writeCached(CHIntent &cached, const CHIntent &object, Write write);
    // Sends the changed member of `key` (its new value already in `cached`).
    int sendMember(const QString &key, const QString &member, int kind, QString &etag);
    // The common road of the member writes: read, select, compare (`unchanged`), store, send.
    template <typename Unchanged, typename Store>
    int writeMember(const QString &key, const QString &member, int kind, QString &etag, Unchanged unchanged,
                    Store store);
    // The common road of the scalar reads.
    template <typename T, typename Get>
    T readScalar(const QString &key, const QString &member, QString &etag, int expectedType, T fallback, Get get);

    bool m_isDeploymentImage;
    bool m_isMiniImage;
    QString m_baseDirectory;
    QString m_initialSettingsFile;
    COperatingSystemSettingsNS m_serverSettingsNS;
    CTALVToolsSettingsNS m_settingsNS;
    CTALVToolsSystemInventoryNS m_systemInventoryNS;
    CTALVToolsNS m_agentNS;
    CPLTaskSettingsNS m_plTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    CVELMTaskQueueNS m_taskQueueNS;
    CMOXAdapter *m_adapter;
    // Counted by the task-queue read of the queued-update decision.
    [[maybe_unused]] int m_taskQueueCount = 0;
    bool m_taskQueueCountUnread = false;
    bool m_agentRead = false;
    bool m_settingsRead = false;
    bool m_systemInventoryRead = false;
    bool m_serverSettingsRead = false;
    bool m_serverSettingsPresent = false;
    bool m_plTaskSettingsManaged = false;
    bool m_taskSettingsRead = false;
    // ScheduleStatus (1 Idle) and QueuedUpdateStatus (85), kept for the schedule and the
    // queued-update decision.
    [[maybe_unused]] int m_scheduleStatus = 1;
    [[maybe_unused]] int m_queuedUpdateStatus = 85;
};
