// Certificate, PKCS #12 and private-key import of the public-key context over the run-time
// OpenSSL. Input: one byte choosing the import (certificate detected / DER / PEM, PKCS #12,
// certificate then private key), a little-endian u16 giving the length of a password or of the
// first part, then the bytes. An accepted certificate must report its key algorithm, export as DER
// and import again to the same DER; a second import into a full context is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "talvsrv/cryptolib.h"
#include "talvsrv/pkcontext.h"
#include "talvsrv/systemroot.h"

#include "fuzzcheck.h"

namespace {

namespace crypto = talvsrv::crypto;

// Once per process: a root below /tmp that OpenSSL's files and the CA files are kept to.
bool Ready()
{
    static const bool ready = [] {
        if (talvsrv::SystemRoot().IsEmpty()) {
            char tmpl[] = "/tmp/vekcf.XXXXXX";
            if (const char *made = ::mkdtemp(tmpl))
                talvsrv::SetSystemRootOverride(made);
        }
        const std::string root = talvsrv::SystemRoot().Text();
        if (root.empty())
            return false;
        ::setenv("SSL_CERT_FILE", (root + "/no-cert.pem").c_str(), 1);
        ::setenv("SSL_CERT_DIR", (root + "/no-certs").c_str(), 1);
        ::setenv("OPENSSL_CONF", (root + "/no-openssl.cnf").c_str(), 1);
        return crypto::Initialize() == 0;
    }();
    return ready;
}

void CheckAccepted(const crypto::PublicKeyContext &context)
{
    using fuzzcheck::Check;
    Check(context.HasCertificate() && context.HasPublicKey());
    Check(context.GetKeyAlgorithm() != 0);
    std::vector<std::uint8_t> der(64 * 1024);
    std::size_t size = der.size();
    Check(context.ExportCertificate(der.data(), &size, crypto::kFormatDer) == 0 && size > 0 && size <= der.size());
    crypto::PublicKeyContext again;
    Check(again.ImportCertificate(der.data(), size, crypto::kFormatDer) == 0);
    std::vector<std::uint8_t> second(size);
    std::size_t secondSize = second.size();
    Check(again.ExportCertificate(second.data(), &secondSize, crypto::kFormatDer) == 0 && secondSize == size
          && second == std::vector<std::uint8_t>(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(size)));
    Check(again.ImportCertificate(der.data(), size, crypto::kFormatDer) == -20);
    (void)context.IsSelfSigned();
    (void)context.IsDefaultCertificate();
    (void)context.ValidateCertificate();
    std::uint32_t keyType = 0;
    std::uint32_t digest = 0;
    (void)context.GetSignatureAlgorithm(&keyType, &digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3 || !Ready())
        return 0;
    const std::uint8_t mode = data[0] % 5;
    std::size_t first = static_cast<std::size_t>(data[1] | (data[2] << 8));
    const std::uint8_t *rest = data + 3;
    const std::size_t restSize = size - 3;
    if (first > restSize)
        first = restSize;
    crypto::PublicKeyContext context;
    switch (mode) {
    case 0:
    case 1:
    case 2: {
        const int format = mode == 0 ? crypto::kFormatDetect : (mode == 1 ? crypto::kFormatDer : crypto::kFormatPem);
        // A failed import may leave what it set; callers discard such a context.
        if (context.ImportCertificate(rest, restSize, format) == 0)
            CheckAccepted(context);
        break;
    }
    case 3: {
        // The password, then the PKCS #12 bytes.
        const std::string password(reinterpret_cast<const char *>(rest), first);
        if (context.ImportPFX(rest + first, restSize - first, password.c_str()) == 0) {
            fuzzcheck::Check(context.HasPrivateKey());
            CheckAccepted(context);
        }
        break;
    }
    default: {
        // A certificate of `first` bytes, then a private key for it.
        if (context.ImportCertificate(rest, first) == 0) {
            CheckAccepted(context);
            if (context.ImportPrivateKey(rest + first, restSize - first, nullptr) == 0)
                fuzzcheck::Check(context.HasPrivateKey());
        }
        break;
    }
    }
    return 0;
}
