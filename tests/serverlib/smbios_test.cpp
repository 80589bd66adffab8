/*
 * Checks what SmbiosTable reads from device files that SmbiosBuilder writes under the test root,
 * from whole tables down to single fields. A lookup loads the file itself while no structures are
 * known, so each test writes its file before the lookups that depend on it. Lookups return
 * pointers to structures, which go back into GetString and Next. Byte vectors given to the builder
 * start at offset 4 of a structure, so index i is offset i + 4. Missing, short or broken data must
 * give null, zero or empty text.
 */
#include "talvsrv/smbios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libraryroot.h"
#include "smbiosfixture.h"

using namespace talvsrv;

namespace {

class SmbiosTest : public LibraryTest
{
protected:
    // Takes the length from the String and not from a NUL, so a wrong length fails the comparison
    // as well.
    std::string text(const String &s) { return std::string(s.Text(), s.Length()); }
};

// Type 0 with vendor, version and date strings and release bytes 20-23.
Bytes BiosFields(std::uint8_t major, std::uint8_t minor)
{
    // Twenty bytes make a formatted length of 24, which just covers offset 23. Index 16 is offset
    // 20, the first of the four release bytes; the last two are fixed at 7 and 9.
    Bytes f(20, 0);
    f[0] = 1;  // offset 4: vendor
    f[1] = 2;  // offset 5: version
    f[4] = 3;  // offset 8: release date
    f[16] = major;
    f[17] = minor;
    f[18] = 7;
    f[19] = 9;
    return f;
}

// Tries both limits: a file must hold more than the 31-byte entry point and fit in 65535 bytes.
TEST_F(SmbiosTest, FileSizeDecidesWhetherATableIsRead)
{
    struct Case {
        const char *name;
        std::size_t size;
        bool loads;
        std::uint32_t length;
    };
    // A type-127 end structure padded with NULs up to the size asked for.
    const Case cases[] = {
        {"entry point only", 31, false, 0},
        {"one structure", 31 + 6, true, 6},
        {"largest", 65535, true, 65535 - 31},
        {"too large", 65536, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With nothing added the builder gives exactly 31 bytes, which is the first case
        // unchanged. The others append a four-byte end structure, whose two closing NULs come from
        // the padding: 31 + 4 + 2 = 37 is the second case.
        std::string file = SmbiosBuilder().file();
        if (c.size > 31)
            file += std::string("\x7f\x04\x00\x00", 4);
        file.resize(c.size, '\0');
        root->writeFile(kSmbiosFixturePath, file);
        SmbiosTable table;
        EXPECT_EQ(c.loads, table.Load());
        EXPECT_EQ(c.length, table.TableLength());
        // The end structure stops the walk, so even the 65498 bytes of padding behind it in the
        // largest case add no structures.
        EXPECT_EQ(c.loads ? 1u : 0u, table.StructureCount());
    }
}

TEST_F(SmbiosTest, MissingFileGivesEmptyAnswersAndIsReadAgainLater)
{
    // The constructor without a load mode is used here, so the explicit Load is the first to look
    // for the file. Its failure must not be remembered as a final answer.
    SmbiosTable table;
    EXPECT_FALSE(table.Load());
    EXPECT_EQ(nullptr, table.FirstOfType(0));
    EXPECT_EQ("", text(table.GetBiosVendor()));
    EXPECT_FALSE(table.IsType224Bit0Set());

    SmbiosBuilder().add(0, BiosFields(1, 2), {"Maker", "v9"}).write(*root);
    EXPECT_EQ("Maker", text(table.GetBiosVendor()));
    // Once structures are known the file is not read again.
    root->writeFile(kSmbiosFixturePath, std::string(31, '\0'));
    EXPECT_EQ("v9", text(table.GetBiosVersion()));
}

TEST_F(SmbiosTest, WalksIndexesAndFindsStructures)
{
    // Type 1 stands at positions 0, 2 and 4 with others between, and each structure has its own
    // handle, so that lookups by type, index and handle can be checked against each other.
    SmbiosBuilder b;
    b.add(1, Bytes(4, 0), {"a"}, 0x10)
        .add(2, Bytes(4, 0), {}, 0x11)
        .add(1, Bytes(4, 0), {"b"}, 0x12)
        .add(17, Bytes(2, 0), {"x", "y"}, 0x13)
        .add(1, Bytes(4, 0), {"c"}, 0x14)
        .add(127, {}, {}, 0x15);
    b.write(*root);
    SmbiosTable table(SmbiosTable::LoadMode::Now);
    ASSERT_EQ(6u, table.StructureCount());
    // The table length leaves out the entry point, and the end structure is part of both the
    // length and the count of six.
    EXPECT_EQ(b.table().size(), table.TableLength());

    EXPECT_EQ(3u, table.CountOfType(1));
    EXPECT_EQ(0u, table.CountOfType(3));
    // A structure's type is one byte, so no structure can match 256. The index of Find counts from
    // zero: 2 is the third structure of type 1, and 3 is already past the last.
    EXPECT_EQ(nullptr, table.FirstOfType(256));
    EXPECT_EQ(nullptr, table.Find(1, 3));
    const std::uint8_t *third = table.Find(1, 2);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ("c", text(table.GetString(third, 1)));
    EXPECT_EQ(table.FindByHandle(0x14), third);
    EXPECT_EQ(nullptr, table.FindByHandle(0x99));

    const Buffer list = table.ListOfType(1);
    ASSERT_EQ(3 * sizeof(const std::uint8_t *), list.Length);
    // The buffer holds pointers, and its Length is in bytes: three pointers are 24 bytes where a
    // pointer takes 8. They point at the structures themselves, so the last equals what Find
    // returned. `list` has to stay alive while `entries` is used.
    const auto *entries = reinterpret_cast<const std::uint8_t *const *>(list.Data);
    EXPECT_EQ("a", text(table.GetString(entries[0], 1)));
    EXPECT_EQ("b", text(table.GetString(entries[1], 1)));
    EXPECT_EQ(third, entries[2]);

    // The walk visits every structure in order and ends after the last.
    std::string types;
    // Next goes to the following structure of whatever type; the type given to FirstOfType only
    // picks the start.
    for (const std::uint8_t *s = table.FirstOfType(1); s; s = table.Next(s))
        types += std::to_string(s[0]) + ",";
    EXPECT_EQ("1,2,1,17,1,127,", types);
}

TEST_F(SmbiosTest, GetStringCountsFromOne)
{
    // String number 0 means no string, and 4 is past the three present. The type-12 structure has
    // no strings at all, so asking it for number 1 must give empty text.
    SmbiosBuilder().add(11, Bytes(1, 3), {"first", "second", "third"}).add(12, Bytes(1, 0)).write(*root);
    SmbiosTable table;
    const std::uint8_t *s = table.FirstOfType(11);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("", text(table.GetString(s, 0)));
    EXPECT_EQ("first", text(table.GetString(s, 1)));
    EXPECT_EQ("second", text(table.GetString(s, 2)));
    EXPECT_EQ("", text(table.GetString(s, 4)));
    EXPECT_EQ("", text(table.GetString(nullptr, 1)));
    EXPECT_EQ("", text(table.GetString(table.FirstOfType(12), 1)));
}

TEST_F(SmbiosTest, BrokenTablesEndTheWalkInsideTheTable)
{
    struct Case {
        const char *name;
        std::string tail;
        std::uint32_t count;
    };
    // The sound type-1 structure in front counts as one. Unterminated strings still leave a
    // complete formatted area, which makes two, while a bad formatted length drops the structure.
    // The literal is split before "abc" because a, b and c are hex digits and would join the \x01
    // escape; the explicit sizes keep the embedded NULs.
    const Case cases[] = {
        // The last string set runs to the end of the table without its NULs.
        {"unterminated strings", std::string("\x0b\x05\x01\x00\x01" "abc", 8), 2},
        // A formatted length beyond the table.
        {"formatted area too long", std::string("\x0b\x40\x01\x00\x01\x00\x00", 7), 1},
        // A formatted length below the header.
        {"formatted area too short", std::string("\x0b\x02\x01\x00\x00\x00", 6), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmbiosBuilder().add(1, Bytes(4, 0), {"ok"}).raw(c.tail).write(*root);
        SmbiosTable table;
        table.Load();
        EXPECT_EQ(c.count, table.StructureCount());
        // Walks on from the sound structure and asks for strings 1 to 3 of each one, since text
        // that runs to the table's end without a NUL must not be returned under any number.
        for (const std::uint8_t *s = table.FirstOfType(1); s; s = table.Next(s)) {
            for (unsigned n = 1; n < 4; ++n)
                EXPECT_NE("abc", text(table.GetString(s, n)));
        }
    }
}

TEST_F(SmbiosTest, ShortStructuresGiveEmptyFields)
{
    // Formatted areas that end before the fields the accessors read.
    SmbiosBuilder()
        .add(0, Bytes{1, 2}, {"Maker", "v1"})
        .add(1, Bytes{1, 2, 3, 4, 9, 9}, {"Sys", "Prod", "Ver", "Ser"})
        .add(3, Bytes{1, 0, 0}, {"Chassis"})
        .add(195, Bytes{1, 0x34}, {"oem"})
        .write(*root);
    // Each area stops just short of a field. Type 0 is 6 bytes long, so the date number at offset
    // 8 is missing; type 1 ends at offset 9, inside the UUID that starts at 8; type 3 ends before
    // the serial number at 7; type 195 has only the low byte of its word at 5-6.
    SmbiosTable table;
    EXPECT_EQ("Maker", text(table.GetBiosVendor()));
    EXPECT_EQ("v1", text(table.GetBiosVersion()));
    EXPECT_EQ("", text(table.GetBiosReleaseDate()));
    EXPECT_EQ(0, table.GetBiosMajorRelease());
    EXPECT_EQ(0, table.GetControllerFirmwareMinorRelease());
    EXPECT_EQ("Ser", text(table.GetSystemSerialNumber()));
    EXPECT_EQ("", text(table.GetSystemSkuNumber()));
    EXPECT_EQ("", text(table.GetSystemFamily()));
    std::uint8_t uuid[16];
    // The filler shows that the call writes zeros over the whole buffer and neither leaves it
    // alone nor copies the two UUID bytes that are present.
    std::memset(uuid, 0xee, sizeof(uuid));
    table.GetSystemUuid(uuid);
    EXPECT_EQ(Bytes(16, 0), Bytes(uuid, uuid + 16));
    EXPECT_EQ("Chassis", text(table.GetChassisManufacturer()));
    EXPECT_EQ("", text(table.GetChassisSerialNumber()));
    // There is no type-2 structure in this table, which gives the same empty text as a short one.
    EXPECT_EQ("", text(table.GetBoardProduct()));
    EXPECT_EQ("oem", text(table.GetOem195String()));
    EXPECT_EQ(0, table.GetOem195Word());
    EXPECT_EQ("", text(table.GetOem195WordText()));
}

TEST_F(SmbiosTest, StandardStructures)
{
    // Covers offsets 4 to 26: four string numbers, the UUID at 8-23, one byte left zero, then the
    // SKU and family numbers at 25 and 26.
    Bytes system(23, 0);
    system[0] = 1;
    system[1] = 2;
    system[2] = 3;
    system[3] = 4;
    for (int i = 0; i < 16; ++i)
        system[4 + i] = static_cast<std::uint8_t>(i + 1);
    system[21] = 5;
    system[22] = 6;
    SmbiosBuilder()
        .add(0, BiosFields(2, 5), {"Maker", "U30", "01/02/2026"})
        .add(1, system, {"Sys", "Prod", "Ver", "Ser", "Sku", "Fam"})
        .add(2, Bytes{1, 2, 3, 4}, {"Brd", "BP", "BV", "BS"})
        .add(3, Bytes{1, 0x17, 0, 2, 3}, {"Ch", "CS", "Tag"})
        .add(195, Bytes{1, 0xcd, 0xab}, {"oem"})
        .write(*root);
    SmbiosTable table;
    EXPECT_EQ("01/02/2026", text(table.GetBiosReleaseDate()));
    EXPECT_EQ(2, table.GetBiosMajorRelease());
    EXPECT_EQ(5, table.GetBiosMinorRelease());
    EXPECT_EQ(7, table.GetControllerFirmwareMajorRelease());
    EXPECT_EQ(9, table.GetControllerFirmwareMinorRelease());
    EXPECT_EQ("Sys", text(table.GetSystemManufacturer()));
    EXPECT_EQ("Prod", text(table.GetSystemProductName()));
    EXPECT_EQ("Ver", text(table.GetSystemVersion()));
    EXPECT_EQ("Sku", text(table.GetSystemSkuNumber()));
    EXPECT_EQ("Fam", text(table.GetSystemFamily()));
    std::uint8_t uuid[16];
    table.GetSystemUuid(uuid);
    // The UUID comes out in the order it is stored, with no bytes swapped.
    EXPECT_EQ(Bytes(system.begin() + 4, system.begin() + 20), Bytes(uuid, uuid + 16));
    EXPECT_EQ("Brd", text(table.GetBoardManufacturer()));
    EXPECT_EQ("BP", text(table.GetBoardProduct()));
    EXPECT_EQ("BV", text(table.GetBoardVersion()));
    EXPECT_EQ("BS", text(table.GetBoardSerialNumber()));
    EXPECT_EQ("Ch", text(table.GetChassisManufacturer()));
    EXPECT_EQ("CS", text(table.GetChassisSerialNumber()));
    EXPECT_EQ("Tag", text(table.GetChassisAssetTag()));
    // The bytes cd ab are read low byte first as 0xabcd; the text form puts "!" before the four
    // upper-case digits.
    EXPECT_EQ(0xabcd, table.GetOem195Word());
    EXPECT_EQ("!ABCD", text(table.GetOem195WordText()));
}

TEST_F(SmbiosTest, Type224Flags)
{
    struct Case {
        const char *name;
        bool present;
        Bytes fields;
        bool flag, bit0, bit1, bit2, bit3;
        std::uint8_t mode;
        bool mode3;
    };
    // The first field byte (offset 4) holds the flags and the third (offset 6) the mode. `flag` is
    // true if bit 0 or bit 1 is set, so 0x0c leaves it false. Only the low four bits of the mode
    // count: 0xf3 and 0x13 both give 3. A byte beyond the structure's end reads as zero.
    const Case cases[] = {
        {"missing", false, {}, false, false, false, false, false, 0, false},
        {"0x01", true, {0x01, 0, 0x03}, true, true, false, false, false, 3, true},
        {"0x03", true, {0x03, 0, 0xf3}, true, true, true, false, false, 3, true},
        {"0x02", true, {0x02, 0, 0x04}, true, false, true, false, false, 4, false},
        {"0x0c", true, {0x0c, 0, 0x13}, false, false, false, true, true, 3, true},
        {"no mode byte", true, {0x01, 0}, true, true, false, false, false, 0, false},
        {"no flags byte", true, {}, false, false, false, false, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmbiosBuilder b;
        // Keeps the table from being empty in the "missing" case, so that the load succeeds and
        // only type 224 is absent.
        b.add(0, BiosFields(1, 0));
        if (c.present)
            b.add(224, c.fields);
        b.write(*root);
        SmbiosTable table;
        EXPECT_EQ(c.flag, table.IsType224FlagSet());
        EXPECT_EQ(c.bit0, table.IsType224Bit0Set());
        EXPECT_EQ(c.bit1, table.IsType224Bit1Set());
        EXPECT_EQ(c.bit2, table.IsType224Bit2Set());
        EXPECT_EQ(c.bit3, table.IsType224Bit3Set());
        EXPECT_EQ(c.mode, table.GetType224Mode());
        EXPECT_EQ(c.mode3, table.IsType224Mode3());
    }
}

TEST_F(SmbiosTest, ProcessWideTableAnswersTheType224Question)
{
    // The free functions take no table, so the file must be in place before the first of them is
    // called. One field byte, 0x03, is enough for the flags.
    SmbiosBuilder().add(224, Bytes{0x03}).write(*root);
    EXPECT_TRUE(IsSmbiosType224Bit0Set());
    EXPECT_TRUE(IsSmbiosType224FlagSet());
    EXPECT_TRUE(IsSmbiosType224Bit1Set());
    EXPECT_FALSE(IsSmbiosType224Bit2Set());
    EXPECT_FALSE(IsSmbiosType224Bit3Set());
}

// A type-216 structure: id word at 4, string numbers at 6 and 7, further bytes from 8.
Bytes Oem216(std::uint16_t id, std::uint8_t string6, std::uint8_t string7, const Bytes &more = {})
{
    // The id is stored low byte first, so 9 becomes 09 00. `more` starts at offset 8: its third
    // and fourth bytes land at 10 and 11.
    Bytes f = {static_cast<std::uint8_t>(id & 0xff), static_cast<std::uint8_t>(id >> 8), string6, string7};
    for (std::uint8_t m : more)
        f.push_back(m);
    return f;
}

TEST_F(SmbiosTest, BiosVersionText)
{
    struct Case {
        const char *name;
        const char *version;  // type 216 id 1 string at 7 (null: no such structure)
        std::uint8_t major, minor;
        const char *expected;
    };
    // The string is used only if it starts with "v" and its sixth character is a blank; "v1.40
    // 12/01/2026" then gives the four characters between, "1.40". Otherwise the release bytes are
    // used with a two-digit minor, so 2 and 5 give "2.05". A major of 0 or 255 counts as no
    // release and gives empty text.
    const Case cases[] = {
        {"v1.40 and a blank", "v1.40 12/01/2026", 2, 5, "1.40"},
        {"exactly six characters", "v2.10 ", 2, 5, "2.10"},
        {"no blank", "v1.40", 2, 5, "2.05"},
        {"no v", "x1.40 ", 2, 5, "2.05"},
        {"no structure", nullptr, 3, 0, "3.00"},
        {"major 255", nullptr, 255, 1, ""},
        {"major 0", nullptr, 0, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmbiosBuilder b;
        b.add(0, BiosFields(c.major, c.minor), {"Maker", "U30", "date"});
        // Comes before the id-1 structure, so taking the first type-216 structure without looking
        // at its id would fail.
        b.add(216, Oem216(9, 0, 1), {"other"});
        if (c.version)
            b.add(216, Oem216(1, 0, 1), {c.version});
        b.write(*root);
        SmbiosTable table;
        EXPECT_EQ(c.expected, text(table.GetBiosVersionText()));
    }
}

TEST_F(SmbiosTest, Oem216AndOem193Fields)
{
    // 193: string numbers at 6..9 and 22..27, words at 10..21.
    Bytes oem193(24, 0);
    // The 24 field bytes give a formatted length of 28, so offset 27, the string number for n = 5,
    // is the last byte.
    oem193[2] = 1;   // offset 6
    oem193[3] = 2;   // offset 7
    oem193[4] = 3;   // offset 8
    oem193[5] = 4;   // offset 9
    // The word for n sits at offset 10 + 2n, low byte first: 22 11 reads as 0x1122. The string
    // number for n sits at 22 + n.
    oem193[6] = 0x22;  // offset 10: word for n = 0
    oem193[7] = 0x11;
    oem193[16] = 0x66;  // offset 20: word for n = 5
    oem193[17] = 0x55;
    oem193[18] = 5;  // offset 22: string for n = 0
    oem193[23] = 6;  // offset 27: string for n = 5
    const std::vector<std::string> strings193 = {"s6", "s7", "s8", "s9", "n0", "n5"};

    {
        SmbiosBuilder().add(193, oem193, strings193).write(*root);
        SmbiosTable table;
        // With no type-216 structure present, the id-3, id-4 and id-8 accessors take their values
        // from type 193.
        EXPECT_EQ(table.FirstOfType(193), table.GetOem193());
        EXPECT_EQ("s7", text(table.GetOem193String7()));
        EXPECT_EQ("s8", text(table.GetOem193String8()));
        EXPECT_EQ("s9", text(table.GetOem216Id4Text()));
        EXPECT_EQ("s6", text(table.GetOem216Id3Text()));
        EXPECT_EQ("n0", text(table.GetOem216Id8String(0)));
        EXPECT_EQ(0x1122, table.GetOem216Id8Word(0));
        EXPECT_EQ("n5", text(table.GetOem216Id8String(5)));
        EXPECT_EQ(0x5566, table.GetOem216Id8Word(5));
        EXPECT_EQ("", text(table.GetOem216Id8String(6)));
        // For n = 6 the word would be at offset 22, still inside the structure but made of string
        // numbers, so n itself has to be limited to 5.
        EXPECT_EQ(0, table.GetOem216Id8Word(6));
        // The id-9 text has no substitute in type 193.
        EXPECT_EQ("", text(table.GetOem216Id9VersionText()));
    }
    {
        // A 193 structure shorter than 28 bytes gives no id-8 fallback.
        Bytes shortOem(oem193.begin(), oem193.begin() + 23);
        // Twenty-three field bytes give a length of 27. The values for n = 0 lie well inside that,
        // yet they are refused, because the fallback needs the full 28 bytes.
        SmbiosBuilder().add(193, shortOem, strings193).write(*root);
        SmbiosTable table;
        EXPECT_EQ("", text(table.GetOem216Id8String(0)));
        EXPECT_EQ(0, table.GetOem216Id8Word(0));
    }
    {
        // Type-216 structures come first; id 8 has its word big-endian at 10-11.
        SmbiosBuilder()
            .add(193, oem193, strings193)
            .add(216, Oem216(8, 1, 0, {0, 0, 0x12, 0x34}), {"first"})
            .add(216, Oem216(4, 0, 1), {"four"})
            .add(216, Oem216(8, 1, 0, {0, 0, 0xab, 0xcd}), {"second"})
            .add(216, Oem216(3, 0, 1), {"three"})
            .add(216, Oem216(9, 0, 0, {0, 0x01, 0x02, 0x00, 0x0a, 0xbe, 0xef, 0x00, 0x01}))
            .write(*root);
        SmbiosTable table;
        // Type 193 stands first in the file, yet the type-216 values win wherever an id is
        // present. The index counts among structures of the same id, so "second" is found although
        // id 4 lies between.
        EXPECT_EQ(2u, table.CountOem216(8));
        EXPECT_EQ(2 * sizeof(void *), table.ListOem216(8).Length);
        EXPECT_EQ(nullptr, table.FindOem216(7, 0));
        EXPECT_EQ("first", text(table.GetOem216Id8String(0)));
        EXPECT_EQ(0x1234, table.GetOem216Id8Word(0));
        EXPECT_EQ("second", text(table.GetOem216Id8String(1)));
        EXPECT_EQ(0xabcd, table.GetOem216Id8Word(1));
        // No third id-8 structure: the 193 fallback for n = 2.
        EXPECT_EQ(0, table.GetOem216Id8Word(2));
        EXPECT_EQ("four", text(table.GetOem216Id4Text()));
        EXPECT_EQ("three", text(table.GetOem216Id3Text()));
        // The four words start at offset 9, after one skipped byte, and are read high byte first:
        // 01 02 gives "0102", in lower-case hex.
        EXPECT_EQ("0102.000a.beef.0001", text(table.GetOem216Id9VersionText()));
    }
}

TEST_F(SmbiosTest, Type229EntriesMatchInBothByteOrders)
{
    // Entries are 16 bytes each from offset 4, so 37 bytes hold two and the rest must be ignored.
    // The byte at index 4 of each entry is a marker that tells which one was found.
    Bytes first(2 * 16 + 5, 0);  // two entries and 5 bytes too few for a third
    first[0] = 0x01;
    first[1] = 0x02;
    first[2] = 0x03;
    first[3] = 0x04;
    first[4] = 0xaa;
    first[16] = 0x10;
    first[17] = 0x20;
    first[18] = 0x30;
    first[19] = 0x40;
    first[20] = 0xbb;
    Bytes second(16, 0);
    second[0] = 0x77;
    second[4] = 0xcc;
    SmbiosBuilder().add(229, first).add(1, Bytes(4, 0)).add(229, second).write(*root);
    SmbiosTable table;
    // Two entries from the first structure and one from the last, gathered across the type-1
    // structure between them.
    EXPECT_EQ(3 * sizeof(void *), table.ListType229Entries().Length);

    // Bytes 01 02 03 04 match this value read low byte first, while 10 20 30 40 match 0x10203040
    // read high byte first. The search also reaches the second structure, where 77 00 00 00
    // matches 0x77.
    const std::uint8_t *e = table.FindType229Entry(0x04030201);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0xaa, e[4]);
    e = table.FindType229Entry(0x10203040);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0xbb, e[4]);
    e = table.FindType229Entry(0x77);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0xcc, e[4]);
    EXPECT_EQ(nullptr, table.FindType229Entry(0x05060708));
}

}  // namespace
