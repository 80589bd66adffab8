// Finding and loading OpenSSL: the first library name, the linker cache behind a fake
// "/sbin/ldconfig" under the test root, stand-in libssl files, and the function table's rules
// for the 1.x and 3.x names. The loading runs once per process: each test resets the layer
// before and after, so the next use loads again.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include "cryptofixture.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/opensslapi.h"
#include "talvsrv/seams.h"

using namespace talvsrv;
using namespace talvsrv::crypto;
using talvsrv::TALVSRV_RC;

namespace {

const std::string kFakeSsl = VEK_BINARY_DIR "/testbed/fakessl/libvek_fakessl.so";
const std::string kFakeSslWithoutRand = VEK_BINARY_DIR "/testbed/fakessl/libvek_fakessl_norand.so";

class CryptoLoaderTest : public CryptoTest
{
protected:
    void SetUp() override
    {
        CryptoTest::SetUp();
        if (!root)
            return;
        ResetCryptoLayer();
        // "libssl.so" exists on a build host; make the first try fail so the cache is used.
        SetFirstLibraryNameOverride(root->path("/usr/lib/missing/libssl.so").c_str());
    }
    void TearDown() override
    {
        SetFirstLibraryNameOverride(nullptr);
        // The later tests of the process load the host's library again.
        ResetCryptoLayer();
        CryptoTest::TearDown();
    }

    // A fake "/sbin/ldconfig" that prints these cache lines for "-p".
    void writeLdconfig(const std::vector<std::string> &lines) const
    {
        std::string script = "#!/bin/sh\n[ \"$1\" = -p ] || exit 1\ncat <<'EOF'\n";
        script += std::to_string(lines.size()) + " libs found in cache `/etc/ld.so.cache'\n";
        for (const auto &line : lines)
            script += line + "\n";
        script += "EOF\n";
        root->writeFile("/sbin/ldconfig", script, 0755);
    }
    std::string cacheLine(const std::string &soname, const std::string &path) const
    {
        return "\t" + soname + " (libc6,x86-64) => " + path;
    }
    void copyFile(const std::string &from, const std::string &rel) const
    {
        root->writeFile(rel, ReadWholeFile(from), 0755);
    }
};

std::vector<std::string> Names(const StringList &list)
{
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        names.emplace_back(list.At(i).Text());
    return names;
}

// Resolves from the host's real OpenSSL, but pretends to be another version: a version text of
// its own, some names hidden, some answered by another name (the 1.x name of a 3.x function).
struct PretendLibrary
{
    void *handle = nullptr;
    std::string versionText;
    std::set<std::string> hidden;
    std::map<std::string, std::string> renamed;
};

PretendLibrary *g_pretend = nullptr;

const char *PretendVersion(int) { return g_pretend->versionText.c_str(); }

void *ResolvePretend(void *context, const char *name)
{
    auto *p = static_cast<PretendLibrary *>(context);
    if (p->hidden.count(name))
        return nullptr;
    if (std::string(name) == "OpenSSL_version")
        return reinterpret_cast<void *>(&PretendVersion);
    auto it = p->renamed.find(name);
    return ::dlsym(p->handle, it == p->renamed.end() ? name : it->second.c_str());
}

}  // namespace

TEST_F(CryptoLoaderTest, LinkerCacheListsSixtyFourBitLibsslHighestVersionFirst)
{
    writeLdconfig({
        cacheLine("libssl3.so", "/lib/x86_64-linux-gnu/libssl3.so"),  // another library family
        cacheLine("libssl.so.1.1", "/usr/lib64/libssl.so.1.1"),
        "\tlibssl.so.1.0.0 (libc6) => /usr/lib/libssl.so.1.0.0",  // 32-bit
        cacheLine("libssl.so.3", "/lib/x86_64-linux-gnu/libssl.so.3"),
        // dots in a directory name do not hide the file's version
        cacheLine("libssl.so.3", "/opt/openssl-3.0/lib64/libssl.so.3"),
        cacheLine("libssl.so.10", "/usr/lib64/libssl.so.10"),
        cacheLine("libcrypto.so.3", "/lib/x86_64-linux-gnu/libcrypto.so.3"),
        "",
    });
    EXPECT_EQ(Names(ListLinkerCacheCandidates()),
              (std::vector<std::string>{"/usr/lib64/libssl.so.10", "/lib/x86_64-linux-gnu/libssl.so.3",
                                        "/opt/openssl-3.0/lib64/libssl.so.3", "/usr/lib64/libssl.so.1.1"}));
}

TEST_F(CryptoLoaderTest, LibsslThreeIsChosenBeforeOneOneFromTheCache)
{
    // Each case in a directory of its own: a library once opened is known by its name.
    const struct { const char *dir; const char *three; const char *expected; } cases[] = {
        {"/a", "fake", "libssl.so.3"},
        {"/b", "norand", "libssl.so.1.1"},  // a libssl.so.3 without RAND_bytes is passed over
        {"/c", "missing", "libssl.so.1.1"},
    };
    for (const auto &c : cases) {
        const std::string dir = std::string("/lib64") + c.dir;
        if (std::string(c.three) == "fake")
            copyFile(kFakeSsl, dir + "/libssl.so.3");
        else if (std::string(c.three) == "norand")
            copyFile(kFakeSslWithoutRand, dir + "/libssl.so.3");
        copyFile(kFakeSsl, dir + "/libssl.so.1.1");
        writeLdconfig({cacheLine("libssl.so.1.1", root->path(dir + "/libssl.so.1.1")),
                       cacheLine("libssl.so.3", root->path(dir + "/libssl.so.3"))});
        String opened;
        void *handle = LoadLibrary(&opened);
        ASSERT_NE(handle, nullptr) << c.three;
        EXPECT_EQ(std::string(opened.Text()), root->path(dir + "/" + c.expected)) << c.three;
        ::dlclose(handle);
    }
    const std::string log = logText();
    EXPECT_NE(log.find("Attempting to locate OpenSSL shared library"), std::string::npos);
    EXPECT_NE(log.find("Incorrect library"), std::string::npos);
    EXPECT_NE(log.find("Invalid file"), std::string::npos);
    EXPECT_NE(log.find("Found OpenSSL shared library"), std::string::npos);
}

TEST_F(CryptoLoaderTest, NoLibraryLeavesTheLayerNotReady)
{
    // No ldconfig under the root, and the first name missing.
    EXPECT_EQ(LoadLibrary(), nullptr);
    EXPECT_EQ(Initialize(), -1);
    EXPECT_FALSE(IsReady());
    EXPECT_EQ(OpenSslApi(), nullptr);
    unsigned char bytes[16];
    EXPECT_EQ(RandomBytes(bytes, sizeof(bytes)), -1);
    EXPECT_EQ(ComputeDigest(kAlgSha256, "abc", 3, bytes, sizeof(bytes)), -1);
    const std::string log = logText();
    EXPECT_NE(log.find("crypto::Initialize: Can't load the OpenSSL shared library"), std::string::npos);
    EXPECT_NE(log.find("crypto::Initialize: Cryptography module initialization failed"), std::string::npos);
}

TEST_F(CryptoLoaderTest, HostLibraryFoundThroughTheCacheLoadsWithEveryRowTheTlsSocketNeeds)
{
    // The real library behind a name only the cache knows.
    const std::string link = root->path("/lib64/libssl.so.3");
    root->mkdir("/lib64");
    ASSERT_FALSE(HostLibsslFile().empty());
    ASSERT_EQ(::symlink(HostLibsslFile().c_str(), link.c_str()), 0);
    writeLdconfig({cacheLine("libssl.so.3", link)});
    ASSERT_EQ(Initialize(), 0);
    EXPECT_TRUE(IsReady());
    const OpenSslTable *api = OpenSslApi();
    ASSERT_NE(api, nullptr);
    EXPECT_GE(api->MajorVersion, 3u);
    EXPECT_TRUE(api->Uses3Forms);
    EXPECT_NE(api->SSL_CTX_set_default_verify_paths, nullptr);
    EXPECT_NE(api->SSL_CTX_set1_param, nullptr);
    EXPECT_NE(api->SSL_set1_host, nullptr);
    EXPECT_NE(api->SSL_get0_param, nullptr);
    EXPECT_NE(api->X509_VERIFY_PARAM_set1_ip_asc, nullptr);
    EXPECT_NE(api->SSL_CTX_set_options, nullptr);
    EXPECT_NE(api->ClientMethod(), nullptr);
    EXPECT_NE(logText().find("crypto::Initialize: Cryptography module ready"), std::string::npos);
}

TEST(CryptoVersion, MajorVersionComesFromTheNumberNotFromAThreeZeroInTheText)
{
    const struct { const char *text; unsigned major; } cases[] = {
        {"OpenSSL 3.0.13 30 Jan 2024", 3}, {"OpenSSL 3.5.0 8 Apr 2025", 3}, {"OpenSSL 4.0.0 1 Apr 2026", 4},
        {"OpenSSL 1.1.1w  11 Sep 2023", 1}, {"OpenSSL 1.0.2u  20 Dec 2019", 1}, {"OpenSSL 10.1.0", 10},
        {"LibreSSL 3.8.2", 0}, {"OpenSSL x", 0}, {"", 0}, {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenSslMajorVersionFromText(c.text), c.major) << (c.text ? c.text : "(null)");
}

TEST_F(CryptoLoaderTest, FunctionTableAcceptsTheNamesOfEachVersion)
{
    void *host = ::dlopen(HostLibsslFile().c_str(), RTLD_LAZY);
    ASSERT_NE(host, nullptr);
    const std::set<std::string> kNoNumber = {"OPENSSL_version_major"};
    struct Case
    {
        const char *name;
        const char *version;
        std::set<std::string> hidden;
        std::map<std::string, std::string> renamed;
        bool ok;
        const char *logged;
    };
    const Case cases[] = {
        // A 3.x library that is not 3.0: the 3.0 forms, without the removed 1.x names.
        {"3.5", "OpenSSL 3.5.0 8 Apr 2025", kNoNumber, {}, true, "EVP_MD_size is deprecated"},
        // A 1.1 library: the 1.x names, without the 3.0 ones.
        {"1.1", "OpenSSL 1.1.1w  11 Sep 2023", {"OPENSSL_version_major", "EVP_MD_get_size", "EVP_PKEY_get_size",
                                                 "SSL_get1_peer_certificate"},
         {{"EVP_MD_size", "EVP_MD_get_size"}, {"EVP_PKEY_size", "EVP_PKEY_get_size"},
          {"SSL_get_peer_certificate", "SSL_get1_peer_certificate"}},
         true, "EVP_MD_get_size is not applicable"},
        {"1.1 without its names", "OpenSSL 1.1.1w  11 Sep 2023", kNoNumber, {}, false,
         "crypto::Initialize: Can't import EVP_MD_size"},
        {"no RAND_bytes", "OpenSSL 3.0.13 30 Jan 2024", {"RAND_bytes"}, {}, false,
         "crypto::Initialize: Can't import RAND_bytes"},
        {"no init", "OpenSSL 3.0.13 30 Jan 2024", {"OPENSSL_init_ssl"}, {}, false,
         "Must have OPENSSL_init_ssl or SSL_library_init"},
        {"no digest context", "OpenSSL 3.0.13 30 Jan 2024", {"EVP_MD_CTX_free"}, {}, false,
         "Must have EVP_MD_CTX new/free or create/destroy"},
        {"no HMAC context", "OpenSSL 3.0.13 30 Jan 2024", {"HMAC_CTX_new"}, {}, false,
         "Must have HMAC_CTX new/free or init/cleanup"},
        {"no cipher context", "OpenSSL 3.0.13 30 Jan 2024", {"EVP_CIPHER_CTX_new"}, {}, false,
         "Must have EVP_CIPHER_CTX new/free or init/cleanup"},
        {"no client method", "OpenSSL 3.0.13 30 Jan 2024", {"TLS_client_method"}, {}, false,
         "Must have TLS_client_method or SSLv23_client_method"},
    };
    for (const Case &c : cases) {
        PretendLibrary pretend{host, c.version, c.hidden, c.renamed};
        g_pretend = &pretend;
        OpenSslTable table;
        EXPECT_EQ(ResolveFunctionTable(table, ResolvePretend, &pretend), c.ok) << c.name;
        EXPECT_NE(logText().find(c.logged), std::string::npos) << c.name;
        if (c.ok) {
            const bool three = std::string(c.version).find("OpenSSL 3") == 0;
            EXPECT_EQ(table.Uses3Forms, three) << c.name;
            // The size calls reach a function in either form.
            EXPECT_EQ(table.MdSize(table.EVP_sha384()), 48) << c.name;
        } else {
            EXPECT_EQ(table.RAND_bytes, nullptr) << c.name;  // a refused table is left as it was
        }
        g_pretend = nullptr;
    }
    ::dlclose(host);
}

TEST(CryptoFirstName, TestbedBuildsTakeTheFirstNameFromTheEnvironment)
{
    ::unsetenv("VEK_TEST_LIBSSL");
    EXPECT_STREQ(FirstLibraryName().Text(), "libssl.so");
    ::setenv("VEK_TEST_LIBSSL", "/tmp/none/libssl.so", 1);
#ifdef VEK_TESTBED
    EXPECT_STREQ(FirstLibraryName().Text(), "/tmp/none/libssl.so");
    SetFirstLibraryNameOverride("/tmp/other/libssl.so");
    EXPECT_STREQ(FirstLibraryName().Text(), "/tmp/other/libssl.so");
    SetFirstLibraryNameOverride(nullptr);
#else
    EXPECT_STREQ(FirstLibraryName().Text(), "libssl.so");
#endif
    ::unsetenv("VEK_TEST_LIBSSL");
}
