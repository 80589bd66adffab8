#pragma once
// An RSA key pair for fixtures that must carry a maker signature, and the signature files
// that CGlobal::verifyHasSignature reads: a text header with the Base64 signature, then the
// signed record from the "TALVIMG\0" marker on.
#include <QByteArray>

typedef struct evp_pkey_st EVP_PKEY;

class SigningKey
{
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    // The public key as PEM: SubjectPublicKeyInfo, or PKCS #1 RSAPublicKey.
    QByteArray publicPem(bool subjectPublicKeyInfo) const;
    // An RSA PKCS #1 v1.5 signature with SHA-512 over `data`.
    QByteArray sign(const QByteArray &data) const;
    // The signature file of `signedFile` with the record `record`.
    QByteArray signatureFileFor(const QByteArray &signedFile, const QByteArray &record = "record") const;

    static const QByteArray &marker();
    // A signature file around `signature` (without the marker and record when asked).
    static QByteArray signatureFile(const QByteArray &signature, const QByteArray &record, bool withMarker = true);

private:
    EVP_PKEY *m_key = nullptr;
};
