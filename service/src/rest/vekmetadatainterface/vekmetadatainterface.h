#pragma once
// CVEKMetadataInterface: the one face through which the agent reads and writes its settings
// and status. They live twice: as namespaces on the controller (CMOXInterface) and as local
// documents (CJsonInterface). Typed reads are served by the local documents, except the three
// controller-only keys "updatetaskqueue", "pltasksettings" and "tasksettings"; every write
// goes to the controller and to the local document, and the documents' `etag` and
// `isWriteSynced` members record whether the two agree.
//
//   namespace key          local document
//   "TALVVEK"              "CVEKData"
//   "Settings"             "CVEKSettingsData"
//   "SystemInventory"      "CSystemInventory"
//   "TalvServerSettings"   "CPLData"
//   any other key          none (the key itself names the class)
//
// The routing and the typed and whole-namespace operations (vekmetadatainterface.cpp), the
// provider assurance (vekmetadatainterfaceprovider.cpp), the synchronisation of the local
// documents with the controller (vekmetadatainterfacesync.cpp).
//
// A controller answer "not found" (72) to a write, or to a read of the synchronisation, runs
// the provider assurance once and repeats the request once.
//
// Copies share the two interfaces and one recursive mutex, which every public operation
// holds: the main thread and the deployment engine's progress watcher, each with its own
// copy, never meet inside the controller cache, the local store or the adapter.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

#include "coperatingsystemsettingsns.h"
#include "cpltasksettingsns.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "ctalvtoolssysteminventoryns.h"
#include "ctasksettingsns.h"
#include "cvelmtaskqueuens.h"
#include "hintent.h"

class CJsonInterface;
class CMOXInterface;

class CVEKMetadataInterface
{
public:
    // Neither interface is owned; both must outlive every copy. The application builds this
    // object before the two it points to, so the constructor does not touch them.
    CVEKMetadataInterface(CMOXInterface *moxInterface, CJsonInterface *jsonInterface, int mode);
    // The controller side this facade routes to (not owned), for callers that reach the REST
    // adapter through it.
    CMOXInterface *moxInterface() const { return m_moxInterface; }
    CVEKMetadataInterface(const CVEKMetadataInterface &) = default;
    CVEKMetadataInterface &operator=(const CVEKMetadataInterface &) = default;
    ~CVEKMetadataInterface();

    // The local document class of a namespace key; any other key is returned unchanged.
    static QString getClassNameForNamespace(const QString &nameSpace);

    // ---- Typed member reads --------------------------------------------------------------
    // The controller keys read the controller cache and may throw std::runtime_error (an
    // absent or mistyped scalar member); all other keys read the local document and never
    // contact the controller.
    int getInteger(const QString &nameSpace, const QString &member);
    double getNumber(const QString &nameSpace, const QString &member);
    QString getString(const QString &nameSpace, const QString &member);
    bool getBool(const QString &nameSpace, const QString &member);
    HSharedPtr getHIntent(const QString &nameSpace, const QString &member);
    QStringList getStringList(const QString &nameSpace, const QString &member);
    HIntentList getHIntentList(const QString &nameSpace, const QString &member);
    // Only the local document, whatever the key.
    bool hasMember(const QString &nameSpace, const QString &member);

    // ---- Typed member writes --------------------------------------------------------------
    // The controller first, then the local document with the controller's ETag. For the agent
    // and settings documents ("CVEKData", "CVEKSettingsData") the outcome at the controller
    // decides, member by member:
    //   - taken: the local document gets the value (its isWriteSynced stays as it was: one
    //     member says nothing about the rest of the document); the local store's result;
    //   - refused as wrong (RestResultCode::refusedAsClientError, a 4xx): the local document
    //     keeps its value, so both sides still agree; the controller's code;
    //   - not taken yet (no answer, 404 after the provider assurance, a server error): the
    //     member is listed in the document's `unsyncedMembers` and the local document gets
    //     the value; the next synchronisation sends it (isMemberUnsynced tells). The
    //     controller's code after a server error (RestResultCode::refusedByController), else
    //     the local store's result.
    // Other local documents: the value is written whatever the controller answered, marked
    // synchronised when it took it; the controller's code when it answered and refused, else
    // the local store's result. A key without a local document: the controller's result.
    int setString(const QString &nameSpace, const QString &member, const QString &value);
    int setInteger(const QString &nameSpace, const QString &member, int value);
    int setNumber(const QString &nameSpace, const QString &member, double value);
    int setBool(const QString &nameSpace, const QString &member, bool value);
    int setHIntent(const QString &nameSpace, const QString &member, const HSharedPtr &value);
    int setHIntentList(const QString &nameSpace, const QString &member, const HIntentList &value);

    // The agent or settings document member `member` holds a value the controller has not
    // taken yet (typed member writes above); the next synchronisation sends it.
    bool isMemberUnsynced(const QString &nameSpace, const QString &member);
    // The agent or settings document member holds `value` and the controller has taken it
    // (it does not wait).
    bool holdsTakenValue(const QString &nameSpace, const QString &member, const QString &value);
    // Whether the controller holds a record the agent wrote (a member of the agent or settings
    // document set to `value`).
    enum class RecordState {
        Taken,     // the write was answered as taken, or the controller holds the value
        NotTaken,  // the controller holds another value
        Unknown,   // the write got no success answer and the controller could not be read
    };
    // Without a taken write the member is read back from the controller; a value found there
    // is taken into the local document (it no longer waits).
    RecordState confirmRecord(const QString &nameSpace, const QString &member, const QString &value);
    // Only the local agent or settings document gets the value, its member listed as waiting
    // for the controller: the next write of the member or the next synchronisation sends it.
    // No request. The local store's result; 1 for a key whose document does not list members.
    int setUnsyncedString(const QString &nameSpace, const QString &member, const QString &value);

    // Some members of the agent or settings document as they are before a record that holds
    // only once the controller has it: their local values and which of them wait.
    struct MemberSnapshot
    {
        QString nameSpace;
        QStringList members;
        CHIntent values;      // the members the document held
        QStringList waiting;  // those of them waiting for the controller then
    };
    MemberSnapshot snapshotMembers(const QString &nameSpace, const QStringList &members);
    // What writes since the snapshot left waiting for the controller is given up: each such
    // member gets its snapshot value back in the local document and waits only when it did
    // then; one whose value cannot be put back waits no more either. The names of the members
    // given up (none when the controller took every write).
    QStringList restoreUntakenMembers(const MemberSnapshot &snapshot);
    // The local bookkeeping members (`etag`, `isWriteSynced`, `unsyncedMembers`), which never
    // reach the controller, taken out of `object`.
    static void removeBookkeeping(CHIntent &object);
    // The document member that lists the members waiting for the controller (names joined
    // by ",").
    static constexpr const char *UnsyncedMembersMember = "unsyncedMembers";

    // ---- Whole namespaces ------------------------------------------------------------------
    // Copies of the local documents.
    CTALVToolsNS getTALVToolsNS();
    CTALVToolsSettingsNS getTALVToolsSettingsNS();
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    // The local inventory into `inventory`: the local store's result.
    int getSystemInventory(CTALVToolsSystemInventoryNS &inventory);
    // Copies of the controller cache.
    CPLTaskSettingsNS getPLTaskSettingsNS();
    CTaskSettingsNS getTaskSettingsNS();
    // The local document first (no ETag), then the controller; the bookkeeping members are
    // taken out of the caller's object and never sent. 0 when the controller took it (the
    // members waiting for the controller went with it). When the controller did not take
    // it, the members the local write changed are listed as waiting, like member writes the
    // controller has not taken (the next synchronisation sends them one by one, never the
    // whole document); the result is then that listing's (0: the change waits safely in the
    // local document), or the local write's failure.
    int setTALVToolsNS(CTALVToolsNS &object);
    int setTALVToolsSettingsNS(CTALVToolsSettingsNS &object);
    // The local inventory, then the controller: the controller's result.
    int setTALVToolsSystemInventoryNS(const CTALVToolsSystemInventoryNS &object);
    // Controller only: its result.
    int setTaskSettingsNS(const CTaskSettingsNS &object);
    int setPLTaskSettingsNS(const CPLTaskSettingsNS &object);
    // Local only, no ETag; `isWriteSynced` stays as it was. The local store's result.
    int setPLData(const COperatingSystemSettingsNS &object);

    // ---- Namespace state -------------------------------------------------------------------
    // Deletes the local document (recreated with its defaults on the next write) and makes
    // the next controller read of the key fetch again.
    void resetNamespace(const QString &nameSpace);
    // The local document made present, the namespace read from the controller (not forced)
    // and its ETag recorded: the read's result.
    int initializeMOX(const QString &nameSpace);
    // Records a new controller ETag in the class's document and marks it synchronised; an
    // empty ETag or the one already stored (in any letter case) writes nothing.
    void updateEtag(const QString &className, const QString &etag);

    // ---- Provider assurance (vekmetadatainterfaceprovider.cpp) -----------------------------
    // Registers the agent as provider: from the local documents when the agent's document
    // loads, else from the initial-value files, after which the three local documents are
    // created from the controller. The registration's result, or 1 when an initial-value
    // file cannot be read (nothing registered then).
    int ensureProviderRegistered(bool force);
    // The file's JSON object becomes the object's content: 0, or 1 (object unchanged) when
    // the file cannot be read or holds no JSON object.
    static int loadNamespaceFromFile(const QString &path, CHIntent &object);
    // Provider type held by the controller's agent namespace, or empty on a read failure. If
    // the namespace is missing (not found), registers the provider and reads a second time.
    QString getTALVVEKProviderType(QString &etag);

    // ---- Synchronisation (vekmetadatainterfacesync.cpp) ------------------------------------
    // The controller side first (the update task queue read again with refreshTaskQueue, the
    // operation requestor and the last operation time written with setRequestor), then, with
    // either of the first two flags, syncFromMOXToDB: the result of the last of the two.
    int syncFromMOX(bool syncAgent, bool syncPL, bool refreshTaskQueue, bool setRequestor);
    // Copies the controller's agent and settings namespaces (syncAgent), the central
    // manager's settings (syncPL) and always the system inventory into the local documents.
    // First the members that wait for the controller (isMemberUnsynced) are sent, one PATCH
    // each; one it refuses as wrong is given up (its controller value comes in with the copy),
    // one still not taken keeps its local value in the copy and waits for the next
    // synchronisation. A controller copy that fails validation gets the local document sent
    // whole, for that namespace only (the document stays marked not synchronised while that
    // is not taken). A document so marked refuses a sound copy (127): the controller's copy is
    // then taken, except the members still waiting. Only a namespace the controller has lost
    // (72) registers the provider again with the local documents.
    // A failed controller read leaves its local document as it is. The inventory read's
    // result.
    int syncFromMOXToDB(bool syncAgent, bool syncPL);
    // The central manager's request taken into the agent's namespaces on the controller, then
    // the agent and settings documents and the schedule status refreshed from there. The
    // take-over's failure is returned at once; else the settings read's result.
    int syncPLToTALVTools(bool fromService);
    int syncPLToTALVTools() { return syncPLToTALVTools(true); }
    // The agent's state reported to the central manager after its mismatch check, then the
    // central manager's and the settings documents refreshed (the check's failure is only
    // logged). The settings read's result.
    int syncTALVToolsToPL(bool pushStateOnly, bool writeWhole);

    // ---- Staging directory, status writes and forwarders (vekmetadatainterfacestaging.cpp) --
    // The agent namespace's StagingDirectory when it is absolute (no trailing "/") and an
    // existing directory of the agent's own (isSafeStagingDirectory). False otherwise; `path`
    // is set once the stored text is absolute (so it names a missing directory too).
    bool getStagingDirectory(QString &path);
    // Checks the staging directory, creates it (missing parts 0700) when only missing, takes
    // over an empty one, and publishes the outcome (a refused controller value keeps the
    // failure published until the controller's value changes): IsStagingPathValid of TALVVEK, and the Settings' MessageID
    // "StagingDirectoryValidationFailed" set on failure, cleared (in any letter case, no other
    // id) on success.
    void validateStagingDirectory();
    // What isSafeStagingDirectory may do besides checking.
    enum class StagingCheck {
        CheckOnly,      // creates nothing: a missing directory fails the check
        CreateMissing,  // creates the missing parts (mode 0700, never behind a link) first
    };
    // The staging directory rule (stagingdirectory.h) for a directory the agent empties, fills
    // and runs programs from: true when the path passes the path rule and the directory it
    // leads to is the agent's own (marked). CreateMissing creates a missing one, or takes over
    // an existing empty one, and marks it.
    static bool isSafeStagingDirectory(const QString &path, StagingCheck mode = StagingCheck::CheckOnly);
    // Once per installation: the staging directory of the local settings is marked as the
    // agent's own when it exists, passes the path rule and can hold only the agent's files
    // (CStagingDirectory::adoptExisting); an existing one that is not is published as refused.
    void adoptExistingStagingDirectory();
    // The part of the rule that looks at the text only: absolute, normalised, not protected.
    static bool isAcceptableStagingPath(const QString &path);

    // The controller first, then the local reset; after a controller failure the members the
    // reset changed wait for the controller. The local result. No provider assurance.
    int resetRequestStatus();
    // The local document, then the controller (72: assurance and one repetition): the
    // controller's result.
    int setAdditionalMessageIDs(const QString &messageId, const QString &messageArgs, bool split);
    // The local status, then the controller (72: assurance, one repetition) and its ETag.
    void setScheduleStatus(int status);
    // The controller (72: assurance, one repetition) and its ETag, then the local document.
    void setLastOperationTime();
    // The controller (72: assurance, one repetition), then the local document, marked
    // synchronised with the controller's ETag when the controller took it (left as it was
    // otherwise; the next synchronisation brings the controller's decision): the local result.
    int setOperationRequestor();
    // The controller's inventory emptied (a failure only logged), the local document deleted.
    void clearSystemInventory();

    // Passed on; the answers of the layers behind, with a log line where noted.
    // The controller's OperationMode of Settings (logged).
    QString getOperationMode();
    // Local: the settings document's Schedule and the kept schedule status.
    QString getScheduleOption();
    int getScheduleStatus();
    // Empty: logged.
    QString getScheduledDateTime();
    bool isScheduleWaiting();
    // Before this process synchronised the central manager's request (a service's first
    // cycle), the kept schedule status is still its start value: derives it from the request
    // that the local documents hold, for the request state `requestState`. Afterwards it
    // changes nothing.
    void deriveScheduleStatusBeforeSync(const QString &requestState);
    QString getScheduleStatusDisplayName();
    // 1 "Idle" ... 8 "Completed"; any other value "Idle".
    static QString scheduleStatusToString(int status);
    // The controller's clock; empty: logged.
    QString getVelmDateTime();
    // The queued-update decision (may throw as the controller's typed reads do); 1 logged.
    int checkUpdateMode();
    int getQueuedUpdateStatus();
    bool hasVelmTaskQueueEntries();
    bool isVelmQueuedUpdateState();
    // The central manager's task list into the agent's task settings.
    int readTaskSettings();
    int syncPLTaskSettings(int index);
    int validatePLNamespace();
    int getVelmFirmwareVersion(int &generation, float &version, bool withoutSession);
    int checkVelmFirmwareVersion();
    bool isManagedBySkyleaf();
    bool isManagedByPalisar();
    // The adapter's credential store.
    void setVelmCredentials(const QString &user, const QString &password);
    int updateVelmCredentialsFromFile(const QString &user, const QString &password);
    int readVelmCredentials();
    int clearVelmCredentials();
    // The engine's logs into the controller's BLOB store.
    int gatherOfflineLogs(const QString &directory, const QString &label);
    int writeLogChunks(int chunks, const QString &directory, const QString &archivePath,
                       const QStringList &presentKeys);
    void revertLogChunkCount();
    bool isPLDataInitialised();
    // The non-empty MessageID texts of the objects, in list order.
    static QStringList getMessageID(const HIntentList &messages);

private:
    // Holds the shared mutex for the life of the guard.
    std::unique_lock<std::recursive_mutex> guard() const;
    // The common road of the typed reads: the controller getter for the controller keys, the
    // local one for all others.
    template <typename T>
    T readMember(const QString &nameSpace, const QString &member,
                 T (CMOXInterface::*controller)(const QString &, const QString &, QString &),
                 T (CJsonInterface::*local)(const QString &, const QString &) const);
    // The common road of the six member writes; `what` names the kind in the ERROR line.
    template <typename Value>
    int writeMember(const QString &nameSpace, const QString &member, Value value, const char *what,
                    int (CMOXInterface::*controller)(const QString &, const QString &, Value, QString &),
                    int (CJsonInterface::*local)(const QString &, const QString &, Value, const QString &, bool));
    // The whole-namespace write road of setTALVToolsNS and setTALVToolsSettingsNS: the local
    // document, then the controller's copy rewritten conditionally with the members this write
    // changed and those that waited (CMOXInterface::rewriteNamespace), after which nothing of
    // the document waits; `failure` is the ERROR line of a write the controller did not take.
    template <typename Object, typename LocalWrite>
    int writeWholeDocument(const QString &className, Object &object, LocalWrite localWrite, const char *failure);
    // A controller request, repeated once after the provider assurance when it answers 72.
    int withProviderAssurance(const std::function<int()> &request);
    // Marks the local document not synchronised (or synchronised): the local store's result.
    int markWriteSynced(const QString &className, bool synced);
    // A forced controller read (`read(object, etag)`) copied into the local document
    // `className` (`write(object, etag)`) when it worked, the members waiting for the
    // controller kept: the read's result.
    template <typename Object, typename Read, typename Write>
    int refreshDocument(const QString &className, Read read, Write write);
    // A controller copy of the agent namespace whose StagingDirectory differs from the local
    // one is taken only where the staging directory rule lets the controller place it; else
    // the local value (and IsStagingPathValid false) goes into the copy, the refusal is
    // logged and recorded, and true is returned: publishStagingRefusal then publishes it.
    bool screenControllerStagingDirectory(CTALVToolsNS &object);
    void publishStagingRefusal();
    // The controller's agent namespace or settings into its local document.
    int refreshAgentDocument();
    // A local system inventory marked as not taken (its controller write failed) sent whole:
    // false while the controller still does not take it (the local one is then kept).
    bool sendUntakenInventory();
    int refreshSettingsDocument();
    // The central manager's settings into "CPLData" when a read brought them with their ETag;
    // false when nothing was read.
    bool refreshServerSettingsDocument();
    // ---- Members waiting for the controller (vekmetadatainterfacemembers.cpp) --------------
    // The agent and settings documents track their members one by one.
    static bool tracksMembers(const QString &className);
    QStringList unsyncedMembersOf(const QString &className) const;
    // The list stored (nothing written when it is unchanged): the local store's result.
    int storeUnsyncedMembers(const QString &className, const QStringList &members);
    // `member` added to or taken off the list.
    int markMemberUnsynced(const QString &className, const QString &member, bool unsynced);
    // Sends each listed member of the document with its local value, after one forced read
    // of the namespace; the list then holds what is still not taken.
    void sendUnsyncedMembers(const QString &className);
    // The local values of the listed members put into a controller copy of the document.
    void keepUnsyncedMembers(const QString &className, CHIntent &copy) const;
    // What a forced read of the namespace finds of a member written with the value `written`
    // holds (for an object: every field it sent).
    enum class ReadBack { Held, NotHeld, Unreadable };
    ReadBack readBackMember(const QString &nameSpace, const CHIntent &written, const QString &member);
    // One member of `local` sent to the controller as its kind asks: the controller's result.
    int sendLocalMember(const QString &nameSpace, const CHIntent &local, const QString &member, QString &etag);
    // One member of `from` written into the local document as its kind asks (no ETag, the
    // bookkeeping left alone): the local store's result.
    int storeLocalMember(const QString &className, const CHIntent &from, const QString &member);
    // The agent or settings document as it is (empty when it does not load).
    CHIntent localDocument(const QString &className) const;
    // The data members (no bookkeeping) of `after` that `before` lacks or holds another value
    // of, as entries of changedPathsOf.
    static QStringList changedMembers(const CHIntent &before, const CHIntent &after);
    // `members` (entries: a member, or "Member/Field" for a field of an object member) added
    // to the document's list of members waiting for the controller.
    int listUnsyncedMembers(const QString &className, const QStringList &members);
    // The entries at which `member` of `after` differs from `before`: the member itself, or
    // for an object held on both sides the fields that changed.
    static QStringList changedPathsOf(const CHIntent &before, const CHIntent &after, const QString &member);
    // The values `entries` name copied from `from` into `to`: a whole member, or into an
    // object member only the fields named, the others of `to` kept.
    static void applyEntries(const CHIntent &from, CHIntent &to, const QStringList &entries);
    // The local agent or settings document sent whole to its namespace, for a controller
    // whose copy failed validation: the controller's result. Taken, the document is marked
    // synchronised with the new ETag and nothing of it waits any more. With `ifMatch` (the
    // ETag of the copy that failed) it holds only over that copy: a copy changed meanwhile
    // (17) is read again by the next synchronisation.
    int pushLocalDocument(const QString &className, const QString &ifMatch);

    // One step of syncFromMOXToDB for the agent namespace or the agent settings.
    template <typename Object, typename Read, typename Write>
    void syncAgentDocument(const QString &className, const char *name, Read read, Write write);

    [[maybe_unused]] int m_mode;
    COperatingSystemSettingsNS m_operatingSystemSettingsNS;
    CTALVToolsSettingsNS m_settingsNS;
    CTALVToolsSystemInventoryNS m_systemInventoryNS;
    CTALVToolsNS m_agentNS;
    CPLTaskSettingsNS m_plTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    CVELMTaskQueueNS m_taskQueueNS;
    CMOXInterface *m_moxInterface;
    CJsonInterface *m_jsonInterface;
    // Shared by every copy.
    std::shared_ptr<std::recursive_mutex> m_mutex;
};
