/*
 * Reads files into memory, splits the loaded text into lines and directives, and answers simple
 * questions about paths and directories. The readers all go through ReadWhole, which builds the
 * result in a local buffer and hands it over only after a complete read, so a failure leaves the
 * target as it was. Line parsing works in place: ReadNextLine and SplitDirective put NULs into the
 * loaded bytes and return pointers into them.
 */
#include "talvsrv/fileutil.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "talvsrv/pathutil.h"
#include "talvsrv/systemroot.h"

namespace talvsrv {

namespace {

constexpr const char *kTempTemplate = "/tmp/talveXXXXXX";

// Reads the whole stream into `out` after its current contents; false when reading fails or
// the total would pass kMaxReadFileSize.
bool ReadStream(std::FILE *f, Buffer &out)
{
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof(chunk), f);
        if (got > 0) {
            // Checked before appending, and out.Length includes any prefix, so the limit covers
            // the combined size.
            if (out.Length + got > kMaxReadFileSize)
                return false;
            out.Append(chunk, got);
        }
        // fread returns a short count only at end of file or on an error, and ferror tells the two
        // apart.
        if (got < sizeof(chunk)) {
            return !std::ferror(f);
        }
    }
}

// Opens a file someone named without following a link at its name and without waiting on a
// pipe; only a regular file is taken (errno ELOOP for a link, EINVAL for another kind).
std::FILE *OpenNamed(const char *name, const char *mode)
{
    // The descriptor is read-only, so mode has to be a reading mode for fdopen to accept it.
    const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    // The type is checked on the open descriptor, so it describes the very file that will be read
    // even if the name changes meanwhile. O_NONBLOCK was needed just for the open and is cleared
    // before reading.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // On success the stream owns fd and fclose closes it; on failure it must be closed here.
    std::FILE *f = ::fdopen(fd, mode);
    if (!f)
        ::close(fd);
    return f;
}

// Reads `name` with `mode` after `prefix` and two NUL bytes not counted in the length.
bool ReadWhole(const char *name, const char *mode, const Buffer *prefix, Buffer &out, bool named = false)
{
    if (!name || !mode)
        return false;
    std::FILE *f = named ? OpenNamed(name, mode) : std::fopen(name, mode);
    if (!f)
        return false;
    // A separate buffer lets prefix and out be the same object, as AppendFileToBuffer passes them.
    Buffer data;
    if (prefix && prefix->Length)
        data.Append(prefix->Data, prefix->Length);
    const bool ok = ReadStream(f, data);
    std::fclose(f);
    if (!ok)
        return false;
    // The two zero bytes lie past the counted length. They terminate the text, which ReadNextLine
    // relies on for a last line without LF.
    const std::uint64_t length = data.Length;
    data.ResizeZeroFill(length + 2);
    data.Length = length;
    out = std::move(data);
    return true;
}

}  // namespace

bool FileExists(const char *name) { return name && ::access(name, F_OK) == 0; }

bool PathExists(const char *name)
{
    struct stat st;
    return name && ::stat(name, &st) == 0;
}

bool IsRegularFile(const char *name)
{
    struct stat st;
    return name && ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const char *name)
{
    struct stat st;
    return name && ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Lines handed out by ReadNextLine point into Data and become invalid here.
void LineReader::Free()
{
    MemFree(Data);
    Data = End = Cursor = nullptr;
}

bool ReadFileToBuffer(LineReader &reader, const char *name)
{
    Buffer bytes;
    if (!ReadWhole(name, "rb", nullptr, bytes))
        return false;
    // The old contents are freed only once the new file has been read, so a failed load keeps the
    // reader usable.
    reader.Free();
    const std::uint64_t length = bytes.Length;
    reader.Data = reinterpret_cast<char *>(bytes.Data);
    bytes.Init();  // the reader owns the bytes now
    reader.End = reader.Data + length;
    reader.Cursor = reader.Data;
    return true;
}

// Returns the next line as NUL-terminated text, or nullptr at the end. An empty line gives "", not
// nullptr. Each CR becomes a NUL too, so "ab\r\n" reads as "ab", and text after a CR within a line
// is cut off.
char *ReadNextLine(LineReader &reader)
{
    if (!reader.Cursor || reader.Cursor >= reader.End)
        return nullptr;
    char *line = reader.Cursor;
    char *p = line;
    while (p < reader.End && *p != '\n') {
        if (*p == '\r')
            *p = '\0';
        ++p;
    }
    if (p < reader.End) {
        *p = '\0';
        reader.Cursor = p + 1;
    } else {
        reader.Cursor = reader.End;
    }
    return line;
}

// Splits at the first separator and trims both sides in place: " Key = a=b " with '=' gives "Key"
// and "a=b". Either side may come out empty. When it returns false the line is unchanged.
bool SplitDirective(char *line, char **name, char **value, char separator)
{
    if (!line)
        return false;
    char *p = line;
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return false;
    char *sep = std::strchr(p, separator);
    // strchr finds the terminator when asked for '\0', and the value would then start beyond the
    // text.
    if (!sep || separator == '\0')
        return false;
    char *nameEnd = sep;
    while (nameEnd > p && std::isspace(static_cast<unsigned char>(nameEnd[-1])))
        --nameEnd;
    *nameEnd = '\0';
    char *v = sep + 1;
    while (*v && std::isspace(static_cast<unsigned char>(*v)))
        ++v;
    char *valueEnd = v + std::strlen(v);
    while (valueEnd > v && std::isspace(static_cast<unsigned char>(valueEnd[-1])))
        --valueEnd;
    *valueEnd = '\0';
    if (name)
        *name = p;
    if (value)
        *value = v;
    return true;
}

bool ReadFileIntoBuffer(FileBuffer &file, const char *name)
{
    return ReadWhole(name, file.Mode, nullptr, file.Contents);
}

bool ReadNamedFileIntoBuffer(FileBuffer &file, const char *name)
{
    return ReadWhole(name, file.Mode, nullptr, file.Contents, true);
}

bool AppendFileToBuffer(FileBuffer &file, const char *name)
{
    return ReadWhole(name, file.Mode, &file.Contents, file.Contents);
}

// Only the last path component is a pattern, and it matches ignoring case. A pattern without a
// slash has no directory part and gives an empty list.
StringList ListDirectory(const char *pattern)
{
    StringList list;
    String directory;
    String namePattern;
    SplitPath(pattern, &directory, &namePattern);
    if (directory.IsEmpty())
        return list;
    DIR *dir = ::opendir(directory.Text());
    if (!dir)
        return list;
    while (struct dirent *entry = ::readdir(dir)) {
        // Without FNM_PERIOD, '*' also matches names that begin with a dot, including "." and
        // "..".
        if (::fnmatch(namePattern.Text(), entry->d_name, FNM_CASEFOLD) == 0)
            list.Add(JoinPaths({directory.Text(), entry->d_name}));
    }
    ::closedir(dir);
    return list;
}

// Takes the first match in readdir order, which is not sorted.
String FindFirstFile(const char *pattern)
{
    StringList list = ListDirectory(pattern);
    if (list.Count() == 0)
        return String();
    return list.At(0);
}

String MakeTempFile()
{
    String name = ResolveSystemPath(kTempTemplate);
    // mkstemp creates the file and replaces the X characters in name's own storage. The empty file
    // stays on disk for the caller to use and remove.
    const int fd = ::mkstemp(name.Data());
    if (fd < 0)
        return String();
    ::close(fd);
    return name;
}

}  // namespace talvsrv
