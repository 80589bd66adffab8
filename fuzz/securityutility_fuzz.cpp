// The readers of the security checks over arbitrary input; the first byte chooses the reader:
// the aggregate hash text, build file names, rpm's checksig output and lines, the signer key
// of "rpm -qpi", the GPG key file's text with the installed-key lines, and the output of
// "sha512sum -c". No crash, and each answer keeps its promise.
#include "fuzzcheck.h"
#include "securityutilitylinux.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// The checksig pattern looks ahead at every character: inputs stay short.
constexpr std::size_t kMaxInput = 4096;

// The input split at its first line feed: a name, then the text.
void nameAndText(const QString &input, QString &name, QString &text)
{
    const int cut = input.indexOf(QLatin1Char('\n'));
    name = cut < 0 ? input : input.left(cut);
    text = cut < 0 ? QString() : input.mid(cut + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using fuzzcheck::Check;
    using U = CSecurityUtilityLinux;
    if (size == 0 || size > kMaxInput)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    const QString input = QString::fromLocal8Bit(bytes);
    QString name;
    QString text;
    nameAndText(input, name, text);
    switch (data[0] % 6) {
    case 0: {
        const QString digest = U::getHashFromAggregate(text, name);
        Check(digest.isEmpty() || (!name.isEmpty() && !digest.contains(QLatin1Char(' '))));
        break;
    }
    case 1: {
        const QStringList names = input.split(QLatin1Char('\n'));
        Check(U::getBuildFileVersions(names).size() <= names.size());
        break;
    }
    case 2: {
        U::isChecksigOk(U::simplifiedToolOutput(bytes));
        for (const QString &line : input.split(QLatin1Char('\n'))) {
            const QString package = U::checksigOkPackage(line);
            Check(package.isEmpty()
                  || (!package.contains(QLatin1Char('/')) && line.endsWith(QLatin1String(" signatures OK"))));
        }
        break;
    }
    case 3: {
        QString keyId;
        const U::SignerKey found = U::signerKeyId(input, keyId);
        Check(keyId.size() <= 8);
        Check((found == U::SignerKey::Found) == !keyId.isEmpty());
        break;
    }
    case 4: {
        const QStringList entries = U::splitKeyFile(text);
        Check(entries.join(QLatin1Char(';')) == text);
        const QString joined = U::matchingLines(text, name);
        // Trimming may cut white space at the ends of the name, never its core.
        Check(joined.isEmpty() || joined.contains(name.trimmed()));
        break;
    }
    default: {
        if (U::checksumReport(text, name) == U::ChecksumReport::Passed)
            Check(text.split(QLatin1Char('\n')).contains(name + QStringLiteral(": OK")));
        break;
    }
    }
    return 0;
}
