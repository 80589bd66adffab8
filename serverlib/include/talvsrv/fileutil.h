#pragma once
// File helpers: reading whole files, lines and name/value directives, listing directories,
// temporary files. They never log; failure shows as false, an empty list or an empty text.
#include <cstddef>
#include <cstdint>

#include "talvsrv/buffer.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

// Files larger than this are not read.
constexpr std::uint64_t kMaxReadFileSize = 64ull * 1024 * 1024;

bool FileExists(const char *name);    // access() finds it
bool PathExists(const char *name);    // stat() succeeds
bool IsRegularFile(const char *name);
bool IsDirectory(const char *name);

// A file's bytes (owned, NUL-terminated) read line by line.
struct LineReader
{
    char *Data = nullptr;
    char *End = nullptr;
    char *Cursor = nullptr;

    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { Free(); }
    void Free();
};

// Reads the whole file ("rb"); false when it cannot be opened or read, or is larger than
// kMaxReadFileSize (the reader is then unchanged).
bool ReadFileToBuffer(LineReader &reader, const char *name);
// The next line, its CR and LF bytes replaced by NUL; null at the end.
char *ReadNextLine(LineReader &reader);
// Cuts "name <separator> value" in place, skipping white space before the name and trimming
// it around both halves. Returns false (outputs untouched) on an empty line or when the separator is absent.
bool SplitDirective(char *line, char **name, char **value, char separator);

// A Buffer with the fopen mode its file is read with.
struct FileBuffer
{
    Buffer Contents;
    const char *Mode = "rb";
};

// Loads the whole file in place of the buffer's contents and appends two NULs that the length
// does not include. On an open or read error, or a file over kMaxReadFileSize, returns false
// and leaves the buffer alone.
bool ReadFileIntoBuffer(FileBuffer &file, const char *name);
// The same for a file someone named (a certificate, a key): never through a symbolic link at
// its name (errno ELOOP) and without waiting on a pipe, a regular file only (errno EINVAL).
bool ReadNamedFileIntoBuffer(FileBuffer &file, const char *name);
// ReadFileIntoBuffer appended; false when the total would exceed kMaxReadFileSize.
bool AppendFileToBuffer(FileBuffer &file, const char *name);

// Full names of the entries of the pattern's directory whose names match its file-name part as
// a shell wildcard, ignoring case, in directory order. A pattern without "/" or a directory that
// cannot be opened gives an empty list.
StringList ListDirectory(const char *pattern);
// The first name of ListDirectory, or "".
String FindFirstFile(const char *pattern);

// Creates a unique file from "/tmp/talveXXXXXX" (owner-only permissions), closes it and returns
// its name; "" when it cannot be created.
String MakeTempFile();

}  // namespace talvsrv
