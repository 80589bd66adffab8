#pragma once
// CMOXAdapter: the object through which the agent reaches the REST resources of the
// management controller. It holds the URI table of the controller's generation, the data
// files of the provider registration, the cross-process lock file "velmrest.lock" in the log
// directory, the controller login data (user name and password scrambled in memory, the
// client certificate) with their encrypted store, and the REST library object, which it
// builds on the first REST call. Construction makes no controller access.
//
// The REST road (moxadapterrest.cpp): every call takes the exclusive lock, is retried, and a
// write that worked is read back. The credential store (moxadaptercredentials.cpp): the
// record "CVEKVelmDetails" and the key file "/opt/vek/vital/vek_aes".
//
// Not copyable: it owns the lock descriptor, the REST session and the crypto object. Not
// synchronised: callers must not overlap calls on one object; the lock excludes other
// processes only.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "hintent.h"

class CCryptoInterface;
class CRedfishLib;
class CTALVToolsNS;
class CTALVToolsSettingsNS;
class CTALVToolsSystemInventoryNS;
class CTaskSettingsNS;

class CMOXAdapter
{
public:
    // Only `isTier10OrHigher` is kept: the base directory is "/opt/vek/bin" whatever
    // directory is given, and the on-demand flag does not change this object.
    CMOXAdapter(const QString &applicationDirectory, bool onDemand, bool isTier10OrHigher);
    ~CMOXAdapter();
    CMOXAdapter(const CMOXAdapter &) = delete;
    CMOXAdapter &operator=(const CMOXAdapter &) = delete;

    bool isTier10OrHigher() const { return m_isTier10OrHigher; }

    // The exclusive advisory lock of the lock file, waiting while another process holds it:
    // 0, or 1 without a lock file or when the call fails.
    int lock();
    int unlock();

    // One REST operation under the lock, retried; a write that worked is read back, and its
    // answer and ETag are then the read's.
    int executeRedfishCallWithRetry(const QString &operation, const QString &uri, QByteArray &response,
                                    const QString &body, QString &etag);
    // Sends `body` as JSON; on failure the controller's error message id goes to
    // g_velmErrorMessageId.
    int performOperation(const QString &operation, const QString &uri, QByteArray &response, QString &etag,
                         CHIntent body);
    // A GET whose JSON answer becomes `result` (unchanged on failure).
    int performGetRequest(const QString &uri, HSharedPtr &result, QString &etag);
    int getResource(const QString &uri, HSharedPtr &result, QString &etag);
    int putResource(const HSharedPtr &body, const QString &uri, QString &etag);
    int patchResource(const HSharedPtr &body, const QString &uri, QString &etag);
    // One PUT of gzip-compressed JSON bytes (`operation` only names it in the log).
    int putResourceWithRetry(const QString &operation, const QString &uri, const char *data, int length);
    // The adapter keeps no session of its own: sends nothing, 1.
    int deleteSession(QString &etag);

    // ---- Provider registration (moxadapterregistration.cpp) ---------------------------
    // The provider entry, the agent, settings, inventory and task-settings namespaces, the
    // message registries and the schemas; a failed essential step removes the provider entry
    // again (or leaves a recovery file when that fails). Without `force`, once it ran to its
    // end in this process only the recovery file is looked at. 0, or the failing step's code.
    int registerProvider(CTALVToolsNS &agentNamespace, CTALVToolsSettingsNS &settingsNamespace,
                         CTALVToolsSystemInventoryNS &inventoryNamespace, bool force);
    int createProviderEntry(QString &etag);
    // Fills `StagingDirectory` (without a local agent document) and `ServiceVersion`, then
    // PUTs the agent namespace.
    int initializeVEKNamespace(CTALVToolsNS &agentNamespace, QString &etag);
    int readInitialValues(CTaskSettingsNS &taskSettings);
    int registerMessageRegistries();
    int registerSchemas();
    // True on failure (the file cannot be read or parsed; `target` unchanged).
    static bool getHIntentFromJSONFile(const QString &path, CHIntent &target);
    // Deletes this agent's provider entry; 0 without a request when there is none.
    int deregisterProvider(QString &etag);
    // Finishes the uploads of a registration that left the recovery file.
    void recoverRegistration();
    // Reads one resource: a result code, `document` set on 0.
    using ProviderReader = std::function<int(const QString &uri, HSharedPtr &document)>;
    // The search for this agent's provider entry over the Providers collection at
    // `providersUri` (Tier10: "Members"/"@odata.id", endings "/talvvek/" and
    // "/talvserversettings/"; older: "links"/"Member"/"href", no trailing slash). `provider`
    // receives the entry's URI (empty when none); the result is the first failing read's.
    static int findProviderEntry(const QString &providersUri, bool tier10OrHigher, const ProviderReader &read,
                                 QString &provider);
    bool registrationDone() const { return m_registrationDone; }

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
    void createLockFile();
    // flock with LOCK_EX or LOCK_UN on the lock file: 0 or 1.
    int lockOperation(int operation);
    void fillUriTable();
    // Builds the REST library object from the login data in memory when it is not ready.
    void ensureRedfishLib();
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
    // Kept for the virtual-media lookup, the provider registration and the diagnosis.
    [[maybe_unused]] QString m_virtualMediaPath;
    [[maybe_unused]] bool m_virtualMediaPathFound = false;
    [[maybe_unused]] bool m_registrationDone = false;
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
    QString m_keyFilePath;
    [[maybe_unused]] bool m_diagnosisShown = false;
    int m_lockFileDescriptor = -1;
};
