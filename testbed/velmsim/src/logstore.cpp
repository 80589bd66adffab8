/*
 * Simulates a log store held entirely in memory, with one group of requests for event feeders and
 * one for a small file system. Answer copies each request into a buffer of fixed size, lets an
 * armed failure take it over, and otherwise passes it to Event or File, which read fields at fixed
 * offsets and write their results into a prepared reply. Feeders, open files and open directories
 * are known to the client by handles from one shared counter. Reboot drops this session state,
 * while files, directories and records survive it. Control commands dump the store, arm failures,
 * put files in place and trigger the reboot.
 */
#include "logstore.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmsim {

namespace {

constexpr std::uint32_t kFileClass = 1;
constexpr std::uint32_t kEventClass = 2;
constexpr std::uint32_t kArrayFlag = 0x08000000u;
constexpr std::uint32_t kMaxRecord = 976;
// Limits like these keep the unchecked reads inside the request buffer: ten descriptions from byte
// 28 end at 988, while 245 filter words from byte 28 and a record of 976 bytes from byte 32 both
// end at 1008. Raise one only if kLogStoreRequestSize still covers it.
constexpr std::size_t kDescriptor = 96;
constexpr std::size_t kMaxDescriptors = 960;
constexpr std::uint32_t kMaxFilter = 245;
constexpr std::uint32_t kMaxTransfer = 512;
constexpr std::size_t kMaxFileSize = 65536;
constexpr std::size_t kMaxFeeders = 64;
constexpr std::size_t kMaxOpen = 32;
constexpr std::uint32_t kLastClass = 255;
constexpr std::size_t kFileData = 80;
constexpr std::uint32_t kCommandFailedWord = 0xFFFF0001u;

// The text of a zero-padded field: up to its first zero byte or the end of the field.
std::string Text(const Bytes &q, std::size_t offset, std::size_t width)
{
    std::string s;
    for (std::size_t i = offset; i < offset + width && i < q.size() && q[i] != 0; ++i)
        s.push_back(static_cast<char>(q[i]));
    return s;
}

std::int32_t I32(const Bytes &q, std::size_t offset) { return static_cast<std::int32_t>(GetU32(q, offset)); }

void PutI32(Bytes &b, std::size_t offset, std::int32_t v) { PutU32(b, offset, static_cast<std::uint32_t>(v)); }

void SetResult(Bytes &reply, std::int32_t result) { PutI32(reply, 8, result); }

// Does no range check; callers limit offset and count first.
Bytes Slice(const Bytes &q, std::size_t offset, std::size_t count)
{
    return Bytes(q.begin() + static_cast<std::ptrdiff_t>(offset), q.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// The text a description carries from byte 8 on.
std::string DescriptionText(const Bytes &d) { return Text(d, 8, 87); }

// File keys hold at most one slash because every part of a path passes this test. Listing and the
// directory handling depend on that.
bool GoodComponent(const std::string &s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

Json::Value Ok()
{
    Json::Value r;
    r["ok"] = true;
    return r;
}

Json::Value Error(const std::string &text)
{
    Json::Value r;
    r["ok"] = false;
    r["error"] = text;
    return r;
}

// Strings are parsed with base 0, so "0x10" gives 16 and "010" gives 8. Trailing characters such
// as in "12k" make it fail, as does an absent key, and *out is then left alone.
bool ReadNumber(const Json::Value &v, std::int64_t *out)
{
    if (v.isInt64()) {
        *out = v.asInt64();
        return true;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        char *end = nullptr;
        const long long n = std::strtoll(s.c_str(), &end, 0);
        if (s.empty() || *end)
            return false;
        *out = n;
        return true;
    }
    return false;
}

}  // namespace

Bytes LogStore::Answer(const Request &request)
{
    if (request.header.flags & 1)  // the log store's packets are never protected
        return MakeErrorReply(12, request.header.sequence, kLogStoreService, kCommandFailedWord);
    // A short request is padded with zeros and a long one is cut, so the handlers can read their
    // fixed offsets without testing the length each time.
    Bytes q(kLogStoreRequestSize, 0);
    std::copy_n(request.bytes.begin(), std::min(request.bytes.size(), q.size()), q.begin());
    Bytes reply = MakePacket(kLogStoreReplySize, request.header.sequence, request.header.command, kLogStoreService);
    const std::uint32_t requestClass = GetU32(q, 8);
    const std::uint32_t code = GetU32(q, 12);

    // A matching failure answers in place of the handler, so the request changes nothing in the
    // store. Entries are tried in the order they were armed: with two for the same request, the
    // second applies once the first has counted down to 0.
    for (Failure &f : m_failures) {
        if (f.count > 0 && f.requestClass == requestClass && f.code == code) {
            --f.count;
            SetResult(reply, f.result);
            return reply;
        }
    }
    if (requestClass == kEventClass)
        Event(code, q, reply);
    else if (requestClass == kFileClass)
        File(code, q, reply);
    else
        SetResult(reply, LogStoreInvalid);
    return reply;
}

// The boot number fills the upper 16 bits and the counter the lower ones: boot 3 and counter 5
// give 0x00030005. A handle kept across a reboot thus differs from the new ones even though the
// counter restarts.
std::uint32_t LogStore::NewHandle() { return (m_boot << 16) | (m_nextHandle++ & 0xFFFF); }

LogStore::Feeder *LogStore::FindFeeder(std::uint32_t handle)
{
    const auto f = m_feeders.find(handle);
    return f == m_feeders.end() ? nullptr : &f->second;
}

void LogStore::Event(std::uint32_t code, const Bytes &q, Bytes &reply)
{
    // Handled ahead of the feeder lookup, like registration, because neither request carries a
    // feeder handle. A known name gets its old number again; an empty name, or a new one when
    // numbers up to 255 are used up, gets -1.
    if (code == 13) {  // allocate a class: the class number is the result
        const std::string name = Text(q, 20, 32);
        std::int32_t number = -1;
        const auto known = m_classes.find(name);
        if (known != m_classes.end())
            number = static_cast<std::int32_t>(known->second);
        else if (!name.empty() && m_nextClass <= kLastClass)
            number = static_cast<std::int32_t>(m_classes[name] = m_nextClass++);
        SetResult(reply, number);
        return;
    }
    if (code == 1) {  // register a feeder
        Feeder f;
        f.name = Text(q, 16, 32);
        f.classNumber = GetU32(q, 48);
        f.flags = GetU32(q, 52);
        f.recordSize = GetU32(q, 56);
        f.count = GetU32(q, 60);
        // The flag and the count must agree: the flag with count 0 is refused, and so is a count
        // without the flag.
        const bool array = (f.flags & kArrayFlag) != 0;
        const bool classKnown = std::any_of(m_classes.begin(), m_classes.end(),
                                            [&](const auto &c) { return c.second == f.classNumber; });
        std::int32_t result = LogStoreOk;
        // The class is checked before the other fields, so an unknown class gives LogStoreNotFound
        // even if the record size is bad too. Only a successful registration writes a handle at
        // byte 12.
        if (!classKnown)
            result = LogStoreNotFound;
        else if (f.name.empty() || f.recordSize == 0 || f.recordSize > kMaxRecord || array != (f.count != 0))
            result = LogStoreInvalid;
        else if (m_feeders.size() >= kMaxFeeders)
            result = LogStoreNoRoom;
        if (result == LogStoreOk) {
            const std::uint32_t handle = NewHandle();
            m_feeders[handle] = f;
            PutU32(reply, 12, handle);
        }
        SetResult(reply, result);
        return;
    }

    const std::uint32_t handle = GetU32(q, 16);
    Feeder *f = FindFeeder(handle);
    if (!f) {
        SetResult(reply, LogStoreBadHandle);
        return;
    }
    std::int32_t result = LogStoreOk;
    switch (code) {
    case 2:
        // Ends the life of the object f points to, so nothing after the switch may use f.
        m_feeders.erase(handle);
        break;
    case 3: {
        const std::uint32_t c = GetU32(q, 28);
        // Codes stay within 0 to 255 because descriptions are stored under a single byte, d[2], in
        // request 4.
        if (GetU32(q, 20) != 2 || c > 255)
            result = LogStoreInvalid;
        else if (!f->codes.count(static_cast<int>(c)))
            result = LogStoreNotFound;  // a code is described before it is used
        else
            f->code = static_cast<std::int32_t>(c);
        break;
    }
    case 4: {
        const std::uint32_t kind = GetU32(q, 20);
        const std::uint32_t size = GetU32(q, 24);
        // The size must be a whole number of descriptions, one to ten: 192 bytes hold two, at
        // bytes 28 and 124. A bad size stores none of them.
        if (kind < 1 || kind > 3 || size < kDescriptor || size > kMaxDescriptors || size % kDescriptor != 0) {
            result = LogStoreInvalid;
            break;
        }
        for (std::size_t at = 28; at < 28 + size; at += kDescriptor) {
            const Bytes d = Slice(q, at, kDescriptor);
            // Class descriptions pile up in order of arrival, whereas a code or field description
            // replaces an earlier one with the same key. Codes are keyed by byte 2, fields by
            // bytes 2 and 3.
            if (kind == 1)
                f->classDescriptions.push_back(d);
            else if (kind == 2)
                f->codes[d[2]] = d;
            else
                f->fields[{d[2], d[3]}] = d;
        }
        break;
    }
    case 5: {
        const std::uint32_t count = GetU32(q, 24);
        // Checked before the old filter is touched, so a refused request keeps it. A count of 0 is
        // valid and empties the filter.
        if (count > kMaxFilter) {
            result = LogStoreInvalid;
            break;
        }
        f->filterType = GetU32(q, 20);
        f->filter.clear();
        for (std::uint32_t i = 0; i < count; ++i)
            f->filter.push_back(GetU32(q, 28 + 4 * i));
        break;
    }
    case 6:
    case 7:
    case 8:
    case 9:
    case 11: {
        // The five record requests share this path and differ only in the "request" number stored
        // with the record. The size may be smaller than the registered record size, even 0, but
        // not larger.
        const std::uint32_t size = GetU32(q, 20);
        const std::int32_t instance = I32(q, 24);
        const std::int32_t field = I32(q, 28);
        if (size > kMaxRecord || size > f->recordSize || instance < 0 || field < 0) {
            result = LogStoreInvalid;
            break;
        }
        Json::Value r;
        // The index is the position in the present list, so it starts at 0 again after a dump with
        // "clear".
        r["index"] = m_records.size();
        r["boot"] = m_boot;
        r["feeder"] = handle;
        r["feederName"] = f->name;
        r["class"] = f->classNumber;
        std::string className;
        // Numbers are unique within a boot, so at most one name matches. It is copied into the
        // record because a reboot empties m_classes while the records remain.
        for (const auto &c : m_classes) {
            if (c.second == f->classNumber)
                className = c.first;
        }
        r["className"] = className;
        r["code"] = f->code;
        r["request"] = code;
        r["instance"] = instance;
        r["field"] = field;
        r["size"] = size;
        r["hex"] = ToHex(Slice(q, 32, size));
        m_records.append(r);
        break;
    }
    default:
        result = LogStoreInvalid;
        break;
    }
    SetResult(reply, result);
}

// Turns a client's name into a key of m_files, which has no leading slash. With current directory
// "d", the name "a" gives "d/a", "/a" gives "a" and "/d/a" gives "d/a". The file or directory need
// not exist, and *path is written only on success.
bool LogStore::ResolveFile(const std::string &name, std::string *path) const
{
    std::string n = name;
    bool absolute = false;
    if (!n.empty() && n[0] == '/') {
        absolute = true;
        n.erase(0, 1);
    }
    const std::size_t slash = n.find('/');
    if (slash == std::string::npos) {
        if (!GoodComponent(n))
            return false;
        *path = (absolute || m_cwd.empty()) ? n : m_cwd + "/" + n;
        return true;
    }
    // "dir/name": from the root only (there is one level of directories).
    const std::string dir = n.substr(0, slash);
    const std::string file = n.substr(slash + 1);
    // Inside a directory, a relative "dir/name" would mean a second level, so it is refused. A
    // third part fails as well, since "a/b" is no good component.
    if ((!absolute && !m_cwd.empty()) || !GoodComponent(dir) || !GoodComponent(file))
        return false;
    *path = dir + "/" + file;
    return true;
}

// The result is a name from m_dirs, or empty for the root. With a single level the parent is
// always the root, so ".." and "/" mean the same. Other names must exist, and a relative one works
// only from the root.
bool LogStore::ResolveDir(const std::string &name, std::string *dir) const
{
    if (name.empty() || name == ".") {
        *dir = m_cwd;
        return true;
    }
    if (name == "/" || name == "..") {
        dir->clear();
        return true;
    }
    std::string n = name;
    const bool absolute = n[0] == '/';
    if (absolute)
        n.erase(0, 1);
    if (!GoodComponent(n) || (!absolute && !m_cwd.empty()))
        return false;
    if (!m_dirs.count(n))
        return false;
    *dir = n;
    return true;
}

// Lists directories first, which occur only in the root, then files. Request 8 uses positions in
// this list as its cursor, so the order must be the same from call to call.
std::vector<std::pair<std::string, bool>> LogStore::Listing(const std::string &dir) const
{
    std::vector<std::pair<std::string, bool>> out;
    if (dir.empty()) {
        for (const std::string &d : m_dirs)
            out.emplace_back(d, true);
    }
    const std::string prefix = dir.empty() ? "" : dir + "/";
    for (const auto &f : m_files) {
        const std::string &p = f.first;
        if (p.compare(0, prefix.size(), prefix) != 0)
            continue;
        // In the root the prefix is empty and every file matches, so "d/a" is sorted out here by
        // the slash that is left. In "d" the same file leaves "a" and is listed.
        const std::string rest = p.substr(prefix.size());
        if (rest.find('/') == std::string::npos)
            out.emplace_back(rest, false);
    }
    return out;
}

void LogStore::File(std::uint32_t code, const Bytes &q, Bytes &reply)
{
    std::int32_t result = LogStoreOk;
    switch (code) {
    case 1: {  // open: the handle at 20
        const std::string mode = Text(q, 60, 8);
        std::string path;
        OpenFile o;
        const char kind = mode.empty() ? '\0' : mode[0];
        // The first letter decides the kind of access, and "b" is accepted without effect. "r+"
        // reads and writes an existing file and keeps its content, "w+" empties it first, and "a"
        // alone cannot read.
        const bool plus = mode.find('+') != std::string::npos;
        const bool modeOk = (kind == 'r' || kind == 'w' || kind == 'a')
            && mode.find_first_not_of("rwab+", 1) == std::string::npos;
        if (!modeOk || !ResolveFile(Text(q, 24, 32), &path)) {
            result = LogStoreInvalid;
        } else if (kind == 'r' && !m_files.count(path)) {
            result = LogStoreNotFound;
        } else if (m_openFiles.size() >= kMaxOpen) {
            result = LogStoreNoRoom;
        } else {
            o.path = path;
            o.read = kind == 'r' || plus;
            o.write = kind != 'r' || plus;
            o.append = kind == 'a';
            if (kind == 'w')
                m_files[path].clear();
            else
                m_files[path];  // "a" creates
            // Directories come into being with the first file opened in them; there is no request
            // to make one. Deleting the file later leaves the directory in place.
            const std::size_t slash = path.find('/');
            if (slash != std::string::npos)
                m_dirs.insert(path.substr(0, slash));
            const std::int32_t handle = static_cast<std::int32_t>(NewHandle());
            m_openFiles[handle] = o;
            PutI32(reply, 20, handle);
        }
        // Every failed open puts -1 in the handle field as well as setting the result.
        if (result != LogStoreOk)
            PutI32(reply, 20, -1);
        break;
    }
    case 2:
        if (!m_openFiles.erase(I32(q, 20)))
            result = LogStoreBadHandle;
        break;
    case 3:
    case 4: {  // read / write: the count at 16, the bytes from 80
        const auto open = m_openFiles.find(I32(q, 20));
        const std::uint32_t length = GetU32(q, 68);
        if (open == m_openFiles.end()) {
            result = LogStoreBadHandle;
            break;
        }
        OpenFile &o = open->second;
        // The entry exists for as long as the handle does, because request 6 refuses to delete an
        // open file. Without that refusal, this lookup would quietly create the file anew.
        Bytes &data = m_files[o.path];
        if (length > kMaxTransfer || (code == 3 ? !o.read : !o.write)) {
            result = LogStoreInvalid;
            break;
        }
        std::size_t n = 0;
        if (code == 3) {
            if (o.position < data.size())
                n = std::min<std::size_t>(length, data.size() - o.position);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(o.position), n, reply.begin() + kFileData);
        } else {
            // Append mode ignores any earlier seek and writes at the present end of the file.
            if (o.append)
                o.position = data.size();
            // A write that meets the size limit stores what fits and reports both facts: at
            // position 65500 a write of 100 bytes stores 36, puts 36 at byte 16 and results in
            // LogStoreNoRoom.
            n = o.position < kMaxFileSize ? std::min<std::size_t>(length, kMaxFileSize - o.position) : 0;
            // Writing beyond the end fills the gap with zeros: 5 bytes at position 20 of a 10-byte
            // file make it 25 bytes long, with zeros from 10 to 19.
            if (data.size() < o.position + n)
                data.resize(o.position + n, 0);
            std::copy_n(q.begin() + kFileData, n, data.begin() + static_cast<std::ptrdiff_t>(o.position));
            if (n < length)
                result = LogStoreNoRoom;
        }
        o.position += n;
        PutU32(reply, 16, static_cast<std::uint32_t>(n));
        break;
    }
    case 5: {  // seek: the new position (or a negative result) at 8
        const auto open = m_openFiles.find(I32(q, 20));
        if (open == m_openFiles.end()) {
            SetResult(reply, -LogStoreBadHandle);
            return;
        }
        OpenFile &o = open->second;
        const std::uint32_t origin = GetU32(q, 76);
        const std::int64_t base = origin == 0 ? 0
            : origin == 1                    ? static_cast<std::int64_t>(o.position)
                                             : static_cast<std::int64_t>(m_files[o.path].size());
        // Computed in 64 bits so that a large offset cannot overflow before the range check. In a
        // file of 100 bytes, origin 2 with offset -10 gives 90. An origin above 2 also gets a base
        // from the end, but is refused by the next test.
        const std::int64_t target = base + I32(q, 72);
        if (origin > 2 || target < 0 || target > static_cast<std::int64_t>(kMaxFileSize)) {
            SetResult(reply, -LogStoreInvalid);
            return;
        }
        o.position = static_cast<std::size_t>(target);
        // Seek returns here instead of breaking out, because the SetResult after the switch would
        // overwrite the position with LogStoreOk.
        SetResult(reply, static_cast<std::int32_t>(target));
        return;
    }
    case 6:
    case 11: {  // delete / size (the size at 68)
        std::string path;
        if (!ResolveFile(Text(q, 24, 32), &path)) {
            result = LogStoreInvalid;
            break;
        }
        const auto file = m_files.find(path);
        if (file == m_files.end()) {
            result = LogStoreNotFound;
            break;
        }
        if (code == 11) {
            PutU32(reply, 68, static_cast<std::uint32_t>(file->second.size()));
            break;
        }
        // Looks through all open files by path, so a handle opened under another spelling of the
        // name, such as "/a" for "a", also blocks the delete.
        const bool open = std::any_of(m_openFiles.begin(), m_openFiles.end(),
                                      [&](const auto &o) { return o.second.path == path; });
        if (open)
            result = LogStoreBusy;
        else
            m_files.erase(file);
        break;
    }
    case 7: {  // open a directory: the handle at 80; the name ends at 55 at the latest
        std::string dir;
        if (!ResolveDir(Text(q, 16, 40), &dir)) {
            result = LogStoreNotFound;
            PutI32(reply, 80, -1);
        } else if (m_openDirs.size() >= kMaxOpen) {
            result = LogStoreNoRoom;
            PutI32(reply, 80, -1);
        } else {
            const std::int32_t handle = static_cast<std::int32_t>(NewHandle());
            m_openDirs[handle] = OpenDir{dir, 0};
            PutI32(reply, 80, handle);
        }
        break;
    }
    case 8: {  // read a directory: u32 at 84 is 0 after the last entry
        const auto open = m_openDirs.find(I32(q, 80));
        PutU32(reply, 84, 1);
        if (open == m_openDirs.end()) {
            result = LogStoreBadHandle;
            break;
        }
        // Built anew for every entry, with only the position kept in the handle. Files created or
        // deleted between two reads can therefore shift the entries, so that one is skipped or
        // seen twice.
        const auto entries = Listing(open->second.dir);
        if (open->second.position >= entries.size()) {
            PutU32(reply, 84, 0);
            break;
        }
        const auto &entry = entries[open->second.position++];
        // Cut for the reply only. The size lookup below needs the full name, since indexing
        // m_files with a cut one would create an empty file.
        const std::string name = entry.first.substr(0, 63);
        std::uint32_t size = 0;
        if (entry.second)
            size = static_cast<std::uint32_t>(Listing(entry.first).size());
        else
            size = static_cast<std::uint32_t>(
                m_files[open->second.dir.empty() ? entry.first : open->second.dir + "/" + entry.first].size());
        PutU32(reply, 88, size);
        // The name length sits in the top byte and bit 0 marks a directory: a directory "logs"
        // gives 0x04000001. For a directory, the size at byte 88 is the number of files in it.
        PutU32(reply, 92, (static_cast<std::uint32_t>(name.size()) << 24) | (entry.second ? 1u : 0u));
        std::copy(name.begin(), name.end(), reply.begin() + 96);
        break;
    }
    case 9:
        if (!m_openDirs.erase(I32(q, 80)))
            result = LogStoreBadHandle;
        break;
    case 10: {
        std::string dir;
        // There is one current directory for the whole store, not one per client, and it stays as
        // it was when the name is not found.
        if (!ResolveDir(Text(q, 16, 40), &dir))
            result = LogStoreNotFound;
        else
            m_cwd = dir;
        break;
    }
    case 12: {
        const auto open = m_openDirs.find(I32(q, 80));
        if (open == m_openDirs.end())
            result = LogStoreBadHandle;
        else
            open->second.position = 0;
        break;
    }
    default:
        result = LogStoreInvalid;
        break;
    }
    SetResult(reply, result);
}

// Armed failures also stay, so a test can arm one before the restart and have it hit afterwards.
void LogStore::Reboot()
{
    ++m_boot;
    m_nextHandle = 1;
    // Clients must allocate their classes again after a reboot. Numbers are given out in order of
    // request from 16, so a name may get a different one than before.
    m_nextClass = 16;
    m_classes.clear();
    m_feeders.clear();
    m_openFiles.clear();
    m_openDirs.clear();
    m_cwd.clear();
}

Json::Value LogStore::Dump(const Json::Value &command)
{
    Json::Value r = Ok();
    r["boot"] = m_boot;
    Json::Value classes(Json::arrayValue);
    for (const auto &c : m_classes) {
        Json::Value v;
        v["name"] = c.first;
        v["number"] = c.second;
        classes.append(v);
    }
    r["classes"] = classes;
    Json::Value feeders(Json::arrayValue);
    for (const auto &entry : m_feeders) {
        const Feeder &f = entry.second;
        Json::Value v;
        v["handle"] = entry.first;
        v["name"] = f.name;
        v["class"] = f.classNumber;
        v["flags"] = f.flags;
        v["recordSize"] = f.recordSize;
        v["count"] = f.count;
        v["code"] = f.code;
        Json::Value descriptions(Json::arrayValue);
        for (const Bytes &d : f.classDescriptions)
            descriptions.append(ToHex(d));
        v["classDescriptions"] = descriptions;
        Json::Value codes(Json::arrayValue);
        for (const auto &c : f.codes) {
            Json::Value e;
            e["code"] = c.first;
            e["description"] = DescriptionText(c.second);
            e["hex"] = ToHex(c.second);
            codes.append(e);
        }
        v["codes"] = codes;
        Json::Value fields(Json::arrayValue);
        for (const auto &c : f.fields) {
            Json::Value e;
            e["code"] = c.first.first;
            e["index"] = c.first.second;
            e["name"] = DescriptionText(c.second);
            e["hex"] = ToHex(c.second);
            fields.append(e);
        }
        v["fields"] = fields;
        v["filterType"] = f.filterType;
        Json::Value filter(Json::arrayValue);
        for (std::uint32_t x : f.filter)
            filter.append(x);
        v["filter"] = filter;
        feeders.append(v);
    }
    r["feeders"] = feeders;
    r["records"] = m_records;
    Json::Value files(Json::arrayValue);
    for (const auto &f : m_files) {
        Json::Value v;
        v["path"] = f.first;
        v["size"] = static_cast<Json::UInt64>(f.second.size());
        v["hex"] = ToHex(f.second);
        files.append(v);
    }
    r["files"] = files;
    Json::Value dirs(Json::arrayValue);
    for (const std::string &d : m_dirs)
        dirs.append(d);
    r["directories"] = dirs;
    r["openFiles"] = static_cast<Json::UInt64>(m_openFiles.size());
    r["openDirs"] = static_cast<Json::UInt64>(m_openDirs.size());
    r["currentDirectory"] = m_cwd;
    // Comes last so that the reply still holds the records being dropped. Nothing else in the
    // store is cleared.
    if (command.get("clear", false).asBool())
        m_records = Json::Value(Json::arrayValue);
    return r;
}

// Fills a local entry and adds it only after all checks, so a bad command arms nothing.
Json::Value LogStore::Fail(const Json::Value &command)
{
    Failure f;
    std::int64_t n = 0;
    if (!ReadNumber(command["class"], &n) || (n != 1 && n != 2))
        return Error("\"class\" is 1 or 2");
    f.requestClass = static_cast<std::uint32_t>(n);
    if (!ReadNumber(command["code"], &n) || n < 0)
        return Error("\"code\" is a request code");
    f.code = static_cast<std::uint32_t>(n);
    if (!ReadNumber(command["result"], &n))
        return Error("\"result\" is a number");
    f.result = static_cast<std::int32_t>(n);
    // Without "count" the entry keeps the default from Failure. A count of 0 is accepted but never
    // matches a request.
    if (command.isMember("count")) {
        if (!ReadNumber(command["count"], &n) || n < 0)
            return Error("bad \"count\"");
        f.count = static_cast<std::uint64_t>(n);
    }
    m_failures.push_back(f);
    return Ok();
}

Json::Value LogStore::PutFile(const Json::Value &command)
{
    const std::string path = command["path"].asString();
    std::string resolved;
    // Paths in this command start from the root, whatever directory the client is in. The current
    // directory is emptied for the one call and put back before any return.
    const std::string saved = m_cwd;
    m_cwd.clear();
    const bool ok = ResolveFile(path, &resolved);
    m_cwd = saved;
    // File requests carry names in a field of 32 bytes, so a client could not open a file under a
    // longer path.
    if (!ok || path.size() > 32)
        return Error("a file path is \"name\" or \"dir/name\"");
    Bytes content;
    if (command.isMember("hex")) {
        if (!FromHex(command["hex"].asString(), &content))
            return Error("bad \"hex\"");
    } else {
        // With neither "hex" nor "text" the file is created empty.
        const std::string text = command["text"].asString();
        content.assign(text.begin(), text.end());
    }
    if (content.size() > kMaxFileSize)
        return Error("file too large");
    // Replaces the content even while a client has the file open; its handle keeps its position
    // and sees the new bytes.
    m_files[resolved] = content;
    const std::size_t slash = resolved.find('/');
    if (slash != std::string::npos)
        m_dirs.insert(resolved.substr(0, slash));
    return Ok();
}

void InstallLogStore(Simulator &simulator)
{
    // Each handler holds a share of the store, so it lives until the last of them is gone.
    auto store = std::make_shared<LogStore>();
    Simulator *sim = &simulator;
    simulator.RegisterServiceHandler(kLogStoreService, [store](const Request &request, Bytes *reply) {
        *reply = store->Answer(request);
        return true;
    });
    simulator.RegisterControl("blackbox", [store](const Json::Value &c) { return store->Dump(c); });
    simulator.RegisterControl("blackboxFail", [store](const Json::Value &c) { return store->Fail(c); });
    simulator.RegisterControl("blackboxFile", [store](const Json::Value &c) { return store->PutFile(c); });
    simulator.RegisterControl("reboot", [store, sim](const Json::Value &c) {
        store->Reboot();
        sim->RunRebootHooks();
        // The controller's restart ends every channel session: the host sees broken channels.
        if (!c.get("keepChannels", false).asBool()) {
            Json::Value query;
            query["cmd"] = "status";
            // A copy taken before the first disconnect, so the loop does not depend on how those
            // calls change the device list. Both calls enter the simulator's Control again from
            // inside a control handler.
            const Json::Value status = sim->Control(query);
            for (const Json::Value &d : status["devices"]) {
                if (d["state"].asString() != "connected")
                    continue;
                Json::Value disconnect;
                disconnect["cmd"] = "disconnect";
                disconnect["device"] = d["index"];
                sim->Control(disconnect);
            }
        }
        Json::Value r = Ok();
        r["boot"] = store->Boot();
        return r;
    });
}

}  // namespace velmsim
