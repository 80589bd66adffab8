// The path helpers over arbitrary texts: NormalizePath gives a clean absolute path and is
// idempotent; JoinPaths starts at the last absolute part and ends with the last non-empty one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "talvsrv/pathutil.h"
#include "fuzzcheck.h"

namespace {

using fuzzcheck::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Parts separated by line feeds; NUL bytes cannot be part of a C path.
    std::string input(reinterpret_cast<const char *>(data), size);
    for (char &c : input) {
        if (c == '\0')
            c = 'x';
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The push comes before the test, so even empty input yields one empty part and parts[0] is
    // valid. Text after the sixteenth part is dropped.
    for (;;) {
        const std::size_t nl = input.find('\n', start);
        parts.push_back(input.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos || parts.size() >= 16)
            break;
        start = nl + 1;
    }

    // A part that already starts with a slash gives a doubled one here, "/a" becoming "//a", which
    // normalizing must collapse.
    const std::string absolute = "/" + parts[0];
    const talvsrv::String normal = talvsrv::NormalizePath(absolute.c_str());
    const std::string n(normal.Text(), normal.Length());
    Check(!n.empty() && n[0] == '/');
    Check(n.find("//") == std::string::npos);
    Check(n == "/" || n.back() != '/');
    // The added slash lets a final component match as well: "/a/.." is searched as "/a/../", while
    // a name such as "..b" still passes.
    Check((n + "/").find("/./") == std::string::npos);
    Check((n + "/").find("/../") == std::string::npos);
    Check(std::string(talvsrv::NormalizePath(n.c_str()).Text()) == n);

    // These pointers borrow the strings in parts, which must stay unchanged until JoinPaths
    // returns.
    std::vector<const char *> pointers;
    for (const std::string &p : parts)
        pointers.push_back(p.c_str());
    const talvsrv::String joined = talvsrv::JoinPaths(pointers.size(), pointers.data());
    const std::string j(joined.Text(), joined.Length());
    // Stays 0 when no part is absolute. For "a", "/b", "c" the backward scan stops at index 1, so
    // the result must start with "/b" and end with "c".
    std::size_t first = 0;
    for (std::size_t i = parts.size(); i > 0; --i) {
        if (!parts[i - 1].empty() && parts[i - 1][0] == '/') {
            first = i - 1;
            break;
        }
    }
    // Moves on only when no part is absolute, since an absolute part is never empty. If all parts
    // are empty, neither end of the result is checked.
    std::size_t firstNonEmpty = first;
    while (firstNonEmpty < parts.size() && parts[firstNonEmpty].empty())
        ++firstNonEmpty;
    if (firstNonEmpty < parts.size())
        Check(j.compare(0, parts[firstNonEmpty].size(), parts[firstNonEmpty]) == 0);
    for (std::size_t i = parts.size(); i > first; --i) {
        const std::string &last = parts[i - 1];
        if (!last.empty()) {
            // The size test guards the subtraction, which would otherwise wrap and make compare
            // throw.
            Check(j.size() >= last.size() && j.compare(j.size() - last.size(), last.size(), last) == 0);
            break;
        }
    }
    return 0;
}
