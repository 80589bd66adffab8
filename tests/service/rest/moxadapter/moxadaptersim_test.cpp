// CMOXAdapter's REST road against the controller simulator: the lock (also held by another
// process), the retries in virtual time, the read-back of writes that worked, the controller's
// error message id, the answers as objects, the raw PUT.
#include "moxadapter.h"

#include "moxadaptersimfixture.h"

#ifdef VEK_TESTBED

#include <QElapsedTimer>
#include <QFile>
#include <QVector>
#include <QProcess>
#include <QThread>

#include "globals.h"
#include "talvsrv/blackbox.h"

namespace {

const QString kSystem = QStringLiteral("/redfish/v1/Systems/1/");

TEST_F(MOXAdapterSimTest, WithoutTheLogDirectoryEveryCallFails)
{
    // Must point to the missing directory before the adapter is built, since the constructor
    // already logs that it found no temp path and could not create its file.
    g_logDirectory = QDir(root->path(QStringLiteral("/none")));
    CMOXAdapter adapter(QString(), false, true);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to get temp path")));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to create  file")));
    QByteArray response;
    QString etag;
    // Every call from here on returns 1, before any contact with the controller: the request log
    // and the session count at the end are both 0.
    EXPECT_EQ(adapter.executeRedfishCallWithRetry(QStringLiteral("rawpatch"), kSystem, response, QStringLiteral("{}"), etag),
              1);
    HSharedPtr object;
    EXPECT_EQ(adapter.getResource(kSystem, object, etag), 1);
    EXPECT_EQ(adapter.putResourceWithRetry(QStringLiteral("rawput"), kSystem, "x", 1), 1);
    EXPECT_EQ(adapter.lock(), 1);
    EXPECT_EQ(adapter.unlock(), 1);
    // Five calls fail but the line appears three times, as many as there are calls that would have
    // sent a request.
    EXPECT_EQ(log->text().count(QStringLiteral("Unable to lock velmrest.lock")), 3);
    EXPECT_EQ(restLog().size(), 0u);
    EXPECT_EQ(sessions(), 0);
}

TEST_F(MOXAdapterSimTest, FailedWritesAreRetriedAndNotReadBack)
{
    CMOXAdapter adapter(QString(), false, true);
    // Each row gives the controller's status, the adapter's result and the numbers of PATCH
    // requests, waits and GET requests. For 500 that is 18 after 3 attempts with 3 waits, so a
    // wait follows the last failed attempt too. A 204 takes one PATCH and then one GET to read the
    // resource back.
    const struct
    {
        int status;
        int result;
        int patches;
        int waits;
        int gets;
    } cases[] = {
        {400, 21, 3, 3, 0},
        {412, 17, 3, 3, 0},
        {500, 18, 3, 3, 0},
        {404, 72, 3, 3, 0},
        {204, 0, 1, 0, 1},
        {401, 22, 2, 0, 0},  // the REST session's own re-login and repeat, then no further attempt
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Only the 400 carries a message id. The check after the loop needs it: the global id
        // stays empty although the controller sent one.
        script("PATCH", c.status, 0, c.status == 400 ? errorBody(messageInfo("Base.1.0.PropertyValueNotInList"))
                                                     : Json::Value());
        restLog(true);
        // The log and the virtual clock grow through all cases, so each case notes where it starts
        // and compares only what was added.
        const int linesBefore = retryLines();
        const int sleepsBefore = virtualClock.sleeps().size();
        QByteArray response;
        QString etag;
        EXPECT_EQ(adapter.executeRedfishCallWithRetry(QStringLiteral("RawPatch"), kSystem, response,
                                                      QStringLiteral("{\"AssetTag\":\"x\"}"), etag),
                  c.result);
        const Json::Value log = restLog();
        EXPECT_EQ(ofMethod(log, "PATCH").size(), static_cast<unsigned>(c.patches));
        EXPECT_EQ(ofMethod(log, "GET").size(), static_cast<unsigned>(c.gets));
        EXPECT_EQ(retryLines() - linesBefore, c.waits);
        // Compares the pauses themselves, not just their number: 3 waits must be exactly 2000,
        // 2000, 2000, and 0 waits an empty list. The clock is virtual, so the test does not spend
        // that time.
        EXPECT_EQ(virtualClock.sleeps().mid(sleepsBefore), QVector<int>(c.waits, 2000).toList());
        // A 204 has no content, so the text in the response must come from the GET that followed,
        // and the etag must be set as well.
        if (c.gets) {
            EXPECT_TRUE(response.contains("\"Id\"")) << "the read's answer";
            EXPECT_FALSE(etag.isEmpty());
        }
        // Otherwise the answer scripted for this status could still be in force for the next row.
        sim(R"({"cmd":"restClearScripts"})");
    }
    EXPECT_TRUE(g_velmErrorMessageId.isEmpty()) << "the adapter's bare call takes no error details";
}

TEST_F(MOXAdapterSimTest, TheAgentsNamespaceMissingBeforeRegistrationIsNotRetried)
{
    CMOXAdapter adapter(QString(), false, true);
    // Asked from the adapter, so the test follows whatever path it uses; an empty path would make
    // the first two rows meaningless.
    const QString agent = adapter.agentNamespaceRoot();
    ASSERT_FALSE(agent.isEmpty());
    // Nothing is registered in this test. A 404 on the agent's own namespace therefore ends after
    // 1 attempt and no wait, while the same status on any other resource takes the usual 3
    // attempts and 3 waits. The result is 72 either way.
    const struct
    {
        const char *operation;
        QString uri;
        int attempts;  // requests of the URI itself
        int waits;
    } cases[] = {
        // The provider collection holds no entry of this agent: the 404 says "not registered".
        {"rawget", agent, 1, 0},
        {"rawpatch", agent, 1, 0},
        // Any other resource missing is retried as ever.
        {"rawget", QStringLiteral("/redfish/v1/Systems/1/Missing/"), 3, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.uri.toStdString());
        restLog(true);
        const int linesBefore = retryLines();
        const int sleepsBefore = virtualClock.sleeps().size();
        const int notedBefore = log->text().count(QStringLiteral("is not on the controller: VEK is not registered"));
        QByteArray response;
        QString etag;
        EXPECT_EQ(adapter.executeRedfishCallWithRetry(QLatin1String(c.operation), c.uri, response,
                                                      QStringLiteral("{\"Mode\":\"auto\"}"), etag),
                  72);
        int attempts = 0;
        // Counts only requests for the URI itself, because looking into the provider collection
        // adds requests of its own. Case is ignored, so the spelling in the log does not matter.
        for (const Json::Value &r : restLog()) {
            if (QString::fromStdString(r["path"].asString()).compare(c.uri, Qt::CaseInsensitive) == 0)
                ++attempts;
        }
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(retryLines() - linesBefore, c.waits);
        EXPECT_EQ(virtualClock.sleeps().mid(sleepsBefore), QVector<int>(c.waits, 2000).toList());
        // The note must appear exactly once where the retries were skipped, and not at all for an
        // ordinary missing resource.
        EXPECT_EQ(log->text().count(QStringLiteral("is not on the controller: VEK is not registered")) - notedBefore,
                  c.waits == 0 ? 1 : 0);
    }
}

TEST_F(MOXAdapterSimTest, FirstLoginDataOpenASessionAtOnce)
{
    CMOXAdapter adapter(QString(), false, true);
    EXPECT_EQ(sessions(), 0) << "no controller access at construction";
    // The first credentials log in at once, which is why the session count goes from 0 to 1
    // without any other call.
    adapter.setVelmCredentials(QStringLiteral("admin"), QStringLiteral("pw"));
    EXPECT_EQ(sessions(), 1);
    QString user, password;
    adapter.getVelmCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    EXPECT_EQ(password, QStringLiteral("pw"));
    // The next data go to the same session object, for its next login.
    restLog(true);
    // New credentials neither log in again nor end the open session: no request is sent and the
    // count stays at 1.
    adapter.setVelmCredentials(QStringLiteral("other"), QStringLiteral("pw2"));
    EXPECT_EQ(restLog().size(), 0u);
    EXPECT_EQ(sessions(), 1);
}

TEST_F(MOXAdapterSimTest, ControllerErrorMessageId)
{
    CMOXAdapter adapter(QString(), false, true);
    QByteArray response;
    QString etag;
    CHIntent body;
    body.setString(QStringLiteral("AssetTag"), QStringLiteral("x"));
    script("PATCH", 400, 0, errorBody(messageInfo("Base.1.0.PropertyValueNotInList")));
    // Unlike executeRedfishCallWithRetry(), this call takes the message id out of the error body
    // into the global g_velmErrorMessageId. The result code is the same 21.
    EXPECT_EQ(adapter.performOperation(QStringLiteral("rawpatch"), kSystem, response, etag, body), 21);
    EXPECT_EQ(g_velmErrorMessageId, QStringLiteral("Base.1.0.PropertyValueNotInList"));
    EXPECT_TRUE(log->contains(QStringLiteral("Velm Error Msg ID is Base.1.0.PropertyValueNotInList")));
    EXPECT_TRUE(ofMethod(restLog(), "PATCH")[0]["body"].asString().find("\"AssetTag\":\"x\"") != std::string::npos);

    // A failed read of the central manager's server settings leaves it.
    Json::Value settings;
    // Scripts a failure with its own message id, so the global shows whether the id was taken
    // over: it changes to Other.Id only if it was.
    settings["method"] = "GET";
    settings["path"] = "/redfish/v1/systems/1/talvserversettings/baseline/";
    settings["status"] = 404;
    settings["count"] = 0;
    settings["body"] = errorBody(messageInfo("Other.Id"));
    restScript(settings);
    // The exemption concerns the id alone; the call still returns 72. The path is written in mixed
    // case here and is exempt all the same, whereas the operation word must be exactly "rawget".
    EXPECT_EQ(adapter.performOperation(QStringLiteral("rawget"), QStringLiteral("/redfish/v1/systems/1/TalvServerSettings/baseline/"),
                                       response, etag, CHIntent()),
              72);
    EXPECT_EQ(g_velmErrorMessageId, QStringLiteral("Base.1.0.PropertyValueNotInList"));
    // The same read under another spelling of the word is not exempt.
    EXPECT_EQ(adapter.performOperation(QStringLiteral("RAWGET"), QStringLiteral("/redfish/v1/systems/1/talvserversettings/baseline/"),
                                       response, etag, CHIntent()),
              72);
    EXPECT_EQ(g_velmErrorMessageId, QStringLiteral("Other.Id"));

    // No details: logged, the id kept.
    sim(R"({"cmd":"restClearScripts"})");
    // An error body whose list of details is empty. The id from the earlier failure stays, so a
    // caller cannot take the global as belonging to the latest call.
    script("PATCH", 500, 0, errorBody(Json::Value(Json::arrayValue)));
    EXPECT_EQ(adapter.performOperation(QStringLiteral("rawpatch"), kSystem, response, etag, body), 18);
    EXPECT_TRUE(log->contains(QStringLiteral("No error details in response")));
    EXPECT_EQ(g_velmErrorMessageId, QStringLiteral("Other.Id"));
}

TEST_F(MOXAdapterSimTest, AnswersAsObjectsAndTheRawPut)
{
    CMOXAdapter adapter(QStringLiteral("/elsewhere"), true, true);
    HSharedPtr object;
    QString etag;
    ASSERT_EQ(adapter.getResource(kSystem, object, etag), 0);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getString(QStringLiteral("Id")), QStringLiteral("1"));
    EXPECT_FALSE(etag.isEmpty());

    // An answer that holds no JSON object: 1, the object as it was.
    Json::Value s;
    s["method"] = "GET";
    s["path"] = "/redfish/v1/Managers/";
    s["body"] = "not json {";
    restScript(s);
    // A second pointer to the same object: comparing the two afterwards shows that the failed call
    // did not replace its output.
    HSharedPtr untouched = object;
    EXPECT_EQ(adapter.performGetRequest(QStringLiteral("/redfish/v1/Managers/"), untouched, etag), 1);
    EXPECT_EQ(untouched, object);

    // A write that worked: the resource as read back.
    HSharedPtr update(new CHIntent);
    update->setString(QStringLiteral("AssetTag"), QStringLiteral("tag-1"));
    EXPECT_EQ(adapter.patchResource(update, kSystem, etag), 0);
    // Asks the simulator for its own document, so the tag must have reached the controller and not
    // just the local object.
    EXPECT_EQ(sim(R"({"cmd":"restResource","path":"/redfish/v1/Systems/1/"})")["document"]["AssetTag"].asString(), "tag-1");

    restLog(true);
    // The length must be given, because the fourth byte is zero and a plain C string would end
    // after three bytes. For the same reason putResourceWithRetry() gets the size beside the
    // pointer.
    const QByteArray gz("\x1f\x8b\x08\x00zz", 6);
    Json::Value put;
    put["method"] = "PUT";
    put["status"] = 201;
    restScript(put);
    EXPECT_EQ(adapter.putResourceWithRetry(QStringLiteral("rawput"), QStringLiteral("/redfish/v1/schemastore/en/VEK.v4_6_0.json/"),
                                           gz.constData(), gz.size()),
              0);
    const Json::Value log = restLog();
    ASSERT_EQ(log.size(), 1u) << "one attempt, no read-back";
    // The body goes out as it is, so this header is what tells the controller to unpack it; the
    // next one names the provider the upload belongs to.
    EXPECT_EQ(header(log[0], "Content-Encoding"), "gzip");
    EXPECT_EQ(header(log[0], "X-QWRP-MOX-PROVIDER-ID"), "VEK-PROVIDER");
}

TEST_F(MOXAdapterSimTest, ACallWaitsWhileAnotherProcessHoldsTheLock)
{
    CMOXAdapter adapter(QString(), false, true);
    const QString lockFile = root->path(QStringLiteral("/opt/vek/tmp/velmrest.lock"));
    const QString held = root->path(QStringLiteral("/held"));
    const QString released = root->path(QStringLiteral("/released"));
    QProcess holder;
    // The shell runs while flock holds the lock; $0 and $1 are the two files after the script. It
    // creates "held" once it has the lock and "released" as its last act, so the lock is still
    // held when "released" appears.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), lockFile, QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("touch \"$0\"; sleep 1; touch \"$1\""), held, released});
    ASSERT_TRUE(holder.waitForStarted(5000));
    QElapsedTimer waited;
    waited.start();
    // A started process does not yet have the lock. Only the "held" file proves it, and without
    // this wait the adapter could get there first.
    while (!QFile::exists(held) && waited.elapsed() < 5000)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(held));
    HSharedPtr object;
    QString etag;
    // Blocks here for about a second, until the holder ends.
    EXPECT_EQ(adapter.getResource(kSystem, object, etag), 0);
    EXPECT_TRUE(QFile::exists(released)) << "the call went on only after the other process let go";
    EXPECT_TRUE(holder.waitForFinished(5000));
}

// The devices the simulator has a client on now.
int connectedDevices(const Json::Value &status)
{
    // A device counts only while its state is "connected", so 0 means that no client is on any
    // channel device at that moment.
    int connected = 0;
    for (const Json::Value &d : status["devices"])
        connected += d["state"].asString() == "connected" ? 1 : 0;
    return connected;
}

TEST_F(MOXAdapterSimTest, ACallThatMustWaitForTheLockGivesItsChannelDeviceBackFirst)
{
    CMOXAdapter adapter(QString(), false, true);
    HSharedPtr object;
    QString etag;
    ASSERT_EQ(adapter.getResource(kSystem, object, etag), 0);
    // Uncontended, the channel stays with its device from call to call.
    ASSERT_EQ(connectedDevices(sim(R"({"cmd":"status"})")), 1);
    ASSERT_EQ(adapter.getResource(kSystem, object, etag), 0);
    const Json::Value status = sim(R"({"cmd":"status"})");
    // Adds up the connections accepted by all devices. A total of 1 after two calls shows that the
    // second used the open channel and did not connect again.
    int accepts = 0;
    for (const Json::Value &d : status["devices"])
        accepts += d["accepts"].asInt();
    EXPECT_EQ(accepts, 1);
    // The log store's requests travel over the REST channel's device: no second device.
    ASSERT_NE(talvsrv::InitBlackboxLibrary(), 0u);
    ASSERT_GE(talvsrv::AllocateBlackboxClass("VEKTEST"), 0);
    ASSERT_EQ(connectedDevices(sim(R"({"cmd":"status"})")), 1);

    // Another process holds the lock until told to let go.
    const QString lockFile = root->path(QStringLiteral("/opt/vek/tmp/velmrest.lock"));
    const QString held = root->path(QStringLiteral("/held"));
    const QString go = root->path(QStringLiteral("/go"));
    QProcess holder;
    // Unlike the timed holder in the test before, this one loops until the "go" file exists, so
    // the lock cannot be freed before the test has looked at the devices.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), lockFile, QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("touch \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.05; done"), held, go});
    ASSERT_TRUE(holder.waitForStarted(5000));
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(held) && waited.elapsed() < 5000)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(held));

    // Starts at -1, so a call that never ran cannot pass as a success. The thread writes it by
    // reference, and it may be read only after wait() has returned.
    int result = -1;
    QThread *call = QThread::create([&] {
        HSharedPtr answer;
        QString tag;
        result = adapter.getResource(kSystem, answer, tag);
    });
    call->start();
    // The waiting call holds no device meanwhile.
    waited.restart();
    // Giving the device back takes a moment, so the state is polled for up to 10 seconds and not
    // checked just once.
    while (connectedDevices(sim(R"({"cmd":"status"})")) != 0 && waited.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_EQ(connectedDevices(sim(R"({"cmd":"status"})")), 0) << "the waiting process kept a device";
    // Without this check the device might have been free simply because the call was already over.
    EXPECT_FALSE(call->isFinished());
    // Creating the file is the whole signal; the temporary QFile closes it at once, and the holder
    // sees it in its next round.
    QFile(go).open(QIODevice::WriteOnly);
    // The thread must have ended before it is deleted and before its result is read.
    EXPECT_TRUE(call->wait(20000));
    delete call;
    EXPECT_EQ(result, 0) << "the channel opened a device again for the call";
    EXPECT_EQ(connectedDevices(sim(R"({"cmd":"status"})")), 1);
    // The log store's next request goes over that device again.
    EXPECT_GE(talvsrv::AllocateBlackboxClass("VEKTEST"), 0);
    EXPECT_EQ(connectedDevices(sim(R"({"cmd":"status"})")), 1);
    // Closes the log store once its last request has shown that it shares the reopened device.
    talvsrv::TerminateBlackboxLibrary();
    EXPECT_TRUE(holder.waitForFinished(5000));
    EXPECT_TRUE(log->contains(QStringLiteral("waiting for it without a channel device")));
}

}  // namespace

#endif  // VEK_TESTBED
