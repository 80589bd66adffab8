#pragma once
// Path arithmetic on texts; nothing here touches the file system except MakeAbsolutePath and
// NormalizePath, which read the current directory.
#include <cstddef>
#include <initializer_list>

#include "talvsrv/textstring.h"

namespace talvsrv {

// Longest current-directory text MakeAbsolutePath uses.
constexpr std::size_t kMaxCurrentDirectory = 4096;

bool IsAbsolutePath(const char *path);
// At the last "/": the directory part including the "/", and the file-name part. A path ending
// in "/" is all directory, one without "/" all file name. Either output may be null.
void SplitPath(const char *path, String *directory, String *fileName);
String GetDirectory(const char *path);
String GetFileName(const char *path);
// The file-name part up to its last "." ("" when the name starts with its only ".").
String GetFileBaseName(const char *path);
// The text after the file name's last "." ("" without one).
String GetExtension(const char *path);
// The last of ".", ":", "/" and backslash in the path is a ".".
bool HasExtension(const char *path);
// Cuts the extension (when HasExtension), then appends "." and `extension` without its own
// leading "." (nothing for an empty extension).
String ReplaceExtension(const char *path, const char *extension);
// Joins from the last part that begins with "/" (else from the first); empty parts are skipped;
// a "/" goes before each further part unless the text so far is empty or ends with "/", ":" or
// a backslash. Null parts count as empty.
String JoinPaths(std::size_t count, const char *const *parts);
String JoinPaths(std::initializer_list<const char *> parts);
// A relative path joined to the current directory; an absolute path, or one whose current
// directory cannot be read, unchanged.
String MakeAbsolutePath(const char *path);
// The absolute path with repeated "/", "." and ".." segments resolved as text (".." stops at
// the root); no trailing "/" (except the root itself).
String NormalizePath(const char *path);
// JoinPaths of "." and the path.
String RelativeToCurrent(const char *path);
const char *CurrentDirText();  // "."
const char *EmptyText();       // ""

}  // namespace talvsrv
