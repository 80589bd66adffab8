#pragma once
// What a namespace validator did: its result, the log entries it wrote, what it printed on
// the console, and whether the object stayed as it was.
#include "consolecapture.h"
#include "hintent.h"
#include "logentries.h"
#include "logger.h"
#include "testroot.h"

#include <QList>
#include <QString>

#include <ostream>

struct ValidationOutcome
{
    bool result = false;
    QList<LogEntry> entries;
    QString console;
    bool unchanged = false;
};

inline LogEntry info(const QString &message)
{
    return {LogLevel::Info, message};
}
inline LogEntry warn(const QString &message)
{
    return {LogLevel::Warn, message};
}
inline LogEntry error(const QString &message)
{
    return {LogLevel::Error, message};
}

// An object of class T holding the members of a JSON text, as the REST layer reads one.
template <typename T>
T namespaceFromJson(const char *text)
{
    T object;
    const HSharedPtr parsed = CHIntent::fromJSONString(QString::fromUtf8(text));
    if (parsed) {
        const QString className = object.className();
        object = *parsed;
        object.setClassName(className);
    }
    return object;
}

class NamespaceTest : public VekTest
{
protected:
    template <typename T>
    ValidationOutcome validated(const T &object)
    {
        LogEntryReader reader(log);
        reader.next();
        const QString before = object.toJSON();
        const int members = object.memberCount();
        ValidationOutcome outcome;
        const std::string printed = captureStdout([&] { outcome.result = object.validate(); });
        outcome.console = QString::fromStdString(printed);
        outcome.entries = reader.next();
        outcome.unchanged = object.toJSON() == before && object.memberCount() == members;
        return outcome;
    }
};
