#pragma once
// File signature verification: static operations of CGlobal.
#include <QString>

#include <cstdint>

class CGlobalSignature
{
public:
    CGlobalSignature() = delete;

    // The signature covers at most this many leading bytes of the checked file.
    static constexpr std::int64_t kMaxCheckedFileSize = 33554432;

    // What becomes of a checked file longer than kMaxCheckedFileSize, whose tail the
    // signature does not cover.
    enum UncoveredTail {
        RefuseUncoveredTail,  // the file is refused (lists whose every line must be signed)
        AllowUncoveredTail,   // the maker's form of component files: the leading bytes are
                              // verified, and a success logs (WARN) that the tail is not covered
    };

    // True when `signatureFile` holds a valid RSA/SHA-512 signature, by the holder of the
    // public key in `publicKeyFile`, of its own signed record (from the "TALVIMG\0" marker
    // on) followed by the first kMaxCheckedFileSize bytes of `fileToVerify`. The key is PEM,
    // SubjectPublicKeyInfo when `subjectPublicKeyInfo` is true, PKCS #1 RSAPublicKey
    // otherwise. Every failure is logged at ERROR and gives false; a longer checked file is
    // treated as `tail` says.
    static bool verifyHasSignature(const QString &fileToVerify, const QString &signatureFile,
                                   const QString &publicKeyFile, bool subjectPublicKeyInfo,
                                   UncoveredTail tail = RefuseUncoveredTail);
};
