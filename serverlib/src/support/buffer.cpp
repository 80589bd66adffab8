/*
 * Keeps a byte range that is either owned or borrowed, and a list of String objects laid out in
 * the same kind of storage. Capacity tells the two apart: nonzero means an allocated block that
 * Release frees, zero means Data is null or was handed in through Attach. Appending and inserting
 * go through Reserve, which first turns borrowed bytes into an owned copy, so pointers into the
 * data may be stale after growth. Moving a buffer hands over its block, while Copy duplicates the
 * bytes.
 */
#include "talvsrv/buffer.h"

#include <cstring>
#include <new>
#include <utility>

namespace talvsrv {

namespace {

std::uint64_t StorageFor(std::uint64_t size, SizePolicy policy)
{
    if (policy == SizePolicy::Exact)
        return size;
    if (size <= 16)
        return 16;
    if (size <= 32)
        return 32;
    if (size <= 48)
        return 48;
    if (size <= 64)
        return 64;
    if (size >= (1ull << 62))
        throw std::bad_alloc();
    // The result is strictly above size: 65 gives 128, and 128 gives 256.
    std::uint64_t p = 128;
    while (p <= size)
        p <<= 1;
    return p;
}

std::uint64_t CheckedSum(std::uint64_t a, std::uint64_t b)
{
    // Unsigned addition wraps, so a sum below one of its operands means overflow.
    if (a + b < a)
        throw std::bad_alloc();
    return a + b;
}

}  // namespace

Buffer::Buffer(Buffer &&other) noexcept : Data(other.Data), Length(other.Length), Capacity(other.Capacity)
{
    other.Init();
}

Buffer &Buffer::operator=(Buffer &&other) noexcept
{
    if (this != &other) {
        Release();
        Data = other.Data;
        Length = other.Length;
        Capacity = other.Capacity;
        other.Init();
    }
    return *this;
}

void Buffer::Init()
{
    Data = nullptr;
    Length = 0;
    Capacity = 0;
}

void Buffer::Release()
{
    if (Capacity)
        MemFree(Data);
    Init();
}

void Buffer::Dispose()
{
    // Unlike Release, this frees an attached block too, which must therefore come from the malloc
    // family.
    MemFree(Data);
    Init();
}

void Buffer::Attach(const void *bytes, std::uint64_t length)
{
    if (!bytes && length)
        throw std::bad_alloc();
    Release();
    Data = static_cast<std::uint8_t *>(const_cast<void *>(bytes));
    Length = length;
}

std::uint8_t *Buffer::Reserve(std::uint64_t size, SizePolicy policy)
{
    // The current contents are kept, so even an Exact request cannot cut below Length.
    if (size < Length)
        size = Length;
    if (Capacity && size <= Capacity && policy == SizePolicy::Grow)
        return Data;
    std::uint64_t units = StorageFor(size, policy);
    if (units == 0)
        units = 1;  // exact room for nothing still owns storage
    if (Capacity && units == Capacity)
        return Data;
    if (units > SIZE_MAX)
        throw std::bad_alloc();
    std::uint8_t *storage;
    if (Capacity) {
        storage = static_cast<std::uint8_t *>(MemRealloc(Data, static_cast<std::size_t>(units)));
    } else {
        storage = static_cast<std::uint8_t *>(MemAlloc(static_cast<std::size_t>(units)));
        // Borrowed bytes are copied rather than reallocated, because their block belongs to
        // someone else.
        if (Length)
            std::memcpy(storage, Data, static_cast<std::size_t>(Length));
    }
    Data = storage;
    Capacity = units;
    return Data;
}

std::uint8_t *Buffer::Resize(std::uint64_t length)
{
    // Borrowed data becomes an owned copy even when it is shortened. Bytes added by growth are
    // left uninitialised; ResizeZeroFill clears them.
    if (length > Length || !Capacity)
        Reserve(length);
    Length = length;
    return Data;
}

std::uint8_t *Buffer::ResizeZeroFill(std::uint64_t length)
{
    const std::uint64_t old = Length;
    Resize(length);
    if (length > old)
        std::memset(Data + old, 0, static_cast<std::size_t>(length - old));
    return Data;
}

Buffer Buffer::WithSize(std::uint64_t length)
{
    Buffer b;
    b.Resize(length);
    return b;
}

void Buffer::Assign(const void *bytes, std::uint64_t count)
{
    // The new content is built first, so bytes may point into this buffer's own data.
    Buffer fresh;
    fresh.Append(bytes, count);
    *this = std::move(fresh);
}

void Buffer::Append(const void *bytes, std::uint64_t count)
{
    if (count == 0)
        return;
    const std::uint8_t *src = static_cast<const std::uint8_t *>(bytes);
    // A source within our own data is remembered as an offset, since Reserve may move the block
    // and leave src dangling.
    const bool inside = Data && src >= Data && src < Data + (Capacity ? Capacity : Length);
    const std::uint64_t offset = inside ? static_cast<std::uint64_t>(src - Data) : 0;
    const std::uint64_t old = Length;
    Reserve(CheckedSum(Length, count));
    if (inside)
        src = Data + offset;
    std::memmove(Data + old, src, static_cast<std::size_t>(count));
    Length = old + count;
}

Buffer Buffer::FromBytes(const void *bytes, std::uint64_t count)
{
    Buffer b;
    b.Append(bytes, count);
    return b;
}

Buffer Buffer::Copy(const Buffer &other) { return FromBytes(other.Data, other.Length); }

void Buffer::MakeOwned()
{
    if (!Capacity && Length)
        Reserve(Length);
}

void Buffer::Shrink()
{
    if (Length == 0) {
        Release();
        return;
    }
    if (Capacity != Length)
        Reserve(Length, SizePolicy::Exact);
}

std::uint8_t *Buffer::InsertGap(std::uint64_t position, std::uint64_t count)
{
    if (position > Length)
        position = Length;
    const std::uint64_t old = Length;
    Reserve(CheckedSum(Length, count));
    // The gap is not cleared: it holds leftover bytes until the caller fills it through the
    // returned pointer.
    std::memmove(Data + position + count, Data + position, static_cast<std::size_t>(old - position));
    Length = old + count;
    return Data + position;
}

void Buffer::Erase(std::uint64_t position, std::uint64_t count)
{
    if (position >= Length || count == 0)
        return;
    // Comparing with the remainder avoids an overflow in position + count.
    if (count > Length - position)
        count = Length - position;
    MakeOwned();
    std::memmove(Data + position, Data + position + count, static_cast<std::size_t>(Length - position - count));
    Length -= count;
}

// ---- StringList

StringList &StringList::operator=(StringList &&other) noexcept
{
    if (this != &other) {
        Free();
        Buffer::operator=(std::move(other));
    }
    return *this;
}

void StringList::Add(const String &text)
{
    // text may be an element of this list, and InsertGap can move the storage under it, so the
    // copy has to come first.
    String copy(text);
    std::uint8_t *slot = InsertGap(Length, sizeof(String));
    new (slot) String(std::move(copy));
}

void StringList::Free()
{
    // The elements live in raw bytes, so their destructors are run by hand before the storage
    // goes.
    const std::uint64_t n = Count();
    for (std::uint64_t i = 0; i < n; ++i)
        At(i).~String();
    Buffer::Free();
}

}  // namespace talvsrv
