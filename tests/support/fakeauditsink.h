#pragma once
// An audit sink the logger creates through the factory while a FakeAuditSinks lives: it
// records what the logger hands over and answers as scripted.
#include "auditsink.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class CLogger;

class FakeAuditSinks
{
public:
    FakeAuditSinks();
    ~FakeAuditSinks();
    FakeAuditSinks(const FakeAuditSinks &) = delete;
    FakeAuditSinks &operator=(const FakeAuditSinks &) = delete;

    bool ready = true;
    // Results of logText, in order; then `storeResult`.
    QList<bool> results;
    bool storeResult = true;
    // Runs inside logText (e.g. to log from within the hand-over).
    std::function<void()> duringLogText;

    int created = 0;
    int destroyed = 0;
    QList<QPair<int, QString>> texts;  // (kind, text) of every logText call
    QList<QString> events;             // message of every audit event
    // g_logger as each sink saw it in its destructor.
    QList<CLogger *> globalLoggerAtDestruction;

    static FakeAuditSinks *current();
};
