/*
 * Wraps OpenSSL's key, certificate, digest and cipher calls in small functions over byte vectors
 * and owning pointers, with failures mostly reported as false or as a null or empty result. For a
 * key agreement, a P-384 key from MakeEcdhKey gives its point through EcdhPublic, EcdhSecret
 * combines it with the peer's point, and DeriveTrafficKey turns the secret into a 32-byte key of
 * the size the GCM functions need. CBC and GCM share one cipher routine, and signing, verifying
 * and hashing share one choice of digest. The only state kept between calls is the serial number
 * counter for certificates.
 */
#include "securitycrypto.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "talvsrv/cryptoconstants.h"

namespace velmsim {
namespace seccrypto {

// The deleters are defined here because the header only forward-declares the OpenSSL structs and
// so does not need OpenSSL's own headers.
void PkeyFree::operator()(evp_pkey_st *k) const { EVP_PKEY_free(k); }
void X509Free::operator()(x509_st *x) const { X509_free(x); }

namespace {

struct CtxFree { void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); } };
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Values other than 256 and 384 select SHA-512, so callers must keep to 256, 384 and 512. Sha also
// sizes its result from the same number.
const EVP_MD *DigestOf(int bits)
{
    return bits == 256 ? EVP_sha256() : bits == 384 ? EVP_sha384() : EVP_sha512();
}

// One complete message per call. The key must hold 32 bytes, as both ciphers used here are AES-256
// and OpenSSL is not told the vector's size. `ivLength` and `tag` matter to GCM only; `tag` is
// read when decrypting and written when encrypting.
bool Cipher(const EVP_CIPHER *cipher, bool encrypt, const Bytes &key, const std::uint8_t *iv, int ivLength,
            const std::uint8_t *in, std::size_t length, std::uint8_t *out, int *outLength, std::uint8_t *tag)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    if (!c)
        return false;
    int n = 0, m = 0;
    const bool gcm = cipher == EVP_aes_256_gcm();
    // The cipher is set first without key or IV, because GCM's IV length must be known before the
    // IV is loaded. When decrypting, the expected tag goes in before the final call, which does
    // the comparison; when encrypting, the tag exists only after that call. For CBC the final call
    // checks and strips the padding.
    bool ok = EVP_CipherInit_ex(c, cipher, nullptr, nullptr, nullptr, encrypt) == 1
        && (!gcm || EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, ivLength, nullptr) == 1)
        && EVP_CipherInit_ex(c, nullptr, nullptr, key.data(), iv, encrypt) == 1
        && (length == 0 || EVP_CipherUpdate(c, out, &n, in, static_cast<int>(length)) == 1)
        && (!gcm || encrypt || EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1)
        && EVP_CipherFinal_ex(c, out + n, &m) == 1
        && (!gcm || !encrypt || EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
    EVP_CIPHER_CTX_free(c);
    // Both calls can produce output: 32 bytes of CBC input with 5 bytes of padding give 16 from
    // the update and 11 from the final call, 27 in all.
    if (outLength)
        *outLength = n + m;
    return ok;
}

}  // namespace

bool MakeKey(const std::string &type, Pkey *out)
{
    EVP_PKEY *k = nullptr;
    if (type == "rsa2048")
        k = EVP_RSA_gen(2048);
    else if (type == "rsa3072")
        k = EVP_RSA_gen(3072);
    else if (type == "rsa4096")
        k = EVP_RSA_gen(4096);
    else if (type == "ec384")
        k = EVP_EC_gen("P-384");
    else
        return false;
    // An unknown type has returned before this point and leaves `*out` as it was, while a failed
    // generation replaces it with null.
    out->reset(k);
    return k != nullptr;
}

Pkey MakeEcdhKey() { return Pkey(EVP_EC_gen("P-384")); }

bool ParseKeyPem(const std::string &pem, Pkey *out)
{
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // Never asks for a pass phrase on a terminal.
    pem_password_cb *noPassword = [](char *, int, int, void *) { return 0; };
    out->reset(PEM_read_bio_PrivateKey(bio, nullptr, noPassword, nullptr));
    BIO_free(bio);
    return *out != nullptr;
}

// The issuer's name and the signing key are chosen separately. For VerifiedBy to match a
// certificate to its CA, `issuerEntries` must repeat the CA's subject in the same order: O, then
// CN.
Cert MakeCertificate(EVP_PKEY *key, const char *commonName, EVP_PKEY *issuerKey, const NameEntry *issuerEntries,
                     std::size_t issuerCount, bool ca)
{
    Cert cert(X509_new());
    static long serial = 1;
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Offsets are seconds from now: valid from an hour ago, which tolerates a peer whose clock
    // runs behind, until 604800 seconds (7 days) ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("velmsim"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName), -1,
                               -1, 0);
    if (issuerEntries) {
        X509_NAME *issuer = X509_get_issuer_name(cert.get());
        for (std::size_t i = 0; i < issuerCount; ++i)
            X509_NAME_add_entry_by_txt(issuer, issuerEntries[i].field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(issuerEntries[i].value), -1, -1, 0);
    } else {
        // Copies the subject, so both of its entries must already be in place.
        X509_set_issuer_name(cert.get(), subject);
    }
    if (ca) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        // Adds a copy of the extension, so the original is still freed here.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers all fields set above, so signing has to come last.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha384());
    return cert;
}

Bytes CertificateDer(X509 *cert)
{
    // A null pointer makes i2d_X509 allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char *der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n <= 0)
        return Bytes();
    Bytes bytes(der, der + n);
    OPENSSL_free(der);
    return bytes;
}

std::string CertificatePem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return text;
}

Cert ParseCertificateDer(const std::uint8_t *bytes, std::size_t length)
{
    // d2i_X509 advances the pointer it is given, hence the local copy.
    const unsigned char *p = bytes;
    return Cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
}

Cert ParseCertificatePem(const std::string &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    pem_password_cb *noPassword = [](char *, int, int, void *) { return 0; };
    Cert cert(PEM_read_bio_X509(bio, nullptr, noPassword, nullptr));
    BIO_free(bio);
    return cert;
}

// The store holds `ca` alone and no intermediates are passed, so a chain through another CA fails.
// The default checks also cover the validity dates.
bool VerifiedBy(X509 *cert, X509 *ca)
{
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    bool ok = store && ctx && X509_STORE_add_cert(store, ca) == 1
        && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 && X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

EVP_PKEY *PublicKeyOf(X509 *cert) { return X509_get0_pubkey(cert); }

bool Random(void *bytes, std::size_t count)
{
    return RAND_bytes(static_cast<unsigned char *>(bytes), static_cast<int>(count)) == 1;
}

Bytes Sha(int bits, const std::uint8_t *bytes, std::size_t count)
{
    Bytes out(static_cast<std::size_t>(bits / 8));
    unsigned int n = 0;
    EVP_Digest(bytes, count, out.data(), &n, DigestOf(bits), nullptr);
    return out;
}

std::string Hex(const Bytes &bytes) { return ToHex(bytes); }

bool IsRsa(EVP_PKEY *key) { return EVP_PKEY_base_id(key) == EVP_PKEY_RSA; }

// The digest is signed as given, not hashed again; `bits` must name the algorithm that made it.
bool SignDigest(EVP_PKEY *key, int bits, const Bytes &digest, Bytes *signature)
{
    Ctx c(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t n = 0;
    if (!c || EVP_PKEY_sign_init(c.get()) != 1
        || (IsRsa(key) && EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) != 1)
        || EVP_PKEY_CTX_set_signature_md(c.get(), DigestOf(bits)) != 1
        || EVP_PKEY_sign(c.get(), nullptr, &n, digest.data(), digest.size()) != 1)
        return false;
    signature->resize(n);
    if (EVP_PKEY_sign(c.get(), signature->data(), &n, digest.data(), digest.size()) != 1)
        return false;
    // The first call reports only a maximum. A DER-encoded ECDSA signature varies in length, up to
    // 104 bytes on P-384, so the buffer is cut to what was written.
    signature->resize(n);
    return true;
}

bool VerifyDigest(EVP_PKEY *key, int bits, const Bytes &digest, const std::uint8_t *signature, std::size_t length)
{
    Ctx c(EVP_PKEY_CTX_new(key, nullptr));
    // EVP_PKEY_verify returns 0 for a mismatch and may return a negative value for an error, so
    // only 1 counts as valid.
    return c && EVP_PKEY_verify_init(c.get()) == 1
        && (!IsRsa(key) || EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) == 1)
        && EVP_PKEY_CTX_set_signature_md(c.get(), DigestOf(bits)) == 1
        && EVP_PKEY_verify(c.get(), signature, length, digest.data(), digest.size()) == 1;
}

bool RsaDecrypt(EVP_PKEY *key, const std::uint8_t *in, std::size_t length, Bytes *out)
{
    Ctx c(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t n = 0;
    if (!c || !IsRsa(key) || EVP_PKEY_decrypt_init(c.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(c.get(), nullptr, &n, in, length) != 1)
        return false;
    // The size query gives the modulus size, 256 bytes for a 2048-bit key. The plaintext is
    // shorter because of the padding, so the second resize trims it.
    out->resize(n);
    if (EVP_PKEY_decrypt(c.get(), out->data(), &n, in, length) != 1)
        return false;
    out->resize(n);
    return true;
}

Bytes EcdhPublic(EVP_PKEY *key)
{
    unsigned char *point = nullptr;
    const std::size_t n = EVP_PKEY_get1_encoded_public_key(key, &point);
    Bytes bytes(point, point + n);
    OPENSSL_free(point);
    return bytes;
}

bool EcdhSecret(EVP_PKEY *key, const std::uint8_t *peer, std::size_t length, Bytes *secret)
{
    // An encoded point does not name its curve, so the peer key first takes the parameters of our
    // own key. A point that does not decode on that curve makes the call fail.
    Pkey peerKey(EVP_PKEY_new());
    if (!peerKey || EVP_PKEY_copy_parameters(peerKey.get(), key) != 1
        || EVP_PKEY_set1_encoded_public_key(peerKey.get(), peer, length) != 1)
        return false;
    Ctx c(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t n = 0;
    if (!c || EVP_PKEY_derive_init(c.get()) != 1 || EVP_PKEY_derive_set_peer(c.get(), peerKey.get()) != 1
        || EVP_PKEY_derive(c.get(), nullptr, &n) != 1)
        return false;
    secret->resize(n);
    if (EVP_PKEY_derive(c.get(), secret->data(), &n) != 1)
        return false;
    secret->resize(n);
    return true;
}

Bytes DeriveTrafficKey(const Bytes &secret)
{
    using talvsrv::crypto::kKdfContext;
    using talvsrv::crypto::kKdfContextLength;
    using talvsrv::crypto::kKdfLabel;
    using talvsrv::crypto::kKdfLabelLength;
    const Bytes hmacKey = Sha(384, secret.data(), secret.size());
    Bytes input;
    // The block counter 1 as a little-endian 32-bit number; the bit length below uses the same
    // byte order, 0x0200 being 512.
    const std::uint8_t counter[4] = {1, 0, 0, 0};
    input.insert(input.end(), counter, counter + 4);
    input.insert(input.end(), kKdfLabel, kKdfLabel + kKdfLabelLength);
    input.push_back(0);
    input.insert(input.end(), kKdfContext, kKdfContext + kKdfContextLength);
    const std::uint8_t bits[4] = {0x00, 0x02, 0, 0};  // 512
    input.insert(input.end(), bits, bits + 4);
    std::uint8_t out[64];
    unsigned int n = 0;
    HMAC(EVP_sha512(), hmacKey.data(), static_cast<int>(hmacKey.size()), input.data(), input.size(), out, &n);
    // Only the first half of the 64-byte output is the key. The length field still says 512, and
    // as it is part of the HMAC input, changing it would change the key.
    return Bytes(out, out + 32);
}

bool CbcDecrypt(const Bytes &key, const std::uint8_t *iv, const std::uint8_t *in, std::size_t length, Bytes *out)
{
    // Leaves one spare block beyond the input for the decryption calls. The contents mean
    // something only when the function returns true.
    out->assign(length + 16, 0);
    int n = 0;
    if (!Cipher(EVP_aes_256_cbc(), false, key, iv, 16, in, length, out->data(), &n, nullptr))
        return false;
    out->resize(static_cast<std::size_t>(n));
    return true;
}

bool GcmEncrypt(const Bytes &key, const std::uint8_t *nonce, const std::uint8_t *in, std::size_t length,
                std::uint8_t *out, std::uint8_t *tag)
{
    return Cipher(EVP_aes_256_gcm(), true, key, nonce, 12, in, length, out, nullptr, tag);
}

// Plaintext reaches `out` before the tag is checked, so callers must discard it when this returns
// false. The cast is needed because the shared routine also writes tags; on this path it only
// reads.
bool GcmDecrypt(const Bytes &key, const std::uint8_t *nonce, const std::uint8_t *in, std::size_t length,
                std::uint8_t *out, const std::uint8_t *tag)
{
    return Cipher(EVP_aes_256_gcm(), false, key, nonce, 12, in, length, out, nullptr, const_cast<std::uint8_t *>(tag));
}

}  // namespace seccrypto
}  // namespace velmsim
