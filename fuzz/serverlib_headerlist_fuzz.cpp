// talvsrv::HttpHeaderList against a plain model of its rules, over arbitrary operations: one
// operation per line, its first byte choosing Add ('A'), Set with replace ('S'), Set without
// replace ('s') or Find ('F'), then name ":" value.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "talvsrv/httpheaderlist.h"
#include "fuzzcheck.h"

namespace {

using Model = std::vector<std::pair<std::string, std::string>>;

using fuzzcheck::Check;

// Only leading whitespace goes; trailing whitespace stays part of the text. The cast matters
// because isspace is undefined for a negative char, and the input may hold bytes above 0x7F.
std::string SkipSpace(const std::string &s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return s.substr(i);
}

// Case-insensitive equality. The length test comes first so that b[i] stays in range in the loop.
bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Names for which a replacing Set appends another entry instead of overwriting the one found.
bool Multi(const std::string &name)
{
    for (const char *m : {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"}) {
        if (SameName(name, m))
            return true;
    }
    return false;
}

void ModelAdd(Model &model, const std::string &name, const std::string &value)
{
    model.emplace_back(SkipSpace(name), SkipSpace(value));
}

// The name is compared as given, without trimming: with "A" stored, setting " A" finds no match
// (lengths 1 and 2) and ModelAdd then stores a second "A". The value loses only leading blanks
// here, so a leading tab survives an overwrite but not an append.
void ModelSet(Model &model, const std::string &name, std::string value, bool replace)
{
    std::size_t blanks = 0;
    while (blanks < value.size() && value[blanks] == ' ')
        ++blanks;
    value.erase(0, blanks);
    for (auto &entry : model) {
        if (!SameName(entry.first, name))
            continue;
        // Tested before Multi, so without replace even a repeatable name is left alone once it is
        // present.
        if (!replace)
            return;
        if (Multi(name))
            ModelAdd(model, name, value);
        else
            entry.second = value;
        // Only the first match is handled. Leaving at once is also required after ModelAdd, whose
        // emplace_back may reallocate the vector under this loop.
        return;
    }
    ModelAdd(model, name, value);
}

void Compare(const talvsrv::HttpHeaderList &list, const Model &model)
{
    Check(list.Count() == model.size());
    std::uint64_t textLength = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        Check(std::string(list.At(i).Name.Text(), list.At(i).Name.Length()) == model[i].first);
        Check(std::string(list.At(i).Value.Text(), list.At(i).Value.Length()) == model[i].second);
        // Each entry counts 4 characters beyond its name and value: "Host" with "a" gives 4 + 1 +
        // 4 = 9.
        textLength += model[i].first.size() + model[i].second.size() + 4;
    }
    Check(list.GetTextLength() == textLength);
    talvsrv::String text;
    list.AppendText(text);
    Check(text.Length() == textLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    // The list receives C strings while the model keeps whole std::strings; a NUL would cut only
    // the former and make the two differ.
    for (char &c : input) {
        if (c == '\0')
            c = 'x';
    }
    talvsrv::HttpHeaderList list;
    Model model;
    std::size_t start = 0;
    // Empty lines count towards the 256 as well. The cap bounds the work, since Compare walks the
    // whole list after each operation.
    for (int ops = 0; start < input.size() && ops < 256; ++ops) {
        std::size_t nl = input.find('\n', start);
        if (nl == std::string::npos)
            nl = input.size();
        const std::string line = input.substr(start, nl - start);
        start = nl + 1;
        if (line.empty())
            continue;
        const std::string rest = line.substr(1);
        const std::size_t colon = rest.find(':');
        // Without a colon, npos makes the whole rest the name: "Afoo" adds "foo" with an empty
        // value.
        const std::string name = rest.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        switch (line[0]) {
        case 'A':
            list.Add(name.c_str(), value.c_str());
            ModelAdd(model, name, value);
            break;
        case 'S':
        case 's':
            list.Set(name.c_str(), value.c_str(), line[0] == 'S');
            ModelSet(model, name, value, line[0] == 'S');
            break;
        // Any other first byte searches too, not just 'F'. Each search resumes one past the last
        // hit, so the hits must number as many as the model's matches.
        default: {
            std::size_t expected = 0;
            for (const talvsrv::HttpHeader *h = list.Find(name.c_str()); h != list.End();
                 h = list.Find(name.c_str(), h + 1)) {
                Check(SameName(std::string(h->Name.Text(), h->Name.Length()), name));
                ++expected;
            }
            std::size_t inModel = 0;
            for (const auto &entry : model)
                inModel += SameName(entry.first, name) ? 1 : 0;
            Check(expected == inModel);
            const talvsrv::String got = list.Get(name.c_str());
            if (inModel == 0)
                Check(got.IsEmpty());
            break;
        }
        }
        // Runs after searches too, so a lookup that changed the list would show.
        Compare(list, model);
    }
    talvsrv::HttpHeaderList copy;
    copy.SetAll(list);
    // Only an upper bound on the count is checked for the copy, not its contents.
    Check(copy.Count() <= list.Count());
    list.Clear();
    Check(list.Count() == 0);
    return 0;
}
