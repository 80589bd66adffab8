// The "Scheduled Status" text for any schedule status and any two date-time texts. Input: the
// status, the scheduled time and the controller's time, one per line. No crash; a status other
// than "Waiting" stays as it is; a waiting one gets its minutes or becomes "Missed".
#include "fuzzcheck.h"
#include "report.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)).split('\n');
    const QString status = QString::fromUtf8(lines.value(0));
    const QString scheduled = QString::fromUtf8(lines.value(1));
    const QString now = QString::fromUtf8(lines.value(2));

    const QString text = CReport::scheduleStatusText(status, scheduled, now);
    if (status.compare(QLatin1String("Waiting"), Qt::CaseInsensitive) != 0) {
        fuzzcheck::Check(text == status);
        return 0;
    }
    fuzzcheck::Check(text.startsWith(status + QStringLiteral(" (")) || text.startsWith(QStringLiteral("Missed (More than 15")));
    fuzzcheck::Check(text.endsWith(QLatin1Char(')')));
    return 0;
}
