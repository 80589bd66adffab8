#pragma once
// Hex dump lines: the offset text, then 16 columns of a separator (" ", "-" before the ninth
// byte) and two upper-case hex digits (three blanks past the data), two blanks and the bytes as
// characters ("." for bytes that are not printable, blanks past the data).
#include <cstddef>
#include <cstdint>

#include "talvsrv/buffer.h"

namespace talvsrv {

// One line per 16 bytes; offsets start at `firstOffset` and are formatted with `offsetFormat`,
// a printf format for one unsigned long long (null: "%04llX: ").
StringList HexDumpToString(const void *bytes, std::size_t count, std::uint64_t firstOffset = 0,
                           const char *offsetFormat = nullptr);

}  // namespace talvsrv
