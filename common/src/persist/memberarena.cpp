#include "memberarena.h"

namespace memberarena {

Block *Block::make(std::size_t capacity)
{
    void *memory = std::malloc(sizeof(Block));
    return memory ? new (memory) Block(capacity) : nullptr;
}

void Block::release()
{
    if (--m_refs != 0)
        return;
    std::free(m_slots);
    std::free(this);
}

}  // namespace memberarena
