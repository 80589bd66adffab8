#pragma once
// talvsrv::Url: parses and prints the URLs of the library's network targets.
//
//   scheme ":" [ "//" [ user [ ":" password ] "@" ] host [ ":" port ] ] path [ "?" query ] [ "#" fragment ]
//
// A text whose first ":" is followed by a digit has no scheme ("h:8443/x" is host and port). The
// query and the fragment keep their leading "?" and "#". A bracketed IPv6 literal ("[::1]") is
// one host, brackets included.
#include <cstdint>

#include "talvsrv/textstring.h"

namespace talvsrv {

class Url
{
public:
    String Scheme;
    String User;
    String Password;
    String Host;
    std::uint32_t Port = 0;  // 0 = none given
    String Path;
    String Query;     // with its leading "?"
    String Fragment;  // with its leading "#"

    // Fills every field from `text` (null counts as empty). False when the text is not a URL: a
    // ":" first, or a port that is empty, not all digits or outside 1..65535; the fields then
    // hold what was read before the fault.
    bool Parse(const char *text);
    // The URL text; empty when host, path and fragment are all empty.
    String ToString() const;
    // The request target: the path ("/" when empty) and the query (a "?" added when it lacks one).
    String GetRequestTarget() const;
    void Clear();

    // Every control byte, blank, byte of 0x80 and above and each of !*'();:@&=+$,/?%#[] as "%XX"
    // (upper-case hexadecimal); other bytes are copied.
    static String PercentEncode(const char *text);
    static String PercentEncode(const void *bytes, std::uint32_t count);
    static bool NeedsPercentEncoding(const char *text);

    // IPv4: only digits and dots, at least one dot. IPv6: only hexadecimal digits, ":", "[",
    // "]" and "%", at least one ":". These tell addresses from names; they do not validate.
    static bool IsIPv4Address(const char *text);
    static bool IsIPv6Address(const char *text);
    static bool IsIPAddress(const char *text);
};

}  // namespace talvsrv
