/*
 * Blocks are built by placement new into one malloc, so the last release runs the destructor by
 * hand before freeing that memory.
 */
#include "memberarena.h"

namespace memberarena {

Block *Block::make(std::size_t capacity, std::size_t bucketBytes)
{
    void *memory = std::malloc(rounded(sizeof(Block)) + rounded(bucketBytes) + capacity * kSlotRoom);
    return memory ? new (memory) Block(capacity, bucketBytes) : nullptr;
}

void Block::release()
{
    if (--m_refs != 0)
        return;
    if (m_ownSlots)
        std::free(m_slots);
    this->~Block();
    std::free(this);
}

}  // namespace memberarena
