/*
 * Plays the controller's end of a protected command channel. Answer takes each request; from
 * generation 5 on it handles the handshake, logins and credential test here and passes other
 * commands to the simulator's handlers. The usual path is a certificate request, which makes an
 * ECDH key, then the key agreement, which sets the traffic key and nonces, then a protected login,
 * which issues a session key that later requests carry at their end. These steps share the
 * device's Session, which starts anew with a new connection. Nonces count packets, so both ends
 * must handle them in the same order.
 */
#include "security.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "talvsrv/cryptoconstants.h"

namespace velmsim {

namespace {

constexpr std::uint16_t kStatusCommand = 2;
constexpr std::uint16_t kVerifyCommand = 292;
constexpr std::uint16_t kCertificateCommand = 320;
constexpr std::uint16_t kKeyAgreementCommand = 321;
constexpr std::uint16_t kLoginCommand = 120;
constexpr std::uint16_t kCertificateLoginCommand = 330;
// Only with this sequence is the verify command a credential test; with any other it goes to the
// handlers like an ordinary command.
constexpr std::uint16_t kVerifySequence = 0xFF02;
constexpr std::uint8_t kProtectedFlag = 0x01;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kSessionKeySize = 32;
// A protected request is 32 + 16 = 48 bytes longer than its plain form: the session key is sealed
// behind the payload and the tag follows. A reply grows by the 16 bytes of the tag only.
constexpr std::size_t kRequestGrowth = kSessionKeySize + kTagSize;
// The status word of a refused handshake step, login or credential test.
constexpr std::uint32_t kRefusedStatus = 5;
constexpr std::uint32_t kCommandFailedWord = 0xFFFF0001u;
constexpr std::uint32_t kCertificateLoginPrivileges = 0x7FFFFFFF;

// Sizes and offsets of the handshake packets.
constexpr std::size_t kStatusReplySize = 100;
// The parts follow each other without gaps: the certificate starts at 14 and may reach 14 + 3072 =
// 3086, where the point's length stands; the point runs from 3088 to 3344, where the signature's
// length stands; the signature from 3346 ends at 3602.
constexpr std::size_t kCertificateReplySize = 3602, kCertMax = 3072, kEcdhMax = 256, kSignatureMax = 256;
// In the request the key material starts at 10 and may reach 266, the wrapped key runs from 286 to
// at most 286 + 598 = 884, the host's nonce follows there, and the method is the last byte, at
// 900.
constexpr std::size_t kKeyAgreementRequestSize = 901, kKeyAgreementReplySize = 28;
// The request ends with two text fields: 12 + 128 + 128 = 268. The reply ends with the session
// key: 24 + 32 = 56.
constexpr std::size_t kLoginRequestSize = 268, kLoginReplySize = 56, kLoginTextField = 128;
// The signature's field starts at 24 and the certificate's at 24 + 512 = 536, which leaves 3600 -
// 536 = 3064 bytes for the certificate. The reply is 12 + 32 = 44 bytes.
constexpr std::size_t kCertificateLoginRequestSize = 3600, kCertificateLoginReplySize = 44;
constexpr std::size_t kVerifyReplySize = 24;

// The certificate and key agreement commands have to travel in the clear because they come before
// there is a key. The mask ignores the top bit, so 0x8002 counts as command 2.
bool Exempt(std::uint16_t command)
{
    switch (command & 0x7FFF) {
    case kStatusCommand:
    case kCertificateCommand:
    case kKeyAgreementCommand:
    case kPingCommand:
        return true;
    default:
        return false;
    }
}

// The packets the host protects once a key is agreed.
bool Selected(const Header &h) { return h.service == 0 && !Exempt(h.command); }

// Only types above 5 use the generation byte: type 7 with byte 6 gives 6, with byte 0 it gives 3.
// Types up to 5 therefore never reach generation 5, from which the protected channel exists.
std::uint32_t GenerationOf(std::uint8_t type, std::uint8_t generationByte)
{
    if (type < 4)
        return 1;
    if (type == 4)
        return 2;
    if (type == 5)
        return 3;
    return generationByte ? generationByte : 3;
}

Bytes ReplyTo(const Request &r, std::size_t size)
{
    return MakePacket(size, r.header.sequence, r.header.command, r.header.service);
}

Bytes Refusal(const Request &r, std::uint32_t word = kAccessDeniedWord)
{
    return MakeErrorReply(12, r.header.sequence, r.header.service, word);
}

// Counts up the last four of the twelve bytes, lowest byte first, and leaves the first eight
// alone: FF 00 00 00 becomes 00 01 00 00. GCM must not use a nonce twice with one key, so each
// packet needs this step. After FF FF FF FF the counter starts again at zero.
void AdvanceNonce(std::uint8_t *nonce)
{
    std::uint32_t counter = static_cast<std::uint32_t>(nonce[8]) | (static_cast<std::uint32_t>(nonce[9]) << 8)
                          | (static_cast<std::uint32_t>(nonce[10]) << 16) | (static_cast<std::uint32_t>(nonce[11]) << 24);
    ++counter;
    for (int i = 0; i < 4; ++i)
        nonce[8 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

// The text ends at the first zero byte or, without one, at the full width. The caller must have
// checked that the whole field lies inside the packet.
std::string FieldText(const Bytes &b, std::size_t offset, std::size_t width)
{
    const auto begin = b.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0);
    return std::string(begin, end);
}

// Takes a JSON number or a text. Base 0 lets the text choose its notation: "0x10" is 16 and "010"
// is 8. An empty text, one with other characters after the number, or one too large is refused.
bool Number(const Json::Value &v, std::uint64_t *out)
{
    if (v.isUInt64()) {
        *out = v.asUInt64();
        return true;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        char *end = nullptr;
        // strtoull sets errno only on failure, so an old value would look like an overflow.
        errno = 0;
        const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
        if (errno || s.empty() || *end)
            return false;
        *out = n;
        return true;
    }
    return false;
}

// A missing key counts as success and leaves *out as it was, so callers can fill in only what a
// command names. The limit is the largest value of T: for an 8-bit field 255 passes and 256 is a
// bad number.
template <typename T>
bool Field(const Json::Value &object, const char *key, T *out, std::string *error)
{
    if (!object.isMember(key))
        return true;
    std::uint64_t n = 0;
    if (!Number(object[key], &n) || n > static_cast<std::uint64_t>(static_cast<T>(~T(0)))) {
        *error = std::string("bad number: ") + key;
        return false;
    }
    *out = static_cast<T>(n);
    return true;
}

Json::Value Failure(const std::string &text)
{
    Json::Value r;
    r["ok"] = false;
    r["error"] = text;
    return r;
}

// 32 printable characters: the host uses them as they are as its REST token.
void NewSessionKey(std::uint8_t *key)
{
    seccrypto::Random(key, kSessionKeySize);
    // Maps each byte to 0x21 through 0x7E, so no space or zero byte occurs: 200 % 94 is 12, which
    // gives 0x2D, a "-".
    for (std::size_t i = 0; i < kSessionKeySize; ++i)
        key[i] = static_cast<std::uint8_t>(0x21 + key[i] % 94);
}

}  // namespace

void InstallSecurity(Simulator &simulator) { simulator.SetPacketLayer(std::make_unique<SecurityLayer>()); }

SecurityLayer::SecurityLayer() = default;
SecurityLayer::~SecurityLayer() = default;

// Each device has one session. A request from another connection wipes it, with its keys, login
// and counters, so a host that reconnects has to start at the handshake again.
SecurityLayer::Session &SecurityLayer::SessionFor(const Request &request)
{
    Session &s = m_sessions[request.device];
    if (s.connection != request.connection) {
        s = Session();
        s.connection = request.connection;
    }
    return s;
}

// A generation read from another part's status reply goes before the configured identity; zero
// means that none was read.
std::uint32_t SecurityLayer::Generation() const
{
    if (m_seenGeneration)
        return m_seenGeneration;
    return GenerationOf(m_identity.type, m_identity.generation);
}

std::uint32_t SecurityLayer::SecurityState() const
{
    if (m_seenGeneration)
        return m_seenState;
    // The state byte means something only from generation 5 on; older controllers count as state
    // 3, which still takes commands in the clear.
    return Generation() >= 5 ? m_identity.state : 3;
}

// The order of the tests matters: status comes first because its reply can change the generation
// that the later tests ask for. Below generation 5 the handshake commands go to the handlers like
// any other.
void SecurityLayer::Answer(const Request &request, Bytes *reply, const ReplyFunction &handlers)
{
    Session &s = SessionFor(request);
    const Header &h = request.header;
    if (h.service == 0 && h.command == kStatusCommand) {
        AnswerStatus(request, reply, handlers);
        return;
    }
    if (!Selected(h)) {
        if (h.service == 0 && Generation() >= 5 && h.command == kCertificateCommand) {
            *reply = CertificateReply(request, s);
            return;
        }
        if (h.service == 0 && Generation() >= 5 && h.command == kKeyAgreementCommand) {
            *reply = KeyAgreementReply(request, s);
            return;
        }
        handlers(request, reply);
        return;
    }
    if (!(h.flags & kProtectedFlag)) {
        // A controller in a high security state takes no command in the clear, and no controller
        // takes a login in the clear.
        if (Generation() >= 5
            && (SecurityState() > 3 || h.command == kLoginCommand || h.command == kCertificateLoginCommand)) {
            ++s.rejected;
            *reply = Refusal(request);
            return;
        }
        // Reached only in state 3 or lower, since the test above has refused it in the higher
        // states.
        if (Generation() >= 5 && h.command == kVerifyCommand && h.sequence == kVerifySequence) {
            *reply = CredentialTestReply(request, s);
            return;
        }
        handlers(request, reply);
        return;
    }
    AnswerProtected(request, s, reply, handlers);
}

Bytes SecurityLayer::StatusReply(const Request &request) const
{
    Bytes reply = ReplyTo(request, kStatusReplySize);
    PutU32(reply, 8, m_identity.status);
    reply[16] = m_identity.minor;
    reply[17] = m_identity.major;
    PutU32(reply, 18, m_identity.build);
    reply[68] = m_identity.type;
    reply[71] = m_identity.generation;
    reply[72] = m_identity.state;
    return reply;
}

// Without a configured identity the handlers are asked first, and what their reply says about the
// controller is kept for Generation and SecurityState. So the channel behaves like the controller
// that the host was told about.
bool SecurityLayer::AnswerStatus(const Request &request, Bytes *reply, const ReplyFunction &handlers)
{
    if (!m_identity.configured && handlers(request, reply)) {
        // Another part of the simulator answers the status: its reply says what the controller is.
        if (reply->size() > 72 && GetU16(*reply, 4) == kStatusCommand) {
            m_seenGeneration = GenerationOf((*reply)[68], (*reply)[71]);
            m_seenState = m_seenGeneration >= 5 ? (*reply)[72] : 3;
        }
        return true;
    }
    *reply = StatusReply(request);
    // The host has now been shown m_identity, so a generation learned earlier must no longer hide
    // it.
    m_seenGeneration = 0;
    return true;
}

Bytes SecurityLayer::CertificateReply(const Request &request, Session &s)
{
    Bytes reply = ReplyTo(request, kCertificateReplySize);
    std::string error;
    // The first request makes a certificate if no control command has made one.
    if (m_certDer.empty() && !MakeCertificates("ca", "rsa2048", &error)) {
        PutU32(reply, 8, kRefusedStatus);
        return reply;
    }
    const std::size_t certificate = std::min(m_certDer.size(), kCertMax);
    PutU16(reply, 12, static_cast<std::uint16_t>(certificate));
    std::copy(m_certDer.begin(), m_certDer.begin() + static_cast<std::ptrdiff_t>(certificate), reply.begin() + 14);

    // A fresh ECDH key starts a new handshake, so the agreed key and the login end here. Until the
    // next key agreement, protected packets are refused.
    s.ecdh = seccrypto::MakeEcdhKey();
    s.keyed = false;
    s.loggedIn = false;
    std::fill(std::begin(s.sessionKey), std::end(s.sessionKey), 0);
    const Bytes point = s.ecdh ? seccrypto::EcdhPublic(s.ecdh.get()) : Bytes();
    if (point.empty() || point.size() > kEcdhMax) {
        PutU32(reply, 8, kRefusedStatus);
        return reply;
    }
    PutU16(reply, 3086, static_cast<std::uint16_t>(point.size()));
    std::copy(point.begin(), point.end(), reply.begin() + 3088);
    // Signed with the certificate's key; a signature that does not fit (RSA 4096) is left out.
    Bytes signature;
    // The signature covers the SHA-512 digest of the public point, which ties this handshake's
    // point to the certificate. If signing fails the reply still goes out, with no signature in
    // it.
    if (m_key && seccrypto::SignDigest(m_key.get(), 512, seccrypto::Sha(512, point.data(), point.size()), &signature)
        && signature.size() <= kSignatureMax) {
        PutU16(reply, 3344, static_cast<std::uint16_t>(signature.size()));
        std::copy(signature.begin(), signature.end(), reply.begin() + 3346);
    }
    return reply;
}

Bytes SecurityLayer::KeyAgreementReply(const Request &request, Session &s)
{
    Bytes reply = ReplyTo(request, kKeyAgreementReplySize);
    const Bytes &b = request.bytes;
    // The old key is dropped before anything is checked, so a failed agreement leaves the session
    // without one.
    s.keyed = false;
    s.loggedIn = false;
    std::fill(std::begin(s.sessionKey), std::end(s.sessionKey), 0);
    Bytes key;
    bool ok = b.size() >= kKeyAgreementRequestSize;
    // A short request gets 0xFF, which fits neither method, so none of the fixed offsets below is
    // read from it.
    const std::uint8_t method = ok ? b[900] : 0xFF;
    const std::size_t material = ok ? GetU16(b, 8) : 0;
    ok = ok && material > 0 && material <= 256;
    if (ok && method == 0) {
        // RSA key transport: the wrapping key under the certificate's key, the traffic key under it.
        Bytes wrapping;
        const std::size_t wrapped = GetU16(b, 284);
        // From state 6 on RSA transport is refused and only ECDHE is left. The tests run from left
        // to right: both lengths are known to fit their fields before the data is decrypted, and
        // both decrypted keys must have 32 bytes.
        ok = SecurityState() < 6 && m_key && seccrypto::IsRsa(m_key.get())
            && seccrypto::RsaDecrypt(m_key.get(), b.data() + 10, material, &wrapping) && wrapping.size() == 32
            && wrapped > 0 && wrapped <= 598 && seccrypto::CbcDecrypt(wrapping, b.data() + 266, b.data() + 286, wrapped, &key)
            && key.size() == 32;
        s.method = "rsa";
    } else if (ok && method == 1) {
        Bytes secret;
        // Needs the key pair that CertificateReply made, so a host can't start with this method.
        ok = s.ecdh && seccrypto::EcdhSecret(s.ecdh.get(), b.data() + 10, material, &secret);
        if (ok)
            key = seccrypto::DeriveTrafficKey(secret);
        s.method = "ecdhe";
    } else {
        ok = false;
    }
    // The pair serves one attempt, successful or not; another ECDHE agreement needs a new
    // certificate request.
    s.ecdh.reset();
    if (!ok || !seccrypto::Random(reply.data() + 12, 12)) {
        PutU32(reply, 8, kRefusedStatus);
        return reply;
    }
    // Each direction counts its own nonce: the host chose the one for its requests, and the one
    // for the replies was just drawn into this reply.
    std::memcpy(s.recvNonce, b.data() + 884, 12);
    std::memcpy(s.sendNonce, reply.data() + 12, 12);
    s.trafficKey = key;
    s.keyed = true;
    // The transcript is the request from byte 8 on, 901 - 8 = 893 bytes, and 20 bytes of the
    // reply, 913 in all. CertificateLoginReply checks the client's signature against this hash, so
    // the reply must be complete before it is taken.
    Bytes transcript(b.begin() + 8, b.begin() + kKeyAgreementRequestSize);
    transcript.insert(transcript.end(), reply.begin() + 8, reply.begin() + 28);
    s.agreementHash = seccrypto::Sha(384, transcript.data(), transcript.size());
    return reply;
}

// The word at 8 selects the action: 0 logs in, 1 logs out, and any other value is refused like a
// wrong password.
Bytes SecurityLayer::LoginReply(const Request &request, Session &s)
{
    Bytes reply = ReplyTo(request, kLoginReplySize);
    const Bytes &b = request.bytes;
    if (b.size() < kLoginRequestSize) {
        PutU32(reply, 8, kRefusedStatus);
        return reply;
    }
    if (GetU32(b, 8) == 1) {  // logout
        // Has to be read before the login is cleared: a logout without a login is refused.
        PutU32(reply, 8, s.loggedIn ? 0 : kRefusedStatus);
        s.loggedIn = false;
        s.user.clear();
        std::fill(std::begin(s.sessionKey), std::end(s.sessionKey), 0);
        return reply;
    }
    const std::string user = FieldText(b, 12, kLoginTextField);
    const std::string password = FieldText(b, 140, kLoginTextField);
    std::uint32_t privileges = 0;
    bool known = false;
    {
        // Held only for the search. The privileges are copied out, because the list may be
        // replaced as soon as the lock is gone.
        std::lock_guard<std::mutex> lock(m_accountsMutex);
        const auto account = std::find_if(m_accounts.begin(), m_accounts.end(), [&](const Account &a) {
            return a.user == user && a.password == password;
        });
        if (account != m_accounts.end()) {
            known = true;
            privileges = account->privileges;
        }
    }
    if (GetU32(b, 8) != 0 || !known) {
        // A failed login also ends the one that was in force. The traffic key stays, so the host
        // can try again without a new handshake.
        s.loggedIn = false;
        PutU32(reply, 8, kRefusedStatus);
        return reply;
    }
    s.loggedIn = true;
    s.user = user;
    s.privileges = privileges;
    // Each login gets a new key, so requests that still carry the key of an earlier login are
    // refused.
    NewSessionKey(s.sessionKey);
    PutU32(reply, 20, s.privileges);
    std::copy(std::begin(s.sessionKey), std::end(s.sessionKey), reply.begin() + 24);
    return reply;
}

Bytes SecurityLayer::CertificateLoginReply(const Request &request, Session &s)
{
    Bytes reply = ReplyTo(request, kCertificateLoginReplySize);
    const Bytes &b = request.bytes;
    // Needs a client CA set through Control and the hash of a finished key agreement.
    bool ok = b.size() >= kCertificateLoginRequestSize && m_clientCa && !s.agreementHash.empty();
    const std::size_t certificateLength = ok ? GetU32(b, 16) : 0;
    const std::size_t signatureLength = ok ? GetU32(b, 20) : 0;
    ok = ok && certificateLength > 0 && certificateLength <= 3064 && signatureLength > 0 && signatureLength <= 512;
    seccrypto::Cert certificate;
    if (ok)
        certificate = seccrypto::ParseCertificateDer(b.data() + 536, certificateLength);
    // The certificate must be signed by the client CA, and its key must have signed this session's
    // agreement hash. A signature made for another agreement has another hash and fails. A
    // certificate that can't be parsed stops at the first test.
    ok = ok && certificate && seccrypto::VerifiedBy(certificate.get(), m_clientCa.get())
        && seccrypto::VerifyDigest(seccrypto::PublicKeyOf(certificate.get()), 384, s.agreementHash, b.data() + 24,
                                   signatureLength);
    if (!ok) {
        s.loggedIn = false;
        PutU32(reply, 8, kRefusedStatus);
        return reply;
    }
    s.loggedIn = true;
    s.user = "(certificate)";
    s.privileges = kCertificateLoginPrivileges;
    NewSessionKey(s.sessionKey);
    std::copy(std::begin(s.sessionKey), std::end(s.sessionKey), reply.begin() + 12);
    return reply;
}

Bytes SecurityLayer::CredentialTestReply(const Request &request, const Session &s) const
{
    Bytes reply = ReplyTo(request, kVerifyReplySize);
    // Without required logins the test succeeds for everyone.
    PutU32(reply, 8, s.loggedIn || !m_loginRequired ? 0 : kRefusedStatus);
    return reply;
}

void SecurityLayer::AnswerProtected(const Request &request, Session &s, Bytes *reply, const ReplyFunction &handlers)
{
    const Header &h = request.header;
    const Bytes &b = request.bytes;
    // Without an agreed key there is nothing to protect the refusal with, so it goes out in the
    // clear. The refusals further down are protected.
    if (Generation() < 5 || !s.keyed) {
        ++s.rejected;
        *reply = Refusal(request);
        return;
    }
    const std::size_t size = h.size;
    // The size comes from the packet and must cover the session key and the tag, or the
    // subtractions below would wrap around; it must also not reach past the bytes received.
    if (size < kHeaderSize + kRequestGrowth || size > b.size()) {
        ++s.rejected;
        *reply = Protect(s, Refusal(request));
        return;
    }
    // With a payload of 40 bytes the sealed part is 40 + 32 = 72 bytes, and the tag's 16 follow
    // it.
    const std::size_t sealed = size - kHeaderSize - kTagSize;
    Bytes opened(sealed);
    const bool checks = seccrypto::GcmDecrypt(s.trafficKey, s.recvNonce, b.data() + kHeaderSize, sealed,
                                              opened.data(), b.data() + size - kTagSize);
    // Advanced before the result is looked at: the host has counted this packet too, and after one
    // bad tag the two counters must still agree.
    AdvanceNonce(s.recvNonce);
    if (!checks) {
        ++s.rejected;
        *reply = Protect(s, Refusal(request));
        return;
    }
    ++s.protectedRequests;
    const std::uint8_t *trailingKey = opened.data() + sealed - kSessionKeySize;
    // Rebuilds the request as it would look in the clear, without the session key, the tag and the
    // flag, and with the size reduced by 48. The login replies and the handlers then read the same
    // offsets as in an unprotected packet.
    Request plain = request;
    plain.header.size = static_cast<std::uint16_t>(size - kRequestGrowth);
    plain.header.flags = static_cast<std::uint8_t>(h.flags & ~kProtectedFlag);
    plain.bytes.assign(b.begin(), b.begin() + kHeaderSize);
    plain.bytes.insert(plain.bytes.end(), opened.begin(), opened.end() - kSessionKeySize);
    EncodeHeader(plain.bytes, plain.header);

    // A login can't carry a session key yet, so it is excused from the comparison. A logout is
    // not: its word at 8 is 1, and it must show the key of the login it ends.
    const bool establishing = h.command == kCertificateLoginCommand
        || (h.command == kLoginCommand && plain.bytes.size() >= 12 && GetU32(plain.bytes, 8) == 0);
    static const std::uint8_t kNoSession[kSessionKeySize] = {};
    // The login flag decides, not the bytes in sessionKey, which a refused login leaves in place.
    const std::uint8_t *expected = s.loggedIn ? s.sessionKey : kNoSession;
    Bytes answer;
    if (!establishing && std::memcmp(trailingKey, expected, kSessionKeySize) != 0) {
        ++s.rejected;
        answer = Refusal(plain);
    } else if (h.command == kLoginCommand) {
        answer = LoginReply(plain, s);
    } else if (h.command == kCertificateLoginCommand) {
        answer = CertificateLoginReply(plain, s);
    } else if (h.command == kVerifyCommand && h.sequence == kVerifySequence) {
        // Logins and the credential test stand before the login requirement, since they must get
        // an answer while nobody is logged in.
        answer = CredentialTestReply(plain, s);
    } else if (m_loginRequired && !s.loggedIn) {
        ++s.rejected;
        answer = Refusal(plain);
    } else {
        handlers(plain, &answer);
    }
    *reply = Protect(s, answer);
}

// Seals an answer and counts the send nonce on. Every call uses up one nonce, so a result must be
// sent, and in the order of the calls.
Bytes SecurityLayer::Protect(Session &s, const Bytes &answer)
{
    Bytes plain = answer;
    Header h;
    if (!DecodeHeader(plain, &h) || plain.size() + kTagSize > kMaxPacket) {
        // What does not fit a protected reply is refused instead.
        plain = MakeErrorReply(12, h.sequence, h.service, kCommandFailedWord);
        DecodeHeader(plain, &h);
    }
    Bytes sealed(plain.size() + kTagSize);
    // The header stays readable; only what follows it is encrypted. Its size already includes the
    // tag.
    std::copy(plain.begin(), plain.begin() + kHeaderSize, sealed.begin());
    h.size = static_cast<std::uint16_t>(sealed.size());
    h.flags = static_cast<std::uint8_t>(h.flags | kProtectedFlag);
    EncodeHeader(sealed, h);
    seccrypto::GcmEncrypt(s.trafficKey, s.sendNonce, plain.data() + kHeaderSize, plain.size() - kHeaderSize,
                          sealed.data() + kHeaderSize, sealed.data() + plain.size());
    AdvanceNonce(s.sendNonce);
    ++s.protectedReplies;
    // Spoils the tag of the next replies, one per count, so that tests see how a host takes a
    // failed check. The nonce has advanced as usual, so the reply after them is good again.
    if (m_corruptTags > 0) {
        --m_corruptTags;
        sealed.back() ^= 0x5A;
    }
    return sealed;
}

// The new key and certificate are built in locals and moved to the members at the end, so an error
// keeps the former pair in use.
bool SecurityLayer::MakeCertificates(const std::string &mode, const std::string &keyType, std::string *error,
                                     const std::string &keyPem)
{
    seccrypto::Pkey key;
    if (!keyPem.empty() ? !seccrypto::ParseKeyPem(keyPem, &key) : !seccrypto::MakeKey(keyType, &key)) {
        *error = keyPem.empty() ? "unknown key type: " + keyType : std::string("\"keyPem\" holds no private key");
        return false;
    }
    seccrypto::Cert cert;
    if (mode == "ca") {
        // The CA is made once and kept, so certificates made later still verify against a caPem
        // that a test has already fetched.
        if (!m_ca) {
            seccrypto::MakeKey("rsa2048", &m_caKey);
            m_ca = seccrypto::MakeCertificate(m_caKey.get(), "velmsim test CA", nullptr, nullptr, 0, true);
        }
        static const seccrypto::NameEntry kCaName[] = {{"O", "velmsim"}, {"CN", "velmsim test CA"}};
        cert = seccrypto::MakeCertificate(key.get(), "velm controller", m_caKey.get(), kCaName, 2, false);
    } else if (mode == "selfsigned" || mode == "garbage") {
        cert = seccrypto::MakeCertificate(key.get(), "velm controller", nullptr, nullptr, 0, false);
    } else if (mode == "default") {
        std::vector<seccrypto::NameEntry> issuer;
        for (const talvsrv::crypto::IssuerEntry &e : talvsrv::crypto::kDefaultIssuerEntries)
            issuer.push_back({e.field, e.value});
        // The issuer's key is forgotten after signing and never becomes m_ca, so the caPem in
        // Describe doesn't belong to such a certificate.
        seccrypto::Pkey issuerKey;
        seccrypto::MakeKey("rsa2048", &issuerKey);
        cert = seccrypto::MakeCertificate(key.get(), "velm controller", issuerKey.get(), issuer.data(), issuer.size(),
                                          false);
    } else {
        *error = "unknown certificate mode: " + mode;
        return false;
    }
    if (!cert) {
        *error = "certificate not made";
        return false;
    }
    m_certMode = mode;
    m_certKeyType = keyType;
    m_key = std::move(key);
    m_cert = std::move(cert);
    if (mode == "garbage") {
        // Only the bytes sent to the host are junk; m_key and m_cert are real, so signing still
        // works. The text has 22 characters, and 28 copies, 616 bytes, are the first to reach 600.
        const char text[] = "this is no certificate";
        m_certDer.clear();
        while (m_certDer.size() < 600)
            m_certDer.insert(m_certDer.end(), text, text + sizeof(text) - 1);
    } else {
        m_certDer = seccrypto::CertificateDer(m_cert.get());
    }
    return true;
}

// Returns false only for commands that aren't "security"; a failed one returns true with the error
// in the result. The settings are applied one after another, so those before an error stay in
// force. A command without settings just reports.
bool SecurityLayer::Control(const Json::Value &c, Json::Value *result)
{
    if (c["cmd"].asString() != "security")
        return false;
    std::string error;
    if (c.isMember("status")) {
        const Json::Value &st = c["status"];
        if (!st.isObject()) {
            *result = Failure("\"status\" is an object");
            return true;
        }
        // The fields go into a copy first, so one bad number leaves the whole identity unchanged,
        // and fields not named keep their values.
        Identity id = m_identity;
        if (!Field(st, "type", &id.type, &error) || !Field(st, "generation", &id.generation, &error)
            || !Field(st, "major", &id.major, &error) || !Field(st, "minor", &id.minor, &error)
            || !Field(st, "build", &id.build, &error) || !Field(st, "state", &id.state, &error)
            || !Field(st, "status", &id.status, &error)) {
            *result = Failure(error);
            return true;
        }
        // From now on AnswerStatus gives this identity and no longer asks the handlers.
        id.configured = true;
        m_identity = id;
        m_seenGeneration = 0;
    }
    if (c.isMember("loginRequired"))
        m_loginRequired = c["loginRequired"].asBool();
    if (c.isMember("accounts")) {
        std::vector<Account> accounts;
        for (const Json::Value &a : c["accounts"]) {
            Account account;
            account.user = a["user"].asString();
            account.password = a["password"].asString();
            if (!Field(a, "privileges", &account.privileges, &error)) {
                *result = Failure(error);
                return true;
            }
            accounts.push_back(account);
        }
        // The list is complete before the lock is taken, so a login sees either the old accounts
        // or the new ones, never a part.
        std::lock_guard<std::mutex> lock(m_accountsMutex);
        m_accounts = accounts;
    }
    if (c.isMember("certificate")) {
        const Json::Value &cert = c["certificate"];
        const std::string mode = cert.get("mode", m_certMode.empty() ? "ca" : m_certMode).asString();
        const std::string keyPem = cert.get("keyPem", "").asString();
        // Without a key type the former one is used again. "pem" only records that the key was
        // supplied, so it can't be generated again: after a "keyPem" certificate, a command with
        // just a mode gets a new rsa2048 key.
        const std::string key = keyPem.empty()
            ? cert.get("key", m_certKeyType.empty() || m_certKeyType == "pem" ? "rsa2048" : m_certKeyType).asString()
            : "pem";
        if (!MakeCertificates(mode, key, &error, keyPem)) {
            *result = Failure(error);
            return true;
        }
    }
    if (c.isMember("clientCa")) {
        m_clientCa = seccrypto::ParseCertificatePem(c["clientCa"].asString());
        if (!m_clientCa) {
            *result = Failure("\"clientCa\" holds no PEM certificate");
            return true;
        }
    }
    if (c.isMember("corruptTags") && !Field(c, "corruptTags", &m_corruptTags, &error)) {
        *result = Failure(error);
        return true;
    }
    if (c.get("dropSessions", false).asBool())
        m_sessions.clear();
    *result = Describe();
    return true;
}

bool SecurityLayer::CheckAccount(const std::string &user, const std::string &password) const
{
    std::lock_guard<std::mutex> lock(m_accountsMutex);
    return std::any_of(m_accounts.begin(), m_accounts.end(),
                       [&](const Account &a) { return a.user == user && a.password == password; });
}

// The flag has to be checked as well, because a refused login leaves old bytes in sessionKey.
std::string SecurityLayer::SessionKey(int device) const
{
    const auto it = m_sessions.find(device);
    if (it == m_sessions.end() || !it->second.loggedIn)
        return std::string();
    return std::string(std::begin(it->second.sessionKey), std::end(it->second.sessionKey));
}

Json::Value SecurityLayer::Describe() const
{
    Json::Value r;
    r["ok"] = true;
    r["generation"] = Generation();
    r["state"] = SecurityState();
    r["loginRequired"] = m_loginRequired;
    r["corruptTags"] = static_cast<Json::UInt64>(m_corruptTags);
    Json::Value cert;
    cert["mode"] = m_certMode;
    cert["key"] = m_certKeyType;
    if (!m_certDer.empty()) {
        // Taken over the bytes that the host receives. In "garbage" mode it is therefore the
        // digest of the junk text, while "pem" shows the real certificate.
        cert["fingerprint"] = seccrypto::Hex(seccrypto::Sha(256, m_certDer.data(), m_certDer.size()));
        if (m_cert)
            cert["pem"] = seccrypto::CertificatePem(m_cert.get());
    }
    if (m_ca)
        cert["caPem"] = seccrypto::CertificatePem(m_ca.get());
    r["certificate"] = cert;
    Json::Value sessions(Json::arrayValue);
    for (const auto &entry : m_sessions) {
        const Session &s = entry.second;
        Json::Value v;
        v["device"] = entry.first;
        v["connection"] = static_cast<Json::UInt64>(s.connection);
        v["keyed"] = s.keyed;
        v["method"] = s.method;
        v["loggedIn"] = s.loggedIn;
        v["user"] = s.user;
        v["privileges"] = s.privileges;
        v["sessionKey"] = s.loggedIn ? std::string(std::begin(s.sessionKey), std::end(s.sessionKey)) : std::string();
        v["protectedRequests"] = static_cast<Json::UInt64>(s.protectedRequests);
        v["protectedReplies"] = static_cast<Json::UInt64>(s.protectedReplies);
        v["rejected"] = static_cast<Json::UInt64>(s.rejected);
        sessions.append(v);
    }
    r["sessions"] = sessions;
    return r;
}

}  // namespace velmsim
