#pragma once
// The agent's interface to keys and ciphers. An object holds two keys as hexadecimal
// texts: the session key (type 0), under which data are encrypted, and the key-encryption
// key (type 1), under which the session key is wrapped for storage. Results: 0 success,
// 1 failure.
#include <QString>

class CCryptoInterface
{
public:
    enum KeyType : int { SessionKey = 0, KeyEncryptionKey = 1 };

    virtual int generateKey(int keyType) = 0;
    virtual int getStatus() = 0;
    virtual int exportKey(int keyType, QString &out, bool wrapped) = 0;
    virtual int importKey(int keyType, const QString &in, bool wrapped) = 0;
    virtual int encrypt(const QString &in, QString &out) = 0;
    virtual int decrypt(const QString &in, QString &out) = 0;
    // Last, so that the six operations keep their slots; deleting through this type runs
    // the implementation's destructor.
    virtual ~CCryptoInterface();
};
