// AES-256-CBC over a 64 MiB buffer: the agent's buffer operations (its own padding form,
// the library loaded at run time) beside OpenSSL's EVP interface called directly.
// Prints the ratio of our time to EVP's; the goal is under 1.2.
#include "global.h"
#include "systempath.h"

#include <benchmark/benchmark.h>

#include "ratioreporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Hex text of 64 digits. Our functions take this text as it is, while EVP needs the 32 raw bytes
// that keyBytes() decodes from it, so both sides work with one key.
const QByteArray kKeyText = "00112233445566778899aabbccddeeff0123456789abcdef0fedcba987654321";
const unsigned char kZeroIv[16] = {};

// A VEK_BENCH_TINY value that starts with '1' gives 64 << 10 = 65536 bytes; otherwise, also when
// it is unset or empty, the size is 64 << 20 = 67108864. Both are multiples of the 16-byte AES
// block and fit the int length that EVP takes.
std::size_t bufferSize()
{
    const char *tiny = std::getenv("VEK_BENCH_TINY");
    return (tiny && *tiny == '1') ? std::size_t(64) << 10 : std::size_t(64) << 20;
}

// Filled once, on the first call, and shared by both sides. The benchmarks call it before their
// loops, so the filling is not timed.
const std::vector<unsigned char> &plainBuffer()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(bufferSize());
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(i * 131 + 7);
        return d;
    }();
    return data;
}

const QByteArray &keyBytes()
{
    static const QByteArray key = QByteArray::fromHex(kKeyText);
    return key;
}

// Our ciphertext of the buffer (its length is the buffer's plus 32 bytes of padding).
const std::vector<unsigned char> &cipherBuffer()
{
    // The first call encrypts the plain buffer, so loadLibrary() must have succeeded before. A
    // failure aborts, as there would be nothing to decrypt.
    static const std::vector<unsigned char> c = [] {
        unsigned char *out = nullptr;
        std::size_t len = plainBuffer().size();
        if (!CGlobal::aes256CbcEncrypt(plainBuffer().data(), kKeyText, out, len))
            std::abort();
        // len went in as the plain length and now holds the ciphertext length. The array belongs
        // to the caller, so it is copied and then freed with delete[].
        std::vector<unsigned char> v(out, out + len);
        delete[] out;
        return v;
    }();
    return c;
}

// The crypto library is found through the path seam: link the host's libcrypto (the one
// this benchmark is linked with) into the test root's library directory.
bool loadLibrary()
{
    QString root = CSystemPath::testRoot();
    if (root.isEmpty()) {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vekb.XXXXXX";
        if (!::mkdtemp(tmpl))
            return false;
        root = QString::fromLocal8Bit(tmpl);
        CSystemPath::setTestRoot(root);
    }
    // dladdr tells which loaded file holds the EVP function, and so which libcrypto this process
    // uses.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void *>(&EVP_aes_256_cbc), &info) || !info.dli_fname)
        return false;
    // Symbolic links are resolved, so the link made below carries the library's real file name.
    const QString host = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
    QDir().mkpath(root + "/usr/lib64");
    QFile::link(host, root + "/usr/lib64/" + QFileInfo(host).fileName());
    return CGlobal::loadCryptoLibrary() == 0;
}

void BM_OursEncrypt(benchmark::State &state)
{
    const auto &data = plainBuffer();
    for (auto _ : state) {
        unsigned char *out = nullptr;
        // Set again in each iteration, because the call replaces it with the output length.
        std::size_t len = data.size();
        if (!CGlobal::aes256CbcEncrypt(data.data(), kKeyText, out, len))
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_EvpEncrypt(benchmark::State &state)
{
    const auto &data = plainBuffer();
    const auto *key = reinterpret_cast<const unsigned char *>(keyBytes().constData());
    for (auto _ : state) {
        // Allocated inside the loop because our call also hands back a new array each time. Plain
        // new[] leaves the bytes unset; std::make_unique would zero them and add that to EVP's
        // time.
        std::unique_ptr<unsigned char[]> out(new unsigned char[data.size() + 32]);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int l1 = 0;
        int l2 = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, kZeroIv);
        EVP_EncryptUpdate(ctx, out.get(), &l1, data.data(), static_cast<int>(data.size()));
        // The input is a whole number of blocks, so this adds one full padding block of 16 bytes
        // after the l1 bytes already written. The 32 spare bytes hold it.
        EVP_EncryptFinal_ex(ctx, out.get() + l1, &l2);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_OursDecrypt(benchmark::State &state)
{
    // Fetched before the loop, so the encryption that makes it is not timed.
    const auto &cipher = cipherBuffer();
    for (auto _ : state) {
        unsigned char *out = nullptr;
        std::size_t len = cipher.size();
        if (!CGlobal::aes256CbcDecrypt(cipher.data(), kKeyText, out, len))
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cipher.size()));
}

void BM_EvpDecrypt(benchmark::State &state)
{
    const auto &cipher = cipherBuffer();
    const auto *key = reinterpret_cast<const unsigned char *>(keyBytes().constData());
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[cipher.size() + 32]);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int l1 = 0;
        int l2 = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, kZeroIv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);  // our form carries no PKCS padding
        EVP_DecryptUpdate(ctx, out.get(), &l1, cipher.data(), static_cast<int>(cipher.size()));
        // With padding off this writes no bytes; it succeeds only for whole blocks, which the
        // buffer plus 32 bytes is.
        EVP_DecryptFinal_ex(ctx, out.get() + l1, &l2);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cipher.size()));
}

// The function names become the benchmark names, which main() puts together again to find each
// pair; rename them in both places.
BENCHMARK(BM_OursEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpDecrypt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!loadLibrary()) {
        std::fprintf(stderr, "aes_bench: the crypto library could not be loaded\n");
        return 1;
    }
    if (!vekbench::initialize(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *op : {"Encrypt", "Decrypt"}) {
        // For "Encrypt" this compares BM_OursEncrypt with BM_EvpEncrypt against the goal of 1.2.
        reporter.printGoal("AES-256-CBC " + std::string(op) + ", " + std::to_string(bufferSize()) + " bytes, ours / EVP",
                           std::string("BM_Ours") + op, std::string("BM_Evp") + op, 1.2);
    }
    benchmark::Shutdown();
    return 0;
}
