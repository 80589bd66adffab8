/*
 * Wraps the C heap so that a failed allocation surfaces as std::bad_alloc, and adds small helpers
 * for copying text, wiping memory, one-time calls and size rounding.
 */
#include "talvsrv/allocation.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace talvsrv {

void *MemAlloc(std::size_t size)
{
    // malloc(0) may return null, which would look like a failure, so an empty request asks for 1
    // byte.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *MemAllocZeroed(std::size_t count, std::size_t size)
{
    if (count == 0 || size == 0)
        count = size = 1;
    void *p = std::calloc(count, size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *MemRealloc(void *pointer, std::size_t size)
{
    // When realloc fails, the old block stays valid and still belongs to the caller.
    void *p = std::realloc(pointer, size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void MemFree(void *pointer)
{
    if (pointer)
        std::free(pointer);
}

char *DuplicateString(const char *text)
{
    if (!text)
        text = "";
    const std::size_t n = std::strlen(text);
    char *copy = static_cast<char *>(MemAlloc(n + 1));
    std::memcpy(copy, text, n + 1);
    return copy;
}

void SecureZero(void *pointer, std::size_t count)
{
    // Writing through volatile keeps the compiler from dropping the stores when the memory is not
    // read again.
    volatile unsigned char *p = static_cast<volatile unsigned char *>(pointer);
    while (count--)
        *p++ = 0;
}

void CallOnce(OnceControl &control, void (*routine)())
{
    std::call_once(control, routine);
}

std::int32_t RoundUpPowerOfTwo(std::uint64_t n)
{
    // The answer for n of 2^30 and above (2^31 or more) does not fit the result.
    if (n >= (1ull << 30))
        return -1;
    // Doubles until p exceeds n, so an exact power moves up: 64 gives 128, and 0 gives 2.
    std::uint64_t p = 2;
    while (p <= n)
        p <<= 1;
    return static_cast<std::int32_t>(p);
}

}  // namespace talvsrv
