#pragma once
// CJsonInterface: the agent's local store of namespaces. Four namespaces live as JSON
// documents in the data directory ("/opt/vek/vital/", through the path seam), one per
// data class, each read and written whole:
//
//   "CVEKData"          the agent's own status            (namespace "TALVVEK")
//   "CVEKSettingsData"  settings and request status       (namespace "Settings")
//   "CSystemInventory"  the system inventory              (namespace "SystemInventory")
//   "CPLData"           the central manager's settings    (namespace "TalvServerSettings")
//
// Nothing is cached: every operation loads the document from its file, and every change
// writes the whole document back before the call returns, so a change made by another
// process is seen at the next call. Each change is one read-modify-write under the store
// lock (CJsonStoreLock: a process mutex and an exclusive flock on the data directory's lock
// file), so the service and an on-demand command never lose each other's changes. Larger
// operations take the same lock around all their steps; it is re-entrant.
//
// The first write of a process to one of the four classes makes sure its document exists
// (initDB): a missing document is written with the class's defaults. A document that
// exists but does not load is never replaced silently: the loader keeps it aside as
// "<name>.json.bad" (or "<name>.json.bad.<n>") first, and when that copy is not in place the
// defaults are not written. A change to a document read only in part (cut short) first
// restores the members it lacks from the class's defaults.
//
// Results: the setters return 0 when the document was changed and written, 1 when it did
// not load, when the member holds a value of another kind, or when the write failed
// (nothing is changed then). The getters return fixed values for a missing document and
// the member getters' failure values for a missing member (table in the definitions).
#include "controllerclocksource.h"
#include "coperatingsystemsettingsns.h"
#include "cpltasksettingsns.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "ctalvtoolssysteminventoryns.h"
#include "ctasksettingsns.h"
#include "cvelmtaskqueuens.h"
#include "hintent.h"

#include <QString>
#include <QStringList>

class CJsonInterface
{
public:
    // The document names (class names) of the four local namespaces.
    static constexpr const char *VEKDataClass = "CVEKData";
    static constexpr const char *VEKSettingsDataClass = "CVEKSettingsData";
    static constexpr const char *SystemInventoryClass = "CSystemInventory";
    static constexpr const char *PLDataClass = "CPLData";
    // The two members this store maintains in the agent-status, settings and central-manager
    // documents: the controller copy's entity tag, and whether the last write reached the
    // controller too.
    static constexpr const char *EtagMember = "etag";
    static constexpr const char *IsWriteSyncedMember = "isWriteSynced";

    // clockSource is not owned and must outlive this object (the application's REST
    // adapter; it is read only for the controller's clock).
    CJsonInterface(bool deploymentImageMode, CControllerClockSource &clockSource);
    ~CJsonInterface();

    CJsonInterface(const CJsonInterface &) = delete;
    CJsonInterface &operator=(const CJsonInterface &) = delete;

    bool isDeploymentImageMode() const { return m_deploymentImageMode; }

    // ---- Documents ----------------------------------------------------------------------
    // Ensures a local class's document exists; done once per process for each class.
    // Handles "CVEKData", "CVEKSettingsData" (which also settles "CVEKData"),
    // "CSystemInventory" and "CPLData" (also settles "CVEKData" and flags the central manager's
    // data as initialised). "tasksettings" and "pltasksettings" live only on the controller
    // and are just remembered; other names are ignored. Returns 0, or 1 if the document could
    // not be made present (lock, a damaged document that could not be moved aside, a failed
    // write); the class is then left unhandled so the next write retries.
    int initDB(const QString &className);
    // Each writes the document of its class with the class's defaults when it does not load.
    void initVEKDataDB();
    void initVEKSettingsDataDB();
    void initSystemInventoryDB();
    void initPLDataDB();
    // The document loads.
    bool isPresentInDB(const QString &className) const;
    // The document loads and holds the member.
    bool hasMember(const QString &className, const QString &member) const;

    // ---- Typed setters ------------------------------------------------------------------
    // initDB for the class (its non-zero result is returned), load the document (1 when it
    // does not load), set the member, then isWriteSynced true when markSynced, etag when
    // the given one is not empty, and write the document: 0 when it was written. A member
    // of another kind refuses the value: 1, nothing written. A list stored as another list
    // kind (the document form does not keep list kinds: an empty list reads back as a text
    // list) is replaced by the new list.
    int setString(const QString &className, const QString &member, const QString &value, const QString &etag,
                  bool markSynced);
    int setInteger(const QString &className, const QString &member, int value, const QString &etag, bool markSynced);
    int setNumber(const QString &className, const QString &member, double value, const QString &etag,
                  bool markSynced);
    int setBool(const QString &className, const QString &member, bool value, const QString &etag, bool markSynced);
    // The settings document's four children (InstallationOptions, OptionalComponents,
    // RebootOptions, Schedule) take the value's fields into the stored child; see
    // settingsChildFields. A value without the child's first field leaves it unchanged,
    // and any other member of the settings document is not set. Other classes store a
    // copy of the value (null refused).
    int setHIntent(const QString &className, const QString &member, const HSharedPtr &value, const QString &etag,
                   bool markSynced);
    int setHIntentList(const QString &className, const QString &member, const HIntentList &value,
                       const QString &etag, bool markSynced);

    // ---- Typed getters (never create a document) ---------------------------------------
    //                  document missing     member missing
    //  getInteger      0                    -3276890
    //  getString       ""                   ""
    //  getNumber       0.0                  -3276890.0   (read as an integer, then a double)
    //  getBool         false                false
    //  getHIntent      null                 null (settings document: an empty new object)
    //  getStringList   empty                empty
    //  getHIntentList  empty                empty
    int getInteger(const QString &className, const QString &member) const;
    QString getString(const QString &className, const QString &member) const;
    double getNumber(const QString &className, const QString &member) const;
    bool getBool(const QString &className, const QString &member) const;
    // For the settings document always a new object named after the member, holding copies
    // of the child's fields (empty when the child is missing or lacks its first field);
    // for other classes the stored child itself, now the caller's.
    HSharedPtr getHIntent(const QString &className, const QString &member) const;
    QStringList getStringList(const QString &className, const QString &member) const;
    HIntentList getHIntentList(const QString &className, const QString &member) const;

    // ---- Helpers -------------------------------------------------------------------------
    // The MessageID of each object of the list, in order, empty ones left out.
    static QStringList getMessageIDs(const HIntentList &list);
    // AdditionalMessageIDs of the settings document = ids split at separator, empty parts
    // kept. Does nothing when the settings document does not load (initDB is not run).
    // The second text is the controller's form of the list; the local store does not keep it.
    void setAdditionalMessageIDs(const QString &ids, const QString &controllerIds, char separator);
    // LastOperationTime of the agent-status document = now, UTC, ISO 8601 to the second.
    void setLastOperationTime();
    // Decides OperationRequestor of the agent-status document ("TALVPalisar" or
    // "OS Administrator") from the central manager's install state; with a non-empty etag
    // also stores etag and isWriteSynced = markSynced. 0 or 1.
    int setOperationRequestor(const QString &etag, bool markSynced);
    // The settings document back to the idle request state (RequestStatus "Idle", MessageID
    // and UriBaselineVersion empty, AdditionalMessageIDs an empty list, UriBaseline "None").
    // 0 when all five writes succeeded, else 1.
    int resetRequestStatus();

    // The controller's current date and time (ISO 8601) from the clock source, or an empty
    // text when it cannot be read.
    QString controllerDateTime() const;

    // ---- Whole namespaces ------------------------------------------------------------------
    // The target becomes a copy of the document's members (its class name stays). Missing
    // document: the ERROR line is logged and the target is left as it was. No initDB.
    void getVEKData(CHIntent &target) const;
    void getVEKSettingsData(CHIntent &target) const;
    void getPLData(CHIntent &target) const;
    // Whole-namespace writes, each one step under the store lock: initDB, the write-conflict
    // rule, the validator, then the class's members copied from the object into the
    // document, etag (when not empty) and isWriteSynced true, and the write.
    //
    // The write-conflict rule: while the document's isWriteSynced is false, a write that
    // carries an etag (empty or not) is refused with 127; only a null etag (QString(), "no
    // etag at all") passes then. Callers meaning "no etag" must pass QString(), not "".
    //
    // 0 written; 1 invalid object (its ERROR line), document not loadable, lock not taken
    // or failed write (nothing changed); 127 refused. Members the object lacks: texts and
    // lists become empty, integers and flags keep their stored values, children stay.
    int setVEKData(const CTALVToolsNS &object, const QString &etag);
    // Settings: the four children take the object's child fields; IgnoreWarnings and
    // AdditionalMessageIDs of the document never change here.
    int setVEKSettingsData(const CTALVToolsSettingsNS &object, const QString &etag);
    // The central manager's settings: the object must hold BaselineUri.
    int setPLData(const CHIntent &object, const QString &etag);
    // Copies the inventory members into target: 0, or 1 when the inventory document does
    // not load or holds no ComponentInventory (target unchanged).
    int getSystemInventory(CHIntent &target);
    // Replaces the inventory document whole with the object's content (no etag, no
    // write-conflict rule). 0, or 1 when the document could not be written.
    int setSystemInventory(const CHIntent &object);

    // ---- Reset ----------------------------------------------------------------------------
    // Clears the class's per-process flag ("CPLData": also the central manager's data flag)
    // and removes its document, so the next write creates it again with the defaults.
    // A name that is no valid document name is refused (logged, nothing removed).
    void resetNamespace(const QString &className);
    // resetNamespace("CSystemInventory"); always 1.
    int clearSystemInventory();

    // ---- Schedule status ------------------------------------------------------------------
    // 1 Idle, 2 Pending, 3 CouldNotHonor, 4 WaitingForStageAndDeploy,
    // 5 WaitingForRetryStageAndDeploy, 6 WaitingForDeploy, 7 ScheduleDeployInProgress,
    // 8 Completed; display texts Idle, Waiting (2, 4, 5, 6), Missed, In Progress, Completed.
    // The current schedule status (1, Idle, when the process starts).
    int getScheduleStatus() const { return m_scheduleStatus; }
    // The status is 2, 4, 5, 6 or 7.
    bool isScheduleWaiting() const;
    QString getScheduleStatusDisplayName() const;
    // The name of a status ("Idle" for any unknown value).
    static QString scheduleStatusToString(int status);
    static QString scheduleStatusDisplayName(int status);
    // Stores the status and mirrors its display text into ScheduleStatus of the settings
    // document's Schedule child (audit kind 7).
    void setScheduleStatus(int status);
    // ScheduleOptions of the settings document's Schedule child; without a settings document
    // or Schedule child "StageImmediatelyAndRetryAtDeployTime".
    QString getScheduleOption() const;
    // DateTime of the settings document's Schedule child, or an empty text.
    QString getScheduledDateTime() const;

    // ---- Central manager ------------------------------------------------------------------
    // The central manager's document was initialised in this process.
    bool isPLDataInitialised() const { return m_flags.centralManagerData; }
    // "@odata.type" of the agent-status document, else its "Type", else an empty text.
    QString getODataType() const;
    // The four flags of options (Rewrite, Downgrade, FirmwareOnly, SoftwareOnly) from the
    // central manager's InstallType, ForceInstall, Downgrade and Rewrite. Always 0.
    int applyPLInstallType(HSharedPtr options);
    // Sets the schedule status from the central manager's request (requestState, its
    // InstallState and InstallSchedule, the controller's clock) and fills schedule with
    // DateTime, ScheduleOptions, ScheduleType, Recurrence, ScheduledDelayedDateTime and the
    // status's display text. A date-time that does not parse never makes a schedule due.
    void applyPLInstallSchedule(const QString &requestState, HSharedPtr schedule);
    // Copies the central manager's request into the settings document. fromQueuedUpdates
    // true: the request comes with the controller-queued updates (EnableVelmQueuedUpdates
    // copied, every active state taken, UriBaseline "None"). 0, or 1 when a document does
    // not load or the write fails.
    int syncPLDataToVEKSettingsEx(const QString &etag, bool fromQueuedUpdates);
    int syncPLDataToVEKSettings(const QString &etag);

private:
    // Whether initDB has handled each class in this process.
    struct DocumentFlags
    {
        bool agentStatus = false;        // "CVEKData"
        bool settings = false;           // "CVEKSettingsData"
        bool inventory = false;          // "CSystemInventory"
        bool centralManager = false;     // "CPLData"
        bool centralManagerData = false; // the central manager's document initialised here
        bool managerTaskSettings = false; // "pltasksettings" asked for
        bool taskSettings = false;       // "tasksettings" asked for
    };

    // The loaded document, or null (no lock needed: documents are replaced by renames).
    static HSharedPtr loadDocument(const QString &className);
    // The document loaded for a change that writes it back (under the store lock). A damaged
    // document is changed only once a copy of it is kept; one read only in part first gets
    // the members it lacks from its class's defaults (logged at ERROR with their names), and
    // is not changed when the class has none. Null when it does not load or may not change.
    static HSharedPtr loadDocumentToChange(const QString &className);
    // Writes the whole document; false when the new document is not in place.
    static bool writeDocument(const HSharedPtr &document, const QString &className);
    // Writes the defaults of className when its document does not load and may be replaced
    // (missing, empty, or kept aside as damaged). True when the document is present after.
    bool ensureDocument(const QString &className);
    // The typed setter road around change(document), which returns false when the member
    // setter refused the value.
    template <typename Change>
    int changeMember(const QString &className, const QString &member, const QString &etag, bool markSynced,
                     Change &&change);
    // The whole-namespace write road: lock, initDB, write-conflict rule, validity, load,
    // copy(document), etag, isWriteSynced, write.
    template <typename Valid, typename Copy>
    int setNamespace(const QString &className, const QString &etag, Valid &&valid, Copy &&copy);
    // The settings copy of the central manager's request (both sync forms).
    int syncPLData(const QString &etag, bool exForm, bool fromQueuedUpdates);

    bool m_deploymentImageMode;
    // The namespace objects of the seven-namespace group, held by value in the group's
    // order; the store's own operations do not use them.
    COperatingSystemSettingsNS m_operatingSystemSettingsNS;
    CTALVToolsSettingsNS m_settingsNS;
    CTALVToolsSystemInventoryNS m_systemInventoryNS;
    CTALVToolsNS m_agentNS;
    CPLTaskSettingsNS m_plTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    CVELMTaskQueueNS m_taskQueueNS;
    // Not owned: the application's REST adapter.
    CControllerClockSource &m_clockSource;
    DocumentFlags m_flags;
    int m_scheduleStatus = 1;
};
