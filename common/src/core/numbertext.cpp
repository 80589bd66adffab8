/*
 * Formats a double with std::to_chars, which ignores the locale and writes no terminator, so the
 * length comes from result.ptr.
 */
#include "numbertext.h"

#include <charconv>

QString documentDoubleText(double value)
{
    char buffer[64];
    // 1234567.0 gives "1.23457e+06", 0.5 gives "0.5".
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (result.ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}
