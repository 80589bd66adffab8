// Trust in the controller's certificate. A certificate that validates against the CA files is
// used. A self-signed or factory-default one cannot validate: it is accepted on first use, its
// SHA-256 fingerprint pinned in an owner-only file, and from then on only that certificate is
// accepted. Any other certificate is refused. The TLS socket pins the certificate of the
// controller's HTTPS service (the virtual NIC road) the same way, in a pin file of its own.
#include "security/certificatepin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channel/brelsecurityprivate.h"
#include "talvsrv/cryptolib.h"
#include "security/securitystate.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/pkcontext.h"
#include "talvsrv/systemroot.h"
#include "talvsrv/textstring.h"

namespace talvsrv {
namespace sec {

namespace {

constexpr const char *kPinKey = "sha256=";
constexpr std::size_t kPinFileMax = 4096;

bool Fingerprint(const crypto::PublicKeyContext &certificate, char (&hex)[kFingerprintHex + 1])
{
    std::uint8_t der[4096];
    std::size_t size = sizeof(der);
    return certificate.ExportCertificate(der, &size, crypto::kFormatDer) == 0 && FingerprintOfDer(der, size, hex);
}

// Makes the missing directories of `path`'s parent, owner-only.
void MakeParents(const String &path)
{
    String partial;
    const char *text = path.Text();
    for (std::uint32_t i = 1; i < path.Length(); ++i) {
        if (text[i] != '/')
            continue;
        partial = String::FromRange(text, i);
        ::mkdir(partial.Text(), 0700);
    }
}

enum class PinRead { Missing, Pinned, Refused };

// The pinned fingerprint; Refused for a file that is not private to this user or holds no pin.
PinRead ReadPin(const PinRoad &road, const String &path, char (&pinned)[kFingerprintHex + 1])
{
    const int fd = ::open(path.Text(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? PinRead::Missing : PinRead::Refused;
    struct stat st;
    char text[kPinFileMax + 1];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        n = ::read(fd, text, kPinFileMax);
    ::close(fd);
    if (n < 0) {
        Notice(2, "%s: The certificate pin file %s is not private to this user; refusing the controller's certificate",
               road.prefix, path.Text());
        return PinRead::Refused;
    }
    text[n] = '\0';
    for (char *line = text; line && *line;) {
        char *next = std::strchr(line, '\n');
        if (next)
            *next++ = '\0';
        if (std::strncmp(line, kPinKey, std::strlen(kPinKey)) == 0) {
            const char *value = line + std::strlen(kPinKey);
            std::size_t length = std::strlen(value);
            while (length && (value[length - 1] == '\r' || value[length - 1] == ' '))
                --length;
            if (length == kFingerprintHex) {
                std::memcpy(pinned, value, kFingerprintHex);
                pinned[kFingerprintHex] = '\0';
                return PinRead::Pinned;
            }
        }
        line = next;
    }
    Notice(2, "%s: The certificate pin file %s holds no fingerprint; remove it to accept the controller's certificate",
           road.prefix, path.Text());
    return PinRead::Refused;
}

// Writes the pin as a new owner-only file; it never replaces a pin written meanwhile. 0 written,
// 1 a pin appeared meanwhile, -1 failure.
int WritePin(const String &path, const char *fingerprint)
{
    MakeParents(path);
    String temp = String::Concat(path, ".XXXXXX");
    const int fd = ::mkostemp(temp.Data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    const String text = String::Format("# SHA-256 fingerprint of the controller certificate accepted on first use.\n"
                                       "# Remove this file to accept a changed controller certificate.\n%s%s\n",
                                       kPinKey, fingerprint);
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && ::write(fd, text.Text(), text.Length()) == static_cast<ssize_t>(text.Length());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    int result = -1;
    if (ok) {
        if (::link(temp.Text(), path.Text()) == 0)
            result = 0;
        else if (errno == EEXIST)
            result = 1;
    }
    ::unlink(temp.Text());
    return result;
}

}  // namespace

bool FingerprintOfDer(const std::uint8_t *der, std::size_t size, char (&hex)[kFingerprintHex + 1])
{
    std::uint8_t digest[32];
    if (!der || size == 0 || crypto::ComputeDigest(crypto::kAlgSha256, der, size, digest, sizeof(digest)) != 0)
        return false;
    for (std::size_t i = 0; i < sizeof(digest); ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return true;
}

bool AcceptPinnedFingerprint(const PinRoad &road, const char *fingerprint, const char *kind)
{
    const String path = ResolveSystemPath(road.pinFile);
    for (int attempt = 0; attempt < 2; ++attempt) {
        char pinned[kFingerprintHex + 1] = {};
        switch (ReadPin(road, path, pinned)) {
        case PinRead::Refused:
            return false;
        case PinRead::Pinned:
            if (strcasecmp(pinned, fingerprint) == 0)
                return true;
            Notice(2,
                   "%s: The controller's %s certificate changed (SHA-256 %s, pinned %s); refusing it. Remove %s to "
                   "accept the new certificate",
                   road.prefix, kind, fingerprint, pinned, path.Text());
            return false;
        case PinRead::Missing: {
            const int written = WritePin(path, fingerprint);
            if (written == 0) {
                Notice(road.firstUseLevel,
                       "%s: Accepted the controller's %s certificate on first use; its SHA-256 fingerprint %s is "
                       "pinned in %s",
                       road.prefix, kind, fingerprint, path.Text());
                return true;
            }
            if (written < 0) {
                Notice(2, "%s: Can't pin the controller's %s certificate in %s; refusing it", road.prefix, kind,
                       path.Text());
                return false;
            }
            break;  // pinned by someone else meanwhile: compare with that pin
        }
        }
    }
    return false;
}

int AcceptControllerCertificate(const crypto::PublicKeyContext &certificate, int validation)
{
    if (validation == 0)
        return BRELERR_Success;
    if (validation != -25 && validation != -26) {
        Notice(2, "BrelSec_NegotiateEncryption: The controller's certificate can't be validated (%s); refusing it",
               GetResultCodeMessage(validation));
        return BRELERR_AccessDenied;
    }
    const char *kind = validation == -25 ? "self-signed" : "factory-default";
    char fingerprint[kFingerprintHex + 1];
    if (!Fingerprint(certificate, fingerprint)) {
        Notice(2, "BrelSec_NegotiateEncryption: Can't take the fingerprint of the controller's certificate");
        return BRELERR_AccessDenied;
    }
    static const PinRoad kChannel = {kBrelCertificatePinFile, "BrelSec_NegotiateEncryption", 4};
    return AcceptPinnedFingerprint(kChannel, fingerprint, kind) ? BRELERR_Success : BRELERR_AccessDenied;
}

}  // namespace sec
}  // namespace talvsrv
