/*
 * Answers four controller commands from state held in memory and, for the repository command, from
 * files on disk. Two control commands steer those answers: one sets the values that the status,
 * probe and pass text replies carry, the other arms faults in the file transfer and reports the
 * requests seen so far. The command handlers read that state on each request and use up the
 * one-shot faults as they hit them. Errors travel inside a normal reply as a status word at byte
 * 8, so the handlers return true even for a bad request.
 */
#include "kormsim.h"

#include <fstream>
#include <sys/stat.h>

#include "controlutil.h"

namespace velmsim {

namespace {

constexpr std::uint16_t kStatusCommand = 2;
constexpr std::uint16_t kPassCommand = 0x50;
constexpr std::uint16_t kPellowCommand = 0x124;
constexpr std::uint16_t kRepositoryCommand = 0x129;
constexpr std::size_t kStatusReplySize = 100;
constexpr std::size_t kPellowReplySize = 24;
constexpr std::size_t kPassReplySize = 189;
constexpr std::size_t kPassTextOffset = 66;
constexpr std::size_t kRepoChunk = 2048;
constexpr std::size_t kRepoData = 40;
constexpr std::uint8_t kEndlessFiller = 0x45;  // the bytes past the end of an endless file
constexpr std::uint32_t kNotFound = 200 + 2;      // ENOENT
constexpr std::uint32_t kInvalid = 200 + 22;      // EINVAL

Bytes Reply(const Request &r, std::size_t size)
{
    return MakePacket(size, r.header.sequence, r.header.command, r.header.service);
}

// The NUL-terminated text of a field that lies inside the request (cut at its end).
std::string FieldText(const Bytes &b, std::size_t offset, std::size_t field)
{
    std::string s;
    for (std::size_t i = offset; i < offset + field && i < b.size() && b[i]; ++i)
        s.push_back(static_cast<char>(b[i]));
    return s;
}

// Keeps the path joined from RepositoryDir() and the name directly inside that folder: a slash,
// "." or ".." would lead elsewhere.
bool IsBareName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

KormCommands::KormCommands(std::string root) : m_root(std::move(root)) {}

std::string KormCommands::RepositoryDir() const { return m_root + "/velmsim/repository"; }

// The lambdas hold a plain this, so the object must stay alive and at the same address for as long
// as the simulator can call them.
void KormCommands::Register(Simulator &simulator)
{
    simulator.RegisterHandler(kStatusCommand, [this](const Request &r, Bytes *reply) { return Status(r, reply); });
    simulator.RegisterHandler(kPellowCommand, [this](const Request &r, Bytes *reply) { return Pellow(r, reply); });
    simulator.RegisterHandler(kPassCommand, [this](const Request &r, Bytes *reply) { return PassString(r, reply); });
    simulator.RegisterHandler(kRepositoryCommand,
                              [this](const Request &r, Bytes *reply) { return Repository(r, reply); });
    simulator.RegisterControl("controller", [this](const Json::Value &c) { return ControlController(c); });
    simulator.RegisterControl("repository", [this](const Json::Value &c) { return ControlRepository(c); });
}

// Command 2 answers with the same reply under any sequence (0xFF01 for the security layer).
bool KormCommands::Status(const Request &r, Bytes *reply)
{
    ++m_statusRequests;
    *reply = Reply(r, kStatusReplySize);
    PutU32(*reply, 8, m_commandStatus);
    (*reply)[16] = m_minor;
    (*reply)[17] = m_major;
    PutU16(*reply, 18, m_build);
    PutU16(*reply, 20, m_buildDate);
    (*reply)[68] = m_type;
    (*reply)[71] = m_generation;
    (*reply)[72] = m_securityState;
    return true;
}

bool KormCommands::Pellow(const Request &r, Bytes *reply)
{
    *reply = Reply(r, kPellowReplySize);
    PutU32(*reply, 8, m_pellowStatus);
    return true;
}

bool KormCommands::PassString(const Request &r, Bytes *reply)
{
    *reply = Reply(r, kPassReplySize);
    // The length is tested first so that the word at byte 8 lies inside the request before it is
    // read.
    if (r.bytes.size() < 12 || GetU32(r.bytes, 8) != 4) {
        PutU32(*reply, 8, kInvalid);
        return true;
    }
    // The text starts at byte 66 and stops short of byte 188, the last one of the reply, so at
    // most 122 characters are copied and a longer text is cut.
    for (std::size_t i = 0; i < m_passString.size() && kPassTextOffset + i < kPassReplySize - 1; ++i)
        (*reply)[kPassTextOffset + i] = static_cast<std::uint8_t>(m_passString[i]);
    return true;
}

bool KormCommands::Repository(const Request &r, Bytes *reply)
{
    // Bytes up to 24 hold the fixed fields read below. A request of exactly 24 bytes passes and
    // has an empty name, which makes it a reset.
    if (r.bytes.size() < 24 || GetU32(r.bytes, 8) != 7) {
        *reply = Reply(r, kRepoData);
        PutU32(*reply, 8, kInvalid);
        return true;
    }
    const std::uint32_t offset = GetU32(r.bytes, 16);
    const std::string name = FieldText(r.bytes, 24, 128);
    Json::Value entry;
    entry["offset"] = offset;
    entry["name"] = name;
    // Logged before the faults are applied, so requests that are dropped or answered with a fault
    // still show up in the "repository" control reply; malformed ones do not.
    m_repoRequests.append(entry);
    if (name.empty()) {  // the reset request
        ++m_resets;
        *reply = Reply(r, kRepoData);
        return true;
    }
    // Offsets 4096 and 5000 both fall in chunk 2. The result is never negative, so the value -1 in
    // m_dropChunk or m_statusChunk matches no request.
    const std::int64_t chunk = static_cast<std::int64_t>(offset / kRepoChunk);
    if (offset == 0 && m_emptyFirst > 0) {
        --m_emptyFirst;
        *reply = Reply(r, kRepoData);
        return true;
    }
    // Disarmed before returning, so a repeat of the same request gets past this fault. Dropping is
    // tested before the status fault: with both set on one chunk, the first request is dropped and
    // the second gets the status.
    if (chunk == m_dropChunk) {
        m_dropChunk = -1;
        reply->clear();
        return true;
    }
    if (chunk == m_statusChunk) {
        m_statusChunk = -1;
        *reply = Reply(r, kRepoData);
        PutU32(*reply, 8, m_chunkStatus);
        return true;
    }
    // Only bare names of regular files in the repository folder are served.
    const std::string path = RepositoryDir() + "/" + name;
    struct stat st;
    // An offset equal to the size is accepted and gives a reply with no data, which marks the end
    // of the file; only a larger one fails. For a file of 5000 bytes, offset 5000 gives 0 bytes
    // and 5001 gives kNotFound.
    if (!IsBareName(name) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || (!m_endless && offset > static_cast<std::uint64_t>(st.st_size))) {
        *reply = Reply(r, kRepoData);
        PutU32(*reply, 8, kNotFound);
        return true;
    }
    // Filled in advance so that an endless file needs no extra step: with 5000 bytes on disk,
    // offset 4096 yields 904 file bytes followed by 1144 filler bytes. Without m_endless only the
    // 904 bytes are sent.
    Bytes data(kRepoChunk, kEndlessFiller);
    std::size_t got = 0;
    if (offset < static_cast<std::uint64_t>(st.st_size)) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(offset);
        in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
        got = static_cast<std::size_t>(in.gcount());
    }
    if (m_endless)
        got = kRepoChunk;  // the file goes on past its end, for ever
    *reply = Reply(r, kRepoData + got);
    // The data length goes at byte 24 and the data follows from byte 40, so the reply is 40 bytes
    // plus the data.
    PutU32(*reply, 24, static_cast<std::uint32_t>(got));
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(got), reply->begin() + kRepoData);
    return true;
}

// All numbers are checked into a local array before the first member changes, so a bad one leaves
// the controller state as it was.
Json::Value KormCommands::ControlController(const Json::Value &c)
{
    std::uint64_t v = 0;
    struct Field
    {
        const char *key;
        std::uint64_t max;
        std::uint64_t current;
    };
    // The order here fixes the indexes used further down: values[5] is the build and values[6] the
    // build date. A new field needs a matching change in the array size, the loop limit and the
    // assignments.
    const Field fields[] = {{"status", UINT32_MAX, m_commandStatus}, {"type", 255, m_type},
                            {"generation", 255, m_generation},      {"major", 255, m_major},
                            {"minor", 255, m_minor},                {"build", 0xFFFF, m_build},
                            {"buildDate", 0xFFFF, m_buildDate},     {"securityState", 255, m_securityState},
                            {"pellowStatus", UINT32_MAX, m_pellowStatus}};
    std::uint64_t values[9];
    for (std::size_t i = 0; i < 9; ++i) {
        if (!control::NumberOf(c, fields[i].key, fields[i].current, fields[i].max, &v))
            return control::Fail(std::string("bad \"") + fields[i].key + "\"");
        values[i] = v;
    }
    // Sets build and date from one number and wins over "build" and "buildDate" in the same
    // command: 0x4D2A0123 gives build 0x0123 and date 0x4D2A.
    if (c.isMember("buildWord")) {
        if (!control::ReadNumber(c["buildWord"], &v) || v > UINT32_MAX)
            return control::Fail("bad \"buildWord\"");
        values[5] = v & 0xFFFF;
        values[6] = v >> 16;
    }
    m_commandStatus = static_cast<std::uint32_t>(values[0]);
    m_type = static_cast<std::uint8_t>(values[1]);
    m_generation = static_cast<std::uint8_t>(values[2]);
    m_major = static_cast<std::uint8_t>(values[3]);
    m_minor = static_cast<std::uint8_t>(values[4]);
    m_build = static_cast<std::uint16_t>(values[5]);
    m_buildDate = static_cast<std::uint16_t>(values[6]);
    m_securityState = static_cast<std::uint8_t>(values[7]);
    m_pellowStatus = static_cast<std::uint32_t>(values[8]);
    if (c.isMember("passString"))
        m_passString = c["passString"].asString();
    Json::Value r = control::Ok();
    r["status"] = m_commandStatus;
    r["type"] = m_type;
    r["generation"] = m_generation;
    r["major"] = m_major;
    r["minor"] = m_minor;
    r["build"] = m_build;
    r["buildDate"] = m_buildDate;
    r["securityState"] = m_securityState;
    r["pellowStatus"] = m_pellowStatus;
    r["statusRequests"] = static_cast<Json::UInt64>(m_statusRequests);
    return r;
}

// Each key takes effect as soon as it is read, so an error at a later key leaves the earlier ones
// applied. A command with none of the fault keys just reports.
Json::Value KormCommands::ControlRepository(const Json::Value &c)
{
    std::uint64_t v = 0;
    if (c.isMember("emptyFirst")) {
        if (!control::NumberOf(c, "emptyFirst", 0, UINT32_MAX, &v))
            return control::Fail("bad \"emptyFirst\"");
        m_emptyFirst = v;
    }
    if (c.isMember("statusAt")) {
        std::uint64_t status = 0;
        if (!control::NumberOf(c, "statusAt", 0, UINT32_MAX, &v)
            || !control::NumberOf(c, "chunkStatus", kNotFound, UINT32_MAX, &status))
            return control::Fail("bad \"statusAt\" or \"chunkStatus\"");
        m_statusChunk = static_cast<std::int64_t>(v);
        m_chunkStatus = static_cast<std::uint32_t>(status);
    }
    if (c.isMember("dropAt")) {
        if (!control::NumberOf(c, "dropAt", 0, UINT32_MAX, &v))
            return control::Fail("bad \"dropAt\"");
        m_dropChunk = static_cast<std::int64_t>(v);
    }
    if (c.isMember("endless")) {
        if (!c["endless"].isBool())
            return control::Fail("bad \"endless\"");
        m_endless = c["endless"].asBool();
    }
    Json::Value r = control::Ok();
    r["dir"] = RepositoryDir();
    r["requests"] = m_repoRequests;
    r["resets"] = static_cast<Json::UInt64>(m_resets);
    r["endless"] = m_endless;
    // Cleared only after the reply has its own copy, so the caller gets the list that is being
    // dropped. Armed faults and the endless setting stay.
    if (c.get("clear", false).asBool()) {
        m_repoRequests = Json::Value(Json::arrayValue);
        m_resets = 0;
    }
    return r;
}

}  // namespace velmsim
