// CMOXAdapter: the controller login data in memory and their store. The user name and
// password are held scrambled; the password and the key password are stored encrypted with an
// AES key in the record "CVEKVelmDetails"; the AES key, wrapped with the pass phrase, is the
// key file; the pass phrase is in the record. Record and key file are owner-only; neither
// secret reaches a log.
#include "moxadapter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "cryptointerfacelinux.h"
#include "cvekvelmdetails.h"
#include "global.h"
#include "logger.h"
#include "redfishlib.h"
#include "systempath.h"

namespace {

// The same string names the record when it is loaded, written and located as a file, and the names
// below are the keys of its members. Changing one makes data stored under the old name invisible
// to this code.
const QString kRecordClass = QStringLiteral("CVEKVelmDetails");
const QString kPassphrase = QStringLiteral("passphrase");
const QString kUserName = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kCertificatePath = QStringLiteral("certificatepath");
const QString kPrivateKeyPath = QStringLiteral("privatekeypath");
const QString kPrivateKeyPassword = QStringLiteral("privatekeypassword");
const QString kIsRead = QStringLiteral("isread");

// Overwrites the characters before clearing, because clear() alone would give up the buffer with
// the text still in it. A QString that shares its data detaches on fill(), so copies already
// handed on keep their text.
void wipe(QString &text)
{
    text.fill(QChar(0));
    text.clear();
}

// Turns a failed load into a null pointer, so callers have one thing to test. They cannot tell
// from it why the load failed.
HSharedPtr loadRecord()
{
    bool ok = false;
    const HSharedPtr record = CHIntent::loadFromJSONFile(kRecordClass, &ok);
    return ok ? record : HSharedPtr();
}

bool writeRecord(const HSharedPtr &record)
{
    bool ok = false;
    CHIntent::writeToJSONFile(record, kRecordClass, &ok);
    return ok;
}

// Accepts a null record and gives an empty string for it, which lets callers read members without
// checking the load first.
QString member(const HSharedPtr &record, const QString &name)
{
    return record ? record->getString(name) : QString();
}

}  // namespace

// The scrambled copies are set first because buildRedfishLib() reads the login back from them
// rather than from the arguments. An existing session only has its login replaced, so the
// certificate it was given stays.
void CMOXAdapter::setVelmCredentials(const QString &user, const QString &password)
{
    m_velmUserName = CGlobal::obfuscateString(user);
    m_velmPassword = CGlobal::obfuscateString(password);
    if (!m_redfishlib) {
        buildRedfishLib();
    } else {
        m_redfishlib->setVelmCredentials(user, password);
    }
    m_redfishlibReady = true;
}

void CMOXAdapter::setVelmCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                     const QString &privateKeyPassword)
{
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    m_privateKeyPassword = privateKeyPassword;
    if (!m_redfishlib) {
        buildRedfishLib();
    } else {
        m_redfishlib->setVelmCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    }
    m_redfishlibReady = true;
}

// Passes on both halves of the login data, whichever setter called it; the half not set yet goes
// in as it stands, possibly empty, and its own setter hands it to the session later.
void CMOXAdapter::buildRedfishLib()
{
    QString user, password;
    getVelmCredentials(user, password);
    // Assignment alone would construct the new object first and destroy the old one afterwards.
    m_redfishlib.reset();  // the old session ends before the new one begins
    m_redfishlib = std::make_unique<CRedfishLib>(user, password, m_isTier10OrHigher, m_certificatePath,
                                                 m_privateKeyPath, m_privateKeyPassword);
    wipe(password);
}

// Hands out clear text, so the caller has to wipe the password when done. An empty member stays
// empty and is not put through the unscrambling.
void CMOXAdapter::getVelmCredentials(QString &user, QString &password) const
{
    user = m_velmUserName.isEmpty() ? QString() : CGlobal::deobfuscateString(m_velmUserName);
    password = m_velmPassword.isEmpty() ? QString() : CGlobal::deobfuscateString(m_velmPassword);
}

// Dropping m_crypto as well makes the next ensureKeys() read the keys from disk again instead of
// using the ones in memory.
void CMOXAdapter::forgetLoginData()
{
    wipe(m_velmUserName);
    wipe(m_velmPassword);
    m_redfishlibReady = false;
    m_crypto.reset();
    m_redfishlib.reset();
}

// QSaveFile writes to a temporary file and replaces the target only on commit(), so a failure on
// the way leaves the earlier key file in place. The directory is narrowed to its owner before
// anything is written.
bool CMOXAdapter::writeKeyFile(const QString &wrappedKey)
{
    const QString path = sysPath(m_keyFilePath);
    QFile::setPermissions(QFileInfo(path).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes = wrappedKey.toUtf8();
    // The permissions are set before the first byte goes out, so the key is not written to a file
    // with wider access. A short write counts as failure.
    const bool written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(bytes) == bytes.size() && file.flush();
    bytes.fill('\0');
    if (!written) {
        // After cancelWriting(), commit() discards the temporary file instead of renaming it.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

// Merges the given members into the record and keeps the rest. An empty value means "leave as is":
// the update methods pass an empty pass phrase, and the stored one, which belongs to the current
// key file, survives. A member therefore cannot be blanked here; removeRecordHalf() does that.
// Returns 0 on success and 1 when writing fails.
int CMOXAdapter::storeRecord(const QList<QPair<QString, QString>> &members, const QString &what)
{
    HSharedPtr record = loadRecord();
    if (!record) {
        VEK_LOG(LogLevel::Info, QStringLiteral("DB does not contain Velm %1, creating a new entry").arg(what));
        record = HSharedPtr(new CVEKVelmDetails());
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("DB contain Velm %1, updating the entry").arg(what));
    }
    for (const auto &m : members) {
        if (!m.second.isEmpty())
            record->setString(m.first, m.second);
    }
    record->setBool(kIsRead, false);
    return writeRecord(record) ? 0 : 1;
}

// Expects the password encrypted already; nothing is encrypted on the way to the record. The user
// name is stored as given.
int CMOXAdapter::storeVelmCredentials(const QString &passphrase, const QString &user, const QString &encryptedPassword)
{
    return storeRecord({{kPassphrase, passphrase}, {kUserName, user}, {kPassword, encryptedPassword}},
                       QStringLiteral("credentials"));
}

int CMOXAdapter::storeVelmCertificate(const QString &passphrase, const QString &certificatePath,
                                      const QString &privateKeyPath, const QString &encryptedKeyPassword)
{
    return storeRecord({{kPassphrase, passphrase},
                        {kCertificatePath, certificatePath},
                        {kPrivateKeyPath, privateKeyPath},
                        {kPrivateKeyPassword, encryptedKeyPassword}},
                       QStringLiteral("certificate"));
}

// Builds the new pair in a separate object while m_crypto keeps the old keys, which are needed to
// decrypt the stored secrets. Each early return leaves m_crypto as it was.
int CMOXAdapter::initializeKeys()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Initializing keys"));
    auto next = std::make_unique<CCryptoInterfaceLinux>(32);
    VEK_LOG(LogLevel::Debug, QStringLiteral("Generate pass phrase using generateKey"));
    int rc = next->generateKey(CCryptoInterface::KeyEncryptionKey);
    if (rc != 0)
        return rc;
    VEK_LOG(LogLevel::Debug, QStringLiteral("Generate AES key"));
    if ((rc = next->generateKey(CCryptoInterface::SessionKey)) != 0)
        return rc;
    VEK_LOG(LogLevel::Debug, QStringLiteral("Export the AES key using passphrase"));
    QString wrapped;
    if ((rc = next->exportKey(CCryptoInterface::SessionKey, wrapped, true)) != 0)
        return rc;
    VEK_LOG(LogLevel::Debug, QStringLiteral("Export the passphrase"));
    QString passphrase;
    if ((rc = next->exportKey(CCryptoInterface::KeyEncryptionKey, passphrase, false)) != 0) {
        wipe(wrapped);
        return rc;
    }

    // The secrets already stored move to the new keys, so that none becomes unreadable.
    const HSharedPtr previous = loadRecord();
    // Kept as text, so that putting the record back does not depend on what happens to the loaded
    // object in the meantime.
    const QString previousText = previous ? previous->toJSON() : QString();
    QList<QPair<QString, QString>> members{{kPassphrase, passphrase}};
    // Each secret is decrypted with the old keys and encrypted with the new ones. If m_crypto is
    // null or either step fails, nothing is appended and storeRecord() leaves that member
    // unchanged. With only a password stored and moved, members ends up with two entries: pass
    // phrase and password.
    for (const QString &name : {kPassword, kPrivateKeyPassword}) {
        const QString stored = member(previous, name);
        QString plain, encrypted;
        if (!stored.isEmpty() && m_crypto && m_crypto->decrypt(stored, plain) == 0
            && next->encrypt(plain, encrypted) == 0)
            members.append({name, encrypted});
        wipe(plain);
    }

    // The record first, the key file last; a key file that cannot be written puts the old
    // record back, so the old pair stays readable.
    VEK_LOG(LogLevel::Debug, QStringLiteral("Store passphrase in DB"));
    rc = storeRecord(members, QStringLiteral("credentials"));
    wipe(passphrase);
    if (rc != 0) {
        wipe(wrapped);
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update Velm credentials to DB"));
        return rc;
    }
    VEK_LOG(LogLevel::Debug, QStringLiteral("Store AES key in file"));
    const bool keyWritten = writeKeyFile(wrapped);
    wipe(wrapped);
    if (!keyWritten) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to write AES key to file"));
        // Without an earlier record, the one just written is deleted, so no pass phrase stays
        // behind without its key file.
        if (previous)
            writeRecord(CHIntent::fromJSONString(previousText));
        else
            QFile::remove(CHIntent::jsonFilePath(kRecordClass));
        return 1;
    }
    // The new keys take over only once both record and key file are written, so memory and disk
    // hold the same pair.
    m_crypto = std::move(next);
    return 0;
}

// Loads the keys and, if apply is true, the login data too. A missing record or unreadable key
// file gives 1, which ensureKeys() takes as a reason to create keys; import errors keep their own
// code. m_crypto is dropped first, so it stays null after a failure.
int CMOXAdapter::loadVelmCredentials(bool apply)
{
    m_crypto.reset();
    const HSharedPtr record = loadRecord();
    if (!record)
        return 1;
    auto crypto = std::make_unique<CCryptoInterfaceLinux>(32);
    // The pass phrase has to be imported before the session key, which is wrapped with it.
    int rc = crypto->importKey(CCryptoInterface::KeyEncryptionKey, member(record, kPassphrase), false);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to import passphrase key"));
        return rc;
    }
    QString wrapped;
    if (!CGlobal::readFileContents(&wrapped, sysPath(m_keyFilePath))) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to read from AES file"));
        return 1;
    }
    // Trimming lets the file end in a line break without spoiling the import.
    rc = crypto->importKey(CCryptoInterface::SessionKey, wrapped.trimmed(), true);
    wipe(wrapped);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to import session key"));
        return rc;
    }
    m_crypto = std::move(crypto);
    if (!apply)
        return 0;

    VEK_LOG(LogLevel::Info, QStringLiteral("Loading velm credentials"));
    const QString user = member(record, kUserName);
    QString password;
    const QString storedPassword = member(record, kPassword);
    // A failed decryption is logged but does not end the load: the password becomes empty, and the
    // certificate half can still be applied.
    if (!storedPassword.isEmpty() && m_crypto->decrypt(storedPassword, password) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to decrypt velm credentials"));
        password.clear();
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Loading velm certificate"));
    const QString certificatePath = member(record, kCertificatePath);
    const QString privateKeyPath = member(record, kPrivateKeyPath);
    QString keyPassword;
    const QString storedKeyPassword = member(record, kPrivateKeyPassword);
    if (!storedKeyPassword.isEmpty() && m_crypto->decrypt(storedKeyPassword, keyPassword) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to decrypt velm certificate"));
        keyPassword.clear();
    }
    // Each half is applied only if its leading member is stored. With both present, the first call
    // builds the session if there is none, and the second updates that same session.
    if (!certificatePath.isEmpty())
        setVelmCertificate(certificatePath, privateKeyPath, keyPassword);
    if (!user.isEmpty())
        setVelmCredentials(user, password);
    wipe(password);
    wipe(keyPassword);
    return 0;
}

// On a return of 0, m_crypto is set, which the update methods rely on when they encrypt. A missing
// or blank key file leads to new keys; a filled one is loaded only if no keys are in memory.
int CMOXAdapter::ensureKeys()
{
    QString keyText;
    int rc = 0;
    if (!CGlobal::readFileContents(&keyText, sysPath(m_keyFilePath))) {
        rc = initializeKeys();
    } else if (keyText.trimmed().isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("File content is empty"));
        rc = initializeKeys();
    } else if (!m_crypto) {
        rc = loadVelmCredentials(false);
        // The key file was readable just before, so 1 here normally means there is no record to go
        // with it, and a new pair is made. Other codes go to the caller without replacing the
        // keys.
        if (rc == 1)
            rc = initializeKeys();
    }
    // Keys loaded already are used again: new keys would leave the other stored secret
    // unreadable.
    wipe(keyText);
    return rc;
}

// Encrypts, stores, then applies. The running session changes only after the record is written, so
// a failed store leaves the old login in use.
int CMOXAdapter::updateVelmCredentialsFromFile(const QString &user, const QString &password)
{
    int rc = ensureKeys();
    if (rc != 0)
        return rc;
    QString encrypted;
    if ((rc = m_crypto->encrypt(password, encrypted)) != 0)
        return rc;
    rc = storeVelmCredentials(QString(), user, encrypted);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update Velm credentials to DB"));
        return rc;
    }
    setVelmCredentials(user, password);
    return 0;
}

int CMOXAdapter::updateVelmCertificateFromFile(const QString &certificatePath, const QString &privateKeyPath,
                                               const QString &privateKeyPassword)
{
    int rc = ensureKeys();
    if (rc != 0)
        return rc;
    QString encrypted;
    // An empty key password is not encrypted, so it reaches storeRecord() as an empty value and is
    // skipped there.
    if (!privateKeyPassword.isEmpty() && (rc = m_crypto->encrypt(privateKeyPassword, encrypted)) != 0)
        return rc;
    rc = storeVelmCertificate(QString(), certificatePath, privateKeyPath, encrypted);
    if (rc != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to update Velm certificate to DB"));
        return rc;
    }
    setVelmCertificate(certificatePath, privateKeyPath, privateKeyPassword);
    return 0;
}

// Brings memory in line with the stored data. The result is not a plain success flag: 0 also means
// there is no key file, and 1 also means nothing is stored or the data is loaded already.
// Otherwise it is the result of the load.
int CMOXAdapter::readVelmCredentials()
{
    const HSharedPtr record = loadRecord();
    const QString storedUser = member(record, kUserName);
    const QString storedPassword = member(record, kPassword);
    const QString storedCertificate = member(record, kCertificatePath);
    QString user, password;
    getVelmCredentials(user, password);
    // Counting as loaded takes both user name and password, while either one alone is enough to be
    // worth forgetting.
    const bool credentialsInMemory = !user.isEmpty() && !password.isEmpty();
    const bool anyInMemory = !user.isEmpty() || !password.isEmpty();
    wipe(password);
    if (!QFile::exists(sysPath(m_keyFilePath))) {
        if (anyInMemory)
            forgetLoginData();
        return 0;
    }
    // Either half of the login data is reason to load: a certificate may be stored alone.
    const bool credentialsStored = !storedUser.isEmpty() && !storedPassword.isEmpty();
    if (!credentialsStored && storedCertificate.isEmpty())
        return 1;
    if (m_crypto) {
        // Stored credentials decide when they exist; the certificate path is checked only if the
        // certificate is stored alone. For example, with just a certificate stored and keys in
        // memory but no path set, loaded is false and everything is read again.
        const bool loaded = credentialsStored ? credentialsInMemory : !m_certificatePath.isEmpty();
        if (loaded)
            return 1;
        forgetLoginData();
    }
    return loadVelmCredentials(true);
}

// Blanks the members directly, because storeRecord() would skip empty values. The record is
// written before the key file is touched, so a failed write leaves the keys in place. If
// credentials go while a certificate path is stored, the key file stays and the key password can
// still be decrypted.
int CMOXAdapter::removeRecordHalf(const QStringList &members, const QString &other, const QString &what)
{
    const HSharedPtr record = loadRecord();
    if (!record) {
        VEK_LOG(LogLevel::Info, QStringLiteral("DB does not contain Velm %1, doing nothing").arg(what));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("DB contain Velm %1, removing it").arg(what));
    for (const QString &name : members) {
        if (!record->setString(name, QString()))
            return 1;
    }
    if (!writeRecord(record))
        return 1;
    VEK_LOG(LogLevel::Info, QStringLiteral("In success"));
    // The keys go with the last half of the login data.
    if (member(record, other).isEmpty())
        CGlobal::deleteFile(sysPath(m_keyFilePath));
    return 0;
}

// The certificate path stands for the whole certificate half when deciding whether the key file is
// still needed.
int CMOXAdapter::removeVelmCredentials()
{
    return removeRecordHalf({kUserName, kPassword}, kCertificatePath, QStringLiteral("credentials"));
}

// Here the user name stands for the credentials half. Once both halves are gone and the key file
// with them, readVelmCredentials() clears the login still in memory.
int CMOXAdapter::removeVelmCertificate()
{
    return removeRecordHalf({kCertificatePath, kPrivateKeyPath, kPrivateKeyPassword}, kUserName,
                            QStringLiteral("certificate"));
}
