/*
 * Answers the simulator's blob commands from an in-memory map and hands embedded REST requests to
 * the engine. A handler checks the packet, lets TakeFault answer with a planted status, then runs
 * the operation, which reads its fields at fixed offsets of the request. An operation returns a
 * status and may fill a body laid out from packet offset 0; Blob284 then puts the packet header
 * over its start. Control commands work on the same map, fault list and limits, so they shape what
 * the next request sees. A chunk write changes the ETag, and later conditional calls are compared
 * with the current one.
 */
#include "blobsim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "controlutil.h"

namespace velmsim {

namespace {

// In decimal this is 284, and the listing command below is 264: the numbers in the names of their
// handlers.
constexpr std::uint16_t kBlobCommand = 0x11C;
constexpr std::uint16_t kListCommand = 0x108;
constexpr std::size_t kReplyLimit = 4096;
// Ends right after the 32-bit status at offset 8.
constexpr std::size_t kSimpleReply = 12;
constexpr std::size_t kInfoSize = 368;
constexpr std::size_t kInfoETag = 100;
constexpr std::size_t kTagField = 64;
constexpr std::size_t kChunkLimit = 3820;
// A REST answer starts at offset 20 of the reply, so 20 + 4076 fills the 4096 bytes of kReplyLimit
// exactly.
constexpr std::size_t kInlineResponseLimit = 4076;
constexpr std::size_t kListText = 44;

// The NUL-terminated text of a request field (cut at the field's end or the request's end).
std::string FieldText(const Bytes &b, std::size_t offset, std::size_t field)
{
    std::string s;
    for (std::size_t i = offset; i < offset + field && i < b.size() && b[i]; ++i)
        s.push_back(static_cast<char>(b[i]));
    return s;
}

// Yields an empty text when the block is too short for the whole field, where FieldText alone
// would return the part that is there.
std::string InfoText(const Bytes &info, std::size_t offset, std::size_t field)
{
    return info.size() >= offset + field ? FieldText(info, offset, field) : std::string();
}

// The block must already reach to offset + field, as nothing here checks it. The field is zeroed
// first so that no tail of a longer old text remains, and at most field - 1 bytes are copied so
// that a NUL stays at the end: a 70-character content type in the 64-byte field keeps 63
// characters.
void PutInfoText(Bytes &info, std::size_t offset, std::size_t field, const std::string &text)
{
    std::fill(info.begin() + static_cast<std::ptrdiff_t>(offset),
              info.begin() + static_cast<std::ptrdiff_t>(offset + field), 0);
    std::copy_n(text.begin(), std::min(text.size(), field - 1), info.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Attributes for blobs that no Create request described: REST answers and blobs put by control
// command. The ETag field at 100 stays zero here, because GetInfo fills it from Blob::etag. The
// last field ends at 228 + 140 = 368, the size of the block.
Bytes DefaultInfo(const std::string &contentType)
{
    Bytes info(kInfoSize, 0);
    PutU32(info, 0, 2);
    PutInfoText(info, 4, 64, contentType);
    PutInfoText(info, 68, 32, "identity");
    PutInfoText(info, 164, 64, "velmsim");
    PutInfoText(info, 228, 140, "none");
    return info;
}

// Echoes the sequence, command and service of the request, so the reply can be matched to it. The
// size must be at least 12 to hold the status.
Bytes Reply(const Request &r, std::size_t size, std::uint32_t status)
{
    Bytes b = MakePacket(size, r.header.sequence, r.header.command, r.header.service);
    PutU32(b, 8, status);
    return b;
}

}  // namespace

BlobStore::BlobStore(RestEngine *rest) : m_rest(rest) {}

// The registered functions hold a bare this pointer, so the store has to live for as long as the
// simulator may call them.
void BlobStore::Register(Simulator &simulator)
{
    simulator.RegisterHandler(kBlobCommand, [this](const Request &r, Bytes *reply) { return Blob284(r, reply); });
    simulator.RegisterHandler(kListCommand, [this](const Request &r, Bytes *reply) { return List264(r, reply); });
    simulator.RegisterControl("blobs", [this](const Json::Value &c) { return ControlBlobs(c); });
    simulator.RegisterControl("blobPut", [this](const Json::Value &c) { return ControlPut(c); });
    simulator.RegisterControl("blobConfig", [this](const Json::Value &c) { return ControlConfig(c); });
    simulator.RegisterControl("blobFault", [this](const Json::Value &c) { return ControlFault(c); });
    simulator.RegisterControl("blobClearFaults", [this](const Json::Value &) {
        m_faults.clear();
        return control::Ok();
    });
}

const BlobStore::Blob *BlobStore::Find(const std::string &ns, const std::string &key) const
{
    const auto n = m_store.find(ns);
    if (n == m_store.end())
        return nullptr;
    const auto k = n->second.find(key);
    return k == n->second.end() ? nullptr : &k->second;
}

// The counter goes up before it is printed, so the first ETag is "00000001". It is shared by the
// whole store, so two generated ETags do not repeat, even when a blob is deleted and created
// again.
std::string BlobStore::NewETag()
{
    char text[32];
    std::snprintf(text, sizeof(text), "%08llX", static_cast<unsigned long long>(++m_etagCounter));
    return text;
}

// Finds the first planted fault that fits this request and uses up one of its counts. Faults are
// tried in the order they were added, and a used-up one stays in the list with count 0 until the
// faults are cleared. The pointer goes into m_faults, so it must be used before that vector
// changes.
BlobStore::Fault *BlobStore::TakeFault(const std::string &kind, std::uint32_t operation, const Request &r)
{
    // Operations 1 to 6 name namespace and key at 12 and 28, the listing its namespace at 16.
    const bool keyed = operation >= 1 && operation <= 6;
    // For operation 7 both names stay empty, so a fault limited to a namespace or key does not hit
    // it. A fault limited to a key does not hit the listing either.
    const std::string ns = keyed ? FieldText(r.bytes, 12, 16) : operation == 0 ? FieldText(r.bytes, 16, 12) : "";
    const std::string key = keyed ? FieldText(r.bytes, 28, 32) : "";
    for (Fault &f : m_faults) {
        if (f.count == 0 || f.kind != kind || (!f.anyOperation && f.operation != operation))
            continue;
        if ((!f.ns.empty() && f.ns != ns) || (!f.key.empty() && f.key != key))
            continue;
        // A skipped request may still be hit by a later fault in the list. With skip 2 and count
        // 1, the first two matching requests pass this fault and the third takes it.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        --f.count;
        return &f;
    }
    return nullptr;
}

// Finds the blob named in the request for the operations that need an existing one. The status is
// written only when null is returned. The pointer stays valid until that blob is erased.
BlobStore::Blob *BlobStore::Lookup(const Request &r, std::uint32_t *status)
{
    const std::string ns = FieldText(r.bytes, 12, 16);
    const std::string key = FieldText(r.bytes, 28, 32);
    if (ns.empty() || key.empty()) {
        *status = kInvalid;
        return nullptr;
    }
    const auto n = m_store.find(ns);
    if (n == m_store.end() || !n->second.count(key)) {
        *status = kNotFound;
        return nullptr;
    }
    // The key was found just above, so operator[] cannot insert an empty blob here.
    return &n->second[key];
}

// The least size, 60, is where the key field ends (28 + 32), so the name fields are complete for
// operations 1 to 6. Longer fields are checked by the operations themselves.
bool BlobStore::Blob284(const Request &r, Bytes *reply)
{
    if (r.bytes.size() < 60) {
        *reply = Reply(r, kSimpleReply, kInvalid);
        return true;
    }
    const std::uint32_t operation = r.bytes[8];
    // Planted statuses come before the operation runs, so a request refused this way leaves the
    // store as it was.
    if (Fault *f = TakeFault("status", operation, r)) {
        *reply = Reply(r, kSimpleReply, f->status);
        return true;
    }
    // An unknown operation number keeps this status.
    std::uint32_t status = kInvalid;
    Bytes built;
    switch (operation) {
    case 1: status = Create(r); break;
    case 2: status = WriteChunk(r); break;
    case 3: status = GetInfo(r, &built); break;
    case 4: status = ReadChunk(r, &built); break;
    case 5: status = Delete(r); break;
    case 6: status = Finalize(r); break;
    case 7: status = Rest(r, &built); break;
    default: break;
    }
    // Create, WriteChunk, Delete and Finalize build no body, so their success is the 12-byte reply
    // with status 0. On failure a body is dropped even if one was begun.
    if (status == 0 && !built.empty()) {
        *reply = MakePacket(built.size(), r.header.sequence, r.header.command, r.header.service);
        // The header part of the built body is only a placeholder; copying from kHeaderSize on
        // keeps the header that MakePacket wrote.
        std::copy(built.begin() + static_cast<std::ptrdiff_t>(kHeaderSize), built.end(),
                  reply->begin() + static_cast<std::ptrdiff_t>(kHeaderSize));
        PutU32(*reply, 8, 0);
    } else {
        *reply = Reply(r, kSimpleReply, status);
    }
    return true;
}

// Makes an empty, unfinalized blob and replaces one of the same name together with its data, even
// a finalized one, unless ifNoneMatch forbids it. The size check covers the attribute block at 60
// to 428 and the 64-byte ifNoneMatch field behind it, 492 bytes in all.
std::uint32_t BlobStore::Create(const Request &r)
{
    if (r.bytes.size() < 428 + kTagField)
        return kInvalid;
    const std::string ns = FieldText(r.bytes, 12, 16);
    const std::string key = FieldText(r.bytes, 28, 32);
    if (ns.empty() || key.empty())
        return kInvalid;
    const std::string ifNoneMatch = FieldText(r.bytes, 428, kTagField);
    if (const Blob *existing = Find(ns, key)) {
        // "*" refuses any existing blob, another text only one with that very ETag. An empty field
        // sets no condition.
        if (ifNoneMatch == "*" || (!ifNoneMatch.empty() && ifNoneMatch == existing->etag))
            return kExists;
    }
    Blob b;
    b.info.assign(r.bytes.begin() + 60, r.bytes.begin() + 60 + kInfoSize);
    // The caller may choose the first ETag by filling the field inside the attribute block.
    b.etag = FieldText(b.info, kInfoETag, kTagField);
    if (b.etag.empty())
        b.etag = NewETag();
    m_store[ns][key] = b;
    return 0;
}

// Writes over or appends to the data and gives the blob a new ETag, so a caller that sends ifMatch
// must use the latest one for its next chunk. The checks come before the first change, so a
// refused chunk leaves data and ETag alone. The chunk starts at 196, behind the new ETag field
// (132 + 64).
std::uint32_t BlobStore::WriteChunk(const Request &r)
{
    if (r.bytes.size() < 196)
        return kInvalid;
    std::uint32_t status = 0;
    Blob *b = Lookup(r, &status);
    if (!b)
        return status;
    if (b->finalized)
        return kFinalized;
    const std::string ifMatch = FieldText(r.bytes, 60, kTagField);
    if (!ifMatch.empty() && ifMatch != b->etag)
        return kStaleETag;
    const std::uint32_t offset = GetU32(r.bytes, 124);
    const std::uint32_t length = GetU32(r.bytes, 128);
    if (length > kChunkLimit || 196 + static_cast<std::size_t>(length) > r.bytes.size())
        return kInvalid;
    // An offset equal to the size appends; one byte further would leave a gap and is refused.
    if (offset > b->data.size())
        return kRange;
    // The sum is taken in 64 bits. Once it has passed this limit, which ControlConfig keeps within
    // 32 bits, the 32-bit sums below cannot wrap.
    if (static_cast<std::uint64_t>(offset) + length > m_maxBlobSize)
        return kTooLarge;
    // With 100 bytes stored, offset 50 and length 80 grow the data to 130, while offset 10 and
    // length 20 keep it at 100: a write does not shorten the blob.
    if (offset + length > b->data.size())
        b->data.resize(offset + length);
    std::copy_n(r.bytes.begin() + 196, length, b->data.begin() + offset);
    // Without a new ETag the field holds 0xFF bytes: the store makes one.
    const bool given = r.bytes[132] != 0xFF;
    // A field that begins with a NUL gives an empty text and so also leads to a generated ETag.
    const std::string newETag = given ? FieldText(r.bytes, 132, kTagField) : std::string();
    b->etag = newETag.empty() ? NewETag() : newETag;
    return 0;
}

// Builds a body with the data length at 12 and the attribute block at 16.
std::uint32_t BlobStore::GetInfo(const Request &r, Bytes *reply)
{
    std::uint32_t status = 0;
    Blob *b = Lookup(r, &status);
    if (!b)
        return status;
    *reply = Bytes(16 + kInfoSize, 0);
    std::uint64_t length = b->data.size();
    // Asked only after the lookup, so a request for a missing blob does not use up the fault. Only
    // the reported length changes, not the data.
    if (Fault *f = TakeFault("infoLength", 3, r))
        length = f->length;
    PutU32(*reply, 12, static_cast<std::uint32_t>(length));
    std::copy(b->info.begin(), b->info.end(), reply->begin() + 16);
    // The stored block keeps the ETag from creation, which chunk writes do not update. The current
    // one is therefore put into a copy, and the stored block stays as created.
    Bytes info(reply->begin() + 16, reply->end());
    PutInfoText(info, kInfoETag, kTagField, b->etag);
    std::copy(info.begin(), info.end(), reply->begin() + 16);
    return 0;
}

// Returns up to the asked length from the offset, with the real count at 12 and the bytes at 16.
// Reading exactly at the end succeeds with count 0, which tells the reader that the data is
// finished.
std::uint32_t BlobStore::ReadChunk(const Request &r, Bytes *reply)
{
    if (r.bytes.size() < 68 + kTagField)
        return kInvalid;
    std::uint32_t status = 0;
    Blob *b = Lookup(r, &status);
    if (!b)
        return status;
    const std::string ifMatch = FieldText(r.bytes, 68, kTagField);
    if (!ifMatch.empty() && ifMatch != b->etag)
        return kStaleETag;
    const std::uint32_t offset = GetU32(r.bytes, 60);
    const std::uint32_t length = GetU32(r.bytes, 64);
    if (length > kChunkLimit)
        return kInvalid;
    if (offset > b->data.size())
        return kRange;
    // With 100 bytes stored, offset 90 and length 50 give 10. The range check above keeps the
    // subtraction from wrapping.
    std::size_t count = std::min<std::size_t>(length, b->data.size() - offset);
    Bytes bytes(b->data.begin() + offset, b->data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    if (TakeFault("zeroCount", 4, r)) {
        count = 0;
        bytes.clear();
    } else if (TakeFault("overlongCount", 4, r)) {
        count = static_cast<std::size_t>(length) + 1;
        bytes.resize(count, 0x5A);
    }
    *reply = Bytes(16 + bytes.size(), 0);
    PutU32(*reply, 12, static_cast<std::uint32_t>(count));
    std::copy(bytes.begin(), bytes.end(), reply->begin() + 16);
    return 0;
}

// A request that ends at offset 60 has no ifMatch text and so deletes without a condition.
// Finalized blobs can be deleted too.
std::uint32_t BlobStore::Delete(const Request &r)
{
    std::uint32_t status = 0;
    Blob *b = Lookup(r, &status);
    if (!b)
        return status;
    const std::string ifMatch = FieldText(r.bytes, 60, kTagField);
    if (!ifMatch.empty() && ifMatch != b->etag)
        return kStaleETag;
    const std::string ns = FieldText(r.bytes, 12, 16);
    m_store[ns].erase(FieldText(r.bytes, 28, 32));
    // Dropping the emptied namespace keeps it out of the "blobs" answer. The pointer from Lookup
    // is dead after the erase and is not used again.
    if (m_store[ns].empty())
        m_store.erase(ns);
    return 0;
}

// Closes the blob to further chunks. Data and ETag stay the same, and finalizing twice succeeds.
std::uint32_t BlobStore::Finalize(const Request &r)
{
    std::uint32_t status = 0;
    Blob *b = Lookup(r, &status);
    if (!b)
        return status;
    const std::string ifMatch = FieldText(r.bytes, 60, kTagField);
    if (!ifMatch.empty() && ifMatch != b->etag)
        return kStaleETag;
    b->finalized = true;
    return 0;
}

// Runs a REST request and returns its answer either in the reply or as a blob under the name the
// caller gave. That name is required even if the answer turns out to fit. The form at 12 tells
// where the request text is: 0 for inline, with its length at 64 and text at 68, 1 for a stored
// blob named at 68 and 84. The least size of 116 is the end of that second name, but it holds for
// both forms.
std::uint32_t BlobStore::Rest(const Request &r, Bytes *reply)
{
    if (r.bytes.size() < 116)
        return kInvalid;
    const std::uint32_t form = GetU32(r.bytes, 12);
    const std::string responseNs = FieldText(r.bytes, 16, 16);
    const std::string responseKey = FieldText(r.bytes, 32, 32);
    if (responseNs.empty() || responseKey.empty())
        return kInvalid;
    std::string text;
    std::string transport;
    if (form == 0) {
        const std::uint32_t length = GetU32(r.bytes, 64);
        if (length > kChunkLimit || 68 + static_cast<std::size_t>(length) > r.bytes.size())
            return kInvalid;
        text.assign(r.bytes.begin() + 68, r.bytes.begin() + 68 + length);
        transport = "inline";
    } else if (form == 1) {
        const Blob *b = Find(FieldText(r.bytes, 68, 16), FieldText(r.bytes, 84, 32));
        if (!b)
            return kNotFound;
        // Copied out first, so the text no longer depends on the stored blob when the engine runs.
        text.assign(b->data.begin(), b->data.end());
        transport = "blob";
    } else {
        return kInvalid;
    }
    const std::string answer = m_rest->HandleText(text, transport, r.device);
    // The word at 12 tells the caller where to look: 0 means the answer follows at 20, 1 means it
    // is in the response blob. The length at 16 is filled in both cases.
    if (!m_forceBlobResponse && answer.size() <= kInlineResponseLimit) {
        *reply = Bytes(20 + answer.size(), 0);
        PutU32(*reply, 12, 0);
        PutU32(*reply, 16, static_cast<std::uint32_t>(answer.size()));
        std::copy(answer.begin(), answer.end(), reply->begin() + 20);
        return 0;
    }
    // The engine has already run at this point, so what the request changed stays changed although
    // the caller gets an error.
    if (m_failBlobResponse)
        return m_failBlobResponse;
    Blob b;
    b.info = DefaultInfo("application/http");
    b.data.assign(answer.begin(), answer.end());
    b.etag = NewETag();
    // Replaces whatever was stored under the response name.
    m_store[responseNs][responseKey] = b;
    *reply = Bytes(20, 0);
    PutU32(*reply, 12, 1);
    PutU32(*reply, 16, static_cast<std::uint32_t>(answer.size()));
    return 0;
}

// Lists the keys of one namespace from a start index, joined by '/', with status 1 when more
// follow and 0 on the last page. The count is at 40 and the text at 44. With five keys and a page
// size of 2, indexes 0, 2 and 4 return 2, 2 and 1 names with statuses 1, 1 and 0. An unknown
// namespace gives an empty list, not an error.
bool BlobStore::List264(const Request &r, Bytes *reply)
{
    if (r.bytes.size() < 36 || r.bytes[8] != 7 || GetU16(r.bytes, 10) != 25 || GetU16(r.bytes, 28) != '/') {
        *reply = Reply(r, kSimpleReply, kInvalid);
        return true;
    }
    if (Fault *f = TakeFault("status", 0, r)) {
        *reply = Reply(r, kSimpleReply, f->status);
        return true;
    }
    const std::string ns = FieldText(r.bytes, 16, 12);
    const std::uint32_t index = GetU32(r.bytes, 32);
    std::vector<std::string> names;
    // The map is sorted by key, so an index means the same name on the next page as long as no key
    // is added or removed in between.
    const auto n = m_store.find(ns);
    if (n != m_store.end()) {
        for (const auto &pair : n->second)
            names.push_back(pair.first);
    }
    std::string text;
    std::uint32_t count = 0;
    std::size_t next = index;
    for (; next < names.size(); ++next) {
        if (m_pageSize && count >= m_pageSize)
            break;
        const std::string piece = (count ? "/" : "") + names[next];
        // The 1 keeps room for the closing NUL, so the names and separators take at most 4096 - 44
        // - 1 = 4051 bytes.
        if (kListText + text.size() + piece.size() + 1 > kReplyLimit)
            break;
        text += piece;
        ++count;
    }
    const bool more = next < names.size();
    // Such a reply is one byte shorter and ends with the last character of the text.
    const bool withoutNul = TakeFault("listNoNul", 0, r) != nullptr;
    *reply = Reply(r, kListText + text.size() + (withoutNul ? 0 : 1), more ? 1 : 0);
    PutU32(*reply, 40, count);
    std::copy(text.begin(), text.end(), reply->begin() + kListText);
    return true;
}

// Reports the blobs of one namespace, or of all when none is named, and can empty the same
// selection.
Json::Value BlobStore::ControlBlobs(const Json::Value &c)
{
    const std::string only = c.get("namespace", "").asString();
    Json::Value namespaces(Json::objectValue);
    for (const auto &n : m_store) {
        if (!only.empty() && n.first != only)
            continue;
        Json::Value keys(Json::objectValue);
        for (const auto &k : n.second) {
            const Blob &b = k.second;
            Json::Value v;
            v["length"] = static_cast<Json::UInt64>(b.data.size());
            v["etag"] = b.etag;
            v["finalized"] = b.finalized;
            v["version"] = b.info.size() >= 4 ? GetU32(b.info, 0) : 0u;
            v["contentType"] = InfoText(b.info, 4, 64);
            v["contentEncoding"] = InfoText(b.info, 68, 32);
            v["creator"] = InfoText(b.info, 164, 64);
            v["extra"] = InfoText(b.info, 228, 140);
            v["text"] = std::string(b.data.begin(), b.data.end());
            // The hex form keeps each byte exact, also where the data is not valid text.
            v["hex"] = ToHex(b.data);
            keys[k.first] = v;
        }
        namespaces[n.first] = keys;
    }
    Json::Value r = control::Ok();
    r["namespaces"] = namespaces;
    // Clearing comes after the answer is built, so the caller still gets what was removed.
    if (c.get("clear", false).asBool()) {
        if (only.empty())
            m_store.clear();
        else
            m_store.erase(only);
    }
    return r;
}

// Stores a complete blob in one step, replacing one of the same name, without the chunk and size
// limits of the packet operations.
Json::Value BlobStore::ControlPut(const Json::Value &c)
{
    const std::string ns = c.get("namespace", "").asString();
    const std::string key = c.get("key", "").asString();
    Bytes data;
    // The limits of 15 and 31 leave a NUL in the 16-byte and 32-byte name fields of a request.
    if (ns.empty() || key.empty() || ns.size() > 15 || key.size() > 31 || !control::BytesOf(c, &data))
        return control::Fail("blobPut needs \"namespace\", \"key\" and \"text\" or \"hex\"");
    Blob b;
    b.info = DefaultInfo(c.get("contentType", "application/json").asString());
    b.data = data;
    b.etag = c.isMember("etag") ? c["etag"].asString() : NewETag();
    b.finalized = c.get("finalized", false).asBool();
    m_store[ns][key] = b;
    Json::Value r = control::Ok();
    r["etag"] = b.etag;
    return r;
}

// Changes only the members that are present and answers with the resulting settings, so a command
// without members just reads them.
Json::Value BlobStore::ControlConfig(const Json::Value &c)
{
    // The numbers are read into locals first, so one bad number leaves all three settings as they
    // were.
    std::uint64_t pageSize = 0, fail = 0, maxSize = 0;
    if (!control::NumberOf(c, "pageSize", m_pageSize, UINT32_MAX, &pageSize)
        || !control::NumberOf(c, "failBlobResponse", m_failBlobResponse, UINT32_MAX, &fail)
        || !control::NumberOf(c, "maxBlobSize", m_maxBlobSize, UINT32_MAX, &maxSize))
        return control::Fail("bad number");
    m_pageSize = pageSize;
    m_failBlobResponse = static_cast<std::uint32_t>(fail);
    m_maxBlobSize = maxSize;
    if (c.isMember("forceBlobResponse"))
        m_forceBlobResponse = c["forceBlobResponse"].asBool();
    Json::Value r = control::Ok();
    r["pageSize"] = static_cast<Json::UInt64>(m_pageSize);
    r["forceBlobResponse"] = m_forceBlobResponse;
    r["failBlobResponse"] = m_failBlobResponse;
    r["maxBlobSize"] = static_cast<Json::UInt64>(m_maxBlobSize);
    return r;
}

// Adds a fault behind those already planted. Without an "operation" it fits any operation that
// looks for its kind, and without a "count" it fires once.
Json::Value BlobStore::ControlFault(const Json::Value &c)
{
    static const char *const kKinds[] = {"status", "infoLength", "zeroCount", "overlongCount", "listNoNul"};
    Fault f;
    f.kind = c.get("kind", "").asString();
    if (std::find(std::begin(kKinds), std::end(kKinds), f.kind) == std::end(kKinds))
        return control::Fail("unknown BLOB fault kind: " + f.kind);
    std::uint64_t v = 0;
    if (c.isMember("operation")) {
        if (!control::NumberOf(c, "operation", 0, 7, &v))
            return control::Fail("\"operation\" is 1 to 7, or 0 for the listing");
        f.anyOperation = false;
        f.operation = static_cast<std::uint32_t>(v);
    }
    // v is used again here for the status. NumberOf writes 0 when "status" is absent, so the
    // operation number does not carry over.
    if (!control::NumberOf(c, "count", 1, UINT32_MAX, &f.count) || !control::NumberOf(c, "length", 0, UINT32_MAX, &f.length)
        || !control::NumberOf(c, "status", 0, UINT32_MAX, &v) || !control::NumberOf(c, "skip", 0, UINT32_MAX, &f.skip))
        return control::Fail("bad number");
    f.ns = c.get("namespace", "").asString();
    f.key = c.get("key", "").asString();
    f.status = static_cast<std::uint32_t>(v);
    m_faults.push_back(f);
    return control::Ok();
}

}  // namespace velmsim
