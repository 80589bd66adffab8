/*
 * Fills a table of OpenSSL functions by name at run time and hides the differences between library
 * versions behind it. ResolveFunctionTable looks up each name, works out the major version and
 * rejects a library that lacks something needed for that version. SetUpOpenSsl then initialises
 * the library through the finished table. The table's own methods choose between old and new
 * function names, and the remaining helpers map algorithm numbers to digests, wipe memory and
 * empty or log OpenSSL's error queue.
 */
#include "talvsrv/opensslapi.h"

#include <cctype>
#include <cstring>

#include "cryptointernal.h"
#include "talvsrv/allocation.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"

namespace talvsrv {
namespace crypto {

namespace {


// Room for the context structures of the older init/cleanup pairs, which the caller allocates.
// Larger than any OpenSSL version's structure.
constexpr std::size_t kOldHmacContextSize = 384;
// NewCipherContext allocates this many bytes and FreeCipherContext wipes the same number, so both
// must keep using this constant.
constexpr std::size_t kOldCipherContextSize = 512;

// OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS
constexpr std::uint64_t kInitSslOptions = 0x00200002;

// One importable function: how badly it is needed, its symbol name, and a setter that casts the
// address to the type of the matching table member.
struct Row
{
    OsslRow kind;
    const char *name;
    void (*store)(OpenSslTable &table, void *address);
};

// The lambda captures nothing, so it converts to the plain function pointer in Row. Symbol name
// and table member come from the same macro argument and so cannot drift apart.
#define TALVSRV_OPENSSL_ROW(kind, result, name, params)                                   \
    {OsslRow::kind, #name, [](OpenSslTable &table, void *address) {                        \
         table.name = reinterpret_cast<decltype(table.name)>(address);                    \
     }},
const Row kRows[] = {TALVSRV_OPENSSL_FUNCTIONS(TALVSRV_OPENSSL_ROW)};
#undef TALVSRV_OPENSSL_ROW

// Checks functions of which one of two alternatives must exist. A pair counts only when both
// halves are present, since a context made by one family must be released by the same family. It
// does not stop at the first problem, so the log names each missing alternative in one run.
bool CheckPairs(const OpenSslTable &t)
{
    bool ok = true;
    if (!t.OPENSSL_init_ssl && !(t.SSL_library_init && t.SSL_load_error_strings)) {
        TALVSRV_TRACE(kLevelError, "crypto::Initialize: Must have OPENSSL_init_ssl or SSL_library_init\n");
        ok = false;
    }
    if (!(t.EVP_MD_CTX_new && t.EVP_MD_CTX_free) && !(t.EVP_MD_CTX_create && t.EVP_MD_CTX_destroy)) {
        TALVSRV_TRACE(kLevelError, "crypto::Initialize: Must have EVP_MD_CTX new/free or create/destroy\n");
        ok = false;
    }
    if (!(t.HMAC_CTX_new && t.HMAC_CTX_free) && !(t.HMAC_CTX_init && t.HMAC_CTX_cleanup)) {
        TALVSRV_TRACE(kLevelError, "crypto::Initialize: Must have HMAC_CTX new/free or init/cleanup\n");
        ok = false;
    }
    if (!(t.EVP_CIPHER_CTX_new && t.EVP_CIPHER_CTX_free) && !(t.EVP_CIPHER_CTX_init && t.EVP_CIPHER_CTX_cleanup)) {
        TALVSRV_TRACE(kLevelError, "crypto::Initialize: Must have EVP_CIPHER_CTX new/free or init/cleanup\n");
        ok = false;
    }
    if (!t.TLS_client_method && !t.SSLv23_client_method) {
        TALVSRV_TRACE(kLevelError, "crypto::Initialize: Must have TLS_client_method or SSLv23_client_method\n");
        ok = false;
    }
    return ok;
}

}  // namespace

// Reads the number after "OpenSSL ": "OpenSSL 1.1.1k" gives 1 and "OpenSSL 3.0.2" gives 3. Null,
// another product name or a missing number gives 0, which the caller treats as older than 3.
unsigned OpenSslMajorVersionFromText(const char *versionText)
{
    static const char kPrefix[] = "OpenSSL ";
    if (!versionText || std::strncmp(versionText, kPrefix, sizeof(kPrefix) - 1) != 0)
        return 0;
    const char *p = versionText + sizeof(kPrefix) - 1;
    unsigned major = 0;
    bool digits = false;
    // The bound ends the loop after at most six significant digits, so the multiplication cannot
    // overflow.
    while (std::isdigit(static_cast<unsigned char>(*p)) && major < 100000) {
        major = major * 10 + static_cast<unsigned>(*p - '0');
        digits = true;
        ++p;
    }
    return digits ? major : 0;
}

// Works on a local table and copies it to the caller's only when every check has passed, so a
// failed attempt leaves `table` as it was.
bool ResolveFunctionTable(OpenSslTable &table, SymbolResolver resolve, void *context)
{
    if (!resolve)
        return false;
    constexpr std::size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
    OpenSslTable t;
    bool present[kRowCount];
    for (std::size_t i = 0; i < kRowCount; ++i) {
        void *address = resolve(context, kRows[i].name);
        present[i] = address != nullptr;
        // Null is stored too, so each imported member of the local table has a defined value and
        // can be tested later.
        kRows[i].store(t, address);
    }

    const char *version = nullptr;
    // Argument 0 asks for the version text in both the newer and the older function.
    if (t.OpenSSL_version)
        version = t.OpenSSL_version(0);
    else if (t.SSLeay_version)
        version = t.SSLeay_version(0);
    if (!version)
        version = "unknown";
    TALVSRV_TRACE(8, "crypto::Initialize: Using %s version\n", version);
    // The number when the library offers it, else the version text. Every major version from 3
    // on has the 3.0 names.
    t.MajorVersion = t.OPENSSL_version_major ? t.OPENSSL_version_major() : OpenSslMajorVersionFromText(version);
    t.Uses3Forms = t.MajorVersion >= 3;

    bool ok = true;
    // A second pass is needed because whether a missing Before3 or Since3 row matters depends on
    // the version, which is known only after the first pass. A missing Before3 function is an
    // error with version 1 and merely logged with version 3; Since3 is the reverse.
    for (std::size_t i = 0; i < kRowCount; ++i) {
        const Row &row = kRows[i];
        if (present[i])
            continue;
        switch (row.kind) {
        case OsslRow::Optional:
            break;
        case OsslRow::Required:
            TALVSRV_TRACE(kLevelError, "crypto::Initialize: Can't import %s\n", row.name);
            ok = false;
            break;
        case OsslRow::Before3:
            if (t.Uses3Forms) {
                TALVSRV_TRACE(kLevelDetail, "crypto::Initialize: %s is deprecated\n", row.name);
            } else {
                TALVSRV_TRACE(kLevelError, "crypto::Initialize: Can't import %s\n", row.name);
                ok = false;
            }
            break;
        case OsslRow::Since3:
            if (t.Uses3Forms) {
                TALVSRV_TRACE(kLevelError, "crypto::Initialize: Can't import %s\n", row.name);
                ok = false;
            } else {
                TALVSRV_TRACE(kLevelDetail, "crypto::Initialize: %s is not applicable\n", row.name);
            }
            break;
        }
    }
    if (!CheckPairs(t))
        ok = false;
    if (ok)
        table = t;
    return ok;
}

void SetUpOpenSsl(const OpenSslTable &t)
{
    // The single newer call replaces the two older ones, which are used only when it is absent.
    if (t.OPENSSL_init_ssl) {
        t.OPENSSL_init_ssl(kInitSslOptions, nullptr);
    } else {
        if (t.SSL_library_init)
            t.SSL_library_init();
        if (t.SSL_load_error_strings)
            t.SSL_load_error_strings();
    }
    if (t.OPENSSL_config)
        t.OPENSSL_config(nullptr);
    if (t.OPENSSL_add_all_algorithms_conf) {
        t.OPENSSL_add_all_algorithms_conf();
    } else if (t.OPENSSL_add_all_algorithms_noconf) {
        t.OPENSSL_add_all_algorithms_noconf();
    } else {
        // Last resort when neither bulk registration exists: the ciphers and digests are
        // registered one by one.
        if (t.EVP_add_cipher) {
            t.EVP_add_cipher(t.EVP_des_cbc());
            t.EVP_add_cipher(t.EVP_des_ede_cbc());
            t.EVP_add_cipher(t.EVP_des_ede3_cbc());
            t.EVP_add_cipher(t.EVP_aes_256_cbc());
            t.EVP_add_cipher(t.EVP_aes_256_gcm());
        }
        if (t.EVP_add_digest) {
            t.EVP_add_digest(t.EVP_md5());
            t.EVP_add_digest(t.EVP_sha1());
            t.EVP_add_digest(t.EVP_sha256());
            t.EVP_add_digest(t.EVP_sha384());
            t.EVP_add_digest(t.EVP_sha512());
        }
    }
    // Set-up can leave entries in the error queue, which would otherwise show up in the log of a
    // later, unrelated failure.
    ClearOpenSSLErrors(t);
}

int OpenSslTable::MdSize(const evp_md_st *md) const
{
    // Version 3 exports this function under the name with "get"; the old name is only a macro
    // there. A missing function or null digest gives -1, which callers treat as failure.
    int (*size)(const evp_md_st *) = Uses3Forms ? EVP_MD_get_size : EVP_MD_size;
    return size && md ? size(md) : -1;
}

int OpenSslTable::PkeySize(const evp_pkey_st *key) const
{
    int (*size)(const evp_pkey_st *) = Uses3Forms ? EVP_PKEY_get_size : EVP_PKEY_size;
    return size && key ? size(key) : -1;
}

// Both variants return a new reference, so the caller has to release the certificate with
// X509_free.
x509_st *OpenSslTable::PeerCertificate(const ssl_st *ssl) const
{
    x509_st *(*peer)(const ssl_st *) = Uses3Forms ? SSL_get1_peer_certificate : SSL_get_peer_certificate;
    return peer && ssl ? peer(ssl) : nullptr;
}

// Tests for the complete pair in the same order as FreeMdContext, so a context is released by the
// family that made it. Change the two together.
evp_md_ctx_st *OpenSslTable::NewMdContext() const
{
    if (EVP_MD_CTX_new && EVP_MD_CTX_free)
        return EVP_MD_CTX_new();
    if (EVP_MD_CTX_create && EVP_MD_CTX_destroy)
        return EVP_MD_CTX_create();
    return nullptr;
}

void OpenSslTable::FreeMdContext(evp_md_ctx_st *context) const
{
    if (!context)
        return;
    if (EVP_MD_CTX_new && EVP_MD_CTX_free)
        EVP_MD_CTX_free(context);
    else if (EVP_MD_CTX_destroy)
        EVP_MD_CTX_destroy(context);
}

hmac_ctx_st *OpenSslTable::NewHmacContext() const
{
    if (HMAC_CTX_new && HMAC_CTX_free)
        return HMAC_CTX_new();
    if (HMAC_CTX_init && HMAC_CTX_cleanup) {
        // The older library only initialises memory the caller supplies, so the structure is
        // allocated here and must be released through FreeHmacContext.
        auto *context = static_cast<hmac_ctx_st *>(MemAllocZeroed(1, kOldHmacContextSize));
        HMAC_CTX_init(context);
        return context;
    }
    return nullptr;
}

void OpenSslTable::FreeHmacContext(hmac_ctx_st *context) const
{
    if (!context)
        return;
    if (HMAC_CTX_new && HMAC_CTX_free) {
        HMAC_CTX_free(context);
    } else if (HMAC_CTX_cleanup) {
        // Cleanup comes first because it releases what the structure points to; wiping first would
        // lose those pointers.
        HMAC_CTX_cleanup(context);
        SecureZero(context, kOldHmacContextSize);
        MemFree(context);
    }
}

evp_cipher_ctx_st *OpenSslTable::NewCipherContext() const
{
    if (EVP_CIPHER_CTX_new && EVP_CIPHER_CTX_free)
        return EVP_CIPHER_CTX_new();
    if (EVP_CIPHER_CTX_init && EVP_CIPHER_CTX_cleanup) {
        auto *context = static_cast<evp_cipher_ctx_st *>(MemAllocZeroed(1, kOldCipherContextSize));
        EVP_CIPHER_CTX_init(context);
        return context;
    }
    return nullptr;
}

void OpenSslTable::FreeCipherContext(evp_cipher_ctx_st *context) const
{
    if (!context)
        return;
    // Must make the same choice as NewCipherContext: only memory allocated there may go to
    // MemFree.
    if (EVP_CIPHER_CTX_new && EVP_CIPHER_CTX_free) {
        EVP_CIPHER_CTX_free(context);
    } else if (EVP_CIPHER_CTX_cleanup) {
        EVP_CIPHER_CTX_cleanup(context);
        SecureZero(context, kOldCipherContextSize);
        MemFree(context);
    }
}

const ssl_method_st *OpenSslTable::ClientMethod() const
{
    if (TLS_client_method)
        return TLS_client_method();
    if (SSLv23_client_method)
        return SSLv23_client_method();
    return nullptr;
}

const evp_md_st *DigestFor(const OpenSslTable &api, std::uint32_t algorithm)
{
    // The mask drops the mode byte, so an HMAC variant of SHA-512 finds the same digest as plain
    // SHA-512. Algorithms not listed, MD5 among them, give null.
    switch (algorithm & 0xFFFF00FFu) {
    case kAlgSha1:
        return api.EVP_sha1();
    case kAlgSha256:
        return api.EVP_sha256();
    case kAlgSha384:
        return api.EVP_sha384();
    case kAlgSha512:
        return api.EVP_sha512();
    default:
        return nullptr;
    }
}

void ClearOpenSSLErrors(const OpenSslTable &api)
{
    if (!api.ERR_get_error)
        return;
    // Each call removes the oldest entry of the calling thread's queue and returns 0 once it is
    // empty.
    while (api.ERR_get_error() != 0) {
    }
}

void WipeBytes(void *pointer, std::size_t count, unsigned char value)
{
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead when
    // the buffer is not read again.
    volatile unsigned char *p = static_cast<volatile unsigned char *>(pointer);
    while (count--)
        *p++ = value;
}

void LogOpenSSLErrors(const char *prefix)
{
    const OpenSslTable *api = OpenSslApi();
    if (!api)
        return;
    char text[512];
    // Logging also empties the queue, so a later failure does not report these errors again.
    while (unsigned long error = api->ERR_get_error()) {
        api->ERR_error_string_n(error, text, sizeof(text));
        TALVSRV_TRACE(kLevelError, "%s: %s\n", prefix ? prefix : "crypto", text);
    }
}

// Verification results are kept in the store context, not in the error queue, so they need their
// own logging. Depth 0 is the checked certificate itself and higher numbers are its issuers.
// Without the context or the functions a general line is logged.
void LogVerifyError(x509_store_ctx_st *context, const char *prefix)
{
    const OpenSslTable *api = OpenSslApi();
    if (!prefix)
        prefix = "crypto";
    if (api && context && api->X509_STORE_CTX_get_error && api->X509_STORE_CTX_get_error_depth
        && api->X509_verify_cert_error_string) {
        const int error = api->X509_STORE_CTX_get_error(context);
        const char *text = api->X509_verify_cert_error_string(error);
        TALVSRV_TRACE(kLevelError, "%s: %s (depth %d)\n", prefix, text ? text : "unknown",
                      api->X509_STORE_CTX_get_error_depth(context));
    } else {
        TALVSRV_TRACE(kLevelError, "%s: X509_verify_cert failed\n", prefix);
    }
}

}  // namespace crypto
}  // namespace talvsrv
