/*
 * Splits a URL text into its parts and joins such parts back into text. Parse moves one position
 * from left to right through scheme, authority, path, query and fragment, each stage starting
 * where the one before stopped. ToString rebuilds the whole text from the members, while
 * GetRequestTarget gives only what an HTTP request line needs. Parse leaves the leading "?" and
 * "#" in Query and Fragment, and the writers add the mark only where it is absent. Parse does not
 * decode percent sequences; encoding is a separate step that works on plain bytes.
 */
#include "talvsrv/url.h"

#include <cctype>
#include <cstring>

namespace talvsrv {

namespace {

constexpr std::uint32_t kMaxPort = 65535;

// First position in [from, end) of a byte of `set`, else `end`.
std::size_t FindAny(const char *text, std::size_t from, std::size_t end, const char *set)
{
    for (std::size_t i = from; i < end; ++i) {
        // strchr also matches the NUL that ends `set`, so a zero byte in the range would count as
        // found; Parse stays below strlen and meets none.
        if (std::strchr(set, text[i]))
            return i;
    }
    return end;
}

String Range(const char *text, std::size_t from, std::size_t to)
{
    return String::FromRange(text + from, static_cast<std::uint32_t>(to - from));
}

bool IsSpecialByte(unsigned char c)
{
    // The first test takes NUL before strchr could match it at the end of its list. "%" is listed
    // too, so encoding twice turns "%41" into "%2541".
    return c < 0x20 || c == 0x7F || c == ' ' || c >= 0x80 || std::strchr("!*'();:@&=+$,/?%#[]", c) != nullptr;
}

}  // namespace

void Url::Clear()
{
    Scheme.Clear();
    User.Clear();
    Password.Clear();
    Host.Clear();
    Port = 0;
    Path.Clear();
    Query.Clear();
    Fragment.Clear();
}

// Null parses like an empty text and succeeds with every part empty. On false, the parts read
// before the error stay set, so use the members only after true.
bool Url::Parse(const char *text)
{
    Clear();
    if (!text)
        text = "";
    const std::size_t length = std::strlen(text);
    std::size_t pos = 0;

    const std::size_t first = FindAny(text, 0, length, ":/?#");
    if (first < length && text[first] == ':') {
        if (first == 0)
            return false;
        // "host:port..." has no scheme; "scheme:..." has one.
        if (!std::isdigit(static_cast<unsigned char>(text[first + 1]))) {
            // For "a:" the digit test reads the closing NUL, and "a" is the scheme. With
            // "host:80/x" `pos` stays 0 and the host stage reads "host" again.
            Scheme = Range(text, 0, first);
            pos = first + 1;
        }
    }

    if (text[pos] == '/' && text[pos + 1] == '/') {
        pos += 2;
        // The user information ends at the last "@" of the authority, so that a password may
        // hold "@" too.
        const std::size_t authorityEnd = FindAny(text, pos, length, "/?#");
        // `authorityEnd` stands for "no @ found".
        std::size_t at = authorityEnd;
        for (std::size_t i = pos; i < authorityEnd; ++i) {
            if (text[i] == '@')
                at = i;
        }
        if (at < authorityEnd) {
            // The first colon splits the user information: "u:p@q@h" gives user "u", password
            // "p@q" and host "h".
            const std::size_t colon = FindAny(text, pos, at, ":");
            User = Range(text, pos, colon);
            if (colon < at)
                Password = Range(text, colon + 1, at);
            pos = at + 1;
        }
    }

    // A bracketed IPv6 literal is one host when the bracket closes right before a port, path,
    // query, fragment or the end.
    std::size_t hostEnd = FindAny(text, pos, length, ":/?#");
    // In "[::1]:443" the plain search would stop at the first colon inside the bracket; here
    // hostEnd becomes 5 and the port is 443. "[::1]x" keeps the plain end and then fails as a
    // port.
    if (text[pos] == '[') {
        const std::size_t close = FindAny(text, pos, length, "]/?#");
        if (close < length && text[close] == ']' && (close + 1 == length || std::strchr(":/?#", text[close + 1])))
            hostEnd = close + 1;
    }
    Host = Range(text, pos, hostEnd);
    pos = hostEnd;

    if (text[pos] == ':') {
        ++pos;
        const std::size_t portEnd = FindAny(text, pos, length, "/?#");
        if (portEnd == pos)
            return false;
        std::uint32_t port = 0;
        for (std::size_t i = pos; i < portEnd; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
                return false;
            port = port * 10 + static_cast<std::uint32_t>(text[i] - '0');
            // Checking after each digit keeps the value at 655359 or less, so a long run of digits
            // can't wrap around.
            if (port > kMaxPort)
                return false;
        }
        // Port 0 means "no port" in Clear and ToString, so it can't be a parsed value.
        if (port == 0)
            return false;
        Port = port;
        pos = portEnd;
    }

    const std::size_t pathEnd = FindAny(text, pos, length, "?#");
    Path = Range(text, pos, pathEnd);
    pos = pathEnd;
    if (text[pos] == '?') {
        const std::size_t queryEnd = FindAny(text, pos, length, "#");
        Query = Range(text, pos, queryEnd);
        pos = queryEnd;
    }
    if (text[pos] == '#')
        Fragment = Range(text, pos, length);
    return true;
}

String Url::ToString() const
{
    String out;
    // A scheme, port, user or query alone gives an empty text.
    if (Host.IsEmpty() && Path.IsEmpty() && Fragment.IsEmpty())
        return out;
    if (!Scheme.IsEmpty()) {
        out.AppendString(Scheme);
        out.AppendChar(':');
    }
    // A path that begins with "//" keeps an (empty) authority before it, or it would read as one.
    const bool pathLooksLikeAuthority = Path.Length() >= 2 && Path[0] == '/' && Path[1] == '/';
    // Path "//a/b" without a host is written "////a/b", which Parse reads back as an empty
    // authority and the same path.
    if (!Scheme.IsEmpty() || !Host.IsEmpty() || Port != 0 || pathLooksLikeAuthority)
        out.AppendText("//");
    if (!Host.IsEmpty()) {
        if (!User.IsEmpty() || !Password.IsEmpty()) {
            out.AppendString(User);
            if (!Password.IsEmpty()) {
                out.AppendChar(':');
                out.AppendString(Password);
            }
            out.AppendChar('@');
        }
        out.AppendString(Host);
    }
    if (Port != 0)
        out.AppendFormat(":%u", Port);
    out.AppendString(Path);
    if (!Query.IsEmpty()) {
        if (Query[0] != '?')
            out.AppendChar('?');
        out.AppendString(Query);
    }
    if (!Fragment.IsEmpty()) {
        if (Fragment[0] != '#')
            out.AppendChar('#');
        out.AppendString(Fragment);
    }
    return out;
}

String Url::GetRequestTarget() const
{
    // An empty path must still name the root. The fragment is left out, as HTTP does not send it.
    String out = Path.IsEmpty() ? String("/") : Path;
    if (!Query.IsEmpty()) {
        if (Query[0] != '?')
            out.AppendChar('?');
        out.AppendString(Query);
    }
    return out;
}

String Url::PercentEncode(const void *bytes, std::uint32_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const auto *p = static_cast<const unsigned char *>(bytes);
    String out;
    out.ReserveOnly(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (IsSpecialByte(p[i])) {
            // The high four bits come first: "/" is 0x2F and becomes "%2F".
            const char encoded[3] = {'%', kDigits[p[i] >> 4], kDigits[p[i] & 0x0F]};
            out.Append(encoded, 3);
        } else {
            out.AppendChar(static_cast<char>(p[i]));
        }
    }
    return out;
}

String Url::PercentEncode(const char *text)
{
    if (!text)
        return String();
    return PercentEncode(text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool Url::NeedsPercentEncoding(const char *text)
{
    for (const char *p = text ? text : ""; *p; ++p) {
        if (IsSpecialByte(static_cast<unsigned char>(*p)))
            return true;
    }
    return false;
}

// Checks only the characters: digits and at least one dot. Parts are neither counted nor
// range-checked, so "1.2" passes.
bool Url::IsIPv4Address(const char *text)
{
    if (!text || !*text)
        return false;
    bool dot = false;
    for (const char *p = text; *p; ++p) {
        if (*p == '.')
            dot = true;
        else if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return dot;
}

// Accepts hex digits, colons, brackets and "%" in any order with at least one colon. A zone name
// such as "%eth0" fails on its "t".
bool Url::IsIPv6Address(const char *text)
{
    if (!text || !*text)
        return false;
    bool colon = false;
    for (const char *p = text; *p; ++p) {
        if (*p == ':')
            colon = true;
        else if (!std::isxdigit(static_cast<unsigned char>(*p)) && !std::strchr("[]%", *p))
            return false;
    }
    return colon;
}

bool Url::IsIPAddress(const char *text) { return IsIPv4Address(text) || IsIPv6Address(text); }

}  // namespace talvsrv
