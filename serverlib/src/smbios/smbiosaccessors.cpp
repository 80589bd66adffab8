// Field accessors of the SMBIOS table: BIOS, system, board, chassis and the OEM structures.
#include <cstring>

#include "talvsrv/smbios.h"

namespace talvsrv {

namespace {
// Turns fixed offsets in SMBIOS structures into strings, numbers and flags. The plain accessors
// pass the result of FirstOfType, which loads the table when needed and may be null, straight to
// Byte, Word or StringAt; these check null and the structure's length byte, so an absent structure
// or a field beyond its end reads as 0 or an empty string. Several OEM values are looked up in a
// type 216 record first and fall back to type 193 or to type 0. The free functions at the end ask
// the shared s_Smbios.
constexpr std::uint16_t kOem216VersionId = 1;
constexpr std::uint16_t kOem216Id3 = 3;
constexpr std::uint16_t kOem216Id4 = 4;
constexpr std::uint16_t kOem216Id8 = 8;
constexpr std::uint16_t kOem216Id9 = 9;
}  // namespace

String SmbiosTable::GetBiosVendor() { return StringAt(FirstOfType(0), 4); }
String SmbiosTable::GetBiosVersion() { return StringAt(FirstOfType(0), 5); }
String SmbiosTable::GetBiosReleaseDate() { return StringAt(FirstOfType(0), 8); }
// A result of 0 can be a stored 0 or a structure too short to hold the field; callers cannot tell
// the two apart.
std::uint8_t SmbiosTable::GetBiosMajorRelease() { return Byte(FirstOfType(0), 20); }
std::uint8_t SmbiosTable::GetBiosMinorRelease() { return Byte(FirstOfType(0), 21); }
std::uint8_t SmbiosTable::GetControllerFirmwareMajorRelease() { return Byte(FirstOfType(0), 22); }
std::uint8_t SmbiosTable::GetControllerFirmwareMinorRelease() { return Byte(FirstOfType(0), 23); }

String SmbiosTable::GetSystemManufacturer() { return StringAt(FirstOfType(1), 4); }
String SmbiosTable::GetSystemProductName() { return StringAt(FirstOfType(1), 5); }
String SmbiosTable::GetSystemVersion() { return StringAt(FirstOfType(1), 6); }
String SmbiosTable::GetSystemSerialNumber() { return StringAt(FirstOfType(1), 7); }
String SmbiosTable::GetSystemSkuNumber() { return StringAt(FirstOfType(1), 25); }
String SmbiosTable::GetSystemFamily() { return StringAt(FirstOfType(1), 26); }

void SmbiosTable::GetSystemUuid(std::uint8_t uuid[16])
{
    const std::uint8_t *s = FirstOfType(1);
    // The UUID occupies bytes 8 to 23, so the structure must be at least 24 bytes long. The bytes
    // are copied in table order without swapping, and the caller's array is filled with zeros when
    // there is no UUID.
    if (s && s[1] >= 8 + 16)
        std::memcpy(uuid, s + 8, 16);
    else
        std::memset(uuid, 0, 16);
}

String SmbiosTable::GetBoardManufacturer() { return StringAt(FirstOfType(2), 4); }
String SmbiosTable::GetBoardProduct() { return StringAt(FirstOfType(2), 5); }
String SmbiosTable::GetBoardVersion() { return StringAt(FirstOfType(2), 6); }
String SmbiosTable::GetBoardSerialNumber() { return StringAt(FirstOfType(2), 7); }

String SmbiosTable::GetChassisManufacturer() { return StringAt(FirstOfType(3), 4); }
String SmbiosTable::GetChassisSerialNumber() { return StringAt(FirstOfType(3), 7); }
String SmbiosTable::GetChassisAssetTag() { return StringAt(FirstOfType(3), 8); }

const std::uint8_t *SmbiosTable::GetOem193() { return FirstOfType(193); }
String SmbiosTable::GetOem193String7() { return StringAt(FirstOfType(193), 7); }
String SmbiosTable::GetOem193String8() { return StringAt(FirstOfType(193), 8); }

String SmbiosTable::GetOem195String() { return StringAt(FirstOfType(195), 4); }
std::uint16_t SmbiosTable::GetOem195Word() { return Word(FirstOfType(195), 5); }

String SmbiosTable::GetOem195WordText()
{
    const std::uint8_t *s = FirstOfType(195);
    // The word covers bytes 5 and 6, so a length of 7 is the least that holds it. Word alone would
    // return 0 for a short structure and the text would become "!0000", which must stay reserved
    // for a stored zero.
    if (!s || s[1] <= 6)
        return String();
    return String::Format("!%04X", static_cast<unsigned>(Word(s, 5)));
}

String SmbiosTable::GetOem216Id8String(unsigned n)
{
    // n counts the matching records from 0. The fallback below is for a missing record only: a
    // record that exists but has no string still gives an empty result.
    if (const std::uint8_t *s = FindOem216(kOem216Id8, n))
        return StringAt(s, 6);
    const std::uint8_t *oem = FirstOfType(193);
    // Type 193 has six slots: for n from 0 to 5 the string numbers lie at bytes 22 to 27, hence
    // the minimum length of 28.
    if (n <= 5 && oem && oem[1] >= 28)
        return StringAt(oem, 22 + n);
    return String();
}

std::uint16_t SmbiosTable::GetOem216Id8Word(unsigned n)
{
    // The two sources differ in byte order: bytes 12 34 read as 0x1234 from type 216, but as
    // 0x3412 from the type 193 fallback.
    if (const std::uint8_t *s = FindOem216(kOem216Id8, n))
        return WordBigEndian(s, 10);
    const std::uint8_t *oem = FirstOfType(193);
    // Slots 0 to 5 are words at bytes 10 to 21, just before the string numbers that
    // GetOem216Id8String reads.
    if (n <= 5 && oem && oem[1] >= 28)
        return Word(oem, 10 + 2 * n);
    return 0;
}

String SmbiosTable::GetOem216Id4Text()
{
    if (const std::uint8_t *s = FindOem216(kOem216Id4, 0))
        return StringAt(s, 7);
    const std::uint8_t *oem = FirstOfType(193);
    if (oem && oem[1] > 9)
        return StringAt(oem, 9);
    return String();
}

String SmbiosTable::GetOem216Id3Text()
{
    if (const std::uint8_t *s = FindOem216(kOem216Id3, 0))
        return StringAt(s, 7);
    return StringAt(FirstOfType(193), 6);
}

String SmbiosTable::GetBiosVersionText()
{
    const String text = StringAt(FindOem216(kOem216VersionId, 0), 7);
    // Accepts text shaped like "v2.10 " and returns the four characters after the 'v', here
    // "2.10". The length test comes first because index 5 is read; a missing record gives an empty
    // text and fails it.
    if (text.Length() >= 6 && text[0] == 'v' && text[2] == '.' && text[5] == ' ')
        return text.Substring(1, 4);
    const std::uint8_t *bios = FirstOfType(0);
    const unsigned major = Byte(bios, 20);
    // Majors 0 and 255 are rejected. A major of at least 1 also proves that bios is not null,
    // since Byte returns 0 for null, so bios[1] can be read here. Major 1 and minor 5 give "1.05".
    if (major >= 1 && major <= 254 && bios[1] > 21)
        return String::Format("%u.%02u", major, static_cast<unsigned>(Byte(bios, 21)));
    return String();
}

String SmbiosTable::GetOem216Id9VersionText()
{
    const std::uint8_t *s = FindOem216(kOem216Id9, 0);
    // The last of the four words ends at byte 16, so 17 bytes are needed; a shorter record gives
    // no text instead of zero groups.
    if (!s || s[1] < 17)
        return String();
    return String::Format("%04x.%04x.%04x.%04x", static_cast<unsigned>(WordBigEndian(s, 9)),
                          static_cast<unsigned>(WordBigEndian(s, 11)), static_cast<unsigned>(WordBigEndian(s, 13)),
                          static_cast<unsigned>(WordBigEndian(s, 15)));
}

std::uint8_t SmbiosTable::GetType224Flags() { return Byte(FirstOfType(224), 4); }
// True when bit 0 or bit 1 is set; bits 2 and 3 alone, such as 0x0C, do not count.
bool SmbiosTable::IsType224FlagSet() { return (GetType224Flags() & 0x03) != 0; }
bool SmbiosTable::IsType224Bit0Set() { return (GetType224Flags() & 0x01) != 0; }
bool SmbiosTable::IsType224Bit1Set() { return (GetType224Flags() & 0x02) != 0; }
bool SmbiosTable::IsType224Bit2Set() { return (GetType224Flags() & 0x04) != 0; }
bool SmbiosTable::IsType224Bit3Set() { return (GetType224Flags() & 0x08) != 0; }
std::uint8_t SmbiosTable::GetType224Mode() { return Byte(FirstOfType(224), 6) & 0x0f; }
bool SmbiosTable::IsType224Mode3()
{
    const std::uint8_t *s = FirstOfType(224);
    // Only the low four bits are compared, so a byte of 0x13 also means mode 3.
    return s && s[1] > 6 && (s[6] & 0x0f) == 3;
}

bool IsSmbiosType224FlagSet() { return s_Smbios.IsType224FlagSet(); }
bool IsSmbiosType224Bit0Set() { return s_Smbios.IsType224Bit0Set(); }
bool IsSmbiosType224Bit1Set() { return s_Smbios.IsType224Bit1Set(); }
bool IsSmbiosType224Bit2Set() { return s_Smbios.IsType224Bit2Set(); }
bool IsSmbiosType224Bit3Set() { return s_Smbios.IsType224Bit3Set(); }

}  // namespace talvsrv
