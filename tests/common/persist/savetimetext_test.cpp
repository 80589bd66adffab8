// The time text saving stamps on rows is written directly; it stays the text QLocale makes.
#include "hintentrows.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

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
