// The central manager's request as the schedule and the installation options see it. Input:
// the request state (first line), the controller's time text (second line), then the
// server-settings document. The state table and the date-time parsing give a status of the
// table; the whole evaluation fills the agent's Schedule object; the installation options are
// the four booleans, software only never without firmware only.
#include "moxinterface.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "clock.h"
#include "fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static CVirtualClock clock;
    CClock::install(&clock);
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int first = input.indexOf('\n');
    const int second = first < 0 ? -1 : input.indexOf('\n', first + 1);
    const QString state = QString::fromUtf8(first < 0 ? input : input.left(first));
    const QString controllerTime = first < 0 ? QString() : QString::fromUtf8(input.mid(first + 1, second - first - 1));
    const HSharedPtr parsed = second < 0 ? HSharedPtr() : CHIntent::fromJSONString(QString::fromUtf8(input.mid(second + 1)));
    const CHIntent settings = parsed ? CHIntent(*parsed) : CHIntent();

    QStringList ids;
    QString via;
    if (const HSharedPtr installState = settings.getHIntent(QStringLiteral("InstallState"))) {
        ids = CMOXInterface::readMessageId(installState->getHIntentList(QStringLiteral("AdditionalMessageIDs")));
        via = installState->getString(QStringLiteral("InstallOrStageOccurredViaMode"));
    }
    const HSharedPtr schedule = settings.getHIntent(QStringLiteral("InstallSchedule"));
    const QString dateTime = schedule ? schedule->getString(QStringLiteral("DateTime")) : QString();
    const QString option = schedule ? schedule->getString(QStringLiteral("ScheduleOptions")) : QString();
    int clockReads = 0;
    const int status = CMOXInterface::chooseScheduleStatus(
        state, option, via, ids, dateTime,
        [&] {
            ++clockReads;
            return controllerTime;
        },
        [&] { return settings.getBool(QStringLiteral("IsSelfUpdate")); });
    fuzzcheck::Check(status >= 0 && status <= 8 && clockReads <= 1);
    CMOXInterface::scheduledTimePassed(dateTime, controllerTime);

    // Without a controller the clock is unreadable and the Schedule object still complete.
    CMOXInterface mox(nullptr, false, false);
    CHIntent out;
    QString etag;
    mox.evaluateSchedule(state, settings, out, etag);
    fuzzcheck::Check(out.memberCount() == 6 && out.getInt(QStringLiteral("Recurrence")) == 1);
    fuzzcheck::Check(out.getString(QStringLiteral("ScheduleStatus")) == mox.getScheduleStatusDisplayName());

    for (const bool forceOptions : {false, true}) {
        CHIntent options;
        CMOXInterface::applyInstallType(settings, forceOptions, options);
        fuzzcheck::Check(options.memberCount() == 4);
        fuzzcheck::Check(!options.getBool(QStringLiteral("SoftwareOnly")) || options.getBool(QStringLiteral("FirmwareOnly")));
    }
    return 0;
}
