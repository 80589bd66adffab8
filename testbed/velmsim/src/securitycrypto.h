#pragma once
// The simulated controller's cryptography, over the host's OpenSSL (linked directly): key pairs
// and certificates of the certificate modes, AES-256-GCM and CBC, RSA key transport, ECDH on
// P-384 with the traffic-key derivation, signatures of digests, client-certificate checks.
#include <cstdint>
#include <memory>
#include <string>

#include "wire.h"

struct evp_pkey_st;
struct x509_st;

namespace velmsim {
namespace seccrypto {

struct PkeyFree { void operator()(evp_pkey_st *k) const; };
struct X509Free { void operator()(x509_st *x) const; };
using Pkey = std::unique_ptr<evp_pkey_st, PkeyFree>;
using Cert = std::unique_ptr<x509_st, X509Free>;

// "rsa2048", "rsa3072", "rsa4096", "ec384" (false for anything else).
bool MakeKey(const std::string &type, Pkey *out);
Pkey MakeEcdhKey();
// A private key in PEM (unencrypted).
bool ParseKeyPem(const std::string &pem, Pkey *out);

// A certificate for `key` with the subject's common name; issued by `issuer` under
// `issuerEntries` (pairs of field and value) or self-signed when `issuerKey` is null.
struct NameEntry
{
    const char *field;
    const char *value;
};
Cert MakeCertificate(evp_pkey_st *key, const char *commonName, evp_pkey_st *issuerKey,
                     const NameEntry *issuerEntries, std::size_t issuerCount, bool ca);
Bytes CertificateDer(x509_st *cert);
std::string CertificatePem(x509_st *cert);
Cert ParseCertificateDer(const std::uint8_t *bytes, std::size_t length);
Cert ParseCertificatePem(const std::string &pem);
// The certificate chains to `ca` (no host name, no purpose).
bool VerifiedBy(x509_st *cert, x509_st *ca);
evp_pkey_st *PublicKeyOf(x509_st *cert);  // not owned

bool Random(void *bytes, std::size_t count);
Bytes Sha(int bits, const std::uint8_t *bytes, std::size_t count);  // 256, 384, 512
std::string Hex(const Bytes &bytes);

// Sign / verify a digest: RSA with PKCS #1 v1.5 (DigestInfo of the digest `bits`), EC with ECDSA.
bool SignDigest(evp_pkey_st *key, int bits, const Bytes &digest, Bytes *signature);
bool VerifyDigest(evp_pkey_st *key, int bits, const Bytes &digest, const std::uint8_t *signature,
                  std::size_t length);
// RSA with PKCS #1 v1.5 padding.
bool RsaDecrypt(evp_pkey_st *key, const std::uint8_t *in, std::size_t length, Bytes *out);
bool IsRsa(evp_pkey_st *key);

// The public point in uncompressed form, and the secret agreed with a peer point.
Bytes EcdhPublic(evp_pkey_st *key);
bool EcdhSecret(evp_pkey_st *key, const std::uint8_t *peer, std::size_t length, Bytes *secret);
// The channel's traffic key from the ECDH secret (SP 800-108, HMAC-SHA-512 keyed with
// SHA-384 of the secret, the shared label and context, one round, 32 bytes).
Bytes DeriveTrafficKey(const Bytes &secret);

bool CbcDecrypt(const Bytes &key, const std::uint8_t *iv, const std::uint8_t *in, std::size_t length, Bytes *out);
// GCM with a 12-byte nonce and a 16-byte tag, no additional data.
bool GcmEncrypt(const Bytes &key, const std::uint8_t *nonce, const std::uint8_t *in, std::size_t length,
                std::uint8_t *out, std::uint8_t *tag);
bool GcmDecrypt(const Bytes &key, const std::uint8_t *nonce, const std::uint8_t *in, std::size_t length,
                std::uint8_t *out, const std::uint8_t *tag);

}  // namespace seccrypto
}  // namespace velmsim
