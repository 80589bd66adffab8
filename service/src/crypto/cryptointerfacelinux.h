#pragma once
// CCryptoInterface over the agent's own AES operations. Keys come from "/dev/urandom".
// With key size 32 texts are encrypted with AES-256 (UTF-8 bytes); with key size 16 with
// AES-128 in the deployment engine's input-file form (Latin-1 bytes). Decryption and key
// wrapping are always AES-256. Key material is never logged.
#include "cryptointerface.h"

#include <QString>

class CCryptoInterfaceLinux : public CCryptoInterface
{
public:
    CCryptoInterfaceLinux();
    explicit CCryptoInterfaceLinux(int keySize);
    ~CCryptoInterfaceLinux() override;
    CCryptoInterfaceLinux(const CCryptoInterfaceLinux &) = delete;
    CCryptoInterfaceLinux &operator=(const CCryptoInterfaceLinux &) = delete;

    int generateKey(int keyType) override;
    int getStatus() override;
    int exportKey(int keyType, QString &out, bool wrapped) override;
    int importKey(int keyType, const QString &in, bool wrapped) override;
    int encrypt(const QString &in, QString &out) override;
    int decrypt(const QString &in, QString &out) override;

    int keySize() const { return m_keySize; }

private:
    QString m_keyEncryptionKey;
    QString m_sessionKey;
    int m_keySize;
};
