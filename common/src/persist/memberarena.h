#pragma once
// The allocator of an object's member map. By default it is the heap's, node by node. Made
// with a capacity (for a map that is about to be filled with that many members, as a copy of
// a class's template is), it takes that many nodes from one block instead: one allocation and
// one release for the whole map, where the heap would make one of each per member. A node
// given back to the block is not handed out again; nodes beyond the capacity come from the
// heap as usual. The block's header and its nodes are one allocation when a node fits the
// room planned for it (kSlotRoom); a block made with bucket room holds the map's first bucket
// array as well (a copied map knows its bucket count before it allocates), later ones come
// from the heap. The block goes when its last node, its bucket array and the last allocator
// that refers to it are gone.
//
// A map and its allocators are used by one thread at a time, as the object that holds them.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace memberarena {

class Block
{
public:
    // The bytes per node the block plans for in its own allocation: a member map's node (a
    // name, a value, the next link and the hash) on 64-bit systems. Larger nodes get a second
    // allocation of their own.
    static constexpr std::size_t kSlotRoom = 40;

    // A block of `capacity` slots (the slot size is fixed by the first node taken) and room
    // for one bucket array of up to `bucketBytes`.
    static Block *make(std::size_t capacity, std::size_t bucketBytes = 0);

    void addRef() { ++m_refs; }
    // Drops one reference; the last frees the block (out of line: the compiler cannot see
    // that a block freed here is never used again by a caller holding another reference).
    void release();

    // A slot of `size` bytes aligned to `align`, or null (another size, the block full or
    // not to be had).
    void *take(std::size_t size, std::size_t align)
    {
        size = (size + align - 1) / align * align;
        if (!m_slots) {
            if (m_capacity == 0 || m_failed)
                return nullptr;
            if (size <= kSlotRoom && align <= alignof(std::max_align_t)) {
                m_slots = inlineSlots();
            } else {
                m_slots = static_cast<char *>(std::malloc(size * m_capacity));
                m_ownSlots = m_slots != nullptr;
            }
            if (!m_slots) {
                m_failed = true;
                return nullptr;
            }
            m_slotSize = size;
        }
        if (size != m_slotSize || m_used == m_capacity)
            return nullptr;
        void *slot = m_slots + m_slotSize * m_used++;
        addRef();
        return slot;
    }
    // The room for a bucket array of `bytes`, once; null when it was given before or is too
    // small.
    void *takeBuckets(std::size_t bytes)
    {
        if (m_bucketsTaken || bytes == 0 || bytes > m_bucketBytes)
            return nullptr;
        m_bucketsTaken = true;
        addRef();
        return bucketRoom();
    }
    // Whether p is one of this block's slots or its bucket array.
    bool holds(const void *p) const
    {
        const char *c = static_cast<const char *>(p);
        if (m_slots && c >= m_slots && c < m_slots + m_slotSize * m_capacity)
            return true;
        return m_bucketBytes > 0 && c >= bucketRoom() && c < bucketRoom() + m_bucketBytes;
    }

private:
    Block(std::size_t capacity, std::size_t bucketBytes) : m_capacity(capacity), m_bucketBytes(bucketBytes) {}
    ~Block() = default;

    static std::size_t rounded(std::size_t bytes)
    {
        return (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    }
    char *bucketRoom() const { return const_cast<char *>(reinterpret_cast<const char *>(this)) + rounded(sizeof(Block)); }
    char *inlineSlots() const { return bucketRoom() + rounded(m_bucketBytes); }

    std::size_t m_capacity;
    std::size_t m_bucketBytes;
    std::size_t m_used = 0;
    std::size_t m_slotSize = 0;
    std::size_t m_refs = 1;  // the maker's
    char *m_slots = nullptr;
    bool m_ownSlots = false;
    bool m_bucketsTaken = false;
    bool m_failed = false;
};

template <typename T>
class Allocator
{
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    Allocator() noexcept = default;
    // An allocator with a block of `capacity` nodes and room for a bucket array of
    // `bucketBytes` (none when it cannot be had).
    explicit Allocator(std::size_t capacity, std::size_t bucketBytes = 0)
        : m_block(capacity > 0 ? Block::make(capacity, bucketBytes) : nullptr)
    {
    }
    Allocator(const Allocator &other) noexcept : m_block(other.m_block)
    {
        if (m_block)
            m_block->addRef();
    }
    template <typename U>
    Allocator(const Allocator<U> &other) noexcept : m_block(other.block())
    {
        if (m_block)
            m_block->addRef();
    }
    Allocator &operator=(const Allocator &other) noexcept
    {
        if (other.m_block)
            other.m_block->addRef();
        if (m_block)
            m_block->release();
        m_block = other.m_block;
        return *this;
    }
    ~Allocator()
    {
        if (m_block)
            m_block->release();
    }

    // A copied map starts on the heap: only a map made with a capacity has a block.
    Allocator select_on_container_copy_construction() const { return Allocator(); }

    T *allocate(std::size_t n)
    {
        // A node is larger than a pointer; a bucket array is an array of pointers (even one
        // of a single bucket never takes a node's slot).
        if (m_block) {
            if (n == 1 && sizeof(T) > sizeof(void *)) {
                if (void *slot = m_block->take(sizeof(T), alignof(T)))
                    return static_cast<T *>(slot);
            } else if (sizeof(T) == sizeof(void *) && alignof(T) <= alignof(std::max_align_t)) {
                if (void *room = m_block->takeBuckets(n * sizeof(T)))
                    return static_cast<T *>(room);
            }
        }
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept
    {
        if (m_block && m_block->holds(p)) {
            m_block->release();
            return;
        }
        ::operator delete(p);
    }

    Block *block() const noexcept { return m_block; }

private:
    Block *m_block = nullptr;
};

template <typename T, typename U>
bool operator==(const Allocator<T> &a, const Allocator<U> &b) noexcept
{
    return a.block() == b.block();
}
template <typename T, typename U>
bool operator!=(const Allocator<T> &a, const Allocator<U> &b) noexcept
{
    return !(a == b);
}

}  // namespace memberarena
