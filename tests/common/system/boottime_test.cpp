// The rule by which a recorded boot time counts as an earlier boot: strictly more than 5 s
// before the current boot time taken in whole seconds, an invalid time being the earliest.
#include "boottime.h"

#include <gtest/gtest.h>

TEST(BootTimeTest, ARecordedTimeCountsAsAnEarlierBootOnlyBeyondFiveSeconds)
{
    const QDateTime boot(QDate(2024, 3, 2), QTime(14, 7, 9, 900));
    struct Row { QString recorded; bool rebooted; };
    const Row rows[] = {{"20240302140704", false}, {"20240302140703", true}, {"20240302140709", false},
                        {"20240302150000", false}, {"None", true},           {"", true},
                        {"2024030214070", true}};
    for (const Row &r : rows)
        EXPECT_EQ(CBootTime::isRebootedSince(r.recorded, boot), r.rebooted) << r.recorded.toStdString();

    // A boot time that could not be read is earlier than every recorded one.
    EXPECT_FALSE(CBootTime::isRebootedSince("20240302140703", QDateTime()));
    EXPECT_FALSE(CBootTime::isRebootedSince("None", QDateTime()));
}

TEST(BootTimeTest, InvalidTimesAreEarliestAndEqual)
{
    const QDateTime valid(QDate(1970, 1, 1), QTime(0, 0, 1));
    EXPECT_TRUE(CBootTime::isEarlier(QDateTime(), valid));
    EXPECT_FALSE(CBootTime::isEarlier(valid, QDateTime()));
    EXPECT_FALSE(CBootTime::isEarlier(QDateTime(), QDateTime()));
    EXPECT_EQ(CBootTime::format(QDateTime()), "");
    EXPECT_EQ(CBootTime::format(QDateTime(QDate(2024, 3, 2), QTime(4, 5, 6))), "20240302040506");
    EXPECT_EQ(CBootTime::parse("20240302040506"), QDateTime(QDate(2024, 3, 2), QTime(4, 5, 6)));
    EXPECT_FALSE(CBootTime::parse("None").isValid());
}
