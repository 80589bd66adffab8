#pragma once
// talvsrv::Buffer: the library's byte buffer and array type. Fields: bytes, length, capacity.
// Capacity 0 means empty or borrowed bytes (Attach). Owned storage grows to the size asked for
// rounded up to the next power of two above it, never below 16, 32, 48 or 64 in those steps, or
// exactly with SizePolicy::Exact. Arrays (StringList, the HTTP header list) are Buffers of
// entries whose length counts bytes.
//
// A Buffer frees its owned bytes when destroyed; it moves but does not copy (use Copy).
#include <cstddef>
#include <cstdint>

#include "talvsrv/allocation.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

struct Buffer
{
    std::uint8_t *Data = nullptr;
    std::uint64_t Length = 0;
    std::uint64_t Capacity = 0;

    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    Buffer(Buffer &&other) noexcept;
    Buffer &operator=(Buffer &&other) noexcept;
    ~Buffer() { Release(); }

    // All fields 0 (nothing is freed).
    void Init();
    // Free owned bytes, then all fields 0.
    void Reset() { Release(); }
    void Release();
    void Free() { Release(); }
    // Free the bytes whether owned or not (they must come from MemAlloc), then all fields 0.
    void Dispose();
    // Borrows `length` bytes without copying (capacity 0: nothing is freed); a null pointer
    // with a non-zero length is a programming error and raises std::bad_alloc.
    void Attach(const void *bytes, std::uint64_t length);

    // Owned room for `size` bytes; the length is kept. Returns the bytes.
    std::uint8_t *Reserve(std::uint64_t size, SizePolicy policy = SizePolicy::Grow);
    // Length `length`, growing as needed (new bytes unspecified). Returns the bytes.
    std::uint8_t *Resize(std::uint64_t length);
    // Like Resize, new bytes zeroed.
    std::uint8_t *ResizeZeroFill(std::uint64_t length);
    static Buffer WithSize(std::uint64_t length);
    void Assign(const void *bytes, std::uint64_t count);
    void Append(const void *bytes, std::uint64_t count);
    static Buffer FromBytes(const void *bytes, std::uint64_t count);
    static Buffer Copy(const Buffer &other);
    // Copies borrowed bytes into owned storage.
    void MakeOwned();
    // Capacity = length; frees the storage when empty.
    void Shrink();
    // Opens `count` bytes at `position` (clipped to the length); returns the gap.
    std::uint8_t *InsertGap(std::uint64_t position, std::uint64_t count);
    // Removes `count` bytes at `position` (clipped to the length).
    void Erase(std::uint64_t position, std::uint64_t count);

    bool IsOwned() const { return Capacity != 0; }
};

// A Buffer of String entries.
struct StringList : Buffer
{
    StringList() = default;
    StringList(StringList &&other) noexcept = default;
    StringList &operator=(StringList &&other) noexcept;
    ~StringList() { Free(); }

    std::uint64_t Count() const { return Length / sizeof(String); }
    const String &At(std::uint64_t i) const { return reinterpret_cast<const String *>(Data)[i]; }
    String &At(std::uint64_t i) { return reinterpret_cast<String *>(Data)[i]; }
    // Appends a copy of `text`.
    void Add(const String &text);
    // Destroys every String and frees the list.
    void Free();
};

}  // namespace talvsrv
