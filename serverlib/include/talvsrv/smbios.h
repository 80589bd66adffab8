#pragma once
// The host's SMBIOS structure table and the controller's virtual network interface.
//
// Source: "/vmfs/devices/char/mem/smbios" via the library's path seam, 32 to 65535 bytes: a
// 31-byte SMBIOS 2.x entry point, then the structures. A structure pointer points at its type
// byte; next come the formatted-area length and a little-endian 16-bit handle, and after the
// formatted area its string set (NUL-terminated strings, one more NUL at the end). Strings are
// numbered from 1; number 0 stands for "none".
//
// Reads never go past a structure's formatted length or the table's end; what does not fit
// comes back as an empty text, 0 or false.
#include <cstdint>

#include "talvsrv/buffer.h"
#include "talvsrv/resultcode.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

// The SMBIOS device; a fixed path, resolved through ResolveSystemPath where it is opened.
constexpr const char *kSmbiosDevicePath = "/vmfs/devices/char/mem/smbios";
// Length of the entry point at the start of the device file.
constexpr std::uint32_t kSmbiosEntryPointLength = 31;

class SmbiosTable
{
public:
    enum class LoadMode { Later, Now };

    // An empty table (constant-initialised: the process-wide table exists before any other
    // static initialiser runs).
    constexpr SmbiosTable() = default;
    // An empty table, loaded at once with LoadMode::Now.
    explicit SmbiosTable(LoadMode mode);
    ~SmbiosTable();
    SmbiosTable(const SmbiosTable &) = delete;
    SmbiosTable &operator=(const SmbiosTable &) = delete;

    // Loads and indexes the table if no structure is known yet; true if it now knows one. As
    // long as it knows none, each query tries the file again.
    bool Load();
    bool EnsureLoaded() { return Load(); }

    std::uint32_t TableLength() const { return m_length; }
    std::uint32_t StructureCount() const { return m_count; }

    // Core queries. Structure pointers point into the table and stay valid while it lives.
    const std::uint8_t *Find(unsigned type, unsigned n);
    const std::uint8_t *FirstOfType(unsigned type);
    // The following structure, or null at the end of the table.
    const std::uint8_t *Next(const std::uint8_t *structure) const;
    // String n of the structure (empty for n = 0, no structure or no such string).
    String GetString(const std::uint8_t *structure, unsigned n) const;
    const std::uint8_t *FindByHandle(std::uint16_t handle);
    std::uint32_t CountOfType(unsigned type);
    // A Buffer of `const std::uint8_t *` entries.
    Buffer ListOfType(unsigned type);
    // Type-216 structures whose 16-bit word at offset 4 equals `id`.
    const std::uint8_t *FindOem216(std::uint16_t id, unsigned n);
    std::uint32_t CountOem216(std::uint16_t id);
    Buffer ListOem216(std::uint16_t id);
    // Type 229 carries 16-byte entries from offset 4, (length - 4) / 16 of them. Lookup is by
    // the entry's leading 32-bit word, matched in either byte order.
    const std::uint8_t *FindType229Entry(std::uint32_t key);
    // A Buffer of `const std::uint8_t *` entries, one per 16-byte entry.
    Buffer ListType229Entries();

    // Checked field reads of one structure: 0 / empty when the field lies outside the
    // formatted area.
    static std::uint8_t Byte(const std::uint8_t *structure, unsigned offset);
    static std::uint16_t Word(const std::uint8_t *structure, unsigned offset);
    static std::uint16_t WordBigEndian(const std::uint8_t *structure, unsigned offset);
    // The string whose number is the byte at `offset`.
    String StringAt(const std::uint8_t *structure, unsigned offset) const;

    // Type 0 (BIOS).
    String GetBiosVendor();
    String GetBiosVersion();
    String GetBiosReleaseDate();
    std::uint8_t GetBiosMajorRelease();
    std::uint8_t GetBiosMinorRelease();
    std::uint8_t GetControllerFirmwareMajorRelease();
    std::uint8_t GetControllerFirmwareMinorRelease();
    // Type 1 (system).
    String GetSystemManufacturer();
    String GetSystemProductName();
    String GetSystemVersion();
    String GetSystemSerialNumber();
    String GetSystemSkuNumber();
    String GetSystemFamily();
    // The 16 UUID bytes at offset 8 (16 zero bytes when missing).
    void GetSystemUuid(std::uint8_t uuid[16]);
    // Type 2 (base board).
    String GetBoardManufacturer();
    String GetBoardProduct();
    String GetBoardVersion();
    String GetBoardSerialNumber();
    // Type 3 (chassis).
    String GetChassisManufacturer();
    String GetChassisSerialNumber();
    String GetChassisAssetTag();
    // Type 193 (OEM).
    const std::uint8_t *GetOem193();
    String GetOem193String7();
    String GetOem193String8();
    // Type 195 (OEM).
    String GetOem195String();
    std::uint16_t GetOem195Word();
    // "!%04X" of the word; empty when missing.
    String GetOem195WordText();
    // Type 216 with id 8, the n-th; falls back on type 193 for n up to 5.
    String GetOem216Id8String(unsigned n);
    std::uint16_t GetOem216Id8Word(unsigned n);
    // Type 216 with id 4 (else type 193 string at 9) and id 3 (else type 193 string at 6).
    String GetOem216Id4Text();
    String GetOem216Id3Text();
    // From type 216 id 1 when its text looks like "v?.?? " (the four characters after "v");
    // otherwise "%d.%02d" from type 0 bytes 20 and 21 if byte 20 is in 1..254; otherwise empty.
    String GetBiosVersionText();
    // Type 216 with id 9: "%04x.%04x.%04x.%04x" of the big-endian words at 9, 11, 13, 15.
    String GetOem216Id9VersionText();
    // Type 224 (OEM flags).
    std::uint8_t GetType224Flags();
    bool IsType224FlagSet();  // bit 0 or bit 1
    bool IsType224Bit0Set();
    bool IsType224Bit1Set();
    bool IsType224Bit2Set();
    bool IsType224Bit3Set();
    // Low 4 bits of byte 6; whether they equal 3.
    std::uint8_t GetType224Mode();
    bool IsType224Mode3();

private:
#ifdef VEK_TESTBED
    friend void ResetSmbiosTable();
#endif
    bool ReadTable();
    void BuildIndex();
    void Clear();
    const std::uint8_t *End() const { return m_table + m_length; }

    std::uint8_t *m_table = nullptr;
    std::uint32_t m_length = 0;
    std::uint32_t m_count = 0;
    const std::uint8_t **m_index = nullptr;
};

// The process-wide table, loaded on the first query and freed at process exit.
extern SmbiosTable s_Smbios;

// The type-224 questions on s_Smbios.
bool IsSmbiosType224FlagSet();
bool IsSmbiosType224Bit0Set();
bool IsSmbiosType224Bit1Set();
bool IsSmbiosType224Bit2Set();
bool IsSmbiosType224Bit3Set();

}  // namespace talvsrv

namespace Velm {

// The Redfish-over-IP record of a network host interface (type 42): its protocol data, checked
// to lie inside the structure's formatted area and to hold at least 92 bytes.
struct VnicRecord
{
    const std::uint8_t *Structure = nullptr;
    const std::uint8_t *Data = nullptr;
    unsigned Length = 0;

    talvsrv::String ServiceAddressText() const;
    std::uint16_t ServicePort() const;
    talvsrv::String HostAddressText() const;
    // Empty when the name's length runs past the record; ends at a NUL.
    talvsrv::String HostName() const;
};

// The first usable record (IPv4 service address) of the table's first type-42 structure;
// `record` is unchanged when there is none.
bool FindVnicRecord(talvsrv::SmbiosTable &table, VnicRecord *record);

// The controller's virtual network interface, from the first type-42 structure of s_Smbios
// (a network host interface with a Redfish-over-IP record for an IPv4 service address).
// Process-wide: a found record is kept; the connection test runs once until a recheck.
class VNIC
{
public:
    static bool Exists();
    // True when a TCP connection to the service address works (10 s limit).
    static bool ReadyToUse(bool recheck = false);
    // -33 without virtual NIC, 0 when ready, else -4.
    static talvsrv::TALVSRV_RC GetStatus();
    static talvsrv::String GetServiceAddressText();
    // The port field (may be 0); 443 without virtual NIC.
    static std::uint16_t GetServicePort();
    static talvsrv::String GetHostAddressText();
    static talvsrv::String GetServiceHostName();
    static talvsrv::String GetEmptyText();
    // Format 1: "%d.%d.%d.%d" of 4 bytes; 2: IPv6 text of 16 bytes ("[0::0]" when it cannot be
    // formed); other formats: empty.
    static talvsrv::String AddressToText(int format, const std::uint8_t *bytes);
};

}  // namespace Velm
