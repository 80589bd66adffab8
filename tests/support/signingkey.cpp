/*
 * Makes a fresh RSA key pair per object and produces signature files and the public key that
 * checks them. signatureFileFor() signs marker, record and file content together; signatureFile()
 * then wraps the Base64 text in the header and appends marker and record, but not the content.
 */
#include "signingkey.h"

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

SigningKey::SigningKey() : m_key(EVP_RSA_gen(2048)) {}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(m_key);
}

QByteArray SigningKey::publicPem(bool subjectPublicKeyInfo) const
{
    // The selection takes in the public part only, and "type-specific" gives the PKCS #1 form. If
    // encoding fails, the result stays empty.
    OSSL_ENCODER_CTX *ctx = OSSL_ENCODER_CTX_new_for_pkey(
        m_key, EVP_PKEY_PUBLIC_KEY, "PEM", subjectPublicKeyInfo ? "SubjectPublicKeyInfo" : "type-specific", nullptr);
    unsigned char *data = nullptr;
    size_t len = 0;
    QByteArray pem;
    if (ctx && OSSL_ENCODER_to_data(ctx, &data, &len) == 1)
        pem = QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(len));
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return pem;
}

QByteArray SigningKey::sign(const QByteArray &data) const
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t len = 0;
    QByteArray sig;
    // The first EVP_DigestSign call has no buffer and only reports the size needed; the second one
    // signs.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha512(), nullptr, m_key) == 1
        && EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(data.constData()),
                          static_cast<size_t>(data.size())) == 1) {
        sig.resize(static_cast<int>(len));
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                       reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()));
        sig.resize(static_cast<int>(len));
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

QByteArray SigningKey::signatureFileFor(const QByteArray &signedFile, const QByteArray &record) const
{
    return signatureFile(sign(marker() + record + signedFile), record);
}

const QByteArray &SigningKey::marker()
{
    // The length is explicit because the marker ends in a NUL, which a plain C-string constructor
    // would drop.
    static const QByteArray bytes("TALVIMG\0", 8);
    return bytes;
}

QByteArray SigningKey::signatureFile(const QByteArray &signature, const QByteArray &record, bool withMarker)
{
    const QByteArray b64 = signature.toBase64();
    QByteArray lines;
    // A 256-byte signature is 344 Base64 characters: five lines of 64 and one of 24.
    for (int i = 0; i < b64.size(); i += 64)
        lines += b64.mid(i, 64) + (i + 64 < b64.size() ? "\n" : "");
    const QByteArray header =
        "Image: dorn_linux64\nSignature: " + lines + "\nFingerprint Length: 64\nFingerprint: abcd\n";
    return withMarker ? header + marker() + record : header;
}
