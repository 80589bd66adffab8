// The self-discovery read of an arbitrary baseline database file: 0 with package names that
// are files of the bundle directory, or 1 for a damaged or foreign file. Nothing may crash,
// the file is never changed, and nothing is written beside it.
#include "fuzztestroot.h"
#include "stagecommandexecutor.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;
using fuzzcheck::TestRoot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString base = TestRoot().path();
    const QString db = base + QStringLiteral("/staging/db");
    const QString bundle = base + QStringLiteral("/packages");
    static const bool laidOut = [&] {
        Check(QDir().mkpath(bundle));
        for (const char *name : {"SD_Firmware_A01.rpm", "Nic_Firmware_A02.tcexe", "Unknown_A01.rpm"}) {
            QFile f(bundle + QLatin1Char('/') + QLatin1String(name));
            Check(f.open(QIODevice::WriteOnly));
        }
        return true;
    }();
    Check(laidOut);
    QDir(db).removeRecursively();
    Check(QDir().mkpath(db));
    const QString path = db + QStringLiteral("/BaselineDB.pdb");
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<int>(size));
    {
        QFile file(path);
        Check(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QStringList list;
    const int result = CStageCommandExecutor::readSelfDiscoveryComponents(list, path, bundle);
    Check(result == 0 || result == 1);
    if (result == 0) {
        const QStringList files = QDir(bundle).entryList(QDir::Files);
        for (const QString &name : list)
            Check(files.contains(name));
    }
    QFile file(path);
    Check(file.open(QIODevice::ReadOnly));
    Check(file.readAll() == content);
    Check(QDir(db).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
          QStringList{QStringLiteral("BaselineDB.pdb")});
    return 0;
}
