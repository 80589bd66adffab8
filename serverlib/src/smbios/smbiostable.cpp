// Reading and walking the SMBIOS structure table.
#include "talvsrv/smbios.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "talvsrv/allocation.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/systemroot.h"
#include "support/processcaches.h"

namespace talvsrv {

// Copies the raw SMBIOS table to the heap, indexes the first structure of each type and walks the
// rest on request. Lookups call Load, directly or through FirstOfType; it runs ReadTable and then
// BuildIndex, and does nothing more once structures were found. Walking goes through Next, which
// checks each structure before returning it. The pointers handed out lead into m_table and stay
// valid only until Clear frees it.
SmbiosTable s_Smbios;

namespace {

constexpr std::uint32_t kMinimumFileSize = 32;
constexpr std::uint32_t kMaximumFileSize = 65535;
constexpr unsigned kHeaderLength = 4;
constexpr unsigned kTypeCount = 256;

// Physical memory cannot be read on this platform.
bool ReadPhysicalMemory(std::uint64_t address, std::uint32_t length, std::uint8_t *out)
{
    (void)address;
    (void)length;
    (void)out;
    // With this result FindTableInMemory finds nothing, so the table can come only from the device
    // file.
    return false;
}

// Looks for the SMBIOS 2.x anchor in the BIOS area; the table stays empty when memory cannot be read.
bool FindTableInMemory(std::uint64_t *address, std::uint32_t *length)
{
    static std::uint8_t area[0x10000];
    if (!ReadPhysicalMemory(0xF0000, sizeof(area), area))
        return false;
    // The anchor is looked for on 16-byte boundaries, and the bound keeps the 32 bytes from each
    // position inside the area: the last position tried is 0xFFE0.
    for (std::uint32_t at = 0; at + 32 <= sizeof(area); at += 16) {
        if (std::memcmp(area + at, "_SM_", 4) == 0 && std::memcmp(area + at + 16, "_DMI_", 5) == 0) {
            *length = static_cast<std::uint32_t>(area[at + 22] | (area[at + 23] << 8));
            *address = static_cast<std::uint32_t>(area[at + 24] | (area[at + 25] << 8) | (area[at + 26] << 16) |
                                                  (static_cast<std::uint32_t>(area[at + 27]) << 24));
            return true;
        }
    }
    return false;
}

}  // namespace

#ifdef VEK_TESTBED
void ResetSmbiosTable() { s_Smbios.Clear(); }
#endif

SmbiosTable::SmbiosTable(LoadMode mode)
{
    // In the other mode nothing is read here; the first lookup does it through Load.
    if (mode == LoadMode::Now)
        Load();
}

SmbiosTable::~SmbiosTable() { Clear(); }

void SmbiosTable::Clear()
{
    // Structure pointers, entry pointers and lists obtained earlier must not be used after this.
    // The zero count below makes the next Load read again.
    MemFree(m_table);
    MemFree(static_cast<void *>(m_index));
    m_table = nullptr;
    m_index = nullptr;
    m_length = 0;
    m_count = 0;
}

bool SmbiosTable::ReadTable()
{
    const String path = ResolveSystemPath(kSmbiosDevicePath);
    const int fd = ::open(path.Text(), O_RDONLY | O_CLOEXEC);
    // Once the file opens it is the only source: a bad size fails the read without trying physical
    // memory.
    if (fd >= 0) {
        // Read one byte more than the largest size allowed, to tell a too large file.
        auto *bytes = static_cast<std::uint8_t *>(MemAlloc(kMaximumFileSize + 1));
        std::uint32_t total = 0;
        // A single read may return less than asked, so reading goes on until end of file, an error
        // or a full buffer. A total of 65536 therefore means the file is too large.
        while (total < kMaximumFileSize + 1) {
            const ssize_t got = ::read(fd, bytes + total, kMaximumFileSize + 1 - total);
            if (got < 0 && errno == EINTR)
                continue;
            // An error other than EINTR ends the loop like end of file; the bytes read so far are
            // then judged by size alone.
            if (got <= 0)
                break;
            total += static_cast<std::uint32_t>(got);
        }
        ::close(fd);
        if (total < kMinimumFileSize || total > kMaximumFileSize) {
            TALVSRV_TRACE(4, "SmbiosTable::ReadTable: %s: size %u outside 32..65535\n", path.Text(), total);
            MemFree(bytes);
            return false;
        }
        // Only the structures are kept, so m_table starts at the first structure header. The
        // minimum file size is checked before this subtraction.
        m_length = total - kSmbiosEntryPointLength;
        m_table = static_cast<std::uint8_t *>(MemAlloc(m_length));
        std::memcpy(m_table, bytes + kSmbiosEntryPointLength, m_length);
        MemFree(bytes);
        return true;
    }

    std::uint64_t address = 0;
    std::uint32_t length = 0;
    if (!FindTableInMemory(&address, &length) || length == 0)
        return false;
    auto *table = static_cast<std::uint8_t *>(MemAlloc(length));
    if (!ReadPhysicalMemory(address, length, table)) {
        MemFree(table);
        return false;
    }
    // The members are set only after the read succeeded; on failure they stay as Clear left them.
    m_table = table;
    m_length = length;
    return true;
}

void SmbiosTable::BuildIndex()
{
    // Zeroed, so that a type with no structure gives a null pointer.
    m_index = static_cast<const std::uint8_t **>(MemAllocZeroed(kTypeCount, sizeof(const std::uint8_t *)));
    m_count = 0;
    // A structure counts when its header and formatted area lie inside the table.
    const std::uint8_t *s = m_table;
    // Next validates the structure it moves to, so the first one has to be checked here. The table
    // length is tested first because s[1] is read after it.
    if (m_length < kHeaderLength || s[1] < kHeaderLength || s[1] > m_length)
        return;
    for (; s; s = Next(s)) {
        // The first structure of a type wins; later ones are reached by walking on with Next.
        if (!m_index[s[0]])
            m_index[s[0]] = s;
        ++m_count;
    }
}

bool SmbiosTable::Load()
{
    // Only success is remembered: while the count is 0, each lookup reads the source again.
    if (m_count > 0)
        return true;
    Clear();
    if (!ReadTable())
        return false;
    BuildIndex();
    if (m_count == 0) {
        // Keep the length for callers who ask how much was read, but nothing to walk.
        MemFree(static_cast<void *>(m_index));
        m_index = nullptr;
    }
    return m_count > 0;
}

const std::uint8_t *SmbiosTable::Next(const std::uint8_t *structure) const
{
    if (!structure || !m_table || structure < m_table || structure >= End())
        return nullptr;
    const std::uint32_t at = static_cast<std::uint32_t>(structure - m_table);
    // The header must fit before its length byte means anything, and a length under 4 would place
    // the strings inside the header.
    if (m_length - at < kHeaderLength || structure[1] < kHeaderLength || structure[1] > m_length - at)
        return nullptr;
    // Skip the formatted area and the string set up to and including its double NUL.
    const std::uint8_t *p = structure + structure[1];
    const std::uint8_t *end = End();
    // The scan starts after the formatted area, which may itself hold two zero bytes. For strings
    // "A" and "B" the bytes are 41 00 42 00 00: the scan stops at the fourth, and the next
    // structure begins two bytes on. A structure without strings has the two NULs at once.
    while (end - p >= 2 && !(p[0] == 0 && p[1] == 0))
        ++p;
    if (end - p < 2)
        return nullptr;  // string set not terminated inside the table
    const std::uint8_t *next = p + 2;
    const std::uint32_t left = static_cast<std::uint32_t>(end - next);
    // Trailing bytes that cannot hold a whole header and formatted area end the walk.
    if (left < kHeaderLength || next[1] < kHeaderLength || next[1] > left)
        return nullptr;
    return next;
}

String SmbiosTable::GetString(const std::uint8_t *structure, unsigned n) const
{
    // String numbers start at 1; 0 means that the field has no string. Pointers outside this table
    // are refused.
    if (!structure || n == 0 || !m_table || structure < m_table || structure >= End())
        return String();
    const std::uint32_t at = static_cast<std::uint32_t>(structure - m_table);
    if (m_length - at < kHeaderLength || structure[1] > m_length - at)
        return String();
    const std::uint8_t *p = structure + structure[1];
    const std::uint8_t *end = End();
    // An empty string marks the end of the set, so a number beyond the last string gives an empty
    // result.
    for (unsigned i = 1; p < end && *p != 0; ++i) {
        const auto *nul = static_cast<const std::uint8_t *>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
        if (!nul)
            return String();
        if (i == n)
            return String::FromRange(p, static_cast<std::uint32_t>(nul - p));
        p = nul + 1;
    }
    return String();
}

const std::uint8_t *SmbiosTable::FirstOfType(unsigned type)
{
    if (type >= kTypeCount || !Load())
        return nullptr;
    // The index exists here, because Load returns true only when at least one structure was
    // counted.
    return m_index[type];
}

const std::uint8_t *SmbiosTable::Find(unsigned type, unsigned n)
{
    for (const std::uint8_t *s = FirstOfType(type); s; s = Next(s)) {
        // n counts from 0 and is decremented only on a matching type, because && evaluates it
        // last.
        if (s[0] == type && n-- == 0)
            return s;
    }
    return nullptr;
}

const std::uint8_t *SmbiosTable::FindByHandle(std::uint16_t handle)
{
    if (!Load())
        return nullptr;
    // Handles are not indexed, so the walk starts at the front of the table; the first match wins.
    for (const std::uint8_t *s = m_table; s; s = Next(s)) {
        if (static_cast<std::uint16_t>(s[2] | (s[3] << 8)) == handle)
            return s;
    }
    return nullptr;
}

std::uint32_t SmbiosTable::CountOfType(unsigned type)
{
    std::uint32_t count = 0;
    for (const std::uint8_t *s = FirstOfType(type); s; s = Next(s)) {
        if (s[0] == type)
            ++count;
    }
    return count;
}

Buffer SmbiosTable::ListOfType(unsigned type)
{
    Buffer list;
    for (const std::uint8_t *s = FirstOfType(type); s; s = Next(s)) {
        // Appends the pointer itself, not the structure's bytes, so the buffer is an array of
        // pointers into m_table.
        if (s[0] == type)
            list.Append(&s, sizeof(s));
    }
    return list;
}

const std::uint8_t *SmbiosTable::FindOem216(std::uint16_t id, unsigned n)
{
    for (const std::uint8_t *s = FirstOfType(216); s; s = Next(s)) {
        // The id is the little-endian word at bytes 4 and 5, hence the minimum length of 6. The
        // count n goes down only for records with this id.
        if (s[0] == 216 && s[1] >= 6 && Word(s, 4) == id && n-- == 0)
            return s;
    }
    return nullptr;
}

std::uint32_t SmbiosTable::CountOem216(std::uint16_t id)
{
    std::uint32_t count = 0;
    for (const std::uint8_t *s = FirstOfType(216); s; s = Next(s)) {
        if (s[0] == 216 && s[1] >= 6 && Word(s, 4) == id)
            ++count;
    }
    return count;
}

Buffer SmbiosTable::ListOem216(std::uint16_t id)
{
    Buffer list;
    for (const std::uint8_t *s = FirstOfType(216); s; s = Next(s)) {
        if (s[0] == 216 && s[1] >= 6 && Word(s, 4) == id)
            list.Append(&s, sizeof(s));
    }
    return list;
}

Buffer SmbiosTable::ListType229Entries()
{
    Buffer list;
    for (const std::uint8_t *s = FirstOfType(229); s; s = Next(s)) {
        if (s[0] != 229 || s[1] < kHeaderLength)
            continue;
        // Entries of 16 bytes follow the 4-byte header, and a partial one at the end is ignored:
        // length 40 gives 2 entries with 4 bytes left over.
        const unsigned entries = (s[1] - 4u) / 16u;
        for (unsigned i = 0; i < entries; ++i) {
            const std::uint8_t *entry = s + 4 + 16 * i;
            list.Append(&entry, sizeof(entry));
        }
    }
    return list;
}

const std::uint8_t *SmbiosTable::FindType229Entry(std::uint32_t key)
{
    // The key matches in either byte order: 0x11223344 also finds an entry whose word reads as
    // 0x44332211.
    const std::uint32_t swapped = __builtin_bswap32(key);
    for (const std::uint8_t *s = FirstOfType(229); s; s = Next(s)) {
        if (s[0] != 229 || s[1] < kHeaderLength)
            continue;
        const unsigned entries = (s[1] - 4u) / 16u;
        for (unsigned i = 0; i < entries; ++i) {
            const std::uint8_t *entry = s + 4 + 16 * i;
            const std::uint32_t word = static_cast<std::uint32_t>(entry[0]) | (static_cast<std::uint32_t>(entry[1]) << 8) |
                                       (static_cast<std::uint32_t>(entry[2]) << 16) |
                                       (static_cast<std::uint32_t>(entry[3]) << 24);
            if (word == key || word == swapped)
                return entry;
        }
    }
    return nullptr;
}

std::uint8_t SmbiosTable::Byte(const std::uint8_t *structure, unsigned offset)
{
    // The structure's own length is the limit, so string bytes after the formatted area are never
    // returned as field values.
    if (!structure || offset >= structure[1])
        return 0;
    return structure[offset];
}

std::uint16_t SmbiosTable::Word(const std::uint8_t *structure, unsigned offset)
{
    // Both bytes must lie inside: with length 7, offset 5 is read but offset 6 gives 0.
    if (!structure || offset + 1 >= structure[1])
        return 0;
    return static_cast<std::uint16_t>(structure[offset] | (structure[offset + 1] << 8));
}

std::uint16_t SmbiosTable::WordBigEndian(const std::uint8_t *structure, unsigned offset)
{
    if (!structure || offset + 1 >= structure[1])
        return 0;
    return static_cast<std::uint16_t>((structure[offset] << 8) | structure[offset + 1]);
}

String SmbiosTable::StringAt(const std::uint8_t *structure, unsigned offset) const
{
    // A null structure or a field out of range makes Byte return 0, which GetString answers with
    // an empty string.
    return GetString(structure, Byte(structure, offset));
}

}  // namespace talvsrv
