/*
 * Turns a bare resource name into a path below one directory, which is chosen anew at each call.
 * Testbed builds try the in-process override, then the environment, then the installed directory;
 * other builds use only the last. Threads share the override, so it is read and written under its
 * mutex.
 */
#include "builtinresources.h"

#include "systempath.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

namespace {

const char kInstalledDirectory[] = "../data/resources";

struct OverrideState
{
    QMutex mutex;
    QString directory;
};

OverrideState &overrideState()
{
    static OverrideState s;
    return s;
}

}  // namespace

QString CBuiltinResources::directory()
{
#ifdef VEK_TESTBED
    {
        OverrideState &s = overrideState();
        QMutexLocker lock(&s.mutex);
        if (!s.directory.isEmpty())
            return s.directory;
    }
    const char *env = std::getenv("VEK_RESOURCE_DIR");
    if (env && *env)
        return QString::fromLocal8Bit(env);
#endif
    return CSystemPath::applicationPath(QString::fromLatin1(kInstalledDirectory));
}

QString CBuiltinResources::path(const QString &name)
{
    // A name such as "../x" would lead out of the directory; the slash test catches it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return QString();
    return directory() + QLatin1Char('/') + name;
}

void CBuiltinResources::setDirectoryOverride(const QString &dir)
{
#ifdef VEK_TESTBED
    OverrideState &s = overrideState();
    QMutexLocker lock(&s.mutex);
    s.directory = dir;
#else
    Q_UNUSED(dir);
#endif
}
