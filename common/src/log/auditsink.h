#pragma once
// What the logger needs of the audit log. The audit log itself lives with the service; the
// service installs a factory at start-up and the logger creates its one audit sink through
// it when it first needs one. Without a factory the logger has no audit log: its audit text
// stays buffered and audit events go nowhere.
#include <QString>

class CAuditSink
{
public:
    virtual ~CAuditSink() = default;

    // True once the controller's log store can take records.
    virtual bool isReady() const = 0;

    // Stores logger text of audit kind 1, 7 or 8 as log-text records; true when the last
    // piece was stored. When the store is not ready it tries to initialise again and
    // answers false, so that the caller keeps its text for the next attempt.
    virtual bool logText(const QString &text, int kind) = 0;

    // An audit event: bit value 1 of `destinations` sends a syslog line, bit value 2 writes
    // records to the log store. False when the store part fails.
    virtual bool log(const QString &message, int result, const QString &component,
                     bool installResult, int destinations, int kind) = 0;

    using Factory = CAuditSink *(*)();
    // Installs the factory (nullptr: none). The created sink is owned by the logger.
    static void setFactory(Factory factory);
    static Factory factory();
    // A new sink from the installed factory, or nullptr when none is installed.
    static CAuditSink *create();
};
