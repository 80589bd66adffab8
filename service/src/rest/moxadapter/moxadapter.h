#pragma once
// CMOXAdapter: the agent's way to the controller's REST resources. It keeps the URI table for
// the controller generation, the provider-registration data files, the inter-process lock
// file "velmrest.lock" (log directory), the login data (user name and password scrambled in
// memory, client certificate) and their encrypted store, and the REST library object, created
// lazily on the first call. Constructing it does not contact the controller.
//
// moxadapterrest.cpp: each call under the exclusive lock, with retries, and a successful write
// read back; the process never waits long for that lock holding a channel device (300 ms at
// most), and once no device of the controller opens, its further calls fail at once. moxadaptercredentials.cpp:
// record "CVEKVelmDetails", key file "/opt/vek/vital/vek_aes". moxadapternamespaces.cpp:
// namespaces and virtual-media lookup. moxadapterfacts.cpp: controller facts and communication
// diagnosis. moxadaptermedia.cpp: virtual media and component download. It also serves as the
// local store's controller clock.
//
// Non-copyable (owns the lock descriptor, REST session and crypto object) and not thread-safe:
// never overlap calls on one object; the file lock only keeps other processes out.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "controllerclocksource.h"
#include "hintent.h"

class CCryptoInterface;
class CRedfishLib;
class CTALVToolsNS;
class CTALVToolsSettingsNS;
class CTALVToolsSystemInventoryNS;
class CTaskSettingsNS;
class CVELMTaskQueueNS;

// The kind of the value of a one-member PATCH; any other number is refused.
enum PatchValueKind : int {
    PatchBool = 0,
    PatchInt = 1,
    PatchDouble = 2,
    PatchString = 3,
    PatchLongLong = 4,
    PatchObject = 5,
    PatchObjectList = 6,
};

class CMOXAdapter : public CControllerClockSource
{
public:
    // Just `isTier10OrHigher` is stored. The base directory is fixed at "/opt/vek/bin" no
    // matter what is passed, and `onDemand` is ignored.
    CMOXAdapter(const QString &applicationDirectory, bool onDemand, bool isTier10OrHigher);
    ~CMOXAdapter() override;
    CMOXAdapter(const CMOXAdapter &) = delete;
    CMOXAdapter &operator=(const CMOXAdapter &) = delete;

    bool isTier10OrHigher() const { return m_isTier10OrHigher; }

    // The exclusive advisory lock of the lock file: 0, or 1 without a lock file or when the
    // call fails. A lock that is free is taken at once and the channels stay as they are; while
    // another process holds it, this process waits a short while (kLockWaitWithDeviceMs)
    // keeping its channel device, and only when the lock is still held then gives it back (the
    // REST channel's and the log store's) and waits for as long as it takes.
    int lock();
    int unlock();

    // One REST operation under the lock, retried; a write that worked is read back, and its
    // answer and ETag are then the read's. A non-empty `ifMatch` makes a write conditional on
    // the resource's ETag; a refusal (412) is not retried.
    int executeRedfishCallWithRetry(const QString &operation, const QString &uri, QByteArray &response,
                                    const QString &body, QString &etag, const QString &ifMatch = QString());
    // Sends `body` as JSON; on failure the controller's error message id goes to
    // g_velmErrorMessageId.
    int performOperation(const QString &operation, const QString &uri, QByteArray &response, QString &etag,
                         CHIntent body, const QString &ifMatch = QString());
    // A GET whose JSON answer becomes `result` (unchanged on failure).
    int performGetRequest(const QString &uri, HSharedPtr &result, QString &etag);
    int getResource(const QString &uri, HSharedPtr &result, QString &etag);
    // `ifMatch`: the ETag header of the read the body was built from (as it came), or empty
    // for an unconditional write.
    int putResource(const HSharedPtr &body, const QString &uri, QString &etag, const QString &ifMatch = QString());
    // The ETag field of the last controller reply as it came (weak prefix and quotes kept):
    // what a conditional write of a resource just read sends as If-Match. Empty when there
    // was none.
    QString lastETagHeader() const;
    int patchResource(const HSharedPtr &body, const QString &uri, QString &etag);
    // One PUT of gzip-compressed JSON bytes (`operation` only names it in the log).
    int putResourceWithRetry(const QString &operation, const QString &uri, const char *data, int length);
    // The adapter keeps no session of its own: sends nothing, 1.
    int deleteSession(QString &etag);

    // Login data in memory, handed to the REST library object (built now when there is none).
    void setVelmCredentials(const QString &user, const QString &password);
    void setVelmCertificate(const QString &certificatePath, const QString &privateKeyPath,
                            const QString &privateKeyPassword);
    void getVelmCredentials(QString &user, QString &password) const;

    // The credential store.
    int initializeKeys();
    int loadVelmCredentials(bool apply);
    int storeVelmCredentials(const QString &passphrase, const QString &user, const QString &encryptedPassword);
    int storeVelmCertificate(const QString &passphrase, const QString &certificatePath,
                             const QString &privateKeyPath, const QString &encryptedKeyPassword);
    int updateVelmCredentialsFromFile(const QString &user, const QString &password);
    int updateVelmCertificateFromFile(const QString &certificatePath, const QString &privateKeyPath,
                                      const QString &privateKeyPassword);
    int readVelmCredentials();
    int removeVelmCredentials();
    int removeVelmCertificate();

    // ---- Namespace resources (moxadapternamespaces.cpp) ---------------------------------
    // The URI of a namespace key ("", "settings", "tasksettings", "systeminventory",
    // "talvserversettings" with its settings key, "updatetaskqueue", or any other segment of
    // the agent namespace).
    QString namespaceUri(const QString &key, const QString &settingsKey = QString()) const;
    int putNamespace(CHIntent object, const QString &key, const QString &operation, QString &etag,
                     const QString &settingsKey = QString(), const QString &ifMatch = QString());
    // On 0 `target` takes the members read; otherwise it is untouched.
    int getNamespace(const QString &key, CHIntent &target, QString &etag, const QString &settingsKey = QString());
    // Copies one member of `source` of that kind into `target` (objects as copies with reset
    // ids): false, nothing set, when the source lacks it or the kind is unknown.
    static bool buildPatchObject(const CHIntent &source, CHIntent &target, const QString &member, PatchValueKind kind);

    // Whole-namespace writes; 1 without a request when the class check fails.
    int putVEKNamespace(const CTALVToolsNS &object, QString &etag, const QString &ifMatch = QString());
    int putVEKSettings(const CTALVToolsSettingsNS &object, QString &etag, const QString &ifMatch = QString());
    int putVEKTaskSettings(const CTaskSettingsNS &object, QString &etag);
    int putSystemInventory(const CHIntent &object, QString &etag);
    int patchPLTaskSettings(const CHIntent &object, QString &etag);
    // One-member writes; 1 without a request when the member cannot be copied.
    int patchVEKNamespaceMember(const CHIntent &source, const QString &member, PatchValueKind kind, QString &etag);
    int patchVEKSettingsMember(const CHIntent &source, const QString &member, PatchValueKind kind, QString &etag);
    int patchVEKTaskSettingsMember(const CHIntent &source, const QString &member, PatchValueKind kind, QString &etag);
    int patchBaselineSettingsMember(const CHIntent &source, const QString &member, PatchValueKind kind, QString &etag);
    // Class-checked reads: 0, 20 (nothing stored yet), 72 for the agent namespace, else 1;
    // the caller's object changes only on 0.
    int getVEKNamespace(CTALVToolsNS &object, QString &etag);
    int getVEKSettings(CTALVToolsSettingsNS &object, QString &etag);
    int getVEKTaskSettings(CTaskSettingsNS &object, QString &etag);
    // Plain reads into the caller's object; every result as it is.
    int getSystemInventory(CHIntent &object, QString &etag);
    int getBaselineSettings(CHIntent &object, QString &etag);
    int getPLTaskSettings(CHIntent &object, QString &etag);
    // The controller's update task queue; on an older controller 0 without a request.
    int getVelmTaskQueue(CVELMTaskQueueNS &object, QString &etag);
    // Whether the agent namespace can be read.
    bool fetchVEKNamespace(QString &etag);

    // The virtual-media resource whose "MediaTypes" hold the media type (ignoring case),
    // found by walking the managers once per media type and kept for the process: 0 with
    // `uri` set; the failure of the Managers GET; 1 when nothing matches (`uri` untouched).
    int getVirtualMediaUri(QString &uri, const QString &mediaType);
    int findVirtualMediaUri(QString &uri, const QString &mediaType, QString &etag);
    // Reads one resource: a result code, `document` set on 0.
    using ResourceReader = std::function<int(const QString &uri, HSharedPtr &document)>;
    // The walk over a Managers collection document: each manager, its "VirtualMedia"
    // collection, each member's "MediaTypes". `found` receives the first match's
    // "@odata.id"; the result is that of the last read made (0 when none failed or none was
    // made). A failed read skips only its resource.
    static int walkVirtualMedia(const HSharedPtr &managers, const QString &mediaType, const ResourceReader &read,
                                QString &found);

    // ---- Controller facts (moxadapterfacts.cpp) ---------------------------------------
    // 0 when bit 0 of the first SMBIOS type-224 structure's byte 4 is set; 1 when it is not,
    // the structure is missing, or the lock fails.
    int queryVelmSmbiosFlag();
    // The controller's generation and firmware version: 0, or 1 (both unchanged).
    int getVelmFirmwareVersion(int &generation, float &version, bool withoutSession);
    // 25 when the firmware is older than 2.30 on a generation-4 controller (or the generation
    // is below 4), the version query's failure, else 0.
    int checkVelmFirmwareVersion();
    // "Production", "High Security", "FIPS" or "CNSA": 0, or 1 when unknown.
    int getVelmSecurityState(QString &state);
    // The controller's "DateTime", empty when it cannot be read.
    QString getVelmDateTime(QString &etag) override;
    bool verifyVelmAccess(QString &etag);
    bool isManagedBySkyleaf();
    bool isManagedByPalisar();
    // Whether an element of the service root's Oem.Talve.Manager list names `manager` in its
    // "ExternalManager" (ignoring case); each match logs `matchLine`.
    static bool isManagedBy(const HSharedPtr &serviceRoot, const QString &manager, const QString &matchLine);
    int getCertificateAuthenticationState(bool &certificateLoginEnabled, bool &strictCacModeEnabled);
    // The two booleans of a certificate-authentication answer (the JSON from its first "{"):
    // 0, or 1 (both unchanged) when it holds no JSON object.
    static int parseCertificateAuthenticationState(const QByteArray &response, bool &certificateLoginEnabled,
                                                   bool &strictCacModeEnabled);
    // After a failed controller contact: prints a hint and a closing line once per object; with
    // no channel device to be had, only controllerUnreachableMessage (through
    // takeUnreachableNotice).
    void diagnoseVelmCommunication();
    // True when a REST call failed because no channel device of the controller could be
    // opened (after the channel's full opens and resets), until an exchange with the
    // controller works again; meanwhile the calls fail at once, without retries.
    bool controllerUnreachable() const { return m_controllerUnreachable; }
    // A REST call was made and none got a success answer: nothing was read from the controller.
    bool noControllerReadWorked() const { return m_restCallMade && !m_restCallWorked; }
    // Whether the agent's service is meant to run beside this process (the service hint of
    // diagnoseVelmCommunication is given only then); true unless told otherwise.
    void setServiceExpected(bool expected) { m_serviceExpected = expected; }
    // The console line of a command that could not reach the controller.
    static QString controllerUnreachableMessage();
    // True the first time it is asked while the controller is unreachable: whoever gets true
    // shows controllerUnreachableMessage, so that a command shows it once.
    bool takeUnreachableNotice();

    // ---- Virtual media and component download (moxadaptermedia.cpp) ------------------
    // 29 when the controller's virtual-media connections are all taken.
    int mountVirtualMedia(const QString &imageUrl, const QString &mediaType, QString &etag);
    int unmountVirtualMedia(const QString &mediaType);
    bool getVirtualMediaStatus(const QString &mediaType, QString &etag);
    int insertVirtualMedia(const QString &imageUrl, const QString &mediaType, QString &etag);
    int ejectVirtualMedia(const QString &mediaType, QString &etag);
    // A file of the controller's component repository to `localPath`: 0 or 1. `sizeBytes`,
    // the repository's size of the file (0 or less: not given), bounds the transfer together
    // with the free space at `localPath`.
    int downloadComponent(const QString &componentUri, const QString &localPath, qint64 sizeBytes = 0);

    // ---- Provider registration (moxadapterregistration.cpp) ---------------------------
    // The provider entry, the agent, settings, inventory and task-settings namespaces, the
    // message registries and the schemas; a failed essential step removes the provider entry
    // again (or leaves a recovery file when that fails). Without `force`, once it ran to its
    // end in this process only the recovery file is looked at. The Providers collection is
    // looked at first: with an entry of this agent there nothing is sent (0), and a look that
    // fails sends nothing either (its code). 0, or the failing step's code; `entryCreated`
    // (when given) tells whether a provider entry was posted.
    int registerProvider(CTALVToolsNS &agentNamespace, CTALVToolsSettingsNS &settingsNamespace,
                         CTALVToolsSystemInventoryNS &inventoryNamespace, bool force, bool *entryCreated = nullptr);
    int createProviderEntry(QString &etag);
    // Fills `StagingDirectory` (without a local agent document) and `ServiceVersion`, then
    // PUTs the agent namespace.
    int initializeVEKNamespace(CTALVToolsNS &agentNamespace, QString &etag);
    int readInitialValues(CTaskSettingsNS &taskSettings);
    int registerMessageRegistries();
    int registerSchemas();
    // True on failure (the file cannot be read or parsed; `target` unchanged).
    static bool getHIntentFromJSONFile(const QString &path, CHIntent &target);
    // This agent's provider entry on the controller (findProviderEntry over the adapter's own
    // reads): its result, `provider` empty when there is none.
    int findOwnProviderEntry(QString &provider, QString &etag);
    // Deletes this agent's provider entry; 0 without a request when there is none.
    int deregisterProvider(QString &etag);
    // Finishes the uploads of a registration that left the recovery file.
    void recoverRegistration();
    // The search for this agent's provider entry over the Providers collection at
    // `providersUri` (Tier10: "Members"/"@odata.id", endings "/talvvek/" and
    // "/talvserversettings/"; older: "links"/"Member"/"href", no trailing slash). On 0
    // `provider` receives the entry's URI (empty when none); otherwise the result is the first
    // failing read's and `provider` is unchanged.
    static int findProviderEntry(const QString &providersUri, bool tier10OrHigher, const ResourceReader &read,
                                 QString &provider);
    bool registrationDone() const { return m_registrationDone; }

    // The URI table, the data files and the fixed texts of the controller's generation.
    const QString &baseDirectory() const { return m_baseDirectory; }
    const QString &initialSettingsFile() const { return m_initialSettingsFile; }
    const QString &agentNamespaceRoot() const { return m_agentNamespaceRoot; }
    const QString &settingsNamespaceRoot() const { return m_settingsNamespaceRoot; }
    const QString &providersUri() const { return m_providersUri; }
    const QString &managersUri() const { return m_managersUri; }
    const QString &registryEnUri() const { return m_registryEnUri; }
    const QString &registryJpUri() const { return m_registryJpUri; }
    const QString &vekSchemaEnUri() const { return m_vekSchemaEnUri; }
    const QString &settingsSchemaEnUri() const { return m_settingsSchemaEnUri; }
    const QString &taskSettingsSchemaEnUri() const { return m_taskSettingsSchemaEnUri; }
    const QString &systemInventorySchemaEnUri() const { return m_systemInventorySchemaEnUri; }
    const QString &vekSchemaJpUri() const { return m_vekSchemaJpUri; }
    const QString &settingsSchemaJpUri() const { return m_settingsSchemaJpUri; }
    const QString &taskSettingsSchemaJpUri() const { return m_taskSettingsSchemaJpUri; }
    const QString &systemInventorySchemaJpUri() const { return m_systemInventorySchemaJpUri; }
    const QString &virtualMedia2Uri() const { return m_virtualMedia2Uri; }
    const QString &virtualMedia1Uri() const { return m_virtualMedia1Uri; }
    const QString &dateTimeUri() const { return m_dateTimeUri; }
    const QString &providerFile() const { return m_providerFile; }
    const QString &registryEnFile() const { return m_registryEnFile; }
    const QString &registryJpFile() const { return m_registryJpFile; }
    const QString &vekSchemaFile() const { return m_vekSchemaFile; }
    const QString &settingsSchemaFile() const { return m_settingsSchemaFile; }
    const QString &taskSettingsSchemaFile() const { return m_taskSettingsSchemaFile; }
    const QString &systemInventorySchemaFile() const { return m_systemInventorySchemaFile; }
    const QString &oemWord() const { return m_oemWord; }
    const QString &keyFilePath() const { return m_keyFilePath; }

    // The error details of a failed answer: the first "@Message.ExtendedInfo" entry's
    // "MessageId" of its "error" object into g_velmErrorMessageId.
    static void takeErrorMessageId(const QByteArray &response);
    // The JSON object of an answer (from its first "{" to its end or a NUL byte); null when
    // there is none.
    static HSharedPtr parseAnswerObject(const QByteArray &response);

private:
    // A one-member PATCH of `member` to the resource of `key`.
    int patchMember(const QString &key, const QString &settingsKey, const CHIntent &source, const QString &member,
                    PatchValueKind kind, QString &etag);
    // The virtual-media lookup, logging the URI found (empty when none).
    int lookUpVirtualMedia(const QString &mediaType, QString &uri);
    // The service root's answer to isManagedBy; false when it cannot be read.
    bool serviceRootNames(const QString &manager, const QString &matchLine);
    // The fixed virtual-media resource of a media type ("Floppy" exactly: 1, else 2), with
    // the Tier10 action path of `action` appended.
    QString virtualMediaActionUri(const QString &mediaType, const char *action) const;
    void createLockFile();
    // flock with LOCK_EX or LOCK_UN (with or without LOCK_NB) on the lock file: 0, 1, or
    // kLockBusy when LOCK_NB found the lock held.
    int lockOperation(int operation);
    static constexpr int kLockBusy = 2;
    // How long lock() waits for a held lock keeping the channel device: well under the 2 s
    // between a holder's device opens, so that a holder short of a device meets it free again.
    static constexpr int kLockWaitWithDeviceMs = 300;
    static constexpr int kLockPollMs = 5;
    // Takes note of the result of an exchange with the controller (a REST result code): an
    // answer, whatever its status, clears the unreachable flag; a failure without a device sets it.
    void noteExchange(int result);
    // The hint of diagnoseVelmCommunication for the failure this adapter saw last.
    QString communicationHint(bool &askForDetails);
    void fillUriTable();
    // Builds the REST library object from the login data in memory when it is not ready.
    void ensureRedfishLib();
    // After a 404 on `uri`: true when it is one of the agent's own namespaces and the
    // controller's provider collection holds no entry of this agent, so that the 404 only
    // says the agent is not registered yet. Asks the REST library object directly (the
    // caller holds the lock).
    bool notRegisteredYet(const QString &uri);
    // A new REST library object from the login data in memory (its constructor logs in).
    void buildRedfishLib();
    // Forgets the in-memory user name and password, the crypto object and the REST session.
    void forgetLoginData();
    // The keys for a save: those loaded, else the stored ones, else new ones.
    int ensureKeys();
    // Writes the key file owner-only through a temporary file; false when it is not written.
    bool writeKeyFile(const QString &wrappedKey);
    // Loads the record (or a new one) and sets the given non-empty members and isread false;
    // 0 written, 1 not. `what` names the half in the log lines.
    int storeRecord(const QList<QPair<QString, QString>> &members, const QString &what);
    // Empties those members of the record; deletes the key file when `other` is empty too.
    int removeRecordHalf(const QStringList &members, const QString &other, const QString &what);

    QString m_baseDirectory;
    QString m_initialSettingsFile;
    QString m_velmUserName;
    QString m_velmPassword;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
    QString m_agentNamespaceRoot;
    QString m_settingsNamespaceRoot;
    // The virtual-media lookup's matches, by media type in lower case.
    QHash<QString, QString> m_virtualMediaPaths;
    bool m_registrationDone = false;
    bool m_isTier10OrHigher;
    QString m_providersUri;
    QString m_managersUri;
    QString m_registryEnUri;
    QString m_registryJpUri;
    QString m_vekSchemaEnUri;
    QString m_settingsSchemaEnUri;
    QString m_taskSettingsSchemaEnUri;
    QString m_systemInventorySchemaEnUri;
    QString m_vekSchemaJpUri;
    QString m_settingsSchemaJpUri;
    QString m_taskSettingsSchemaJpUri;
    QString m_systemInventorySchemaJpUri;
    QString m_virtualMedia2Uri;
    QString m_virtualMedia1Uri;
    QString m_dateTimeUri;
    QString m_providerFile;
    QString m_registryEnFile;
    QString m_registryJpFile;
    QString m_vekSchemaFile;
    QString m_settingsSchemaFile;
    QString m_taskSettingsSchemaFile;
    QString m_systemInventorySchemaFile;
    QString m_oemWord;
    std::unique_ptr<CCryptoInterface> m_crypto;
    std::unique_ptr<CRedfishLib> m_redfishlib;
    bool m_redfishlibReady = false;
    qint64 m_downloadSizeBytes = 0;  // the repository's size of the download under way
    QString m_keyFilePath;
    bool m_diagnosisShown = false;
    bool m_controllerUnreachable = false;
    bool m_unreachableShown = false;
    bool m_restCallMade = false;
    bool m_restCallWorked = false;
    bool m_serviceExpected = true;
    int m_lastFailure = 0;  // the result of the last REST call that failed
    int m_lockFileDescriptor = -1;
};
