// talvsrv::Url over arbitrary texts: a parsed URL prints to a text that parses back to the same
// fields and the same text (the round trip), ports stay in range, and percent-encoding decodes
// back to its input with nothing special left in it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "talvsrv/url.h"
#include "fuzzcheck.h"

namespace {

using fuzzcheck::Check;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (char &c : text) {
        if (c == '\0')
            c = 'x';
    }

    talvsrv::Url url;
    if (url.Parse(text.c_str())) {
        Check(url.Port <= 65535);
        Check(url.Query.IsEmpty() || url.Query[0] == '?');
        Check(url.Fragment.IsEmpty() || url.Fragment[0] == '#');
        const talvsrv::String printed = url.ToString();
        // A host read without "//" may hold "@", which reads as user information once printed
        // after "//": such texts have no round trip.
        if (!printed.IsEmpty() && url.Host.FindChar('@') == talvsrv::String::NotFound) {
            talvsrv::Url again;
            Check(again.Parse(printed.Text()));
            Check(again.ToString() == printed);
            Check(again.Scheme == url.Scheme && again.Host == url.Host && again.Port == url.Port
                  && again.Path == url.Path && again.Query == url.Query && again.Fragment == url.Fragment);
            Check(url.Host.IsEmpty() || (again.User == url.User && again.Password == url.Password));
        }
        const talvsrv::String target = url.GetRequestTarget();
        Check(!target.IsEmpty());
    }

    const talvsrv::String encoded = talvsrv::Url::PercentEncode(text.data(), static_cast<std::uint32_t>(text.size()));
    std::string decoded;
    for (std::uint32_t i = 0; i < encoded.Length(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            Check(i + 2 < encoded.Length());
            const int high = HexDigit(encoded[i + 1]);
            const int low = HexDigit(encoded[i + 2]);
            Check(high >= 0 && low >= 0);
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            Check(!talvsrv::Url::NeedsPercentEncoding(std::string(1, c).c_str()));
            decoded.push_back(c);
        }
    }
    Check(decoded == text);
    Check(talvsrv::Url::NeedsPercentEncoding(text.c_str()) == (encoded.Length() != text.size()));
    return 0;
}
