/*
 * Turns one macro list of OpenSSL functions into a struct of typed function pointers, so a single
 * row gives a function's member, its type and the kind of check made at load time. The steps
 * depend on each other: a library is opened, its names are resolved into an OpenSslTable,
 * OpenSSL's own set-up runs through that table, and then OpenSslApi() hands it to callers. The
 * table's methods cover the places where library versions differ, so code that needs a digest or
 * key size, a peer certificate or a context goes through them and not through the raw members.
 */
#pragma once
// The OpenSSL function table of the controller access library. The library never links
// OpenSSL: it opens the host's libssl at run time and resolves every function it uses by name
// into this table, so one build works with OpenSSL 1.0, 1.1 and 3.x. The TLS socket and the
// crypto objects call OpenSSL only through OpenSslApi().
//
// The OpenSSL types are declared here as incomplete structs under OpenSSL's own tags. The table's
// members carry the exported names, and OpenSSL 3's headers define some of those names as
// macros for others (EVP_MD_size, SSL_get_peer_certificate ...): a source that uses this header
// does not include OpenSSL's headers.
#include <cstddef>
#include <cstdint>

#include "talvsrv/buffer.h"
#include "talvsrv/textstring.h"

#if defined(EVP_MD_size) || defined(SSL_get_peer_certificate)
#error "talvsrv/opensslapi.h and OpenSSL's own headers do not go into the same source"
#endif

// This and the structs below are handled by pointer alone: their layout differs between OpenSSL
// versions, and sizeof or a field access does not compile here. BIOs form chains: after
// BIO_push(top, next), BIO_free_all on top releases both, while BIO_free releases one link. A BIO
// from BIO_new_mem_buf reads the caller's bytes in place, so they must outlive it.
struct bio_st;
// Static descriptions inside the library, returned by BIO_s_mem and BIO_f_buffer and passed on to
// BIO_new. They are not freed.
struct bio_method_st;
// Scratch space for the EC point conversions. No row creates one, so callers pass null and OpenSSL
// allocates what it needs for the call.
struct bignum_ctx;
// Borrowed from a key through EC_KEY_get0_group, hence no free function in the table. The pointer
// is valid as long as the key is, so finish with it before EC_KEY_free.
struct ec_group_st;
// EC_KEY_new_by_curve_name gives a key that knows its curve but has no key pair until
// EC_KEY_generate_key has run. That key and one from EVP_PKEY_get1_EC_KEY each hold a reference
// that EC_KEY_free must release.
struct ec_key_st;
// Ownership depends on the source: a point from EC_POINT_new goes to EC_POINT_free, one from
// EC_KEY_get0_public_key belongs to the key and must not. EC_POINT_point2oct with a null output
// returns the size needed; an uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes.
struct ec_point_st;
// Appears as a parameter only, as no row returns one. Null selects OpenSSL's default
// implementation.
struct engine_st;
// Holds key, IV and a partly filled block between calls, so output lags behind input. With AES-CBC
// and padding, 20 bytes in give 16 from EVP_CipherUpdate and another 16 from EVP_CipherFinal_ex,
// 32 in all; the output buffer needs room for that extra block.
struct evp_cipher_ctx_st;
// Static algorithm descriptions that are not freed. They fix the key length OpenSSL reads through
// the bare key pointer: 32 bytes for the AES-256 ciphers, 24 for EVP_des_ede3_cbc, 16 for
// EVP_des_ede_cbc and 8 for EVP_des_cbc. A shorter buffer is read past its end.
struct evp_cipher_st;
// Serves plain digests and signature checks alike. EVP_DigestUpdate feeds both; what differs is
// the pair around it, EVP_DigestInit_ex with EVP_DigestFinal_ex, or EVP_DigestVerifyInit with
// EVP_DigestVerifyFinal. The two pairs must not be mixed on one running context.
struct evp_md_ctx_st;
// Static digest descriptions that are not freed. The one chosen sets how many bytes the final call
// writes, for example 32 for SHA-256 and 64 for SHA-512, so the output buffer must be sized from
// it.
struct evp_md_st;
// One context serves one kind of operation at a time: the matching init function comes first, then
// EVP_PKEY_CTX_ctrl settings, then the operation. A context from EVP_PKEY_CTX_new is the caller's
// to free, but the one EVP_DigestVerifyInit stores through keyContext belongs to the digest
// context and must not be freed separately.
struct evp_pkey_ctx_st;
// Reference counted. The PEM and PKCS#8 readers, X509_get_pubkey and PKCS12_parse each give the
// caller a reference to release with EVP_PKEY_free. SSL_use_PrivateKey takes a reference of its
// own, so the caller still releases the one it holds.
struct evp_pkey_st;
// OpenSSL 1.0 has no function that allocates this context; it expects memory from the caller,
// whose size cannot be told from this declaration. Obtain it through NewHmacContext and not by
// hand.
struct hmac_ctx_st;
// Exists for the last parameter of OPENSSL_init_ssl, which came with OpenSSL 1.1. Null there means
// default settings, and no row builds anything else.
struct ossl_init_settings_st;
// The parsed container, still protected by its password until PKCS12_parse opens it. The key and
// certificate that PKCS12_parse hands out are the caller's own and outlive the container, which
// PKCS12_free releases separately.
struct PKCS12_st;
// EVP_PKEY_get1_RSA adds a reference, so each successful call needs its RSA_free besides the
// EVP_PKEY_free of the key it came from. RSA_size counts the bytes of the modulus: 256 for a
// 2048-bit key.
struct rsa_st;
// Settings that connections start from. SSL_new copies options and verify mode, so set them before
// it; later changes do not reach an existing connection. Each connection holds a reference, so
// SSL_CTX_free may come while connections still exist.
struct ssl_ctx_st;
// Static and not freed. ClientMethod picks the one to give to SSL_CTX_new, because the function
// that returns it has different names in different OpenSSL versions.
struct ssl_method_st;
// After a failed SSL_connect, SSL_read or SSL_write, call SSL_get_error on the same thread before
// any other OpenSSL call, since it also looks at the thread's error queue. A connection made by
// BIO_new_ssl_connect belongs to its BIO chain and goes with BIO_free_all, not with a separate
// SSL_free.
struct ssl_st;
// A list of certificates. Given to X509_STORE_CTX_init, its entries can help to build the path to
// a trust anchor but are not anchors themselves; null means there are none. PKCS12_parse also
// accepts null in place of the chain output when the extra certificates are not wanted.
struct stack_st_X509;
// Reference counted and released with X509_free. d2i_X509 and i2d_X509 move the byte pointer they
// are given past the encoded certificate, so pass a copy when the start of the buffer is still
// needed, for instance to free it. With a null output, i2d_X509 just returns the length.
struct x509_st;
// Part of the certificate that X509_get_issuer_name or X509_get_subject_name was asked about, so
// it is not freed and must not be used after X509_free on that certificate.
struct X509_name_st;
// State of a single verification: create, init with store and certificate, set parameters, verify,
// read the error, free. The error code and depth live in the context, so they must be read before
// X509_STORE_CTX_free. It does not keep the store alive; the store has to outlast it.
struct x509_store_ctx_st;
// The trust anchors, from named locations or from the library's default paths.
// X509_STORE_set1_param copies the parameters, so the caller still frees its own object
// afterwards.
struct x509_store_st;
// Who frees it follows from the function name. The set1 calls copy it and leave the caller's
// object to X509_VERIFY_PARAM_free; X509_STORE_CTX_set0_param takes it over, and freeing it again
// would be a double free. The object from SSL_get0_param stays the connection's own.
struct X509_VERIFY_PARAM_st;

namespace talvsrv {
namespace crypto {

using OsslPasswordCallback = int (*)(char *buffer, int size, int rwflag, void *userData);
using OsslVerifyCallback = int (*)(int preverifyOk, x509_store_ctx_st *context);

// How a row of the table is checked when the library is loaded.
enum class OsslRow : std::uint8_t {
    // For names that the supported OpenSSL versions have in common, such as RAND_bytes, which
    // LoadLibrary also uses to judge a candidate. Callers can use these members of a complete
    // table without a null test.
    Required,  // must be exported
    // The member can be null even in a complete table, so test it before the call. Some of these
    // rows are alternatives of which one must be there, as with TLS_client_method and
    // SSLv23_client_method.
    Optional,  // may be missing
    // Null with 3.x, where a direct call through the member would crash. The three rows of this
    // kind are EVP_MD_size, EVP_PKEY_size and SSL_get_peer_certificate; MdSize, PkeySize and
    // PeerCertificate stand in front of them.
    Before3,   // must be exported before 3.x; 3.x removed the name (it became a macro)
    // The counterparts of the rows above, one for one: EVP_MD_get_size, EVP_PKEY_get_size and
    // SSL_get1_peer_certificate. A new row of this kind needs its older partner and a method that
    // chooses between them, or callers would depend on the version.
    Since3,    // must be exported with 3.x; not there before
};

// One row per function: kind, result type, name, parameter list.
#define TALVSRV_OPENSSL_FUNCTIONS(ROW)                                                                      \
    /* random */                                                                                            \
    ROW(Required, int, RAND_bytes, (unsigned char *buffer, int count))                                     \
    /* BIO */                                                                                               \
    ROW(Required, const bio_method_st *, BIO_s_mem, (void))                                                 \
    ROW(Required, const bio_method_st *, BIO_f_buffer, (void))                                              \
    ROW(Required, bio_st *, BIO_new, (const bio_method_st *method))                                         \
    ROW(Required, bio_st *, BIO_push, (bio_st *top, bio_st *next))                                          \
    ROW(Required, bio_st *, BIO_new_mem_buf, (const void *bytes, int length))                               \
    ROW(Required, bio_st *, BIO_new_connect, (const char *hostAndPort))                                     \
    ROW(Required, bio_st *, BIO_new_ssl_connect, (ssl_ctx_st * context))                                    \
    ROW(Required, void, BIO_ssl_shutdown, (bio_st * bio))                                                   \
    ROW(Required, long, BIO_ctrl, (bio_st * bio, int command, long larg, void *parg))                       \
    ROW(Required, int, BIO_read, (bio_st * bio, void *buffer, int count))                                   \
    ROW(Required, int, BIO_write, (bio_st * bio, const void *bytes, int count))                             \
    ROW(Required, int, BIO_gets, (bio_st * bio, char *buffer, int size))                                    \
    ROW(Required, int, BIO_puts, (bio_st * bio, const char *text))                                          \
    ROW(Required, int, BIO_free, (bio_st * bio))                                                            \
    ROW(Required, void, BIO_free_all, (bio_st * bio))                                                       \
    /* digests */                                                                                           \
    ROW(Optional, evp_md_ctx_st *, EVP_MD_CTX_create, (void))                                               \
    ROW(Optional, void, EVP_MD_CTX_destroy, (evp_md_ctx_st * context))                                      \
    ROW(Optional, evp_md_ctx_st *, EVP_MD_CTX_new, (void))                                                  \
    ROW(Optional, void, EVP_MD_CTX_free, (evp_md_ctx_st * context))                                         \
    ROW(Before3, int, EVP_MD_size, (const evp_md_st *md))                                                   \
    ROW(Since3, int, EVP_MD_get_size, (const evp_md_st *md))                                                \
    ROW(Required, int, EVP_DigestVerifyInit,                                                                \
        (evp_md_ctx_st * context, evp_pkey_ctx_st * *keyContext, const evp_md_st *md, engine_st *engine,   \
         evp_pkey_st *key))                                                                                 \
    ROW(Required, int, EVP_DigestUpdate, (evp_md_ctx_st * context, const void *data, std::size_t count))    \
    ROW(Required, int, EVP_DigestVerifyFinal,                                                               \
        (evp_md_ctx_st * context, const unsigned char *signature, std::size_t length))                     \
    ROW(Required, int, EVP_DigestInit_ex, (evp_md_ctx_st * context, const evp_md_st *md, engine_st *engine)) \
    ROW(Required, int, EVP_DigestFinal_ex, (evp_md_ctx_st * context, unsigned char *out, unsigned int *size)) \
    ROW(Required, const evp_md_st *, EVP_md5, (void))                                                       \
    ROW(Required, const evp_md_st *, EVP_sha1, (void))                                                      \
    ROW(Required, const evp_md_st *, EVP_sha256, (void))                                                    \
    ROW(Required, const evp_md_st *, EVP_sha384, (void))                                                    \
    ROW(Required, const evp_md_st *, EVP_sha512, (void))                                                    \
    /* HMAC */                                                                                              \
    ROW(Optional, void, HMAC_CTX_init, (hmac_ctx_st * context))                                             \
    ROW(Optional, void, HMAC_CTX_cleanup, (hmac_ctx_st * context))                                          \
    ROW(Optional, hmac_ctx_st *, HMAC_CTX_new, (void))                                                      \
    ROW(Optional, void, HMAC_CTX_free, (hmac_ctx_st * context))                                             \
    ROW(Required, int, HMAC_Init_ex,                                                                        \
        (hmac_ctx_st * context, const void *key, int keyLength, const evp_md_st *md, engine_st *engine))    \
    ROW(Required, int, HMAC_Update, (hmac_ctx_st * context, const unsigned char *data, std::size_t count))  \
    ROW(Required, int, HMAC_Final, (hmac_ctx_st * context, unsigned char *out, unsigned int *size))         \
    /* ciphers */                                                                                           \
    ROW(Optional, void, EVP_CIPHER_CTX_init, (evp_cipher_ctx_st * context))                                 \
    ROW(Optional, int, EVP_CIPHER_CTX_cleanup, (evp_cipher_ctx_st * context))                               \
    ROW(Optional, evp_cipher_ctx_st *, EVP_CIPHER_CTX_new, (void))                                          \
    ROW(Optional, void, EVP_CIPHER_CTX_free, (evp_cipher_ctx_st * context))                                 \
    ROW(Optional, int, EVP_CIPHER_CTX_reset, (evp_cipher_ctx_st * context))                                 \
    ROW(Required, int, EVP_CIPHER_CTX_ctrl, (evp_cipher_ctx_st * context, int type, int arg, void *ptr))    \
    ROW(Required, int, EVP_CipherInit_ex,                                                                   \
        (evp_cipher_ctx_st * context, const evp_cipher_st *cipher, engine_st *engine, const unsigned char *key, \
         const unsigned char *iv, int encrypt))                                                             \
    ROW(Required, int, EVP_CipherUpdate,                                                                    \
        (evp_cipher_ctx_st * context, unsigned char *out, int *outLength, const unsigned char *in, int inLength)) \
    ROW(Required, int, EVP_CipherFinal_ex, (evp_cipher_ctx_st * context, unsigned char *out, int *outLength)) \
    ROW(Required, const evp_cipher_st *, EVP_des_cbc, (void))                                               \
    ROW(Required, const evp_cipher_st *, EVP_des_ede_cbc, (void))                                           \
    ROW(Required, const evp_cipher_st *, EVP_des_ede3_cbc, (void))                                          \
    ROW(Required, const evp_cipher_st *, EVP_aes_256_cbc, (void))                                           \
    ROW(Required, const evp_cipher_st *, EVP_aes_256_gcm, (void))                                           \
    /* X.509 */                                                                                             \
    ROW(Required, x509_st *, PEM_read_bio_X509,                                                             \
        (bio_st * bio, x509_st * *out, OsslPasswordCallback callback, void *userData))                     \
    ROW(Required, x509_st *, d2i_X509, (x509_st * *out, const unsigned char **bytes, long length))          \
    ROW(Required, int, i2d_X509, (x509_st * certificate, unsigned char **out))                              \
    ROW(Required, evp_pkey_st *, X509_get_pubkey, (x509_st * certificate))                                  \
    ROW(Required, void, X509_free, (x509_st * certificate))                                                 \
    ROW(Optional, int, X509_get_signature_nid, (const x509_st *certificate))                                \
    ROW(Optional, int, X509_check_private_key, (x509_st * certificate, evp_pkey_st *key))                   \
    ROW(Optional, X509_name_st *, X509_get_issuer_name, (x509_st * certificate))                            \
    ROW(Optional, X509_name_st *, X509_get_subject_name, (x509_st * certificate))                           \
    ROW(Optional, int, X509_NAME_print_ex, (bio_st * bio, const X509_name_st *name, int indent, unsigned long flags)) \
    ROW(Optional, X509_VERIFY_PARAM_st *, X509_VERIFY_PARAM_new, (void))                                    \
    ROW(Optional, int, X509_VERIFY_PARAM_set_flags, (X509_VERIFY_PARAM_st * param, unsigned long flags))    \
    ROW(Optional, int, X509_VERIFY_PARAM_set_purpose, (X509_VERIFY_PARAM_st * param, int purpose))          \
    ROW(Optional, int, X509_VERIFY_PARAM_set1_host,                                                         \
        (X509_VERIFY_PARAM_st * param, const char *name, std::size_t length))                              \
    ROW(Optional, int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM_st * param, const char *address))  \
    ROW(Optional, void, X509_VERIFY_PARAM_free, (X509_VERIFY_PARAM_st * param))                             \
    ROW(Optional, x509_store_st *, X509_STORE_new, (void))                                                  \
    ROW(Optional, int, X509_STORE_load_locations, (x509_store_st * store, const char *file, const char *dir)) \
    ROW(Optional, int, X509_STORE_set_default_paths, (x509_store_st * store))                               \
    ROW(Optional, int, X509_STORE_set1_param, (x509_store_st * store, const X509_VERIFY_PARAM_st *param))   \
    ROW(Optional, void, X509_STORE_free, (x509_store_st * store))                                           \
    ROW(Optional, x509_store_ctx_st *, X509_STORE_CTX_new, (void))                                          \
    ROW(Optional, int, X509_STORE_CTX_init,                                                                 \
        (x509_store_ctx_st * context, x509_store_st *store, x509_st *certificate, stack_st_X509 *chain))   \
    ROW(Optional, void, X509_STORE_CTX_set0_param, (x509_store_ctx_st * context, X509_VERIFY_PARAM_st *param)) \
    ROW(Optional, int, X509_verify_cert, (x509_store_ctx_st * context))                                     \
    ROW(Optional, int, X509_STORE_CTX_get_error, (x509_store_ctx_st * context))                             \
    ROW(Optional, int, X509_STORE_CTX_get_error_depth, (x509_store_ctx_st * context))                       \
    ROW(Optional, void, X509_STORE_CTX_free, (x509_store_ctx_st * context))                                 \
    ROW(Optional, const char *, X509_verify_cert_error_string, (long error))                                \
    /* keys */                                                                                              \
    ROW(Required, evp_pkey_st *, PEM_read_bio_PrivateKey,                                                   \
        (bio_st * bio, evp_pkey_st * *out, OsslPasswordCallback callback, void *userData))                 \
    ROW(Required, evp_pkey_st *, d2i_PKCS8PrivateKey_bio,                                                   \
        (bio_st * bio, evp_pkey_st * *out, OsslPasswordCallback callback, void *userData))                 \
    ROW(Required, PKCS12_st *, d2i_PKCS12_bio, (bio_st * bio, PKCS12_st * *out))                            \
    ROW(Required, int, PKCS12_parse,                                                                        \
        (PKCS12_st * pkcs12, const char *password, evp_pkey_st **key, x509_st **certificate,               \
         stack_st_X509 **chain))                                                                            \
    ROW(Required, void, PKCS12_free, (PKCS12_st * pkcs12))                                                  \
    ROW(Required, evp_pkey_ctx_st *, EVP_PKEY_CTX_new, (evp_pkey_st * key, engine_st *engine))              \
    ROW(Required, void, EVP_PKEY_CTX_free, (evp_pkey_ctx_st * context))                                     \
    ROW(Required, void, EVP_PKEY_free, (evp_pkey_st * key))                                                 \
    ROW(Required, int, EVP_PKEY_CTX_ctrl,                                                                   \
        (evp_pkey_ctx_st * context, int keyType, int operation, int command, int p1, void *p2))            \
    ROW(Before3, int, EVP_PKEY_size, (const evp_pkey_st *key))                                              \
    ROW(Since3, int, EVP_PKEY_get_size, (const evp_pkey_st *key))                                           \
    ROW(Required, rsa_st *, EVP_PKEY_get1_RSA, (evp_pkey_st * key))                                         \
    ROW(Required, ec_key_st *, EVP_PKEY_get1_EC_KEY, (evp_pkey_st * key))                                   \
    ROW(Required, int, EVP_PKEY_encrypt_init, (evp_pkey_ctx_st * context))                                  \
    ROW(Required, int, EVP_PKEY_encrypt,                                                                    \
        (evp_pkey_ctx_st * context, unsigned char *out, std::size_t *outLength, const unsigned char *in,   \
         std::size_t inLength))                                                                             \
    ROW(Required, int, EVP_PKEY_decrypt_init, (evp_pkey_ctx_st * context))                                  \
    ROW(Required, int, EVP_PKEY_decrypt,                                                                    \
        (evp_pkey_ctx_st * context, unsigned char *out, std::size_t *outLength, const unsigned char *in,   \
         std::size_t inLength))                                                                             \
    ROW(Required, int, EVP_PKEY_sign_init, (evp_pkey_ctx_st * context))                                     \
    ROW(Required, int, EVP_PKEY_sign,                                                                       \
        (evp_pkey_ctx_st * context, unsigned char *signature, std::size_t *signatureLength,                \
         const unsigned char *digest, std::size_t digestLength))                                           \
    ROW(Required, int, EVP_PKEY_verify_init, (evp_pkey_ctx_st * context))                                   \
    ROW(Required, int, EVP_PKEY_verify,                                                                     \
        (evp_pkey_ctx_st * context, const unsigned char *signature, std::size_t signatureLength,           \
         const unsigned char *digest, std::size_t digestLength))                                           \
    ROW(Required, void, RSA_free, (rsa_st * rsa))                                                           \
    ROW(Required, int, RSA_size, (const rsa_st *rsa))                                                       \
    /* EC */                                                                                                \
    ROW(Required, ec_key_st *, EC_KEY_new_by_curve_name, (int curve))                                       \
    ROW(Required, void, EC_KEY_free, (ec_key_st * key))                                                     \
    ROW(Required, const ec_group_st *, EC_KEY_get0_group, (const ec_key_st *key))                           \
    ROW(Required, const ec_point_st *, EC_KEY_get0_public_key, (const ec_key_st *key))                      \
    ROW(Required, int, EC_KEY_generate_key, (ec_key_st * key))                                              \
    ROW(Required, ec_point_st *, EC_POINT_new, (const ec_group_st *group))                                  \
    ROW(Required, void, EC_POINT_free, (ec_point_st * point))                                               \
    ROW(Required, int, EC_POINT_oct2point,                                                                  \
        (const ec_group_st *group, ec_point_st *point, const unsigned char *bytes, std::size_t length,     \
         bignum_ctx *bn))                                                                                   \
    ROW(Required, std::size_t, EC_POINT_point2oct,                                                          \
        (const ec_group_st *group, const ec_point_st *point, int form, unsigned char *out, std::size_t size, \
         bignum_ctx *bn))                                                                                   \
    ROW(Required, int, EC_GROUP_get_degree, (const ec_group_st *group))                                     \
    ROW(Required, int, EC_GROUP_get_curve_name, (const ec_group_st *group))                                 \
    ROW(Required, int, ECDH_compute_key,                                                                    \
        (void *out, std::size_t size, const ec_point_st *peer, const ec_key_st *key, void *kdf))           \
    /* errors */                                                                                            \
    ROW(Required, unsigned long, ERR_get_error, (void))                                                     \
    ROW(Required, void, ERR_error_string_n, (unsigned long error, char *buffer, std::size_t size))          \
    /* set-up */                                                                                            \
    ROW(Optional, void, OPENSSL_add_all_algorithms_conf, (void))                                            \
    ROW(Optional, void, OPENSSL_add_all_algorithms_noconf, (void))                                          \
    ROW(Optional, int, EVP_add_cipher, (const evp_cipher_st *cipher))                                       \
    ROW(Optional, int, EVP_add_digest, (const evp_md_st *md))                                               \
    ROW(Optional, const char *, SSLeay_version, (int type))                                                 \
    ROW(Optional, const char *, OpenSSL_version, (int type))                                                \
    ROW(Optional, unsigned int, OPENSSL_version_major, (void))                                              \
    ROW(Optional, int, OPENSSL_init_ssl, (std::uint64_t options, const ossl_init_settings_st *settings))    \
    ROW(Optional, void, OPENSSL_config, (const char *name))                                                 \
    ROW(Optional, int, SSL_library_init, (void))                                                            \
    ROW(Optional, void, SSL_load_error_strings, (void))                                                     \
    ROW(Optional, const ssl_method_st *, SSLv23_client_method, (void))                                      \
    ROW(Optional, const ssl_method_st *, TLS_client_method, (void))                                         \
    /* TLS */                                                                                               \
    ROW(Required, ssl_ctx_st *, SSL_CTX_new, (const ssl_method_st *method))                                 \
    ROW(Required, long, SSL_CTX_ctrl, (ssl_ctx_st * context, int command, long larg, void *parg))           \
    ROW(Optional, std::uint64_t, SSL_CTX_set_options, (ssl_ctx_st * context, std::uint64_t options))        \
    ROW(Required, int, SSL_CTX_set_cipher_list, (ssl_ctx_st * context, const char *list))                   \
    ROW(Required, void, SSL_CTX_set_verify, (ssl_ctx_st * context, int mode, OsslVerifyCallback callback))  \
    ROW(Required, void, SSL_CTX_set_verify_depth, (ssl_ctx_st * context, int depth))                        \
    ROW(Optional, int, SSL_CTX_set_default_verify_paths, (ssl_ctx_st * context))                           \
    ROW(Optional, int, SSL_CTX_set1_param, (ssl_ctx_st * context, X509_VERIFY_PARAM_st *param))             \
    ROW(Required, void, SSL_CTX_free, (ssl_ctx_st * context))                                               \
    ROW(Required, ssl_st *, SSL_new, (ssl_ctx_st * context))                                                \
    ROW(Required, int, SSL_get_error, (const ssl_st *ssl, int result))                                      \
    ROW(Required, long, SSL_ctrl, (ssl_st * ssl, int command, long larg, void *parg))                       \
    ROW(Optional, int, SSL_set1_host, (ssl_st * ssl, const char *host))                                     \
    ROW(Optional, X509_VERIFY_PARAM_st *, SSL_get0_param, (ssl_st * ssl))                                   \
    ROW(Required, int, SSL_use_certificate, (ssl_st * ssl, x509_st *certificate))                           \
    ROW(Required, int, SSL_use_PrivateKey, (ssl_st * ssl, evp_pkey_st *key))                                \
    ROW(Required, int, SSL_connect, (ssl_st * ssl))                                                         \
    ROW(Before3, x509_st *, SSL_get_peer_certificate, (const ssl_st *ssl))                                  \
    ROW(Since3, x509_st *, SSL_get1_peer_certificate, (const ssl_st *ssl))                                  \
    ROW(Required, long, SSL_get_verify_result, (const ssl_st *ssl))                                         \
    ROW(Required, int, SSL_read, (ssl_st * ssl, void *buffer, int count))                                   \
    ROW(Required, int, SSL_write, (ssl_st * ssl, const void *bytes, int count))                             \
    ROW(Required, int, SSL_shutdown, (ssl_st * ssl))                                                        \
    ROW(Required, void, SSL_set_connect_state, (ssl_st * ssl))                                              \
    ROW(Required, void, SSL_free, (ssl_st * ssl))

// The resolved functions (null where a name is not exported) and what the loading learnt.
struct OpenSslTable
{
// For example, the RAND_bytes row becomes: int(*RAND_bytes) (unsigned char *buffer, int count) =
// nullptr; The parameter list carries its own parentheses, which keep its commas from splitting
// the macro argument. The kind is not used here; it matters for the check at load time.
#define TALVSRV_OPENSSL_MEMBER(kind, result, name, params) result(*name) params = nullptr;
    // A function is added by adding a row to the list, not a member here. The types in a row must
    // match OpenSSL's real signature exactly: resolving by name yields a bare address, so neither
    // the compiler nor the loader can notice a wrong parameter, and the call would go wrong at run
    // time.
    TALVSRV_OPENSSL_FUNCTIONS(TALVSRV_OPENSSL_MEMBER)
#undef TALVSRV_OPENSSL_MEMBER

    // Major version of the loaded library (0 when it cannot be told, e.g. another vendor's
    // library that only offers the OpenSSL interface).
    unsigned MajorVersion = 0;
    // The 3.x forms of the functions that 3.0 renamed are used (major version 3 or more).
    bool Uses3Forms = false;

    // Calls that exist in an old and a 3.x form, and contexts with a new/free or an older
    // init/cleanup pair. They return -1 / null when the needed functions are missing.
    int MdSize(const evp_md_st *md) const;
    // The size is an upper bound for a signature or an encrypted block, in bytes. An RSA key of
    // 2048 bits gives 256, which a signature fills exactly; a P-256 key gives 72, and its
    // DER-encoded signature can be shorter, so use the length the signing call reports.
    int PkeySize(const evp_pkey_st *key) const;
    // The peer's certificate with a reference for the caller (release it with X509_free).
    x509_st *PeerCertificate(const ssl_st *ssl) const;
    // Chooses between EVP_MD_CTX_new, the name since OpenSSL 1.1, and EVP_MD_CTX_create, the name
    // before it. Both allocate and initialise, so the result is ready for an init call. Check for
    // null first.
    evp_md_ctx_st *NewMdContext() const;
    // Takes contexts from NewMdContext of the same table, so that allocation and release come from
    // the same library and the same pair of functions.
    void FreeMdContext(evp_md_ctx_st *context) const;
    // The harder case is OpenSSL 1.0, where HMAC_CTX_init prepares memory it did not allocate. The
    // result may therefore not come from HMAC_CTX_new, and callers must not assume that
    // HMAC_CTX_free fits it. HMAC_Init_ex with key and digest has to follow before any data.
    hmac_ctx_st *NewHmacContext() const;
    // The one release that fits both origins of the context. HMAC_CTX_cleanup clears what is
    // inside but leaves the context's own memory, while HMAC_CTX_free releases both.
    void FreeHmacContext(hmac_ctx_st *context) const;
    // Gives a context without cipher, key or direction; EVP_CipherInit_ex sets them, with encrypt
    // 1 for encryption and 0 for decryption. For GCM, a different IV length has to be set through
    // EVP_CIPHER_CTX_ctrl after the cipher is chosen and before the IV is given.
    evp_cipher_ctx_st *NewCipherContext() const;
    // Call this on error paths too, since the context holds the expanded key until it is cleaned
    // up. For GCM decryption, the tag result comes from EVP_CipherFinal_ex, so that call has to
    // come before the release.
    void FreeCipherContext(evp_cipher_ctx_st *context) const;
    // TLS_client_method, else SSLv23_client_method.
    const ssl_method_st *ClientMethod() const;
};

// The table of the loaded library; null until Initialize() has succeeded.
const OpenSslTable *OpenSslApi();

// Logs a failed certificate verification as "<prefix>: <OpenSSL's text> (depth <n>)", or
// "<prefix>: X509_verify_cert failed" when the library lacks the error functions.
void LogVerifyError(x509_store_ctx_st *context, const char *prefix);

// ---- Loading (used by Initialize; exposed for the loader's tests) ----

// Resolves one name (null when not exported).
using SymbolResolver = void *(*)(void *context, const char *name);

// Major version from a version text "OpenSSL <major>.<minor>..."; 0 for any other text.
unsigned OpenSslMajorVersionFromText(const char *versionText);

// Resolves every row into `table`, checks the rows and pairs that must exist for the library's
// version, and logs what is missing. True when the table is complete; `table` is then filled.
// Nothing of OpenSSL is called except the version functions.
bool ResolveFunctionTable(OpenSslTable &table, SymbolResolver resolve, void *context);

// Runs OpenSSL's own initialisation through a complete table (error strings, configuration,
// the algorithms the library uses).
void SetUpOpenSsl(const OpenSslTable &table);

// The library's candidates from the dynamic linker's cache ("/sbin/ldconfig -p"): 64-bit libssl
// files, highest version first. Empty when the cache cannot be read.
StringList ListLinkerCacheCandidates();

// Finds and opens the host's OpenSSL: the first library name ("libssl.so"), else the first
// candidate of the linker cache that exports RAND_bytes. Returns the dlopen handle (null when
// none) and the name it opened in *openedName when given.
void *LoadLibrary(String *openedName = nullptr);

// The first name LoadLibrary tries. Testbed builds may replace it: in-process with
// SetFirstLibraryNameOverride, or through the environment variable VEK_TEST_LIBSSL.
String FirstLibraryName();
// Call this before LoadLibrary, which asks for the first name when it runs; a library that is
// already open is not exchanged. A name that cannot be opened does not end the search, because the
// linker cache candidates are tried next, so a test should check openedName to know which library
// it got.
void SetFirstLibraryNameOverride(const char *name);

}  // namespace crypto
}  // namespace talvsrv
