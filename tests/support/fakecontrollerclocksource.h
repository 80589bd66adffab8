#pragma once
// A controller clock for the local namespace store: answers a set ISO 8601 text (or an empty
// one, as an unreachable controller does) and counts the reads.
#include "controllerclocksource.h"

#include <QString>
#include <QStringList>

class FakeControllerClockSource : public CControllerClockSource
{
public:
    explicit FakeControllerClockSource(const QString &answer = QString()) : dateTime(answer) {}

    QString getVelmDateTime(QString &etag) override
    {
        ++calls;
        etagsPassed.append(etag);
        return dateTime;
    }

    QString dateTime;
    int calls = 0;
    QStringList etagsPassed;
};
