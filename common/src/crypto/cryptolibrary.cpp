/*
 * Binds the OpenSSL functions at run time, with fallbacks for symbols whose names differ between
 * library generations. load() takes file names from findCandidates(), tries them from the end of
 * the sorted list and hands each opened library to resolveTable(), which fills the global function
 * pointers; the first library with all needed symbols is kept. A library that falls short has the
 * table cleared before it is closed. Calls through the pointers need a successful load() first,
 * and a null test for the entries that may stay empty.
 */
#include "cryptolibrary.h"

#include "logger.h"
#include "systempath.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

// The shared call table. An entry is null until it is bound and again after clearTable(); one that
// is null after a successful load() stands for a function that the library lacks or that was not
// looked up.
OpenSSL_AES_set_key_fn g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
OpenSSL_AES_set_key_fn g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
OpenSSL_AES_cbc_encrypt_fn g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
OpenSSL_RSA_new_fn g_OpenSSL_fptr_RSA_new = nullptr;
OpenSSL_PEM_read_RSA_fn g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
OpenSSL_PEM_read_RSA_fn g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
OpenSSL_EVP_PKEY_new_fn g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
OpenSSL_EVP_PKEY_assign_fn g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
// May hold EVP_MD_CTX_new, the newer name of the same constructor.
OpenSSL_EVP_MD_CTX_create_fn g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
OpenSSL_EVP_sha512_fn g_OpenSSL_fptr_EVP_sha512 = nullptr;
OpenSSL_EVP_DigestUpdate_fn g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
// After a successful load() either this entry and EVP_DigestVerifyFinal are set, or
// EVP_DigestInit_ex and EVP_VerifyFinal. A null test on this one tells which pair is there.
OpenSSL_EVP_DigestVerifyInit_fn g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
OpenSSL_EVP_DigestInit_ex_fn g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
OpenSSL_EVP_DigestVerifyFinal_fn g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
OpenSSL_EVP_VerifyFinal_fn g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
// Holds EVP_CIPHER_CTX_reset when the library has no EVP_CIPHER_CTX_init.
OpenSSL_EVP_CIPHER_CTX_init_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
// Looked up only when EVP_CIPHER_CTX_init is missing, so it stays null for a library that has
// both. CipherContext takes the null as its sign to use in-place storage.
OpenSSL_EVP_CIPHER_CTX_new_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
OpenSSL_EVP_CipherInit_ex_fn g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
OpenSSL_EVP_CipherInit_ex_fn g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
OpenSSL_EVP_cipher_fn g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
OpenSSL_EVP_cipher_fn g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
OpenSSL_EVP_CipherUpdate_fn g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
OpenSSL_EVP_CipherUpdate_fn g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
OpenSSL_EVP_CIPHER_CTX_free_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
OpenSSL_EVP_CIPHER_CTX_cleanup_fn g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
// May hold EVP_MD_CTX_free, the newer name.
OpenSSL_EVP_MD_CTX_destroy_fn g_OpenSSL_fptr_EVP_MD_CTX_destroy = nullptr;
OpenSSL_EVP_PKEY_free_fn g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
OpenSSL_RSA_free_fn g_OpenSSL_fptr_RSA_free = nullptr;

// Searched for file names only; the directory is not passed on to dlopen(). Linux treats repeated
// slashes in a path as one.
const char *const CCryptoLibrary::kSearchDirectories[2] = {"//usr//lib64", "//lib64"};

namespace {

// Set only once a library has passed resolveTable(), so it doubles as the "loaded" flag.
void *g_handle = nullptr;
QString g_loadedName;

// Has to list every entry of the table: one left out would keep pointing into a library that
// dlclose() may already have unmapped. A new entry needs its line here too.
void clearTable()
{
    g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
    g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
    g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
    g_OpenSSL_fptr_RSA_new = nullptr;
    g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
    g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
    g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
    g_OpenSSL_fptr_EVP_sha512 = nullptr;
    g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    g_OpenSSL_fptr_EVP_DigestInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
    g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
    g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
    g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
    g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
    g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
    g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup = nullptr;
    g_OpenSSL_fptr_EVP_MD_CTX_destroy = nullptr;
    g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
    g_OpenSSL_fptr_RSA_free = nullptr;
}

// dlsym with the loader's error text of a failed look-up.
class SymbolResolver
{
public:
    explicit SymbolResolver(void *handle) : m_handle(handle) {}

    // Clears any older loader message first, so the text read after a miss belongs to this
    // look-up. A miss also sets the entry to null, so no earlier value survives. The symbol is
    // cast to whatever type the entry has, which therefore must match the library's signature.
    template <typename Fn>
    bool resolve(const char *name, Fn &entry)
    {
        ::dlerror();
        void *sym = ::dlsym(m_handle, name);
        if (!sym) {
            const char *err = ::dlerror();
            m_error = err ? QString::fromLocal8Bit(err) : QString();
            entry = nullptr;
            return false;
        }
        entry = reinterpret_cast<Fn>(sym);
        return true;
    }

    // Text of the latest failed look-up; a later success does not clear it.
    const QString &error() const { return m_error; }

private:
    void *m_handle;
    QString m_error;
};

#define LOG_ERROR(text) VEK_LOG(LogLevel::Error, (text))
#define LOG_INFO(text) VEK_LOG(LogLevel::Info, (text))
// Resolves a needed entry; a missing one logs its message (%1 the loader's error) and ends
// the candidate.
#define NEED(name, entry, message)                                           \
    if (!r.resolve(name, entry)) {                                           \
        LOG_ERROR(QStringLiteral(message).arg(r.error()));                   \
        return false;                                                        \
    }

// Resolves every entry of the table from one opened candidate; false (after the ERROR
// line of the missing entry) when a needed entry is missing.
bool resolveTable(void *handle)
{
    // NEED refers to this object by the name r and returns from the function on a miss. Entries
    // bound up to then stay set, and load() clears them.
    SymbolResolver r(handle);
    NEED("AES_set_decrypt_key", g_OpenSSL_fptr_AES_set_decrypt_key,
         "Unable to find symbol AES_set_decrypt_key, error is : [%1]")
    NEED("AES_set_encrypt_key", g_OpenSSL_fptr_AES_set_encrypt_key,
         "Unable to find symbol AES_set_encrypt_key, error is [%1]")
    NEED("AES_cbc_encrypt", g_OpenSSL_fptr_AES_cbc_encrypt, "Unable to find symbol AES_cbc_encrypt, error is [%1]")
    NEED("RSA_new", g_OpenSSL_fptr_RSA_new, "Unable to find symbol RSA_new, error is [%1]")
    NEED("PEM_read_RSA_PUBKEY", g_OpenSSL_fptr_PEM_read_RSA_PUBKEY,
         "Unable to find symbol PEM_read_RSA_PUBKEY, error is [%1]")
    NEED("PEM_read_RSAPublicKey", g_OpenSSL_fptr_PEM_read_RSAPublicKey,
         "Unable to find symbol PEM_read_RSAPublicKey, error is [%1]")
    NEED("EVP_PKEY_new", g_OpenSSL_fptr_EVP_PKEY_new, "Unable to find symbol EVP_PKEY_new, error is [%1]")
    NEED("EVP_PKEY_assign", g_OpenSSL_fptr_EVP_PKEY_assign, "Unable to find symbol EVP_PKEY_assign, error is [%1]")

    // Digest context constructor: the older name first.
    if (!r.resolve("EVP_MD_CTX_create", g_OpenSSL_fptr_EVP_MD_CTX_create)) {
        // Logged as Info because the second name may still be found. If that fails too, the Error
        // line names EVP_MD_CTX_create but carries the loader's text for EVP_MD_CTX_new.
        LOG_INFO(QStringLiteral("Unable to find symbol EVP_MD_CTX_create, [%1]").arg(r.error()));
        LOG_INFO(QStringLiteral("Look for EVP_MD_CTX_new"));
        if (!r.resolve("EVP_MD_CTX_new", g_OpenSSL_fptr_EVP_MD_CTX_create)) {
            LOG_ERROR(QStringLiteral("Unable to find symbol EVP_MD_CTX_create, error is [%1]").arg(r.error()));
            return false;
        }
    }

    NEED("EVP_sha512", g_OpenSSL_fptr_EVP_sha512, "Unable to find symbol EVP_sha512, error is [%1]")
    NEED("EVP_DigestUpdate", g_OpenSSL_fptr_EVP_DigestUpdate, "Unable to find symbol EVP_DigestUpdate, error is [%1]")

    // Verification: the one-shot verify API, or the older digest-then-verify pair.
    if (r.resolve("EVP_DigestVerifyInit", g_OpenSSL_fptr_EVP_DigestVerifyInit)) {
        // Once EVP_DigestVerifyInit is found its partner is required as well; there is no return
        // to the older pair.
        NEED("EVP_DigestVerifyFinal", g_OpenSSL_fptr_EVP_DigestVerifyFinal,
             "Unable to find symbol EVP_DigestVerifyFinal, error is [%1]")
    } else {
        LOG_INFO(QStringLiteral("Unable to find symbol EVP_DigestVerifyInit, [%1]").arg(r.error()));
        LOG_INFO(QStringLiteral("Look for EVP_DigestInit_ex"));
        NEED("EVP_DigestInit_ex", g_OpenSSL_fptr_EVP_DigestInit_ex,
             "Unable to find symbol EVP_DigestInit_ex, error is [%1]")
        NEED("EVP_VerifyFinal", g_OpenSSL_fptr_EVP_VerifyFinal, "Unable to find symbol EVP_VerifyFinal, error is [%1]")
    }

    // Cipher context: the older initialiser, or the newer reset with its constructor.
    if (!r.resolve("EVP_CIPHER_CTX_init", g_OpenSSL_fptr_EVP_CIPHER_CTX_init)) {
        LOG_INFO(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, [%1]").arg(r.error()));
        LOG_INFO(QStringLiteral("Look for EVP_CIPHER_CTX_reset"));
        // Fills the same entry as the older name, so users of the table see one initialiser in
        // both cases.
        if (!r.resolve("EVP_CIPHER_CTX_reset", g_OpenSSL_fptr_EVP_CIPHER_CTX_init)) {
            LOG_ERROR(QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, error is [%1]").arg(r.error()));
            return false;
        }
        if (!r.resolve("EVP_CIPHER_CTX_new", g_OpenSSL_fptr_EVP_CIPHER_CTX_new))
            LOG_INFO(QStringLiteral("Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
    }

    NEED("EVP_EncryptInit_ex", g_OpenSSL_fptr_EVP_EncryptInit_ex,
         "Unable to find symbol EVP_EncryptInit_ex, error is [%1]")
    NEED("EVP_DecryptInit_ex", g_OpenSSL_fptr_EVP_DecryptInit_ex,
         "Unable to find symbol EVP_DecryptInit_ex, error is [%1]")
    NEED("EVP_aes_256_cbc", g_OpenSSL_fptr_EVP_aes_256_cbc, "Unable to find symbol EVP_aes_256_cbc, error is [%1]")
    NEED("EVP_aes_128_cbc", g_OpenSSL_fptr_EVP_aes_128_cbc, "Unable to find symbol EVP_aes_128_cbc, error is [%1]")
    NEED("EVP_EncryptUpdate", g_OpenSSL_fptr_EVP_EncryptUpdate,
         "Unable to find symbol EVP_EncryptUpdate, error is [%1]")
    NEED("EVP_DecryptUpdate", g_OpenSSL_fptr_EVP_DecryptUpdate,
         "Unable to find symbol EVP_DecryptUpdate, error is [%1]")

    // Release functions: optional. A context from EVP_CIPHER_CTX_new is freed with
    // EVP_CIPHER_CTX_free; one held in place (older generation) is cleaned up.
    if (g_OpenSSL_fptr_EVP_CIPHER_CTX_new)
        r.resolve("EVP_CIPHER_CTX_free", g_OpenSSL_fptr_EVP_CIPHER_CTX_free);
    // From here on a miss does not end the candidate: the entry stays null, and CipherContext
    // tests its release entries before calling them.
    r.resolve("EVP_CIPHER_CTX_cleanup", g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup);
    // Both names fill one entry, the older one first, as with the constructor.
    if (!r.resolve("EVP_MD_CTX_destroy", g_OpenSSL_fptr_EVP_MD_CTX_destroy))
        r.resolve("EVP_MD_CTX_free", g_OpenSSL_fptr_EVP_MD_CTX_destroy);
    r.resolve("EVP_PKEY_free", g_OpenSSL_fptr_EVP_PKEY_free);
    r.resolve("RSA_free", g_OpenSSL_fptr_RSA_free);
    return true;
}

}  // namespace

// Returns 0 with the sorted names, or 1 with the caller's list untouched when nothing matches.
int CCryptoLibrary::findCandidates(QStringList &candidates)
{
    QStringList found;
    // "libcrypto.so", "libcrypto.so.1.1" and "libcrypto.so.3" match; "libcrypto.a" does not.
    const QStringList filters{QStringLiteral("libcrypto.so"), QStringLiteral("libcrypto.so.*")};
    for (const char *dir : kSearchDirectories) {
        // Only this listing follows a test root; the names found are still opened through the
        // loader's own search.
        QDir d(sysPath(QString::fromLatin1(dir)));
        d.setNameFilters(filters);
        // Files, and symbolic links that lead to files; case-sensitive names.
        d.setFilter(QDir::Files | QDir::CaseSensitive);
        found += d.entryList();
    }
    // Entries are bare names, so a library present in both directories would otherwise be tried
    // twice.
    found.removeDuplicates();
    // Orders by characters, not by version numbers: "libcrypto.so", "libcrypto.so.1.1",
    // "libcrypto.so.10", "libcrypto.so.3".
    found.sort(Qt::CaseSensitive);
    if (found.isEmpty())
        return 1;
    candidates = found;
    return 0;
}

// Returns 0 when a library is bound and 1 when none is. After a success further calls change
// nothing; after a failure the next call searches again from the start.
int CCryptoLibrary::load()
{
    if (g_handle)
        return 0;
    QStringList candidates;
    if (findCandidates(candidates) != 0) {
        LOG_ERROR(QStringLiteral("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
        return 1;
    }
    // Runs backwards, so the name that sorts last gets the first try and a plain "libcrypto.so"
    // the last.
    for (int i = candidates.size() - 1; i >= 0; --i) {
        const QString &name = candidates.at(i);
        // The bare name: the dynamic loader's own search path decides which file opens.
        void *handle = ::dlopen(name.toUtf8().constData(), RTLD_LAZY);
        if (!handle) {
            const char *err = ::dlerror();
            LOG_ERROR(QStringLiteral("Failed opening library %1, error is [%2]")
                         .arg(name, err ? QString::fromLocal8Bit(err) : QString()));
            continue;
        }
        if (!resolveTable(handle)) {
            // Comes before dlclose(), because entries bound before the miss point into this
            // library. It also keeps candidates from mixing: EVP_CIPHER_CTX_new from this one
            // would otherwise survive into a next one where it is not looked up.
            clearTable();
            if (::dlclose(handle) != 0) {
                const char *err = ::dlerror();
                LOG_ERROR(QStringLiteral("dlclose call failed for library %1, error is : [%2]")
                             .arg(name, err ? QString::fromLocal8Bit(err) : QString()));
            }
            continue;
        }
        // The library stays open from here on, since the table points into it.
        g_handle = handle;
        g_loadedName = name;
        LOG_INFO(QStringLiteral("OpenSSL library %1 on the system is going to be used").arg(name));
        return 0;
    }
    // Each candidate failed to open or lacked a needed symbol and left its own Error line; the
    // table is all null.
    return 1;
}

bool CCryptoLibrary::isLoaded() { return g_handle != nullptr; }

void *CCryptoLibrary::handle() { return g_handle; }

// Empty while no library is loaded.
QString CCryptoLibrary::loadedName() { return g_loadedName; }

#ifdef VEK_TESTBED
// Returns to the state before the first load(), so the next one searches afresh. Objects created
// by the library have to be released first, because their release functions leave the table here.
void CCryptoLibrary::unload()
{
    clearTable();
    if (g_handle)
        ::dlclose(g_handle);
    g_handle = nullptr;
    g_loadedName.clear();
}
#endif
