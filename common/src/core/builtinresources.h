#pragma once
// The program's read-only built-in resources (the keys that sign the engine's hash files, the
// engine check lists, the package-signing keys, the hash list of unsigned components), looked
// up by their fixed names. They are installed beside the executable, in "../data/resources".
// Builds configured with VEK_TESTBED can point the lookup at another directory: the
// environment variable VEK_RESOURCE_DIR, or the in-process setter (which takes precedence).
#include <QString>

class CBuiltinResources
{
public:
    CBuiltinResources() = delete;

    // The directory the resources are read from.
    static QString directory();
    // The path of the resource `name` (a bare file name; anything else gives "").
    static QString path(const QString &name);

    // In-process tests: use `dir` instead ("" clears). No effect in an installable build.
    static void setDirectoryOverride(const QString &dir);
};
