// The member map's allocator: a map made with a capacity takes its nodes from one block, and
// every way a map is copied, moved, swapped, emptied or grown past the block keeps each node
// with the allocator that gave it (the sanitizer run checks that nothing is freed twice or lost).
#include "hintent.h"
#include "memberarena.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>

namespace {

using Alloc = memberarena::Allocator<std::pair<const int, std::string>>;
using Map = std::unordered_map<int, std::string, std::hash<int>, std::equal_to<int>, Alloc>;

// A map of `n` members holding long texts (so that the texts are heap memory of their own).
Map filled(int n, const Alloc &alloc)
{
    Map map(alloc);
    for (int i = 0; i < n; ++i)
        map.emplace(i, std::string(40, char('a' + i % 26)));
    return map;
}

}  // namespace

TEST(MemberArena, NodesUpToTheCapacityShareOneBlockAndTheRestComeFromTheHeap)
{
    const Alloc withBlock(4);
    ASSERT_NE(withBlock.block(), nullptr);
    Map map = filled(6, withBlock);
    int inBlock = 0;
    for (const auto &entry : map)
        inBlock += withBlock.block()->holds(&entry) ? 1 : 0;
    EXPECT_EQ(inBlock, 4);
    // Erased members and members added again after the block is used up.
    map.erase(1);
    map.erase(5);
    map.emplace(10, "ten");
    map.emplace(11, std::string(100, 'x'));
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map.at(11), std::string(100, 'x'));
    EXPECT_EQ(map.at(0), std::string(40, 'a'));
}

TEST(MemberArena, CopiesMovesAndSwapsKeepEveryNodeWithItsAllocator)
{
    Map a = filled(5, Alloc(5));
    Map heap = filled(3, Alloc());
    ASSERT_NE(a.get_allocator().block(), nullptr);
    EXPECT_EQ(heap.get_allocator().block(), nullptr);

    // A copy starts on the heap; the original stays as it was.
    Map copy(a);
    EXPECT_EQ(copy.get_allocator().block(), nullptr);
    EXPECT_EQ(copy, a);

    // Swapping takes the block along.
    a.swap(heap);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(heap.size(), 5u);
    EXPECT_NE(heap.get_allocator().block(), nullptr);
    heap.emplace(42, "after the swap");

    // A move leaves the block with the map moved to; copy assignment keeps the target's own.
    Map moved(std::move(heap));
    EXPECT_EQ(moved.size(), 6u);
    Map target = filled(2, Alloc(2));
    target = moved;
    EXPECT_EQ(target, moved);
    target = std::move(copy);
    EXPECT_EQ(target.size(), 5u);
    moved.clear();
    moved.emplace(1, "again");
    EXPECT_EQ(moved.at(1), "again");
}

TEST(MemberArena, AnObjectSharingItsMembersKeepsOrderValuesAndOwnChanges)
{
    CHIntent object("Template");
    for (int i = 0; i < 20; ++i)
        object.setString(QStringLiteral("m%1").arg(i), QStringLiteral("value %1").arg(i));
    HSharedPtr copy = object.shareMembers();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->memberNames(), object.memberNames());
    for (int i = 0; i < 20; ++i)
        copy->setString(QStringLiteral("m%1").arg(i), QStringLiteral("copy %1").arg(i));
    copy->removeMember(QStringLiteral("m3"));
    for (int i = 20; i < 30; ++i)
        copy->setString(QStringLiteral("m%1").arg(i), QStringLiteral("new %1").arg(i));
    EXPECT_EQ(copy->memberCount(), 29);
    EXPECT_EQ(copy->getString(QStringLiteral("m7")), QStringLiteral("copy 7"));
    EXPECT_EQ(object.getString(QStringLiteral("m7")), QStringLiteral("value 7"));
    // Assigning, copying and clearing the copy.
    CHIntent other("Other");
    other.copyFrom(*copy);
    EXPECT_EQ(other.getString(QStringLiteral("m25")), QStringLiteral("new 25"));
    *copy = object;
    EXPECT_EQ(copy->getString(QStringLiteral("m7")), QStringLiteral("value 7"));
    copy->clear();
    EXPECT_EQ(copy->memberCount(), 0);
}

// A block made with room for the bucket array, as a copied member map's is: the copy's first
// bucket array and its nodes come from the block (small nodes in the block's own allocation,
// larger ones in a second one); a bucket array too large for the room, and every one after a
// rehash, comes from the heap, and the one given back to the block is not handed out again.
TEST(MemberArena, ACopyWithBucketRoomKeepsItsMembersThroughRehashesAndErasures)
{
    using SmallAlloc = memberarena::Allocator<std::pair<const int, long>>;
    using SmallMap = std::unordered_map<int, long, std::hash<int>, std::equal_to<int>, SmallAlloc>;
    SmallMap original;
    for (int i = 0; i < 10; ++i)
        original.emplace(i, 100L * i);
    const std::size_t roomForBuckets = original.bucket_count() * sizeof(void *);
    for (const std::size_t room : {roomForBuckets, sizeof(void *)}) {
        SCOPED_TRACE(room);
        SmallMap copy(original, SmallAlloc(original.size(), room));
        ASSERT_NE(copy.get_allocator().block(), nullptr);
        EXPECT_EQ(copy, original);
        for (const auto &entry : copy)
            EXPECT_TRUE(copy.get_allocator().block()->holds(&entry));
        for (int i = 10; i < 60; ++i)
            copy.emplace(i, 100L * i);
        copy.erase(3);
        EXPECT_EQ(copy.size(), 59u);
        EXPECT_EQ(copy.at(59), 5900L);
        copy.rehash(0);
        copy.clear();
        copy.emplace(7, 7L);
        EXPECT_EQ(copy.at(7), 7L);
    }
    // Nodes larger than the block plans for: a second allocation of the block's, with the
    // bucket array still in the first.
    const Map large = filled(6, Alloc());
    Map copy(large, Alloc(large.size(), large.bucket_count() * sizeof(void *)));
    EXPECT_EQ(copy, large);
    for (const auto &entry : copy)
        EXPECT_TRUE(copy.get_allocator().block()->holds(&entry));
    copy.emplace(99, std::string(80, 'z'));
    EXPECT_EQ(copy.at(99), std::string(80, 'z'));
}
