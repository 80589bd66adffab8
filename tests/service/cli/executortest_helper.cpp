/*
 * Builds parameter lists for executor tests, either directly from texts or through the real
 * command parser, and implements an executor that counts its runs and its destruction.
 */
#include "executortest.h"

#include "commandlineparser.h"

// Splits at the first "=" only: "a=b=c" gives the name "a" and the value "b=c", and a text without
// "=" gets an empty value.
HIntentList makeParameters(const QStringList &texts)
{
    HIntentList list;
    for (const QString &text : texts) {
        HSharedPtr parameter(new CHIntent());
        parameter->setString(QStringLiteral("parameter_name"), text.section(QLatin1Char('='), 0, 0));
        parameter->setString(QStringLiteral("parameter_value"), text.section(QLatin1Char('='), 1));
        list.append(parameter);
    }
    return list;
}

HIntentList parsedParameters(const QString &commandLine)
{
    CCommandLineParser parser;
    if (!parser.parse(commandLine) || !parser.command())
        return HIntentList();
    bool ok = false;
    return parser.command()->parameters()->getHIntentList(QStringLiteral("parameter"), &ok);
}

RecordingExecutor::RecordingExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface,
                                     int result, int *destroyed)
    : CCommandExecutor(silent, noConsole, metadataInterface), m_result(result), m_destroyed(destroyed)
{
}

RecordingExecutor::~RecordingExecutor()
{
    // The counter belongs to the caller and must outlive the executor; null means nobody is
    // counting.
    if (m_destroyed)
        ++*m_destroyed;
}

int RecordingExecutor::execute()
{
    ++runs;
    return m_result;
}

CVEKMetadataInterface *fakeMetadataInterface()
{
    // The static object provides an address that is not null and stays the same for the whole run,
    // so tests can compare the stored pointer.
    static char marker;
    return reinterpret_cast<CVEKMetadataInterface *>(&marker);
}
