#pragma once
// The library's debug log. It is configured from the environment at first use but writes
// nothing until DebugLogOpen enables it. Variables (with the default tag "TALVE"):
//   TALVEDEBUGLOG   file name; "none", "nul", "null" or "/dev/null" (any case) disable the log
//   TALVEDEBUGLEVEL one level for all 64 categories: a decimal number, or E 2, W 4, T 6, I 8,
//                   S 10 (anything else 15); only the low 4 bits count
// A level word carries the level in bits 0-3 and the category in bits 8-13. The library writes
// errors at 2, warnings at 4, progress at 8 and details at 10, all in category 0.
#include <cstdarg>
#include <cstddef>

namespace talvsrv {

// The levels the library writes at (category 0).
constexpr int kLevelError = 2;
constexpr int kLevelWarning = 4;
constexpr int kLevelProgress = 8;
constexpr int kLevelDetail = 10;

// Starts from a reset, switches the log on, takes whichever arguments are non-null, and then
// reads the environment's configuration.
void DebugLogOpen(const char *tag, const char *fileName, const char *title);
// Closes an open file (after a line end), restores the defaults and disables the log.
void DebugLogReset();
// Configures from the environment once.
void DebugLogInit();
bool DebugLogIsEnabled(int levelWord);
// Sets the level of the word's category (or of all 64 with -1) and returns the old one (0 for all).
int DebugLogSetLevel(int levelWord, int level);
void DebugLogPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogPrintV(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
// Hex dump lines of `count` bytes, offsets from 0.
void DebugLogHexDump(const void *bytes, std::size_t count);

}  // namespace talvsrv

// One trace line: written only when the level is enabled.
#define TALVSRV_TRACE(level, ...)                   \
    do {                                            \
        if (::talvsrv::DebugLogIsEnabled(level))    \
            ::talvsrv::DebugLogPrint(__VA_ARGS__);  \
    } while (0)
