// Loading the crypto library: candidates, order, both API generations, give-up cleanup.
// The process-wide table is emptied before and after each test, so every test loads anew.
#include "cryptotestroot.h"
#include "global.h"
#include "testroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

// The file an entry of the table points into.
QString ownerOf(const void *fn)
{
    // dladdr finds the loaded object that contains an address. Entries that were not looked up or
    // not found are null, so null is turned away first. The empty string returned here equals no
    // library name, so a comparison with an expected file name fails for an unset entry too.
    Dl_info info{};
    if (!fn || !::dladdr(fn, &info) || !info.dli_fname)
        return QString();
    // dli_fname may carry a directory, and only the last part is kept, so the result can be
    // compared with a bare name such as libcrypto.so.10.
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
}

// Tells whether a library is still mapped into the process, which an empty table or a clean log
// alone would not show.
bool stillLoaded(const QString &name)
{
    // RTLD_NOLOAD gives a handle only for a library that is already resident and loads nothing
    // itself. Success still adds a reference, so the handle has to be closed below, or the check
    // would keep the library loaded for the tests that follow.
    void *h = ::dlopen(name.toUtf8().constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h)
        return false;
    ::dlclose(h);
    return true;
}

QString loadedVariant()
{
    using VariantFn = const char *(*)();
    auto fn = reinterpret_cast<VariantFn>(::dlsym(CCryptoLibrary::handle(), "vek_cryptostub_variant"));
    return fn ? QString::fromLatin1(fn()) : QString();
}

}  // namespace

class CryptoLoaderTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        CCryptoLibrary::unload();
        // A fatal failure in SetUp keeps the test body from running, so no test starts with
        // entries left over from an earlier load.
        ASSERT_FALSE(CCryptoLibrary::isLoaded());
    }
    void TearDown() override
    {
        // The library goes first and the base fixture after it, the reverse of the order in SetUp.
        CCryptoLibrary::unload();
        VekTest::TearDown();
    }
    // The content is plain text, so such a file can pass the search by name but can never be
    // opened as a library. That separates finding a candidate from loading it.
    void placeFile(const QString &dir, const QString &name) { root->writeFile(dir + "/" + name, "not a library"); }
};

TEST_F(CryptoLoaderTest, NoCandidateGivesLocateErrorAndOne)
{
    // Both files are near misses: the right directories, but one is another library and the other
    // a static archive, so neither counts as a candidate.
    placeFile("/usr/lib64", "libssl.so.3");
    placeFile("/lib64", "libcrypto.a");
    // The entry put in beforehand shows that a search without a result leaves the caller's list as
    // it was, neither cleared nor extended.
    QStringList list{"untouched"};
    EXPECT_EQ(CGlobal::findCryptoLibrary(list), 1);
    EXPECT_EQ(list, QStringList{"untouched"});
    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    EXPECT_TRUE(logContains(log, "[ERROR]"));
    EXPECT_TRUE(logContains(log, "Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
    EXPECT_FALSE(CCryptoLibrary::isLoaded());
}

TEST_F(CryptoLoaderTest, CandidatesFromBothDirectoriesSortedByCharacterCodeWithoutDuplicates)
{
    // libcrypto.so.10 stands in both directories and must come out once. libssl.so.1.1, the
    // upper-case name and libcrypto.sox must not come out at all: the match respects case, and
    // after ".so" only the end of the name or a further dot is accepted.
    for (const char *name : {"libcrypto.so.10", "libcrypto.so.3", "libcrypto.so", "libssl.so.1.1"})
        placeFile("/usr/lib64", name);
    for (const char *name : {"libcrypto.so.1.1", "libcrypto.so.10", "libcrypto.so.1.0.2k", "LIBCRYPTO.so.4",
                             "libcrypto.sox"})
        placeFile("/lib64", name);
    root->mkdir("/lib64/libcrypto.so.5");                                    // a directory
    // A link counts if its target is a file, so libcrypto.so.6 is expected in the result. The
    // directory libcrypto.so.5 and the link to nowhere, libcrypto.so.7, are not.
    QFile::link(root->path("/usr/lib64/libcrypto.so.3"), root->path("/lib64/libcrypto.so.6"));  // link to a file
    QFile::link(root->path("/nowhere"), root->path("/lib64/libcrypto.so.7"));                  // dangling link

    QStringList list;
    ASSERT_EQ(CGlobal::findCryptoLibrary(list), 0);
    // The order is by character, not by version number. A dot (0x2E) sorts before a zero (0x30),
    // so 1.1 comes before 10, and 10 comes before 3 because the character 1 is lower than 3.
    EXPECT_EQ(list, (QStringList{"libcrypto.so", "libcrypto.so.1.0.2k", "libcrypto.so.1.1", "libcrypto.so.10",
                                 "libcrypto.so.3", "libcrypto.so.6"}));
}

TEST_F(CryptoLoaderTest, NameOutsideTheLoaderPathFailsAndIsTriedOnceFromBothDirectories)
{
    // The same name in both directories gives one entry in the candidate list, hence one attempt
    // and a single failure line, which the count below checks.
    placeFile("/usr/lib64", "libcrypto.so.99");
    placeFile("/lib64", "libcrypto.so.99");
    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    EXPECT_EQ(logCount(log, "Failed opening library libcrypto.so.99, error is ["), 1) << log->text().toStdString();
    EXPECT_FALSE(CCryptoLibrary::isLoaded());
    // With no library opened, no symbol is looked up, so an entry of the table must still be null.
    EXPECT_EQ(g_OpenSSL_fptr_RSA_new, nullptr);
}

TEST_F(CryptoLoaderTest, HighestNameInStringOrderIsTriedFirst)
{
    // The two names differ first after "libcrypto.so.1", where one has a dot and the other a zero.
    // The zero is the higher character, so libcrypto.so.10 is last in the sorted list and first to
    // be tried, although 1.1 stands in the other directory.
    CryptoTestRoot::linkStub(*root, "/usr/lib64", "libcrypto.so.1.1");
    CryptoTestRoot::linkStub(*root, "/lib64", "libcrypto.so.10");
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_EQ(CCryptoLibrary::loadedName(), "libcrypto.so.10");
    // The recorded name and the answer of the library itself must agree; a wrong record would pass
    // the line above but not this one.
    EXPECT_EQ(loadedVariant(), "libcrypto.so.10");
    EXPECT_TRUE(logContains(log, "[INFO]"));
    EXPECT_TRUE(logContains(log, "OpenSSL library libcrypto.so.10 on the system is going to be used"));
    // The lower candidate must not appear in the log at all, since the search ends with the first
    // library that loads completely.
    EXPECT_FALSE(logContains(log, "libcrypto.so.1.1"));
    // Older generation: the first names hold, no constructor for cipher contexts.
    EXPECT_EQ(ownerOf(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_MD_CTX_create)), "libcrypto.so.10");
    // Comparing with a direct dlsym on the same handle pins the entry to one exact function, where
    // ownerOf above only shows the library it lies in.
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_MD_CTX_create),
              ::dlsym(CCryptoLibrary::handle(), "EVP_MD_CTX_create"));
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
              ::dlsym(CCryptoLibrary::handle(), "EVP_CIPHER_CTX_init"));
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    // "Look for" is logged when a first name is missing and a second one is tried, so its absence
    // shows that the first names were found.
    EXPECT_FALSE(logContains(log, "Look for"));
    // A second call keeps what is loaded.
    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_EQ(CCryptoLibrary::loadedName(), "libcrypto.so.10");
}

TEST_F(CryptoLoaderTest, NewerGenerationLoadsWithItsInfoLines)
{
    // The later lines use the handle and the recorded name, so the test stops here if the
    // machine's own library cannot be loaded.
    ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
    // The name depends on the machine the tests run on, so it is asked for and not written out.
    const QString name = CryptoTestRoot::hostLibraryName();
    EXPECT_EQ(CCryptoLibrary::loadedName(), name);
    // The older name is tried first and its absence is reported; then the newer name is announced.
    // These lines are information, and the check for [ERROR] below makes sure that a normal load
    // of a newer library does not look like a failure.
    for (const char *line : {"[INFO]", "Unable to find symbol EVP_MD_CTX_create, [", "Look for EVP_MD_CTX_new",
                             "Unable to find symbol EVP_CIPHER_CTX_init, [", "Look for EVP_CIPHER_CTX_reset"})
        EXPECT_TRUE(logContains(log, line)) << line;
    EXPECT_FALSE(logContains(log, "[ERROR]")) << log->text().toStdString();
    EXPECT_TRUE(logContains(log, QString("OpenSSL library %1 on the system is going to be used").arg(name)));
    void *h = CCryptoLibrary::handle();
    // The table keeps the older names whichever generation is loaded. The entry called
    // EVP_MD_CTX_create then holds EVP_MD_CTX_new, and EVP_CIPHER_CTX_init holds
    // EVP_CIPHER_CTX_reset, so callers use one entry for both generations.
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_MD_CTX_create), ::dlsym(h, "EVP_MD_CTX_new"));
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_init), ::dlsym(h, "EVP_CIPHER_CTX_reset"));
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_new), ::dlsym(h, "EVP_CIPHER_CTX_new"));
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);  // looked up only without the verify pair
    // The release functions of this generation.
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_free), ::dlsym(h, "EVP_CIPHER_CTX_free"));
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_MD_CTX_destroy), ::dlsym(h, "EVP_MD_CTX_free"));
    EXPECT_NE(g_OpenSSL_fptr_EVP_PKEY_free, nullptr);
}

TEST_F(CryptoLoaderTest, MissingCipherContextConstructorIsNotFatal)
{
    CryptoTestRoot::linkStub(*root, "/usr/lib64", "libcrypto.so.1.1");
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_TRUE(logContains(log, "Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_EQ(reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
              ::dlsym(CCryptoLibrary::handle(), "EVP_CIPHER_CTX_reset"));
    // Contexts held in place still encrypt and decrypt.
    QString cipher;
    QString plain;
    const QString key(64, QLatin1Char('7'));
    // The round trip runs with the constructor entry null, so it shows that encryption and
    // decryption do not depend on it.
    ASSERT_TRUE(CGlobal::encryptData("held in place", key, cipher, false));
    ASSERT_TRUE(CGlobal::decryptData(cipher, key, plain, false));
    EXPECT_EQ(plain, "held in place");
}

TEST_F(CryptoLoaderTest, CandidateWithoutAesCbcIsClosedAndTheNextIsTried)
{
    // libcrypto.so.20 sorts above libcrypto.so.10 and is tried first. It opens but lacks
    // AES_cbc_encrypt, so the loader has to close it and go on to the next name.
    CryptoTestRoot::linkStub(*root, "/usr/lib64", "libcrypto.so.20");
    CryptoTestRoot::linkStub(*root, "/usr/lib64", "libcrypto.so.10");
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_TRUE(logContains(log, "Unable to find symbol AES_cbc_encrypt, error is ["));
    EXPECT_FALSE(logContains(log, "dlclose call failed"));
    EXPECT_EQ(CCryptoLibrary::loadedName(), "libcrypto.so.10");
    // Without a logged dlclose failure the library could still be resident through a reference
    // that was not given back; this asks the dynamic loader directly.
    EXPECT_FALSE(stillLoaded("libcrypto.so.20"));
}

TEST_F(CryptoLoaderTest, LateFailureLeavesNoEntryPointingIntoTheGivenUpLibrary)
{
    // libcrypto.so.21 is of the newer generation (it has EVP_CIPHER_CTX_new) and lacks only
    // the last entry; libcrypto.so.10 is of the older one.
    CryptoTestRoot::linkStub(*root, "/usr/lib64", "libcrypto.so.21");
    CryptoTestRoot::linkStub(*root, "/lib64", "libcrypto.so.10");
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_TRUE(logContains(log, "Unable to find symbol EVP_DecryptUpdate, error is ["));
    EXPECT_EQ(loadedVariant(), "libcrypto.so.10");
    EXPECT_FALSE(stillLoaded("libcrypto.so.21"));
    // The second library has no EVP_CIPHER_CTX_new, so loading it does not overwrite what the
    // first one put there. The entry is null only if giving up a candidate clears the table;
    // otherwise it would point into unmapped memory.
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_free, nullptr);
    // These are the entries the older library must have filled itself. EVP_DigestInit_ex and
    // EVP_VerifyFinal are left out because they belong to the path without the verify pair, and
    // the cipher context constructor and release function are checked for null above.
    const void *entries[] = {
        reinterpret_cast<void *>(g_OpenSSL_fptr_AES_set_decrypt_key),
        reinterpret_cast<void *>(g_OpenSSL_fptr_AES_set_encrypt_key),
        reinterpret_cast<void *>(g_OpenSSL_fptr_AES_cbc_encrypt),
        reinterpret_cast<void *>(g_OpenSSL_fptr_RSA_new),
        reinterpret_cast<void *>(g_OpenSSL_fptr_PEM_read_RSA_PUBKEY),
        reinterpret_cast<void *>(g_OpenSSL_fptr_PEM_read_RSAPublicKey),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_PKEY_new),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_PKEY_assign),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_MD_CTX_create),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_sha512),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_DigestUpdate),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_DigestVerifyInit),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_DigestVerifyFinal),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_EncryptInit_ex),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_DecryptInit_ex),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_aes_256_cbc),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_aes_128_cbc),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_EncryptUpdate),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_DecryptUpdate),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_MD_CTX_destroy),
        reinterpret_cast<void *>(g_OpenSSL_fptr_EVP_PKEY_free),
        reinterpret_cast<void *>(g_OpenSSL_fptr_RSA_free),
    };
    // An entry left from libcrypto.so.21 and an entry that was never set both fail here, the
    // latter because ownerOf gives an empty string for null.
    for (const void *fn : entries)
        EXPECT_EQ(ownerOf(fn), "libcrypto.so.10");
}

TEST_F(CryptoLoaderTest, WithoutTheVerifyPairTheOlderDigestFunctionsAreUsed)
{
    CryptoTestRoot::linkStub(*root, "/usr/lib64", "libcrypto.so.0.9.8");
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    EXPECT_TRUE(logContains(log, "Unable to find symbol EVP_DigestVerifyInit, ["));
    EXPECT_TRUE(logContains(log, "Look for EVP_DigestInit_ex"));
    // The two paths exclude each other. Both verify entries are null and both older ones are set,
    // so code that tests one entry for null can rely on the whole path.
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_DigestInit_ex, nullptr);
    EXPECT_NE(g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
}

TEST_F(CryptoLoaderTest, EveryCandidateFailingGivesOneAndAnEmptyTable)
{
    // The two candidates fail at different stages. libcrypto.so.99 is tried first and cannot be
    // opened; libcrypto.so.21 opens and fails at its last symbol, when most of the table is
    // already filled.
    CryptoTestRoot::linkStub(*root, "/usr/lib64", "libcrypto.so.21");
    placeFile("/usr/lib64", "libcrypto.so.99");
    EXPECT_EQ(CGlobal::loadCryptoLibrary(), 1);
    EXPECT_TRUE(logContains(log, "Failed opening library libcrypto.so.99"));
    EXPECT_TRUE(logContains(log, "Unable to find symbol EVP_DecryptUpdate"));
    EXPECT_FALSE(logContains(log, "is going to be used"));
    EXPECT_FALSE(CCryptoLibrary::isLoaded());
    // The entries checked come from different parts of the table, among them the optional
    // constructor, so a cleanup that covered only some of them would be noticed.
    EXPECT_EQ(g_OpenSSL_fptr_AES_set_decrypt_key, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_EncryptUpdate, nullptr);
    EXPECT_EQ(g_OpenSSL_fptr_EVP_PKEY_free, nullptr);
}
