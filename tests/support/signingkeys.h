#pragma once
// Test signing material made at test time (no private key is ever stored): RSA key pairs, and
// signature files in the form CGlobal::verifyHasSignature reads (a text header carrying the
// Base64 signature, then the signed record from the "TALVIMG\0" marker on).
#include <QByteArray>

typedef struct evp_pkey_st EVP_PKEY;

class TestKeyPair
{
public:
    explicit TestKeyPair(int bits = 2048);
    ~TestKeyPair();
    TestKeyPair(const TestKeyPair &) = delete;
    TestKeyPair &operator=(const TestKeyPair &) = delete;

    // The public key as PEM: a SubjectPublicKeyInfo block, or a PKCS #1 RSAPublicKey block.
    QByteArray publicPem(bool subjectPublicKeyInfo) const;
    // RSA (PKCS #1 v1.5) over SHA-512 of `data`.
    QByteArray sign(const QByteArray &data) const;

private:
    EVP_PKEY *m_key = nullptr;
};

namespace TestSigning {

// The 8-byte marker that starts the signed record.
QByteArray marker();
// A signature file carrying `signature`, followed by the marker and `record` when withMarker.
QByteArray signatureFile(const QByteArray &signature, const QByteArray &record, bool withMarker = true);
// The signature file of `checked` by `key`: the signature covers marker + record + checked.
QByteArray signFile(const TestKeyPair &key, const QByteArray &checked,
                    const QByteArray &record = QByteArray("signed image record"));

}  // namespace TestSigning
