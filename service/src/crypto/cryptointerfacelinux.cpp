/*
 * Makes, stores, wraps and applies two keys held as text members, leaving the cipher work itself
 * to CGlobal. The members are filled through generateKey or importKey; the session key must be in
 * place before encrypt or decrypt, and the key-encryption key before a wrapped export or import.
 * The key size given at construction sets how many random bytes a new key gets and which cipher
 * encrypt uses.
 */
#include "cryptointerfacelinux.h"

#include "cipherutil.h"
#include "global.h"
#include "logger.h"

#include <QVector>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The random source is a device, not a file of the agent: it is used as it stands.
const char kRandomDevice[] = "/dev/urandom";

// Overwrites the characters only when this text is the sole owner of its buffer. Filling a shared
// buffer would detach first and overwrite just the new copy, so in that case the reference is
// simply dropped.
void wipe(QString &text)
{
    if (!text.isDetached()) {
        text.clear();
        return;
    }
    text.fill(QLatin1Char('0'));
    text.clear();
}

}  // namespace

CCryptoInterfaceLinux::CCryptoInterfaceLinux() : m_keySize(32) {}

CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keySize) : m_keySize(keySize) {}

CCryptoInterfaceLinux::~CCryptoInterfaceLinux()
{
    wipe(m_sessionKey);
    wipe(m_keyEncryptionKey);
}

int CCryptoInterfaceLinux::generateKey(int keyType)
{
    if (keyType != SessionKey && keyType != KeyEncryptionKey) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Key generation of an unknown type [%1] is requested").arg(keyType));
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    FILE *random = std::fopen(kRandomDevice, "rb");
    if (!random) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to open /dev/urandom to generate the key"));
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    // A key size of zero or less becomes 0, reads nothing and ends in the failure branch below, so
    // no empty key is stored.
    const std::size_t size = m_keySize > 0 ? static_cast<std::size_t>(m_keySize) : 0;
    QVector<unsigned char> bytes(static_cast<int>(size));
    const std::size_t got = size ? std::fread(bytes.data(), 1, size, random) : 0;
    std::fclose(random);
    if (got < size || size == 0) {
        wipeBytes(bytes.data(), size);
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read /dev/urandom"));
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    // Kept apart from size because it is read afterwards as the number of digits, while size still
    // has to name the raw bytes to wipe: 32 random bytes give 64 digits.
    std::size_t length = size;
    char *digits = CGlobal::hexEncode(bytes.constData(), length);
    wipeBytes(bytes.data(), size);
    if (!digits) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to generate key"));
        return 1;
    }
    // The old key is wiped only once the new digits exist, so a failure above leaves the former
    // key in use.
    QString &target = keyType == SessionKey ? m_sessionKey : m_keyEncryptionKey;
    wipe(target);
    target = QString::fromLatin1(digits, static_cast<int>(length));
    wipeBytes(digits, length);
    delete[] digits;
    return 0;
}

int CCryptoInterfaceLinux::getStatus()
{
    // No state is examined: 0 comes back even before a key has been set.
    return 0;
}

int CCryptoInterfaceLinux::exportKey(int keyType, QString &out, bool wrapped)
{
    if (keyType == KeyEncryptionKey) {
        out = m_keyEncryptionKey;
        return 0;
    }
    if (keyType == SessionKey) {
        if (!wrapped) {
            out = m_sessionKey;
            return 0;
        }
        // Here the session key is the data and the key-encryption key is the key.
        if (!CGlobal::encryptData(m_sessionKey, m_keyEncryptionKey, out, true)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to encrypt the session key"));
            return 1;
        }
        return 0;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Export operation of an unknown type [%1] is requested").arg(keyType));
    return 1;
}

int CCryptoInterfaceLinux::importKey(int keyType, const QString &in, bool wrapped)
{
    if (keyType == KeyEncryptionKey) {
        m_keyEncryptionKey = in;
        return 0;
    }
    if (keyType == SessionKey) {
        if (!wrapped) {
            m_sessionKey = in;
            return 0;
        }
        // Unwrapping into a local leaves the present session key untouched when the decryption
        // fails.
        QString unwrapped;
        if (!CGlobal::decryptData(in, m_keyEncryptionKey, unwrapped, true)) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Failed to decrypt the session key"));
            return 1;
        }
        wipe(m_sessionKey);
        m_sessionKey = unwrapped;
        return 0;
    }
    VEK_LOG(LogLevel::Error, QStringLiteral("Import operation of an unknown type [%1] is requested").arg(keyType));
    return 1;
}

int CCryptoInterfaceLinux::encrypt(const QString &in, QString &out)
{
    if (m_keySize == 16) {
        // The local keeps out unchanged when AES-128 encryption fails. Its return code is passed
        // on as it stands, whereas the bool of the AES-256 call is turned into 0 or 1.
        QString cipher;
        const int rc = CGlobal::encryptDataAes128(in, cipher, m_sessionKey);
        if (rc == 0)
            out = cipher;
        return rc;
    }
    if (m_keySize == 32)
        return CGlobal::encryptData(in, m_sessionKey, out, false) ? 0 : 1;
    VEK_LOG(LogLevel::Error, QStringLiteral("Key Size [%1] is not supported").arg(m_keySize));
    return 1;
}

int CCryptoInterfaceLinux::decrypt(const QString &in, QString &out)
{
    return CGlobal::decryptData(in, m_sessionKey, out, false) ? 0 : 1;
}
