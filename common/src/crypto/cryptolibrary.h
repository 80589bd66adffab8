#pragma once
// The OpenSSL crypto library, loaded at run time, and the process-wide table of the library
// functions that the agent's own ciphers and signature checks call.
//
// The library is found in "//usr//lib64" and "//lib64" (through the path seam), opened by
// its bare file name and resolved into the g_OpenSSL_fptr_* entries below. After a
// successful load the table stays as it is until the process ends; before that (and after a
// failed load) every entry is null. Callers test an entry before calling it.
#include <QStringList>

#include <cstddef>
#include <cstdio>

// Opaque library types. They are never looked into: the agent only passes pointers back
// to the library that made them.
namespace vekssl {
struct AesKey;
struct Rsa;
struct EvpPkey;
struct EvpPkeyCtx;
struct EvpMd;
struct EvpMdCtx;
struct EvpCipher;
struct EvpCipherCtx;
struct Engine;
using PemPasswordCallback = int(char *buf, int size, int rwflag, void *userdata);

// The key type number of an RSA key for EVP_PKEY_assign.
constexpr int kEvpPkeyRsa = 6;
// Storage of a cipher context of the older API generation, which has no constructor.
constexpr std::size_t kLegacyCipherCtxSize = 168;
}  // namespace vekssl

// Prototypes of the table entries. Where an entry holds one of two functions it has the
// prototype of the first name (EVP_CIPHER_CTX_reset returns an int, which is not used).
using OpenSSL_AES_set_key_fn = int (*)(const unsigned char *userKey, int bits, vekssl::AesKey *key);
using OpenSSL_AES_cbc_encrypt_fn = void (*)(const unsigned char *in, unsigned char *out,
                                            std::size_t length, const vekssl::AesKey *key,
                                            unsigned char *ivec, int enc);
using OpenSSL_RSA_new_fn = vekssl::Rsa *(*)();
using OpenSSL_PEM_read_RSA_fn = vekssl::Rsa *(*)(FILE *fp, vekssl::Rsa **x,
                                                 vekssl::PemPasswordCallback *cb, void *u);
using OpenSSL_EVP_PKEY_new_fn = vekssl::EvpPkey *(*)();
using OpenSSL_EVP_PKEY_assign_fn = int (*)(vekssl::EvpPkey *pkey, int type, void *key);
using OpenSSL_EVP_MD_CTX_create_fn = vekssl::EvpMdCtx *(*)();
using OpenSSL_EVP_sha512_fn = const vekssl::EvpMd *(*)();
using OpenSSL_EVP_DigestUpdate_fn = int (*)(vekssl::EvpMdCtx *ctx, const void *d, std::size_t cnt);
using OpenSSL_EVP_DigestVerifyInit_fn = int (*)(vekssl::EvpMdCtx *ctx, vekssl::EvpPkeyCtx **pctx,
                                                const vekssl::EvpMd *type, vekssl::Engine *e,
                                                vekssl::EvpPkey *pkey);
using OpenSSL_EVP_DigestInit_ex_fn = int (*)(vekssl::EvpMdCtx *ctx, const vekssl::EvpMd *type,
                                             vekssl::Engine *impl);
using OpenSSL_EVP_DigestVerifyFinal_fn = int (*)(vekssl::EvpMdCtx *ctx, const unsigned char *sig,
                                                 std::size_t siglen);
using OpenSSL_EVP_VerifyFinal_fn = int (*)(vekssl::EvpMdCtx *ctx, const unsigned char *sigbuf,
                                           unsigned int siglen, vekssl::EvpPkey *pkey);
using OpenSSL_EVP_CIPHER_CTX_init_fn = void (*)(vekssl::EvpCipherCtx *ctx);
using OpenSSL_EVP_CIPHER_CTX_new_fn = vekssl::EvpCipherCtx *(*)();
using OpenSSL_EVP_CipherInit_ex_fn = int (*)(vekssl::EvpCipherCtx *ctx, const vekssl::EvpCipher *cipher,
                                             vekssl::Engine *impl, const unsigned char *key,
                                             const unsigned char *iv);
using OpenSSL_EVP_cipher_fn = const vekssl::EvpCipher *(*)();
using OpenSSL_EVP_CipherUpdate_fn = int (*)(vekssl::EvpCipherCtx *ctx, unsigned char *out, int *outl,
                                            const unsigned char *in, int inl);
// Release functions (optional entries; each is used only when the library has it).
using OpenSSL_EVP_CIPHER_CTX_free_fn = void (*)(vekssl::EvpCipherCtx *ctx);
using OpenSSL_EVP_CIPHER_CTX_cleanup_fn = int (*)(vekssl::EvpCipherCtx *ctx);
using OpenSSL_EVP_MD_CTX_destroy_fn = void (*)(vekssl::EvpMdCtx *ctx);
using OpenSSL_EVP_PKEY_free_fn = void (*)(vekssl::EvpPkey *pkey);
using OpenSSL_RSA_free_fn = void (*)(vekssl::Rsa *rsa);

// The function table, in the order in which the loader resolves it.
extern OpenSSL_AES_set_key_fn g_OpenSSL_fptr_AES_set_decrypt_key;
extern OpenSSL_AES_set_key_fn g_OpenSSL_fptr_AES_set_encrypt_key;
extern OpenSSL_AES_cbc_encrypt_fn g_OpenSSL_fptr_AES_cbc_encrypt;
extern OpenSSL_RSA_new_fn g_OpenSSL_fptr_RSA_new;
extern OpenSSL_PEM_read_RSA_fn g_OpenSSL_fptr_PEM_read_RSA_PUBKEY;
extern OpenSSL_PEM_read_RSA_fn g_OpenSSL_fptr_PEM_read_RSAPublicKey;
extern OpenSSL_EVP_PKEY_new_fn g_OpenSSL_fptr_EVP_PKEY_new;
extern OpenSSL_EVP_PKEY_assign_fn g_OpenSSL_fptr_EVP_PKEY_assign;
extern OpenSSL_EVP_MD_CTX_create_fn g_OpenSSL_fptr_EVP_MD_CTX_create;  // or EVP_MD_CTX_new
extern OpenSSL_EVP_sha512_fn g_OpenSSL_fptr_EVP_sha512;
extern OpenSSL_EVP_DigestUpdate_fn g_OpenSSL_fptr_EVP_DigestUpdate;
extern OpenSSL_EVP_DigestVerifyInit_fn g_OpenSSL_fptr_EVP_DigestVerifyInit;
extern OpenSSL_EVP_DigestInit_ex_fn g_OpenSSL_fptr_EVP_DigestInit_ex;
extern OpenSSL_EVP_DigestVerifyFinal_fn g_OpenSSL_fptr_EVP_DigestVerifyFinal;
extern OpenSSL_EVP_VerifyFinal_fn g_OpenSSL_fptr_EVP_VerifyFinal;
extern OpenSSL_EVP_CIPHER_CTX_init_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_init;  // or EVP_CIPHER_CTX_reset
extern OpenSSL_EVP_CIPHER_CTX_new_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_new;
extern OpenSSL_EVP_CipherInit_ex_fn g_OpenSSL_fptr_EVP_EncryptInit_ex;
extern OpenSSL_EVP_CipherInit_ex_fn g_OpenSSL_fptr_EVP_DecryptInit_ex;
extern OpenSSL_EVP_cipher_fn g_OpenSSL_fptr_EVP_aes_256_cbc;
extern OpenSSL_EVP_cipher_fn g_OpenSSL_fptr_EVP_aes_128_cbc;
extern OpenSSL_EVP_CipherUpdate_fn g_OpenSSL_fptr_EVP_EncryptUpdate;
extern OpenSSL_EVP_CipherUpdate_fn g_OpenSSL_fptr_EVP_DecryptUpdate;
// Optional release entries, resolved after the others; a library without them still loads.
extern OpenSSL_EVP_CIPHER_CTX_free_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_free;        // contexts from _new
extern OpenSSL_EVP_CIPHER_CTX_cleanup_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup;  // contexts held in place
extern OpenSSL_EVP_MD_CTX_destroy_fn g_OpenSSL_fptr_EVP_MD_CTX_destroy;          // or EVP_MD_CTX_free
extern OpenSSL_EVP_PKEY_free_fn g_OpenSSL_fptr_EVP_PKEY_free;
extern OpenSSL_RSA_free_fn g_OpenSSL_fptr_RSA_free;

class CCryptoLibrary
{
public:
    CCryptoLibrary() = delete;

    // The directories searched, in order, before the path seam.
    static const char *const kSearchDirectories[2];

    // Candidate file names (bare names, sorted, no duplicates): 0 when at least one was
    // found (`candidates` then holds them), 1 otherwise (`candidates` unchanged).
    static int findCandidates(QStringList &candidates);

    // Loads the newest usable candidate and fills the table: 0 on success, 1 otherwise.
    // A call after a successful load changes nothing and returns 0.
    static int load();

    static bool isLoaded();
    // The handle of the loaded library (null before a successful load).
    static void *handle();
    // The file name of the loaded library ("" before a successful load).
    static QString loadedName();
#ifdef VEK_TESTBED
    // Empties the table and closes the library, as before the first load (tests only).
    static void unload();
#endif
};
