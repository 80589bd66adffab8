// The time text saving stamps on rows is written directly; it stays the text QLocale makes.
#include "clock.h"
#include "hintentrows.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <ctime>

TEST(SaveTimeText, IsTheTextQLocaleMakes)
{
    const QDateTime times[] = {
        QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0, 0)),      QDateTime(QDate(2024, 2, 29), QTime(0, 59, 59, 999)),
        QDateTime(QDate(2025, 3, 10), QTime(11, 59, 59, 5)),  QDateTime(QDate(2025, 4, 30), QTime(12, 0, 0, 50)),
        QDateTime(QDate(2026, 5, 31), QTime(12, 30, 1, 123)), QDateTime(QDate(2026, 6, 1), QTime(13, 7, 9, 45)),
        QDateTime(QDate(2026, 7, 4), QTime(23, 59, 59, 999)), QDateTime(QDate(1999, 8, 15), QTime(9, 5, 3, 7)),
        QDateTime(QDate(1000, 9, 9), QTime(22, 1, 2, 3)),     QDateTime(QDate(9999, 10, 11), QTime(1, 2, 3, 4)),
        QDateTime(QDate(2030, 11, 20), QTime(18, 45, 0, 0)),  QDateTime(QDate(2030, 12, 31), QTime(10, 10, 10, 100)),
        QDateTime(QDate(999, 12, 31), QTime(10, 10, 10, 100)), QDateTime(QDate(10000, 1, 1), QTime(3, 0, 0, 0)),
        QDateTime(),
    };
    for (const QDateTime &time : times) {
        EXPECT_EQ(HIntentRows::timeText(time).toStdString(),
                  QLocale::c().toString(time, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap")).toStdString())
            << time.toString(Qt::ISODateWithMs).toStdString();
    }
}

namespace {

// TZ set for the life of the object (the test's process only), and put back.
class ZoneSetting
{
public:
    explicit ZoneSetting(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneSetting()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

qint64 utcMs(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

// The clock's local time of a moment, as fields, gives the text of the QDateTime of that
// moment: in zones with and without daylight saving time, across their changes, at the
// last second the C library converts and beyond it, and before the epoch.
TEST(SaveTimeText, TheClocksLocalFieldsGiveTheTextOfTheSameMoment)
{
    const char *const zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30",
                                 "NZST-12NZDT,M9.5.0,M4.1.0/3"};
    // Moments one after the other within a second are converted from the second kept.
    const qint64 moments[] = {
        utcMs(2024, 1, 2, 0, 0, 0, 0),        utcMs(2024, 1, 2, 0, 0, 0, 999),    utcMs(2024, 1, 2, 12, 0, 0, 0),
        utcMs(2024, 1, 2, 5, 0, 0, 0),        utcMs(2024, 1, 2, 17, 0, 0, 0),     utcMs(2024, 3, 10, 6, 59, 59, 999),
        utcMs(2024, 3, 10, 7, 0, 0, 0),       utcMs(2024, 11, 3, 5, 30, 0, 0),    utcMs(2024, 11, 3, 6, 30, 0, 0),
        utcMs(2024, 3, 31, 0, 59, 59, 999),   utcMs(2024, 3, 31, 1, 0, 0, 0),     utcMs(2024, 10, 27, 0, 59, 59, 999),
        utcMs(2024, 10, 27, 1, 0, 0, 0),      utcMs(2024, 9, 28, 13, 59, 59, 999), utcMs(2024, 9, 28, 14, 0, 0, 0),
        utcMs(2024, 2, 29, 23, 59, 59, 999),  0,                                  999,
        utcMs(2037, 12, 31, 23, 59, 59, 999), utcMs(2038, 1, 1, 0, 0, 0, 0),      utcMs(2038, 7, 1, 12, 0, 0, 0),
        -1,                                   utcMs(1969, 7, 1, 12, 0, 0, 0),     utcMs(999, 6, 1, 12, 0, 0, 0),
        utcMs(10000, 6, 1, 12, 0, 0, 0),
    };
    for (const char *zone : zones) {
        const ZoneSetting setting(zone);
        for (const qint64 ms : moments) {
            const QDateTime expected = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
            const CClock::LocalTime local = CClock::localTimeAt(ms);
            EXPECT_EQ(local.text().toStdString(), HIntentRows::timeText(expected).toStdString())
                << zone << " " << ms;
            EXPECT_EQ(local.hasFields, expected.date().year() >= 1000 && expected.date().year() <= 9999)
                << zone << " " << ms;
        }
    }
    // The zone is the one set: the hour before and after the change to daylight saving time.
    const ZoneSetting eastern("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(CClock::localTimeAt(utcMs(2024, 3, 10, 6, 59, 59, 999)).text(),
              "Mar-10-2024 01:59:59:999 am");
    EXPECT_EQ(CClock::localTimeAt(utcMs(2024, 3, 10, 7, 0, 0, 0)).text(), "Mar-10-2024 03:00:00:000 am");
    EXPECT_EQ(CClock::localTimeAt(utcMs(2024, 1, 2, 17, 0, 0, 0)).text(), "Jan-02-2024 12:00:00:000 pm");
    EXPECT_EQ(CClock::localTimeAt(utcMs(2024, 1, 2, 5, 0, 0, 0)).text(), "Jan-02-2024 12:00:00:000 am");
}

// Saving stamps what the clock in use says: a virtual clock through its now().
TEST(SaveTimeText, TheTimeTextFollowsTheInstalledClock)
{
    CVirtualClock clock(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999)));
    CClock::install(&clock);
    const QString virtualText = HIntentRows::timeText();
    clock.advance(1);
    const QString advancedText = HIntentRows::timeText();
    CClock::install(nullptr);
    EXPECT_EQ(virtualText, "Dec-31-2025 11:59:59:999 pm");
    EXPECT_EQ(advancedText, "Jan-01-2026 12:00:00:000 am");

    // The system clock: the text of a time between two readings of now().
    const QDateTime before = CClock::instance().now();
    const CClock::LocalTime local = CClock::instance().localNow();
    const QDateTime after = CClock::instance().now();
    ASSERT_TRUE(local.hasFields);
    const QDateTime read(QDate(local.year, local.month, local.day), QTime(local.hour, local.minute, local.second, local.msec));
    EXPECT_LE(before.toString(Qt::ISODateWithMs), read.toString(Qt::ISODateWithMs));
    EXPECT_LE(read.toString(Qt::ISODateWithMs), after.toString(Qt::ISODateWithMs));
}
