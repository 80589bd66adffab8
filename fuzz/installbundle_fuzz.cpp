// Bundle validation over arbitrary archives: the input is the downloaded file. Nothing may
// crash, and whatever the archive holds (nested archives included), everything written lies
// in the extraction directory, apart from the downloaded file itself and the validation
// console logs in the log directory.
#include "fuzztestroot.h"
#include "global.h"
#include "install.h"
#include "systempath.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;
using fuzzcheck::TestRoot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString base = TestRoot().path();
    const QString stage = base + QStringLiteral("/stage");
    QDir(stage).removeRecursively();
    QDir(base + QStringLiteral("/log")).removeRecursively();
    Check(QDir().mkpath(stage) && QDir().mkpath(base + QStringLiteral("/log")));
    QFile archive(stage + QStringLiteral("/x.zip"));
    Check(archive.open(QIODevice::WriteOnly));
    archive.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    archive.close();

    QString file = QStringLiteral("x.zip");
    QString directory = stage;
    const bool valid = CInstall::validateBundleFile(file, directory);
    if (valid)
        Check(directory == stage + QStringLiteral("/x") || directory.startsWith(stage + QStringLiteral("/x/")));
    else
        Check(file == QLatin1String("x.zip") && directory == stage);

    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const bool allowed = path == stage || path == archive.fileName() || path == stage + QStringLiteral("/x")
                             || path.startsWith(stage + QStringLiteral("/x/"))
                             || path == base + QStringLiteral("/log")
                             || (path.startsWith(base + QStringLiteral("/log/")) && path.endsWith(QLatin1String("_validate.log")));
        Check(allowed);
        Check(!QFileInfo(path).isSymLink());
    }
    return 0;
}
