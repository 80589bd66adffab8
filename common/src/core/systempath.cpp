/*
 * Redirects fixed absolute paths below a test root in testbed builds and finds the directory of
 * the executable. The root and the directory override share one mutex-guarded state. resolve()
 * asks testRoot() on each call, so a new root counts for later calls while paths already resolved
 * keep the old one.
 */
#include "systempath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

#include "talvsrv/systemroot.h"

namespace {

struct SeamState
{
    QMutex mutex;
    bool rootSet = false;
    QString root;
    QString appDirOverride;
};

// Built on first use, so it is ready even for static initialisers of other source files.
SeamState &state()
{
    static SeamState s;
    return s;
}

#ifdef VEK_TESTBED
QString normalisedRoot(QString root)
{
    // Stops at one character: "/" stays "/", while "/tmp/t//" becomes "/tmp/t".
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}
#endif

}  // namespace

QString CSystemPath::testRoot()
{
#ifdef VEK_TESTBED
    SeamState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.rootSet)
        return s.root;
    const char *env = std::getenv("VEK_TEST_ROOT");
    if (env && *env)
        return normalisedRoot(QString::fromLocal8Bit(env));
    return QString();
#else
    return QString();
#endif
}

void CSystemPath::setTestRoot(const QString &root)
{
#ifdef VEK_TESTBED
    SeamState &s = state();
    QMutexLocker lock(&s.mutex);
    // An empty root clears the flag, after which testRoot() reads the environment variable again.
    s.rootSet = !root.isEmpty();
    s.root = normalisedRoot(root);
    // The controller access library resolves its own fixed paths (the channel devices) the same way.
    talvsrv::SetSystemRootOverride(s.rootSet ? QFile::encodeName(s.root).constData() : nullptr);
#else
    Q_UNUSED(root);
#endif
}

QString CSystemPath::resolve(const QString &path)
{
    const QString root = testRoot();
    if (root.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return path;
    if (path == QLatin1String("/dev/null"))
        return path;
    // Lets a path be resolved twice without a second prefix. With the root "/tmp/t", "/tmp/t/etc"
    // stays as it is; the added slash keeps "/tmp/test" from counting as below the root.
    if (path == root || path.startsWith(root + QLatin1Char('/')))
        return path;
    return root + path;
}

QString CSystemPath::applicationDirPath()
{
    {
        // The inner block ends the lock before Qt or the file system is asked.
        SeamState &s = state();
        QMutexLocker lock(&s.mutex);
        if (!s.appDirOverride.isEmpty())
            return s.appDirOverride;
    }
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // No application object (early start-up, tools): ask the kernel.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe.symLinkTarget()).absolutePath();
}

void CSystemPath::setApplicationDirOverride(const QString &dir)
{
    SeamState &s = state();
    QMutexLocker lock(&s.mutex);
    s.appDirOverride = dir;
}

QString CSystemPath::applicationPath(const QString &relativeOrAbsolute)
{
    if (relativeOrAbsolute.startsWith(QLatin1Char('/')))
        return resolve(relativeOrAbsolute);
    return applicationDirPath() + QLatin1Char('/') + relativeOrAbsolute;
}
