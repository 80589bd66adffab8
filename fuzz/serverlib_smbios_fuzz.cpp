// The SMBIOS table reader over arbitrary structure tables: the input (after a 31-byte entry
// point) is written as the SMBIOS device file under a temporary root, loaded, walked and asked
// every question. Nothing may read outside the table; walks end; strings lie inside the table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "talvsrv/smbios.h"
#include "talvsrv/systemroot.h"
#include "fuzzcheck.h"

#ifdef VEK_TESTBED

namespace {

using fuzzcheck::Check;

const std::string &DevicePath()
{
    static const std::string path = [] {
        // The smoke runs give a test root; otherwise one of our own.
        std::string r = talvsrv::SystemRoot().Text();
        if (r.empty()) {
            char tmpl[] = "/tmp/vksm.XXXXXX";
            const char *made = ::mkdtemp(tmpl);
            Check(made != nullptr);
            r = made;
            talvsrv::SetSystemRootOverride(made);
        }
        // mkdir creates one level at a time, so parents come first. Its result is ignored because
        // the directories may exist already; a real failure shows when the file is opened.
        for (const char *d : {"/vmfs", "/vmfs/devices", "/vmfs/devices/char", "/vmfs/devices/char/mem"})
            ::mkdir((r + d).c_str(), 0755);
        return std::string(talvsrv::ResolveSystemPath(talvsrv::kSmbiosDevicePath).Text());
    }();
    return path;
}

// Texts from the table end at their NUL.
void Use(const talvsrv::String &s) { Check(s.Length() == std::strlen(s.Text())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using talvsrv::SmbiosTable;
    {
        // Opening with "wb" empties the file, so nothing of an earlier input remains. It has to be
        // closed before Load, or buffered bytes could be missing from what is read.
        FILE *f = std::fopen(DevicePath().c_str(), "wb");
        Check(f != nullptr);
        // The entry point is all zero bytes and the input follows it directly, so an input of 4
        // bytes makes a file of 35.
        std::string file(talvsrv::kSmbiosEntryPointLength, '\0');
        file.append(reinterpret_cast<const char *>(data), size);
        Check(std::fwrite(file.data(), 1, file.size(), f) == file.size());
        std::fclose(f);
    }

    SmbiosTable table;
    const bool loaded = table.Load();
    Check(loaded == (table.StructureCount() > 0));
    // File offsets stay within 65535, which leaves 65504 bytes for the table after the 31-byte
    // entry point.
    Check(table.TableLength() <= 65535 - talvsrv::kSmbiosEntryPointLength);

    // Walk every structure and every string it holds.
    std::uint32_t walked = 0;
    const std::uint8_t *first = nullptr;
    // Finds some structure by lowest type, which need not be the first in memory. If a type 4
    // structure precedes a type 1, this stops at type 1 and the loop below moves back to type 4.
    // Starting at type 1 would miss a structure and fail the final count.
    for (unsigned type = 0; type < 256 && !first; ++type)
        first = table.FirstOfType(type);
    if (first) {
        // The first structure of the table starts the walk at the earliest indexed one.
        for (unsigned type = 0; type < 256; ++type) {
            const std::uint8_t *s = table.FirstOfType(type);
            if (s && s < first)
                first = s;
        }
    }
    for (const std::uint8_t *s = first; s; s = table.Next(s)) {
        // Also ends a walk that goes round in circles, as it fails on the first step beyond the
        // structure count.
        Check(++walked <= table.StructureCount());
        for (unsigned n = 0; n < 8; ++n)
            Use(table.GetString(s, n));
        // A structure's length is one byte, so it is at most 255. The offsets run up to 258 to ask
        // beyond the end of even the longest one.
        for (unsigned offset = 0; offset < 260; offset += 3) {
            (void)SmbiosTable::Byte(s, offset);
            (void)SmbiosTable::Word(s, offset);
            (void)SmbiosTable::WordBigEndian(s, offset);
            Use(table.StringAt(s, offset));
        }
        (void)table.FindByHandle(static_cast<std::uint16_t>(s[2] | (s[3] << 8)));
    }
    // Together with the bound inside the loop, this shows that Next skips no indexed structure.
    Check(walked == table.StructureCount());

    std::uint32_t counted = 0;
    // Type 256 does not fit in a type byte; it is asked as well and must add nothing to the total.
    for (unsigned type = 0; type < 257; ++type) {
        const std::uint32_t count = table.CountOfType(type);
        counted += count;
        // Lists are arrays of pointers and Length is in bytes, hence the factor.
        Check(table.ListOfType(type).Length == count * sizeof(void *));
        // Indexes start at 0: with three structures, index 2 is found and index 3 is not.
        if (count > 0)
            Check(table.Find(type, count - 1) != nullptr && table.Find(type, count) == nullptr);
    }
    Check(counted == table.StructureCount());
    for (std::uint16_t id = 0; id < 12; ++id) {
        const std::uint32_t count = table.CountOem216(id);
        Check(table.ListOem216(id).Length == count * sizeof(void *));
        (void)table.FindOem216(id, 0);
    }
    const talvsrv::Buffer entries = table.ListType229Entries();
    for (std::uint64_t i = 0; i < entries.Length / sizeof(void *); ++i) {
        const std::uint8_t *entry = reinterpret_cast<const std::uint8_t *const *>(entries.Data)[i];
        // The key is the entry's first four bytes, copied out because entries need not be aligned.
        // Two entries may share a key, so the lookup only has to find one, not this very entry.
        std::uint32_t key;
        std::memcpy(&key, entry, sizeof(key));
        Check(table.FindType229Entry(key) != nullptr);
    }
    (void)table.FindType229Entry(0x12345678);

    Use(table.GetBiosVendor());
    Use(table.GetBiosVersion());
    Use(table.GetBiosReleaseDate());
    (void)table.GetBiosMajorRelease();
    (void)table.GetBiosMinorRelease();
    (void)table.GetControllerFirmwareMajorRelease();
    (void)table.GetControllerFirmwareMinorRelease();
    Use(table.GetSystemManufacturer());
    Use(table.GetSystemProductName());
    Use(table.GetSystemVersion());
    Use(table.GetSystemSerialNumber());
    Use(table.GetSystemSkuNumber());
    Use(table.GetSystemFamily());
    std::uint8_t uuid[16];
    table.GetSystemUuid(uuid);
    Use(table.GetBoardManufacturer());
    Use(table.GetBoardProduct());
    Use(table.GetBoardVersion());
    Use(table.GetBoardSerialNumber());
    Use(table.GetChassisManufacturer());
    Use(table.GetChassisSerialNumber());
    Use(table.GetChassisAssetTag());
    (void)table.GetOem193();
    Use(table.GetOem193String7());
    Use(table.GetOem193String8());
    Use(table.GetOem195String());
    (void)table.GetOem195Word();
    Use(table.GetOem195WordText());
    for (unsigned n = 0; n < 8; ++n) {
        Use(table.GetOem216Id8String(n));
        (void)table.GetOem216Id8Word(n);
    }
    Use(table.GetOem216Id4Text());
    Use(table.GetOem216Id3Text());
    const talvsrv::String version = table.GetBiosVersionText();
    Check(version.Length() <= 7);
    Use(table.GetOem216Id9VersionText());
    (void)table.GetType224Flags();
    (void)table.IsType224FlagSet();
    (void)table.IsType224Bit0Set();
    (void)table.IsType224Bit1Set();
    (void)table.IsType224Bit2Set();
    (void)table.IsType224Bit3Set();
    // The mode has to fit in four bits.
    Check(table.GetType224Mode() <= 15);
    (void)table.IsType224Mode3();

    // AddressToText gets a bare pointer without a length, so shorter inputs are not passed to it.
    if (size >= 16) {
        for (int format = 0; format < 4; ++format)
            Use(Velm::VNIC::AddressToText(format, data));
    }

    Velm::VnicRecord record;
    if (Velm::FindVnicRecord(table, &record)) {
        Check(record.Length >= 92);
        // Byte 1 of a structure is the length of its formatted part, and the record must end
        // within it. In a structure of 100 bytes, a minimal record of 92 can start at offset 8 at
        // the latest.
        Check(record.Data + record.Length <= record.Structure + record.Structure[1]);
        Use(record.ServiceAddressText());
        Use(record.HostAddressText());
        Check(record.HostName().Length() <= 255);
        (void)record.ServicePort();
    }
    return 0;
}

#else

// Keeps the entry point defined when the test root support is not built in, so that the target
// still links.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }

#endif
