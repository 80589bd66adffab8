// The report's placeholder filling over any text and any arguments. Input: the text, then the
// arguments, separated by NUL bytes. No crash; without arguments, or without a placeholder,
// the text stays as it is; an argument is never scanned again, so the result is bounded by
// the text with every placeholder replaced by the longest argument.
#include "fuzzcheck.h"
#include "report.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> pieces = QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)).split('\0');
    const QString text = QString::fromUtf8(pieces.first());
    QStringList arguments;
    int longest = 0;
    for (int i = 1; i < pieces.size() && i <= 100; ++i) {
        arguments << QString::fromUtf8(pieces.at(i));
        longest = std::max(longest, arguments.last().size());
    }

    const QString filled = CReport::fillPlaceholders(text, arguments);
    fuzzcheck::Check(CReport::fillPlaceholders(text, {}) == text);
    if (!text.contains(QLatin1Char('%')))
        fuzzcheck::Check(filled == text);
    const int placeholders = text.count(QLatin1Char('%'));
    fuzzcheck::Check(filled.size() <= text.size() + placeholders * longest);
    // Filling an argument list that consists of placeholders leaves placeholders only where
    // the text had them.
    QStringList placeholderArguments;
    for (int i = 0; i < arguments.size(); ++i)
        placeholderArguments << QStringLiteral("%1");
    const QString again = CReport::fillPlaceholders(text, placeholderArguments);
    fuzzcheck::Check(again.count(QLatin1Char('%')) == placeholders);
    return 0;
}
