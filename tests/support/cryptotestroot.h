#pragma once
// The crypto library directories of a test root ("//usr//lib64" and "//lib64" through the
// path seam): links to the host's libcrypto or to the stub libraries built for the loader
// tests. The stubs are found by the dynamic loader through LD_LIBRARY_PATH, which CTest
// sets for every test process.
#include <QString>

class TempRoot;

namespace CryptoTestRoot {

// Full path and bare file name of the host's libcrypto.
QString hostLibraryPath();
QString hostLibraryName();

// Links `target` into <root><dir> (dir "/usr/lib64" or "/lib64") as `name`.
void link(const TempRoot &root, const QString &dir, const QString &name, const QString &target);
// Links the host's libcrypto into <root>/usr/lib64 under its own name.
void linkHostLibrary(const TempRoot &root);
// Links the stub library `name` (for example "libcrypto.so.10") into <root><dir>.
void linkStub(const TempRoot &root, const QString &dir, const QString &name);
// Links the host library and loads it with CGlobal::loadCryptoLibrary; true on success.
bool loadHostLibrary(const TempRoot &root);

}  // namespace CryptoTestRoot

class LogCapture;

// True when the log holds `needle`, however the log lines were wrapped (line breaks and
// blanks are left out of the comparison).
bool logContains(const LogCapture *log, const QString &needle);
// How often the log holds `needle`, compared in the same way.
int logCount(const LogCapture *log, const QString &needle);
