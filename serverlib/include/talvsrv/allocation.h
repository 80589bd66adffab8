#pragma once
// Allocation helpers of the controller access library. They behave like the standard calls
// but raise std::bad_alloc instead of returning null, so callers never test for null.
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace talvsrv {

void *MemAlloc(std::size_t size);
void *MemAllocZeroed(std::size_t count, std::size_t size);
void *MemRealloc(void *pointer, std::size_t size);
// Frees a pointer from the calls above; null is ignored.
void MemFree(void *pointer);

// An allocated copy of `text` (free with MemFree); null gives an empty text.
char *DuplicateString(const char *text);

// Writes zeros byte by byte; the compiler may not drop it. Used to wipe keys and passwords.
void SecureZero(void *pointer, std::size_t count);

// Runs `routine` once per process for one control object.
using OnceControl = std::once_flag;
void CallOnce(OnceControl &control, void (*routine)());

// The smallest power of two above n (2 for 0 and 1); -1 when that does not fit (n of 2^30
// and above).
std::int32_t RoundUpPowerOfTwo(std::uint64_t n);

// How a container grows: in the usual steps, or to exactly the size asked for.
enum class SizePolicy { Grow, Exact };

}  // namespace talvsrv
