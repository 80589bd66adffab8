// Any recorded boot-time text against a fixed current boot time: no crash, and the reboot rule
// holds: a text that does not parse counts as a reboot; a parsed one only when it lies more
// than the tolerance before the current boot; without a current boot time nothing does.
#include "boottime.h"
#include "fuzzcheck.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QDateTime current(QDate(2024, 3, 2), QTime(12, 0, 0));
    const bool rebooted = CBootTime::isRebootedSince(text, current);
    const QDateTime recorded = CBootTime::parse(text);
    if (!recorded.isValid())
        fuzzcheck::Check(rebooted);
    else
        fuzzcheck::Check(rebooted == (recorded.secsTo(current) > CBootTime::TOLERANCE_SECONDS));
    // Without a current boot time nothing counts as a reboot.
    fuzzcheck::Check(!CBootTime::isRebootedSince(text, QDateTime()));
    return 0;
}
