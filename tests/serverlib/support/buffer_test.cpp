/*
 * Exercises the byte buffer's growth, ownership and editing, and the list of strings that keeps
 * its entries in such storage. A buffer either owns its bytes or borrows them through Attach;
 * borrowed ones show a Capacity of 0 and are copied before a change. Offsets and counts beyond the
 * end are clipped instead of failing.
 */
#include "talvsrv/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

using namespace talvsrv;

namespace {
std::string S(const Buffer &b) { return std::string(reinterpret_cast<const char *>(b.Data), b.Length); }
}  // namespace

TEST(Buffer, GrowsInStepsThenPowersOfTwo)
{
    // Up to 64 the capacity grows in steps of 16, so 49 gives 64. Beyond that it is the next power
    // of two strictly above the size: 65 gives 128, but 128 already gives 256.
    const struct { std::uint64_t size; std::uint64_t capacity; } cases[] = {
        {1, 16}, {16, 16}, {17, 32}, {33, 48}, {49, 64}, {64, 64}, {65, 128}, {128, 256}, {300, 512},
    };
    for (const auto &c : cases) {
        Buffer b;
        b.Resize(c.size);
        EXPECT_EQ(b.Length, c.size);
        EXPECT_EQ(b.Capacity, c.capacity) << c.size;
    }
    Buffer exact;
    exact.Reserve(100, SizePolicy::Exact);
    EXPECT_EQ(exact.Capacity, 100u);
    EXPECT_EQ(exact.Length, 0u);
}

TEST(Buffer, AttachBorrowsAndMakeOwnedCopies)
{
    char bytes[] = "borrowed bytes";
    Buffer b;
    b.Attach(bytes, 8);
    EXPECT_EQ(b.Data, reinterpret_cast<std::uint8_t *>(bytes));
    EXPECT_EQ(b.Capacity, 0u);
    b.MakeOwned();
    EXPECT_NE(b.Data, reinterpret_cast<std::uint8_t *>(bytes));
    EXPECT_EQ(S(b), "borrowed");
    b.Data[0] = 'B';
    EXPECT_STREQ(bytes, "borrowed bytes");

    Buffer c;
    c.Attach(bytes, 4);
    c.Append("!", 1);  // changing borrowed bytes copies them first
    EXPECT_EQ(S(c), "borr!");
    EXPECT_STREQ(bytes, "borrowed bytes");

    Buffer d;
    // Null is accepted only together with length 0.
    EXPECT_THROW(d.Attach(nullptr, 3), std::bad_alloc);
    d.Attach(nullptr, 0);
    EXPECT_EQ(d.Length, 0u);
}

TEST(Buffer, InsertGapAndErase)
{
    Buffer b = Buffer::FromBytes("abcdef", 6);
    // The returned pointer addresses the three new bytes at offset 2, with "cdef" moved behind
    // them. Fill them before the next change, which may move the storage.
    std::uint8_t *gap = b.InsertGap(2, 3);
    std::memcpy(gap, "XYZ", 3);
    EXPECT_EQ(S(b), "abXYZcdef");
    b.InsertGap(100, 1)[0] = '!';  // past the end: appended
    EXPECT_EQ(S(b), "abXYZcdef!");
    b.Erase(2, 3);
    EXPECT_EQ(S(b), "abcdef!");
    // Only three bytes follow offset 4, so the count 100 is cut to 3. An offset past the end, as
    // in the next call, erases nothing.
    b.Erase(4, 100);
    EXPECT_EQ(S(b), "abcd");
    b.Erase(10, 1);
    EXPECT_EQ(S(b), "abcd");
}

TEST(Buffer, ShrinkResetAndZeroFill)
{
    Buffer b = Buffer::WithSize(5);
    EXPECT_EQ(b.Capacity, 16u);
    b.Shrink();
    EXPECT_EQ(b.Capacity, 5u);
    // The capacity was just cut to 5, so this has to reallocate; bytes 5 to 8 are the new ones.
    b.ResizeZeroFill(9);
    for (int i = 5; i < 9; ++i)
        EXPECT_EQ(b.Data[i], 0);
    b.Resize(0);
    b.Shrink();
    EXPECT_EQ(b.Data, nullptr);
    EXPECT_EQ(b.Capacity, 0u);

    Buffer c = Buffer::FromBytes("xyz", 3);
    Buffer d = Buffer::Copy(c);
    c.Free();
    EXPECT_EQ(c.Data, nullptr);
    EXPECT_EQ(S(d), "xyz");
    Buffer e(std::move(d));
    EXPECT_EQ(d.Data, nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(S(e), "xyz");
    // Dispose will free this block, so it must come from MemAlloc and must not be freed again
    // here.
    auto *raw = static_cast<std::uint8_t *>(MemAlloc(4));
    Buffer f;
    f.Attach(raw, 4);
    f.Dispose();  // frees even borrowed bytes
    EXPECT_EQ(f.Data, nullptr);
}

TEST(StringList, AddsCopiesAndFreesThem)
{
    StringList list;
    String name("first entry that is long enough to own storage");
    list.Add(name);
    // Changing the source after Add shows that the list holds its own copy.
    name.Data()[0] = 'F';
    for (int i = 0; i < 40; ++i)  // several reallocations move the entries
        list.Add(String::Format("entry %d", i));
    ASSERT_EQ(list.Count(), 41u);
    // Length counts bytes while Count gives entries.
    EXPECT_EQ(list.Length, 41 * sizeof(String));
    EXPECT_STREQ(list.At(0).Text(), "first entry that is long enough to own storage");
    EXPECT_STREQ(list.At(40).Text(), "entry 39");
    list.Free();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Data, nullptr);
}
