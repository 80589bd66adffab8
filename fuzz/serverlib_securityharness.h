/*
 * Plays the controller in process: a request written by the host goes from WriteFn to
 * Controller::Answer, and its replies wait in the Device queue until PollFn and ReadFn hand them
 * out. State lives in two process-wide objects, one for keys and session, one for queue and clock.
 * SetUpOnce has to run first, because it creates the certificates and installs the callbacks.
 * Within a session the order is certificate request, key agreement, then protected requests;
 * opening the device drops the session and any queued replies.
 */
#pragma once
// The controller's side of the channel security for the security fuzz targets: a device table
// (through the library's seams) whose one device answers the status query, the certificate
// request (a certificate of a CA that the test root trusts, a fresh ECDH key signed with it),
// the key agreement, and protected requests, all in process and in virtual time. The targets
// choose how replies are changed. Built on the simulator's crypto helpers (host OpenSSL).
#ifdef VEK_TESTBED

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "securitycrypto.h"
#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/seams.h"
#include "talvsrv/systemroot.h"

namespace sfz {

using velmsim::Bytes;
namespace sc = velmsim::seccrypto;

// Little-endian and without a bounds check, so the caller must have made sure that o + 1 lies
// inside b. The bytes 12 0E (hex) read as 3602.
inline std::uint16_t U16(const Bytes &b, std::size_t o) { return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8)); }
inline void PutU16(Bytes &b, std::size_t o, std::uint32_t v)
{
    b[o] = static_cast<std::uint8_t>(v);
    b[o + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(Bytes &b, std::size_t o, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[o + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Counts up the last four of the twelve nonce bytes in host byte order. The first eight never
// change, and the counter wraps to 0 without a carry into them.
inline void Advance(std::uint8_t *nonce)
{
    std::uint32_t c = 0;
    std::memcpy(&c, nonce + 8, 4);
    ++c;
    std::memcpy(nonce + 8, &c, 4);
}
// Builds the zeroed packet with its 8-byte header: size at 0, sequence at 2, command at 4, flags
// at 7. Byte 6 stays 0. The size must be at least 8 and fit in 16 bits.
inline Bytes Packet(std::size_t size, std::uint16_t sequence, std::uint16_t command, std::uint8_t flags = 0)
{
    Bytes p(size, 0);
    PutU16(p, 0, static_cast<std::uint32_t>(size));
    PutU16(p, 2, sequence);
    PutU16(p, 4, command);
    p[7] = flags;
    return p;
}
// What the host protects (and so also unprotects).
inline bool Selected(const Bytes &p)
{
    // The top bit of the command is ignored, so 0x8002 counts as 2. Commands 320 and 321 set up
    // the key and therefore have to travel in plain form.
    const std::uint16_t c = U16(p, 4) & 0x7FFF;
    return p[6] == 0 && c != 2 && c != 320 && c != 321 && c != 0x0FFF;
}

struct Controller
{
    // The status the controller reports.
    std::uint8_t generation = 5;
    std::uint8_t major = 1;
    std::uint8_t minor = 40;
    std::uint8_t state = 3;
    std::uint32_t statusWord = 0;

    sc::Pkey caKey, key;
    sc::Cert ca, cert;
    Bytes certDer;

    // The session of the current device connection.
    sc::Pkey ecdh;
    Bytes trafficKey;
    // One nonce per direction: recvNonce opens requests, sendNonce seals replies. Reset may leave
    // both alone, since a successful key agreement overwrites them before keyed is set again.
    std::uint8_t recvNonce[12] = {};
    std::uint8_t sendNonce[12] = {};
    bool keyed = false;

    // Changes the certificate reply / key-agreement reply before they are sent.
    std::function<void(Bytes &)> patchCertificate;
    // Runs after the session values are stored, so a changed reply does not change what the
    // controller itself goes on using.
    std::function<void(Bytes &)> patchAgreement;
    // Builds the packets sent for a protected request (its plain form given); the default echoes
    // the body back, protected.
    std::function<std::vector<Bytes>(const Bytes &plain)> answerProtected;

    void Reset()
    {
        ecdh.reset();
        trafficKey.clear();
        keyed = false;
    }

    // Keeps the 8-byte header readable, encrypts the rest and appends a 16-byte tag. A plain
    // packet of 40 bytes becomes 56: header, 32 encrypted bytes, tag at offset 40. The plain
    // packet needs at least 8 bytes, or the length subtraction wraps. Each call uses up one send
    // nonce, so the order of calls decides which nonce a packet gets.
    Bytes Protect(const Bytes &plain)
    {
        Bytes out(plain.size() + 16);
        std::memcpy(out.data(), plain.data(), 8);
        PutU16(out, 0, static_cast<std::uint32_t>(out.size()));
        out[7] |= 1;
        sc::GcmEncrypt(trafficKey, sendNonce, plain.data() + 8, plain.size() - 8, out.data() + 8,
                       out.data() + plain.size());
        Advance(sendNonce);
        return out;
    }

    // Chooses the reply by command and returns the packets to queue. An empty list means silence,
    // which the host sees as a poll that times out.
    std::vector<Bytes> Answer(const Bytes &r)
    {
        if (r.size() < 8)
            return {};
        const std::uint16_t seq = U16(r, 2), cmd = U16(r, 4);
        if (r[6] == 0 && cmd == 2) {
            Bytes reply = Packet(100, seq, cmd);
            PutU32(reply, 8, statusWord);
            reply[16] = minor;
            reply[17] = major;
            reply[68] = 8;
            reply[71] = generation;
            reply[72] = state;
            return {reply};
        }
        if (r[6] == 0 && cmd == 320) {
            Bytes reply = Packet(3602, seq, cmd);
            PutU16(reply, 12, static_cast<std::uint32_t>(certDer.size()));
            std::memcpy(reply.data() + 14, certDer.data(), certDer.size());
            // A new key pair for each certificate request; a later ECDH agreement works only with
            // the point sent last. The certificate's key signs the SHA-512 digest of that point.
            // The fields are fixed: the certificate has 3072 bytes from 14, the point 256 from
            // 3088, and a 2048-bit RSA signature exactly fills the 256 from 3346 to the end at
            // 3602.
            ecdh = sc::MakeEcdhKey();
            const Bytes point = sc::EcdhPublic(ecdh.get());
            PutU16(reply, 3086, static_cast<std::uint32_t>(point.size()));
            std::memcpy(reply.data() + 3088, point.data(), point.size());
            Bytes signature;
            sc::SignDigest(key.get(), 512, sc::Sha(512, point.data(), point.size()), &signature);
            PutU16(reply, 3344, static_cast<std::uint32_t>(signature.size()));
            std::memcpy(reply.data() + 3346, signature.data(), signature.size());
            if (patchCertificate)
                patchCertificate(reply);
            return {reply};
        }
        // Byte 900 is the last one read, hence the minimum of 901. A shorter request 321 falls
        // through to the plain 16-byte reply at the end.
        if (r[6] == 0 && cmd == 321 && r.size() >= 901) {
            Bytes reply = Packet(28, seq, cmd);
            Bytes k;
            // The length comes from the request, so it is capped to its field: 10 + 256 ends at
            // 266. The cap of 598 below does the same, as 286 + 598 ends at 884, where the host's
            // nonce starts.
            const std::size_t n = U16(r, 8) <= 256 ? U16(r, 8) : 256;
            bool ok = false;
            // Zero selects RSA: the unwrapped 32-byte key decrypts the traffic key, which must be
            // 32 bytes too. Any other value selects ECDH, which fails if no certificate was
            // requested since the device was opened.
            if (r[900] == 0) {
                Bytes wrapping;
                const std::size_t w = U16(r, 284) <= 598 ? U16(r, 284) : 598;
                ok = sc::RsaDecrypt(key.get(), r.data() + 10, n, &wrapping) && wrapping.size() == 32
                    && sc::CbcDecrypt(wrapping, r.data() + 266, r.data() + 286, w, &k) && k.size() == 32;
            } else if (ecdh) {
                Bytes secret;
                ok = sc::EcdhSecret(ecdh.get(), r.data() + 10, n, &secret);
                if (ok)
                    k = sc::DeriveTrafficKey(secret);
            }
            if (!ok) {
                // A refused agreement only reports 5; a session agreed earlier stays in force.
                PutU32(reply, 8, 5);
            } else {
                sc::Random(reply.data() + 12, 12);
                // The host's nonce becomes the receive nonce, and the fresh random one in the
                // reply becomes the send nonce.
                std::memcpy(recvNonce, r.data() + 884, 12);
                std::memcpy(sendNonce, reply.data() + 12, 12);
                trafficKey = k;
                keyed = true;
            }
            if (patchAgreement)
                patchAgreement(reply);
            return {reply};
        }
        if ((r[7] & 1) && Selected(r)) {
            const std::size_t size = U16(r, 0);
            // 56 is 8 header bytes, 32 trailing bytes that are dropped after decryption, and the
            // 16-byte tag. At exactly 56, 32 bytes are decrypted and all are dropped, which leaves
            // a bare header.
            if (!keyed || size < 56 || size > r.size())
                return {};
            Bytes opened(size - 24);
            const bool ok = sc::GcmDecrypt(trafficKey, recvNonce, r.data() + 8, size - 24, opened.data(),
                                           r.data() + size - 16);
            // Advances before the result is looked at, so a request that fails to decrypt still
            // uses up a nonce.
            Advance(recvNonce);
            if (!ok)
                return {};
            // The request's header is reused, so the echo carries the same sequence and command.
            // Size and flags are rewritten to describe the plain form.
            Bytes plain(r.begin(), r.begin() + 8);
            plain.insert(plain.end(), opened.begin(), opened.end() - 32);
            PutU16(plain, 0, static_cast<std::uint32_t>(plain.size()));
            plain[7] = 0;
            if (answerProtected)
                return answerProtected(plain);
            return {Protect(plain)};
        }
        // Anything else (the ping): a 16-byte reply.
        return {Packet(16, seq, cmd)};
    }
};

inline Controller &TheController()
{
    static Controller *c = new Controller();
    return *c;
}

// The device table: one device, replies queued when a request is written; virtual time.
struct Device
{
    std::deque<Bytes> incoming;
    std::int64_t ms = 0;
};
inline Device &TheDevice()
{
    static Device *d = new Device();
    return *d;
}

// Only a path whose last "b" is followed by exactly "0" exists; endings such as "b1" or "b00" are
// reported as absent.
inline int StatFn(const char *path, struct stat *st)
{
    std::memset(st, 0, sizeof(*st));
    const char *b = std::strrchr(path, 'b');
    return b && std::strcmp(b + 1, "0") == 0 ? 0 : -1;
}
// The descriptor is a made-up number; the other callbacks ignore it.
inline int OpenFn(const char *, int)
{
    TheController().Reset();
    TheDevice().incoming.clear();
    return 100;
}
inline int PollFn(struct pollfd *fds, nfds_t, int timeoutMs)
{
    // Replies are queued during the write, so an empty queue cannot fill while waiting. The whole
    // timeout passes at once on the virtual clock.
    if (!TheDevice().incoming.empty()) {
        fds[0].revents = POLLIN;
        return 1;
    }
    TheDevice().ms += timeoutMs;
    fds[0].revents = 0;
    return 0;
}
inline ssize_t ReadFn(int, void *buffer, size_t length)
{
    Device &d = TheDevice();
    if (d.incoming.empty()) {
        errno = EAGAIN;
        return -1;
    }
    // One read takes one whole packet; what does not fit into the buffer is lost with it.
    const Bytes p = d.incoming.front();
    d.incoming.pop_front();
    const size_t n = p.size() < length ? p.size() : length;
    if (n)
        std::memcpy(buffer, p.data(), n);
    return static_cast<ssize_t>(n);
}
inline ssize_t WriteFn(int, const void *buffer, size_t length)
{
    const auto *p = static_cast<const std::uint8_t *>(buffer);
    for (Bytes &reply : TheController().Answer(Bytes(p, p + length)))
        TheDevice().incoming.push_back(reply);
    return static_cast<ssize_t>(length);
}
inline int CloseFn(int) { return 0; }
inline void SleepFn(void *, std::uint32_t ms) { TheDevice().ms += ms; }
// Whole seconds, rounded down: 1999 ms gives 1.
inline std::int64_t NowFn(void *) { return TheDevice().ms / 1000; }
inline std::int32_t WaitFn(void *, std::int32_t ms) { return ms; }

// Once per process: a test root (the given one or a new one below /tmp) that trusts the
// controller's CA, OpenSSL kept to it, the seams installed. Aborts when there is no root.
inline void SetUpOnce()
{
    static const bool done = [] {
        if (talvsrv::SystemRoot().IsEmpty()) {
            char tmpl[] = "/tmp/veksf.XXXXXX";
            if (const char *made = ::mkdtemp(tmpl))
                talvsrv::SetSystemRootOverride(made);
        }
        // With an empty root the paths below would point into the machine's own /etc.
        const std::string root = talvsrv::SystemRoot().Text();
        if (root.empty())
            std::abort();
        ::mkdir((root + "/etc").c_str(), 0700);
        ::setenv("SSL_CERT_FILE", (root + "/etc/no-cert.pem").c_str(), 1);
        ::setenv("SSL_CERT_DIR", (root + "/etc/no-certs").c_str(), 1);
        ::setenv("OPENSSL_CONF", (root + "/etc/no-openssl.cnf").c_str(), 1);
        Controller &c = TheController();
        sc::MakeKey("rsa2048", &c.caKey);
        c.ca = sc::MakeCertificate(c.caKey.get(), "fuzz CA", nullptr, nullptr, 0, true);
        sc::MakeKey("rsa2048", &c.key);
        // The issuer name has to equal the CA's subject, or the controller's certificate does not
        // chain to it.
        static const sc::NameEntry kCa[] = {{"O", "velmsim"}, {"CN", "fuzz CA"}};
        c.cert = sc::MakeCertificate(c.key.get(), "fuzz controller", c.caKey.get(), kCa, 2, false);
        c.certDer = sc::CertificateDer(c.cert.get());
        const std::string pem = sc::CertificatePem(c.ca.get());
        if (FILE *f = std::fopen(talvsrv::ResolveSystemPath("/etc/velm-ca.pem").Text(), "w")) {
            std::fwrite(pem.data(), 1, pem.size(), f);
            std::fclose(f);
        }
        // Static, so that the addresses handed over stay valid after this function returns.
        static const talvsrv::ZbqCiDeviceOps ops = {StatFn, OpenFn, PollFn, ReadFn, WriteFn, CloseFn};
        static const talvsrv::TimeHook hook = {SleepFn, NowFn, WaitFn, nullptr};
        talvsrv::ZbqCiSetDeviceOps(&ops);
        talvsrv::SetTimeHook(&hook);
        return true;
    }();
    (void)done;
}

inline bool IsChannelCode(int e)
{
    switch (e) {
    case 0: case 2: case 5: case 8: case 11: case 12: case 13: case 16: case 19: case 22: case 32: case 34:
    case 71: case 84: case 95: case 110:
        return true;
    default:
        return false;
    }
}

}  // namespace sfz

#endif  // VEK_TESTBED
