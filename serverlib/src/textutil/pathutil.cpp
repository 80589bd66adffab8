/*
 * Splits, joins and normalizes paths as plain text; the one system query is getcwd in
 * MakeAbsolutePath. SplitPath is the base for the directory, name and extension getters, and
 * JoinPaths for the functions that combine paths. NormalizePath first makes the path absolute and
 * then resolves its segments without looking at the disk.
 */
#include "talvsrv/pathutil.h"

#include <cstring>
#include <unistd.h>
#include <vector>

namespace talvsrv {

namespace {

const char *LastSlash(const char *path) { return std::strrchr(path, '/'); }

// An empty string counts as joined, so the first part gets no slash in front and a relative path
// stays relative.
bool EndsWithJoiner(const String &s)
{
    if (s.IsEmpty())
        return true;
    const char c = s[s.Length() - 1];
    return c == '/' || c == ':' || c == '\\';
}

}  // namespace

bool IsAbsolutePath(const char *path) { return path && path[0] == '/'; }

// The directory keeps its trailing slash: "/a/b.txt" gives "/a/" and "b.txt". Without a slash the
// directory is empty. Either output may be null.
void SplitPath(const char *path, String *directory, String *fileName)
{
    if (!path)
        path = "";
    const char *slash = LastSlash(path);
    if (!slash) {
        if (directory)
            directory->Clear();
        if (fileName)
            fileName->AssignText(path);
        return;
    }
    const std::size_t dirLength = static_cast<std::size_t>(slash - path) + 1;
    if (directory)
        directory->Assign(path, static_cast<std::uint32_t>(dirLength));
    if (fileName)
        fileName->AssignText(slash + 1);
}

String GetDirectory(const char *path)
{
    String d;
    SplitPath(path, &d, nullptr);
    return d;
}

String GetFileName(const char *path)
{
    String f;
    SplitPath(path, nullptr, &f);
    return f;
}

// Cuts at the last dot, so "x.tar.gz" gives "x.tar" and ".profile" gives an empty name.
String GetFileBaseName(const char *path)
{
    String name = GetFileName(path);
    const std::uint32_t dot = name.ReverseFindChar('.');
    if (dot != String::NotFound)
        name.Resize(dot);
    return name;
}

String GetExtension(const char *path)
{
    const String name = GetFileName(path);
    const std::uint32_t dot = name.ReverseFindChar('.');
    if (dot == String::NotFound)
        return String();
    return name.Substring(dot + 1, String::NotFound);
}

bool HasExtension(const char *path)
{
    if (!path)
        return false;
    const char *last = nullptr;
    for (const char *p = path; *p; ++p) {
        if (*p == '.' || *p == ':' || *p == '/' || *p == '\\')
            last = p;
    }
    return last && *last == '.';
}

String ReplaceExtension(const char *path, const char *extension)
{
    String result(path);
    // HasExtension has shown that the last dot lies in the final component, so a dot in a
    // directory name is never cut.
    if (HasExtension(path))
        result.Resize(result.ReverseFindChar('.'));
    // One leading dot is dropped, so "txt" and ".txt" act alike. A null or empty extension just
    // removes the old one.
    if (extension && extension[0] == '.')
        ++extension;
    if (extension && *extension) {
        result.AppendChar('.');
        result.AppendText(extension);
    }
    return result;
}

String JoinPaths(std::size_t count, const char *const *parts)
{
    String result;
    if (!parts || count == 0)
        return result;
    // The last part that starts with '/' discards everything before it: "a", "/b", "c" gives
    // "/b/c".
    std::size_t start = 0;
    for (std::size_t i = count; i > 0; --i) {
        if (parts[i - 1] && parts[i - 1][0] == '/') {
            start = i - 1;
            break;
        }
    }
    for (std::size_t i = start; i < count; ++i) {
        const char *part = parts[i];
        if (!part || !*part)
            continue;
        if (!EndsWithJoiner(result))
            result.AppendChar('/');
        result.AppendText(part);
    }
    return result;
}

String JoinPaths(std::initializer_list<const char *> parts) { return JoinPaths(parts.size(), parts.begin()); }

String MakeAbsolutePath(const char *path)
{
    if (!path)
        path = "";
    if (IsAbsolutePath(path))
        return String(path);
    char cwd[kMaxCurrentDirectory];
    // If the current directory cannot be read, the path comes back unchanged and may still be
    // relative, which is why NormalizePath tests for a root again.
    if (!::getcwd(cwd, sizeof(cwd)))
        return String(path);
    return JoinPaths({cwd, path});
}

// "/a/./b/../c//" becomes "/a/c": b is pushed and then popped by "..", and empty and "." segments
// are skipped. Links are not followed, so "/a/link/.." is "/a" wherever the link points.
String NormalizePath(const char *path)
{
    const String absolute = MakeAbsolutePath(path);
    const bool rooted = IsAbsolutePath(absolute.Text());
    // Segments as (start, length) pairs into `absolute`.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
    const std::uint32_t n = absolute.Length();
    std::uint32_t i = 0;
    while (i < n) {
        while (i < n && absolute[i] == '/')
            ++i;
        const std::uint32_t start = i;
        while (i < n && absolute[i] != '/')
            ++i;
        const std::uint32_t length = i - start;
        if (length == 0 || (length == 1 && absolute[start] == '.'))
            continue;
        if (length == 2 && absolute[start] == '.' && absolute[start + 1] == '.') {
            // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.emplace_back(start, length);
    }
    String result;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (rooted || k > 0)
            result.AppendChar('/');
        result.Append(absolute.Text() + segments[k].first, segments[k].second);
    }
    // With every segment gone, a rooted path is still "/".
    if (result.IsEmpty() && rooted)
        result.AppendChar('/');
    return result;
}

// "x" becomes "./x"; an absolute path comes back as it is, because JoinPaths drops the dot before
// it.
String RelativeToCurrent(const char *path) { return JoinPaths({CurrentDirText(), path}); }

const char *CurrentDirText() { return "."; }

const char *EmptyText() { return ""; }

}  // namespace talvsrv
