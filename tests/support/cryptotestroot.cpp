/*
 * Puts symbolic links to crypto libraries into a test root and searches captured logs regardless
 * of line wrapping. The other link functions end in link(), which records a test failure and
 * returns, so the test runs on. loadHostLibrary needs its link in place before CGlobal loads.
 */
#include "cryptotestroot.h"

#include "global.h"
#include "testroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace CryptoTestRoot {

QString hostLibraryPath() { return QStringLiteral(VEK_HOST_LIBCRYPTO); }

QString hostLibraryName() { return QFileInfo(hostLibraryPath()).fileName(); }

void link(const TempRoot &root, const QString &dir, const QString &name, const QString &target)
{
    root.mkdir(dir);
    const QString path = root.path(dir + QLatin1Char('/') + name);
    // QFile::link does not overwrite, so an entry left by an earlier call goes first; removing a
    // link leaves its target alone.
    QFile::remove(path);
    if (!QFile::link(target, path))
        ADD_FAILURE() << "cannot link " << path.toStdString();
}

void linkHostLibrary(const TempRoot &root)
{
    link(root, QStringLiteral("/usr/lib64"), hostLibraryName(), hostLibraryPath());
}

void linkStub(const TempRoot &root, const QString &dir, const QString &name)
{
    const QString stub = QStringLiteral(VEK_CRYPTO_STUB_DIR) + QLatin1Char('/') + name;
    if (!QFileInfo::exists(stub))
        ADD_FAILURE() << "no stub library " << stub.toStdString();
    link(root, dir, name, stub);
}

bool loadHostLibrary(const TempRoot &root)
{
    linkHostLibrary(root);
    return CGlobal::loadCryptoLibrary() == 0;
}

}  // namespace CryptoTestRoot

namespace {
// "not\n found" and "not found" both become "notfound"; tabs stay.
QString squeezed(QString text)
{
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char(' '));
    return text;
}
}  // namespace

bool logContains(const LogCapture *log, const QString &needle)
{
    return squeezed(log->text()).contains(squeezed(needle));
}

int logCount(const LogCapture *log, const QString &needle)
{
    return squeezed(log->text()).count(squeezed(needle));
}
