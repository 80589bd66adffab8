// The configure command's ProgramName split and chunk-key search over a BLOB listing: input
// is a ProgramName line, then the listing. No crash; an accepted name yields a script name
// (and a namespace when it has three or more parts) of [A-Za-z0-9._-] only, never "." or ".."
// or beginning with "-"; every chunk key is the type's stem followed by digits, appears once,
// and the keys come in ascending order of their numbers.
#include "configurecommandexecutor.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

void checkPlain(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    fuzzcheck::Check(plain.match(name).hasMatch());
    fuzzcheck::Check(name != QLatin1String(".") && name != QLatin1String("..") && !name.startsWith(QLatin1Char('-')));
}

void checkKeys(const QStringList &keys, const QString &stem)
{
    QString previous;
    for (const QString &key : keys) {
        fuzzcheck::Check(key.startsWith(stem));
        const QString digits = key.mid(stem.size());
        for (const QChar c : digits)
            fuzzcheck::Check(c.isDigit() && c.unicode() < 128);
        fuzzcheck::Check(keys.count(key) == 1);
        if (!previous.isEmpty()) {
            // Numbers compare by their value: fewer significant digits first.
            QString a = previous.mid(stem.size()), b = digits;
            while (a.size() > 1 && a.startsWith(QLatin1Char('0')))
                a.remove(0, 1);
            while (b.size() > 1 && b.startsWith(QLatin1Char('0')))
                b.remove(0, 1);
            fuzzcheck::Check(!previous.mid(stem.size()).isEmpty() || !digits.isEmpty());
            if (!a.isEmpty() && !b.isEmpty())
                fuzzcheck::Check(a.size() < b.size() || (a.size() == b.size() && a <= b));
        }
        previous = key;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int newline = bytes.indexOf('\n');
    const QString programName = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QByteArray listing = newline < 0 ? QByteArray() : bytes.mid(newline + 1);

    QString blobNamespace = QStringLiteral("unchanged");
    QString script = QStringLiteral("unchanged");
    if (CConfigureCommandExecutor::splitProgramName(programName, blobNamespace, script)) {
        checkPlain(script);
        const int parts = programName.count(QLatin1Char('/')) + 1;
        fuzzcheck::Check(parts >= 2);
        if (parts >= 3)
            checkPlain(blobNamespace);
        else
            fuzzcheck::Check(blobNamespace.isEmpty());
    } else {
        fuzzcheck::Check(blobNamespace == QLatin1String("unchanged") && script == QLatin1String("unchanged"));
    }
    checkKeys(CConfigureCommandExecutor::findChunkKeys(listing, QStringLiteral("bios")),
              QStringLiteral("biosActuatorZIP"));
    checkKeys(CConfigureCommandExecutor::findChunkKeys(listing, QStringLiteral("STORAGE")),
              QStringLiteral("localStorageActuatorZIP"));
    fuzzcheck::Check(CConfigureCommandExecutor::findChunkKeys(listing, programName).isEmpty() ||
                     programName.compare(QLatin1String("bios"), Qt::CaseInsensitive) == 0 ||
                     programName.compare(QLatin1String("storage"), Qt::CaseInsensitive) == 0);
    return 0;
}
