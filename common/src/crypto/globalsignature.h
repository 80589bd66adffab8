#pragma once
// File signature verification: static operations of CGlobal.
#include <QString>

#include <cstdint>

class CGlobalSignature
{
public:
    CGlobalSignature() = delete;

    // The largest checked file that can be verified: the signature covers this many bytes.
    static constexpr std::int64_t kMaxCheckedFileSize = 33554432;

    // True when `signatureFile` holds a valid RSA/SHA-512 signature, by the holder of the
    // public key in `publicKeyFile`, of its own signed record (from the "TALVIMG\0" marker
    // on) followed by `fileToVerify`. The key is PEM, SubjectPublicKeyInfo when
    // `subjectPublicKeyInfo` is true, PKCS #1 RSAPublicKey otherwise. Every failure is
    // logged at ERROR and gives false; a checked file longer than kMaxCheckedFileSize is
    // refused.
    static bool verifyHasSignature(const QString &fileToVerify, const QString &signatureFile,
                                   const QString &publicKeyFile, bool subjectPublicKeyInfo);
};
