/*
 * Gives registration tests an installation to work on, and readers for the request log they leave.
 * SetUp builds on the adapter fixture: it remembers the working directory, creates the
 * installation's directories below the test root and fills the data directory from the source and
 * build trees. The namespace builders supply input for a registration, and writes and count then
 * examine the requests it caused.
 */
#include "registrationsimfixture.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>

void RegistrationSimTest::SetUp()
{
    MOXAdapterSimTest::SetUp();
    if (HasFatalFailure())
        return;
    m_workingDirectory = QDir::currentPath();
    // The directories come first because QFile::copy does not create a missing parent.
    for (const char *dir : {"/opt/vek/bin", "/opt/vek/data", "/opt/vek/vital"})
        root->mkdir(QString::fromLatin1(dir));
    const QDir sources(QStringLiteral(VEK_SOURCE_DIR "/data"));
    // QFile::copy refuses to overwrite, so a name that is already in the data directory fails the
    // setup.
    for (const QString &name : sources.entryList({QStringLiteral("*.json")}, QDir::Files))
        ASSERT_TRUE(QFile::copy(sources.filePath(name), dataFile(name))) << name.toStdString();
    const QDir built(QStringLiteral(VEK_BUILT_DATA_DIR));
    const QStringList compressed = built.entryList({QStringLiteral("*_zipped.json*")}, QDir::Files);
    // The exact count stops an incomplete build here, before a test fails for a less obvious
    // reason.
    ASSERT_EQ(compressed.size(), 12) << "the build's compressed data files";
    for (const QString &name : compressed)
        ASSERT_TRUE(QFile::copy(built.filePath(name), dataFile(name))) << name.toStdString();
}

void RegistrationSimTest::TearDown()
{
    // The working directory belongs to the whole process; a change left behind would shift
    // relative paths in later tests.
    QDir::setCurrent(m_workingDirectory);
    MOXAdapterSimTest::TearDown();
}

QString RegistrationSimTest::dataFile(const QString &name) const
{
    return root->path(QStringLiteral("/opt/vek/data/") + name);
}

CTALVToolsNS RegistrationSimTest::validAgent()
{
    CTALVToolsNS ns;
    ns.setInt(QStringLiteral("PollingIntervalInMinutes"), 5);
    ns.setString(QStringLiteral("Mode"), QStringLiteral("autostage"));
    ns.setString(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    return ns;
}

CTALVToolsSettingsNS RegistrationSimTest::validSettings()
{
    const HSharedPtr parsed = CHIntent::fromJSONString(QStringLiteral(
        R"({"UriBaseline":"None","AdditionalBaseline":"None","RequestStatus":"Idle","OperationMode":"Online",)"
        R"("RebootAllowed":false,"RebootOptions":{"DelaySeconds":300,"RebootMessage":"Rebooting","Action":"IfNeeded"}})"));
    CTALVToolsSettingsNS ns;
    ns = *parsed;
    // Set after the assignment, so that this name is the one that stays.
    ns.setClassName(QStringLiteral("CTALVToolsSettingsNS"));
    return ns;
}

QStringList RegistrationSimTest::writes(const Json::Value &log)
{
    QStringList out;
    for (const Json::Value &r : log) {
        // The REST session's own login and logout are left out.
        if (r["method"].asString() != "GET"
            && QString::fromStdString(r["path"].asString()).indexOf(QLatin1String("/SessionService/"), 0, Qt::CaseInsensitive) < 0)
            out << QString::fromStdString(r["method"].asString() + " " + r["path"].asString());
    }
    return out;
}

int RegistrationSimTest::count(const Json::Value &log, const std::string &method, const QString &prefix)
{
    int n = 0;
    for (const Json::Value &r : ofMethod(log, method)) {
        // A prefix also takes in the resources below it: "/redfish/v1/systems/1/talvvek/" counts a
        // request to ".../talvvek/settings/" too.
        if (QString::fromStdString(r["path"].asString()).startsWith(prefix, Qt::CaseInsensitive))
            ++n;
    }
    return n;
}

Json::Value RegistrationSimTest::resource(const std::string &path)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    return simJson(c)["document"];
}

void RegistrationSimTest::answer(const char *method, const std::string &path, int status, int count)
{
    Json::Value s;
    s["method"] = method;
    s["path"] = path;
    s["status"] = status;
    s["count"] = count;
    restScript(s);
}

#endif  // VEK_TESTBED
