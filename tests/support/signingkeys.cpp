/*
 * Creates RSA key pairs of a chosen size and builds signature files with them. TestKeyPair owns
 * the key and does the signing, while signatureFile() only lays out bytes, so it also takes a
 * signature that no key here made.
 */
#include "signingkeys.h"

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

TestKeyPair::TestKeyPair(int bits) : m_key(EVP_RSA_gen(static_cast<unsigned int>(bits))) {}

TestKeyPair::~TestKeyPair() { EVP_PKEY_free(m_key); }

QByteArray TestKeyPair::publicPem(bool subjectPublicKeyInfo) const
{
    // Either form holds only the public half. A failed encoding gives an empty array, and both
    // free calls accept null.
    OSSL_ENCODER_CTX *ctx = OSSL_ENCODER_CTX_new_for_pkey(
        m_key, EVP_PKEY_PUBLIC_KEY, "PEM", subjectPublicKeyInfo ? "SubjectPublicKeyInfo" : "type-specific",
        nullptr);
    unsigned char *data = nullptr;
    size_t len = 0;
    QByteArray pem;
    if (ctx && OSSL_ENCODER_to_data(ctx, &data, &len) == 1)
        pem = QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(len));
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return pem;
}

QByteArray TestKeyPair::sign(const QByteArray &data) const
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t len = 0;
    QByteArray sig;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const auto size = static_cast<size_t>(data.size());
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha512(), nullptr, m_key) == 1
        && EVP_DigestSign(ctx, nullptr, &len, bytes, size) == 1) {
        // len is an upper bound here; the second call replaces it with the bytes written, 256 for
        // a 2048-bit key, and the array is cut to that.
        sig.resize(static_cast<int>(len));
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len, bytes, size);
        sig.resize(static_cast<int>(len));
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

namespace TestSigning {

QByteArray marker() { return QByteArray("TALVIMG\0", 8); }

QByteArray signatureFile(const QByteArray &signature, const QByteArray &record, bool withMarker)
{
    const QByteArray b64 = signature.toBase64();
    QByteArray lines;
    // The break goes between lines only, since the header text adds its own after the last.
    for (int i = 0; i < b64.size(); i += 64)
        lines += b64.mid(i, 64) + (i + 64 < b64.size() ? "\n" : "");
    const QByteArray header =
        "Image: dorn_linux64\nSignature: " + lines + "\nFingerprint Length: 64\nFingerprint: abcd\n";
    return withMarker ? header + marker() + record : header;
}

QByteArray signFile(const TestKeyPair &key, const QByteArray &checked, const QByteArray &record)
{
    // The checked content goes into the signature but not into the file, so a change to it or to
    // the record breaks verification.
    return signatureFile(key.sign(marker() + record + checked), record);
}

}  // namespace TestSigning
