/*
 * Arranges what a report reads and takes its printed text apart again. Local documents are changed
 * through edit(), which rewrites a whole JSON file under the test root, while controller resources
 * are replaced by "restResource" commands sent with simJson(). A test first shapes this state,
 * then calls report(), which captures the console output, and hands the text to value(), labels()
 * or lines(). SetUp() leaves a registered agent with a marked staging directory and no service
 * process, so a test states only what differs from that.
 */
#include "reporttest.h"

#ifdef VEK_TESTBED

#include "consolecapture.h"
#include "globals.h"
#include "logentries.h"
#include "report.h"
#include "stagingdirectory.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>

// A fatal assertion ends only the function it stands in, so the outcome of the base set-up and of
// the registration is checked after each; otherwise the later steps would run on a half-built
// fixture.
void ReportSimTest::SetUp()
{
    MetadataSimTest::SetUp();
    if (HasFatalFailure())
        return;
    registerFirstRun();
    if (HasFatalFailure())
        return;
    // The platform flag is a process-wide global that outlives the test, so its value is kept for
    // TearDown() to put back.
    savedSupportedPlatform = g_isSupportedPlatform;
    g_isSupportedPlatform = true;
    standIns = std::make_unique<StandInEnvironment>(root->path());
    root->mkdir(QStringLiteral("/staging"));
    staging = root->path(QStringLiteral("/staging"));
    // Marked before CVEKData names it, so a failure here ends the set-up with the document still
    // pointing elsewhere.
    ASSERT_TRUE(CStagingDirectory::mark(staging));
    setMember(QStringLiteral("CVEKData"), "StagingDirectory", staging.toStdString());
    // The process list the reports read: no service, whatever runs elsewhere on the machine.
    serviceRunning(false);
}

void ReportSimTest::TearDown()
{
    standIns.reset();
    g_isSupportedPlatform = savedSupportedPlatform;
    MetadataSimTest::TearDown();
}

// Reads, changes and rewrites the whole document. If the present file does not parse, the
// assertion returns before `change` runs and the file stays as it was, but the calling test goes
// on unless it checks for the failure.
void ReportSimTest::edit(const QString &className, const std::function<void(Json::Value &)> &change)
{
    const QString rel = QStringLiteral("/opt/vek/vital/") + className + QStringLiteral(".json");
    Json::Value document(Json::objectValue);
    if (root->exists(rel)) {
        const QByteArray bytes = root->readFile(rel);
        std::string errors;
        // newCharReader() hands over a raw pointer that the caller has to delete, hence the
        // unique_ptr.
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        ASSERT_TRUE(reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &document, &errors));
    }
    change(document);
    root->writeFile(rel, QByteArray::fromStdString(Json::writeString(Json::StreamWriterBuilder(), document)), 0600);
}

// A null value removes the member, so a test can produce a document that lacks it; a JSON null
// therefore cannot be stored this way.
void ReportSimTest::setMember(const QString &className, const char *member, const Json::Value &value)
{
    edit(className, [&](Json::Value &d) {
        if (value.isNull())
            d.removeMember(member);
        else
            d[member] = value;
    });
}

void ReportSimTest::setMessages(const std::vector<std::pair<std::string, std::vector<std::string>>> &messages)
{
    Json::Value list(Json::arrayValue);
    for (const auto &message : messages) {
        Json::Value entry;
        entry["MessageID"] = message.first;
        // Without arguments the entry has no MessageArgs member at all, rather than an empty
        // array.
        if (!message.second.empty()) {
            entry["MessageArgs"] = Json::Value(Json::arrayValue);
            for (const std::string &argument : message.second)
                entry["MessageArgs"].append(argument);
        }
        list.append(entry);
    }
    // Two messages are followed by eight entries with an empty ID. More than ten messages are all
    // kept, since the list is never cut.
    while (list.size() < 10) {
        Json::Value empty;
        empty["MessageID"] = "";
        list.append(empty);
    }
    setMember(QStringLiteral("CVEKSettingsData"), "AdditionalMessageIDs", list);
}

// Takes two steps: the provider is posted through the agent's own REST adapter, which must answer
// 0, and then the settings document is placed on the simulator.
void ReportSimTest::putServerSettings(const Json::Value &document)
{
    // The central manager's namespace root is served by a provider of its own.
    Json::Value provider;
    provider["Name"] = "palisar";
    provider["Resources"][0]["href"] = "/redfish/v1/systems/1/talvserversettings/";
    QByteArray response;
    QString etag;
    const HSharedPtr body = CHIntent::fromJSONString(QString::fromStdString(Json::writeString(Json::StreamWriterBuilder(), provider)));
    ASSERT_TRUE(body);
    ASSERT_EQ(objects->adapter.performOperation(QStringLiteral("rawpost"), QStringLiteral("/redfish/v1/Providers/"),
                                                response, etag, *body),
              0);
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = serverSettingsPath;
    c["document"] = document;
    simJson(c);
}

void ReportSimTest::putTasks(const std::string &key, const Json::Value &tasks)
{
    Json::Value document;
    document["TaskSettings"] = tasks;
    Json::Value c;
    c["cmd"] = "restResource";
    // Only "tasksettings" selects the agent's path; every other key, a misspelt one included, goes
    // to the central manager's.
    c["path"] = key == "tasksettings" ? agentPath + "tasksettings/" : "/redfish/v1/systems/1/talvserversettings/tasksettings/";
    c["document"] = document;
    simJson(c);
}

void ReportSimTest::queuedUpdateWaiting()
{
    // Starts from the resource as it stands, so that its other members survive the replacement.
    Json::Value settings = resource(settingsPath);
    settings["EnableVelmQueuedUpdates"] = true;
    // The copied etag belongs to the content before the change, so it is not stored with the new
    // one.
    settings.removeMember("@odata.etag");
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = settingsPath;
    c["document"] = settings;
    simJson(c);
    Json::Value queue;
    queue["Members"] = Json::Value(Json::arrayValue);
    queue["Members"][0]["State"] = "Pending";
    queue["Members@odata.count"] = 1;
    c["path"] = "/redfish/v1/UpdateService/UpdateTaskQueue/";
    c["document"] = queue;
    simJson(c);
    // More than a check: this call makes the interface look at the two resources, so it has to
    // come after both are in place.
    ASSERT_EQ(objects->moxInterface.checkUpdateMode(), 86);
}

// With no service the header line is still written, so the reader gets a valid process list that
// has no rows.
void ReportSimTest::serviceRunning(bool running)
{
    root->writeFile(QStringLiteral("/testbed/ps_fC.txt"),
                    running ? QByteArray("UID PID PPID C STIME TTY TIME CMD\nroot 4242 1 0 05:00 ? 00:00:01 vek /svc\n")
                            : QByteArray("UID PID PPID C STIME TTY TIME CMD\n"));
}

Json::Value ReportSimTest::json(const char *text)
{
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form.
    EXPECT_TRUE(reader->parse(text, text + std::strlen(text), &value, &errors)) << text;
    return value;
}

// A null `state` leaves TaskResults out entirely, whereas an empty string gives a TaskState that
// is present but empty.
Json::Value ReportSimTest::task(const char *type, const char *state)
{
    Json::Value t;
    t["Properties"]["BaselineSettings"]["Type"] = type;
    if (state)
        t["Properties"]["TaskResults"]["TaskState"] = state;
    return t;
}

QString ReportSimTest::report(bool deploymentImageMode)
{
    const std::string out = withConsole(QByteArray(), [&] {
        CReport report(metadata, QString(), false);
        report.generateReport(deploymentImageMode);
    });
    return QString::fromStdString(out);
}

QStringList ReportSimTest::lines(const QString &output)
{
    QStringList all = output.split(QLatin1Char('\n'));
    // Output ending in a line break splits into one extra empty piece. Only that piece is dropped,
    // so "a\n\n" still gives "a" and a blank line.
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

QString ReportSimTest::value(const QString &output, const QString &label, bool *found)
{
    // Builds the same dotted prefix as the report's label line. The dots are part of the match, so
    // "Mode" does not find the line of "Mode of Operation".
    const QString prefix = label.leftJustified(40, QLatin1Char('.')) + QStringLiteral(": ");
    for (const QString &line : lines(output)) {
        if (line.startsWith(prefix)) {
            if (found)
                *found = true;
            QString v = line.mid(prefix.size());
            while (v.endsWith(QLatin1Char(' ')))
                v.chop(1);
            return v;
        }
    }
    // An empty value and a missing line both return an empty string; `found` tells them apart.
    if (found)
        *found = false;
    return QString();
}

QStringList ReportSimTest::labels(const QString &output)
{
    QStringList out;
    for (const QString &line : lines(output)) {
        const int at = line.indexOf(QStringLiteral(": "));
        // The separator of a label line cannot stand before column 40, so ordinary text such as
        // "Note: done", with its colon at 4, is passed over.
        if (at < 40)
            continue;
        QString label = line.left(at);
        while (label.endsWith(QLatin1Char('.')))
            label.chop(1);
        out << label;
    }
    return out;
}

bool ReportSimTest::logged(const QString &text) const
{
    // Blanks are removed from the text and from the message, so differences in spacing do not
    // matter; line breaks still do.
    QString needle = text;
    needle.remove(QLatin1Char(' '));
    for (const LogEntry &entry : parseLogEntries(log->text())) {
        QString message = entry.message;
        message.remove(QLatin1Char(' '));
        if (message.contains(needle))
            return true;
    }
    return false;
}

#endif  // VEK_TESTBED
