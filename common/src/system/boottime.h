#pragma once
// CBootTime: the rule by which the agent tells that the server has rebooted since a boot time
// it recorded. A boot time is recorded as local time in the form "yyyyMMddhhmmss"; the
// current boot time (the clock's local time minus the host's uptime) may differ by a second
// between two readings in the same boot, so the recorded time counts as an earlier boot only
// when it lies more than 5 seconds before the current one. A text that does not parse is an
// invalid time, and an invalid time is earlier than every valid one; two invalid times are
// equal.
#include <QDateTime>
#include <QString>

class CBootTime
{
public:
    CBootTime() = delete;

    // The seconds by which a recorded boot time must lie before the current one.
    static constexpr int TOLERANCE_SECONDS = 5;
    // The pattern of a recorded boot time.
    static const QString FORMAT;

    // The recorded text of a boot time; empty for an invalid time.
    static QString format(const QDateTime &bootTime);
    // The time a recorded text stands for; invalid when it does not parse.
    static QDateTime parse(const QString &recorded);
    // Whether `a` is earlier than `b`, an invalid time being earlier than every valid one.
    static bool isEarlier(const QDateTime &a, const QDateTime &b);
    // Whether the boot at `currentBootTime` came after the one recorded as `recorded`: the
    // recorded time plus TOLERANCE_SECONDS is earlier than the current boot time, taken in
    // whole seconds as it would be recorded. A recorded text that does not parse ("None",
    // empty) counts as earlier than any valid boot time.
    static bool isRebootedSince(const QString &recorded, const QDateTime &currentBootTime);
    // The current boot time (CGlobal::getSystemUptime): invalid when it could not be read.
    static QDateTime current();
};
