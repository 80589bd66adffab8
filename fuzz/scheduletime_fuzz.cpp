// The scheduled deploy's time rule over any two date-time texts. Input: the controller's time
// (first line), then the scheduled time. The whole minutes between them put the schedule in
// exactly one of waiting, due and missed; when the scheduled time parses, controller times
// just inside and outside each edge of the due window (60 s before the scheduled time, 959
// and 960 s after it) fall on the right side.
#include "schedulecommandexecutor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <climits>
#include <cstdint>

#include "fuzzcheck.h"

namespace {

using Timing = CScheduleCommandExecutor::Timing;

Timing timingAt(const QDateTime &scheduled, qint64 secondsAfter)
{
    const QString now = scheduled.addSecs(secondsAfter).toString(Qt::ISODate);
    int minutes = 0;
    if (!CScheduleCommandExecutor::minutesBetween(now, scheduled.toString(Qt::ISODate), minutes))
        return Timing::Unknown;
    return CScheduleCommandExecutor::timingOf(minutes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int newline = input.indexOf('\n');
    const QString controllerTime = QString::fromUtf8(newline < 0 ? input : input.left(newline));
    const QString scheduledTime = newline < 0 ? QString() : QString::fromUtf8(input.mid(newline + 1));

    int minutes = 12345;
    const bool known = CScheduleCommandExecutor::minutesBetween(controllerTime, scheduledTime, minutes);
    const bool bothParse = CScheduleCommandExecutor::parseDateTime(controllerTime).isValid()
                           && CScheduleCommandExecutor::parseDateTime(scheduledTime).isValid();
    fuzzcheck::Check(known == bothParse);
    if (!known) {
        // A text that does not parse is never due and never missed: the minutes stay.
        fuzzcheck::Check(minutes == 12345);
    } else {
        const Timing timing = CScheduleCommandExecutor::timingOf(minutes);
        fuzzcheck::Check((timing == Timing::Waiting) == (minutes >= 1));
        fuzzcheck::Check((timing == Timing::Due) == (minutes >= -15 && minutes <= 0));
        fuzzcheck::Check((timing == Timing::Missed) == (minutes <= -16));
        // The rule is antisymmetric: swapping the texts negates the minutes.
        int swapped = 0;
        fuzzcheck::Check(CScheduleCommandExecutor::minutesBetween(scheduledTime, controllerTime, swapped));
        // (Beyond the int range both directions stand at its ends.)
        fuzzcheck::Check(minutes == INT_MIN || minutes == INT_MAX || swapped == -minutes);
    }

    // The window's edges around a scheduled time that parses (whole seconds, UTC, away from
    // the ends of the representable range).
    QDateTime scheduled = CScheduleCommandExecutor::parseDateTime(scheduledTime);
    if (scheduled.isValid() && scheduled.date().year() > 1 && scheduled.date().year() < 9999) {
        scheduled = scheduled.toUTC();
        scheduled.setTime(QTime(scheduled.time().hour(), scheduled.time().minute(), scheduled.time().second()));
        fuzzcheck::Check(timingAt(scheduled, -60) == Timing::Waiting);
        fuzzcheck::Check(timingAt(scheduled, -59) == Timing::Due);
        fuzzcheck::Check(timingAt(scheduled, 0) == Timing::Due);
        fuzzcheck::Check(timingAt(scheduled, 959) == Timing::Due);
        fuzzcheck::Check(timingAt(scheduled, 960) == Timing::Missed);
    }
    return 0;
}
