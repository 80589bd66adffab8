#pragma once
// A scripted stand-in for the controller's log store, installed as the log-store function
// table for its lifetime. It records every call with its arguments and bytes; results come
// from per-call scripts, then from defaults (success, a class number, fresh feeder handles).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class FakeLogStore
{
public:
    struct Call
    {
        QString function;
        QList<qint64> args;  // numeric arguments in order (handle, size, class, flags, code ...)
        QByteArray bytes;    // descriptor or record bytes; the name for allocate and register
    };

    FakeLogStore();
    ~FakeLogStore();
    FakeLogStore(const FakeLogStore &) = delete;
    FakeLogStore &operator=(const FakeLogStore &) = delete;

    // The next results of `function` ("InitBlackboxLibrary", "LogBlackboxData", ...), in order.
    void script(const QString &function, const QList<int> &results) { m_scripts[function] += results; }
    // The result of `function` once its script is used up.
    void setDefault(const QString &function, int result) { m_defaults[function] = result; }

    QList<Call> calls;
    int classNumber = 7;
    unsigned nextHandle = 100;
    // Initialisations not yet terminated.
    int initCount = 0;

    QList<Call> callsOf(const QString &function) const;
    QStringList functionNames() const;
    // The bytes of every LogBlackboxData call.
    QList<QByteArray> records() const;
    void clearCalls() { calls.clear(); }

    // Used by the installed table.
    int answer(const QString &function, int fallback);
    static FakeLogStore *current();

private:
    QMap<QString, QList<int>> m_scripts;
    QMap<QString, int> m_defaults;
};
