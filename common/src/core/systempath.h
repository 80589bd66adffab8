#pragma once
// The one place where a fixed absolute path of the agent or of its platform turns into the
// path actually used. In builds configured with VEK_TESTBED a test root (the environment
// variable VEK_TEST_ROOT, or the in-process setter) is put in front of such paths; in an
// installable build every path is used as it stands.
#include <QString>

class CSystemPath
{
public:
    CSystemPath() = delete;

    // The path to use for the fixed path `path`. Relative paths, "/dev/null" and paths
    // already below the test root are returned unchanged.
    static QString resolve(const QString &path);

    // The active test root ("" when none). Only testbed builds ever report one.
    static QString testRoot();

    // In-process tests: set (or clear, with "") the test root, also for the controller access
    // library's paths. Takes precedence over the environment. Has no effect in an installable build.
    static void setTestRoot(const QString &root);

    // The directory of the running executable, or the override set by a test.
    static QString applicationDirPath();
    static void setApplicationDirOverride(const QString &dir);

    // A path such as "../data/VEK_Tier10.json" resolved against the executable's directory;
    // absolute paths go through resolve().
    static QString applicationPath(const QString &relativeOrAbsolute);
};

// Short form used throughout: sysPath("/opt/vek/vital/").
inline QString sysPath(const QString &path) { return CSystemPath::resolve(path); }
