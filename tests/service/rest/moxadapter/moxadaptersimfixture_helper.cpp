/*
 * Sets up and undoes the process-wide state the adapter tests run on, and turns their arguments
 * into simulator commands. SetUp and TearDown bracket a test with the log directory, the last
 * message id and the clock. Scripts and resources are JSON passed on to restScript or simJson, so
 * they must be placed before the call under test.
 */
#include "moxadaptersimfixture.h"

#ifdef VEK_TESTBED

#include <sstream>

#include <json/reader.h>

#include "globals.h"
#include "logger.h"
#include "systempath.h"

void MOXAdapterSimTest::SetUp()
{
    RestSimTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so this check keeps the
    // globals untouched when the base is not ready.
    if (HasFatalFailure())
        return;
    g_logDirectory = QDir(sysPath(QStringLiteral("/opt/vek/tmp")));
    g_velmErrorMessageId.clear();
    CClock::install(&virtualClock);
}

void MOXAdapterSimTest::TearDown()
{
    // The installed clock is a member of this fixture, so the global pointer must be cleared
    // before the fixture is destroyed.
    CClock::install(nullptr);
    g_logDirectory = QDir(QString());
    g_velmErrorMessageId.clear();
    RestSimTest::TearDown();
}

void MOXAdapterSimTest::script(const char *method, int status, int count, const Json::Value &body)
{
    Json::Value s;
    s["method"] = method;
    s["path"] = "/redfish/v1/Systems/1/";
    s["status"] = status;
    s["count"] = count;
    if (!body.isNull())
        s["body"] = body;
    restScript(s);
}

Json::Value MOXAdapterSimTest::errorBody(const Json::Value &infos)
{
    Json::Value b;
    b["error"]["code"] = "Base.1.0.GeneralError";
    b["error"]["@Message.ExtendedInfo"] = infos;
    return b;
}

Json::Value MOXAdapterSimTest::messageInfo(const char *id)
{
    Json::Value infos(Json::arrayValue);
    Json::Value one;
    one["MessageId"] = id;
    infos.append(one);
    return infos;
}

int MOXAdapterSimTest::retryLines()
{
    return log->text().count(QStringLiteral("REST call failed, wait 2 seconds before retrying"));
}

void MOXAdapterSimTest::answerAlways(const char *method, const char *path, int status, const Json::Value &body)
{
    Json::Value s;
    s["method"] = method;
    s["path"] = path;
    s["status"] = status;
    // A count of 0 sets no limit: the answer holds until the scripts are cleared.
    s["count"] = 0;
    if (!body.isNull())
        s["body"] = body;
    restScript(s);
}

Json::Value MOXAdapterSimTest::resource(const char *path)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    // Without a "document" member the command reads; putResource adds one to write.
    return simJson(c)["document"];
}

void MOXAdapterSimTest::putResource(const char *path, const Json::Value &document)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    c["document"] = document;
    simJson(c);
}

Json::Value MOXAdapterSimTest::parseJson(const std::string &text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

#endif  // VEK_TESTBED
