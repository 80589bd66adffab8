// The queued update executor's item updates and its reading of other updaters' results: the
// agent marker, the state of a return code, the result tests, the end of a result log, the
// self-update hand-over, and the waits for an item on the virtual clock against the simulator.
#include "velmqueuedupdateexecutor.h"

#include "constants.h"
#include "install.h"
#include "queuedsimfixture.h"
#include "updatetaskpatch.h"

#ifdef VEK_TESTBED

#include <QFile>

namespace {

HSharedPtr withResultLog(const QString &text)
{
    HSharedPtr item(new CHIntent());
    item->setString("resultlog", text);
    return item;
}

// A null messageId builds an item with no result at all, which differs from an empty one:
// resultIndicatesFailure takes an empty MessageId for a failure and a missing result for none.
HSharedPtr withMessageId(const char *messageId)
{
    HSharedPtr item(new CHIntent());
    if (messageId) {
        HSharedPtr result(new CHIntent());
        result->setString("MessageId", messageId);
        item->setHIntent("result", result, true);
    }
    return item;
}

// The waits run on the fixture's virtual clock, so an hour of polling costs no hour of test time.
// What a wait learned is read from two places: its return code tells whether the item reached an
// end, and cumulativeFailure and cumulativeReboot tell what that end means for the run.
class QueuedResultsTest : public QueuedSimTest
{
protected:
    QString patchState(CVELMQueuedUpdateExecutor &e) { return e.updateTaskPatch()->getString("State"); }
    QString patchMessage(CVELMQueuedUpdateExecutor &e)
    {
        const HSharedPtr result = e.updateTaskPatch()->getHIntent("Result");
        // A patch without a result yields a visible text, so that a comparison fails with a
        // readable message and no null pointer is followed.
        return result ? result->getString("MessageId") : QStringLiteral("<none>");
    }
    int progressLines() { return log->text().count(QStringLiteral("Waited for the Velm task queue for")); }
    // A queue item with that state (and result), of another updater.
    std::string otherItem(const std::string &id, const char *state, const char *messageId = nullptr)
    {
        Json::Value doc;
        doc["State"] = state;
        doc["Command"] = "ApplyUpdate";
        doc["UpdatableBy"] = "Bmc";
        doc["Filename"] = "bmc.zip";
        if (messageId)
            doc["Result"]["MessageId"] = messageId;
        return putItem(id, doc);
    }
    // Makes the simulator change the item once it has been read the given number of times. With 2
    // reads and a poll every 30 s, the reads at 0 s and 30 s still see the old state and the one
    // at 60 s sees the new one.
    void scriptAfter(const std::string &path, int reads, const char *state, const char *messageId)
    {
        Json::Value script;
        script["cmd"] = "restItemScript";
        script["path"] = path;
        script["reads"] = reads;
        script["set"]["State"] = state;
        if (messageId)
            script["set"]["Result"]["MessageId"] = messageId;
        simJson(script);
    }
    // This is the clock's whole time and not the length of one wait. It serves as the latter
    // because the clock still stands at 0 when a test's first wait begins.
    qint64 waitedMs() { return virtualClock.monotonicMs(); }
};

}  // namespace

TEST_F(QueuedResultsTest, TheAgentMarkerMustStartTheResultLog)
{
    auto e = executor();
    e->updateTaskPatch()->setString("ResultLog", "left from an earlier item");
    // Blanks around the marker and its letter case make no difference. The 96 that comes back is
    // the code for which taskStateForReturnCode gives "Exception".
    HSharedPtr marked = withResultLog("  !vek!  ");
    EXPECT_EQ(e->setTaskException(marked), 96);
    EXPECT_EQ(patchState(*e), "Exception");
    EXPECT_EQ(patchMessage(*e), "UpdateFailed");
    EXPECT_FALSE(e->updateTaskPatch()->hasMember("ResultLog")) << "the patch starts empty";

    // The marker behind other text, an empty log and a marker without its first character do not
    // make the item the agent's own. The call then gives 1 and leaves an empty patch, so a caller
    // has nothing to send.
    for (const char *text : {"log !VEK!", "", "VEK!"}) {
        HSharedPtr item = withResultLog(text);
        EXPECT_EQ(e->setTaskException(item), 1) << text;
        EXPECT_FALSE(e->updateTaskPatch()->hasMembers()) << text;
    }
}

TEST_F(QueuedResultsTest, ReturnCodesGiveStatesAndTheSelfUpdateHandOverRecordsItsCode)
{
    // Among these codes 96 alone gives an exception. Codes such as -1 and 56 still end an item as
    // "Complete", so the state by itself does not say that an installation went well.
    for (const int code : {96, 0, 1, -1, 56}) {
        QString state;
        CVELMQueuedUpdateExecutor::taskStateForReturnCode(code, state);
        EXPECT_EQ(state, code == 96 ? "Exception" : "Complete") << code;
    }

    root->writeFile("/var/zbq/Component.log",
                    "old\n=============== Tessara Tool Installation Log ===============\nagent installed\n");
    // The flag is set once, before the loop. The first row clears it, and the rows after it show
    // that recordTaskResult itself does not depend on it.
    setLocalBool("CVEKData", "IsSelfUpdate", true);
    struct Row { const char *code; const char *state; const char *messageId; };
    // The hand-over judges more strictly than taskStateForReturnCode: 1 and an empty code count as
    // success, but 2 is recorded as an exception here while other codes than 96 complete an item
    // there.
    const Row rows[] = {{"96", "Exception", "UpdateFailed"}, {"1", "Complete", "Success"},
                        {"", "Complete", "Success"},         {"2", "Exception", "UpdateFailed"}};
    for (const Row &r : rows) {
        auto e = executor(false, {}, r.code);
        e->updateTaskPatch()->setString("Stale", "x");
        HSharedPtr item(new CHIntent());
        item->setString("Filename", "vek_2023.10.01.zip");
        EXPECT_EQ(e->recordTaskResult(item), 0) << r.code;
        EXPECT_FALSE(e->updateTaskPatch()->hasMember("Stale")) << r.code;
        EXPECT_EQ(patchState(*e), r.state) << r.code;
        EXPECT_EQ(patchMessage(*e), r.messageId) << r.code;
        EXPECT_TRUE(e->updateTaskPatch()->getString("ResultLog").endsWith("agent installed\n")) << r.code;
        EXPECT_FALSE(metadata->getBool(AGENT_NAMESPACE, "IsSelfUpdate")) << r.code;
        EXPECT_EQ(metadata->getInteger(AGENT_NAMESPACE, "TALVDORNPID"), 0) << r.code;
    }
    // The copy of the log takes its name from the item's Filename, with .log in place of .zip, and
    // lies under tmp/localhost.
    EXPECT_TRUE(root->readFile("/opt/vek/tmp/localhost/vek_2023.10.01.log").endsWith("agent installed\n"));

    // A name that is no plain file name writes no log file.
    auto e = executor(false, {}, "1");
    HSharedPtr item(new CHIntent());
    item->setString("Filename", "../escape.zip");
    // The name with a directory part costs the log file and nothing else, as recording the result
    // still succeeds. The two paths checked below are one and two levels above tmp/localhost,
    // where a name followed literally could have put the file.
    EXPECT_EQ(e->recordTaskResult(item), 0);
    EXPECT_FALSE(QFile::exists(root->path("/opt/vek/escape.log")));
    EXPECT_FALSE(QFile::exists(root->path("/opt/vek/tmp/escape.log")));
}

TEST_F(QueuedResultsTest, ResultNamesAreReadAsSubstringsOfAnyCase)
{
    auto e = executor();
    struct Row { const char *messageId; bool failure; bool reset; };
    // A reset of a device is not a reset of the system, so only the name with
    // "systemresetrequired" asks for one. The TPM row stands for a name that is neither a failure
    // nor a reset, and the last row for an item that has no result.
    const Row rows[] = {{"SuccessFeedback", false, false},
                        {"Base.1.0.DeviceResetRequired", false, false},
                        {"Update.1.1.systemresetrequired", false, true},
                        {"UpdateFailed", true, false},
                        {"InternalError", true, false},
                        {"", true, false},
                        {"FWFlashTPMOverrideEnabled", false, false},
                        {nullptr, false, false}};
    for (const Row &r : rows) {
        const HSharedPtr item = withMessageId(r.messageId);
        EXPECT_EQ(e->resultIndicatesFailure(item), r.failure) << (r.messageId ? r.messageId : "<no result>");
        EXPECT_EQ(e->resultRequiresSystemReset(item), r.reset) << (r.messageId ? r.messageId : "<no result>");
    }
    // The number is fixed on purpose as a check: a name added to the list or removed from it has
    // to be reflected here.
    EXPECT_EQ(UpdateTaskPatch::resultNames().size(), 17);
}

TEST_F(QueuedResultsTest, AResultLogKeepsTheLast2048BytesOnACharacterBoundary)
{
    QString plain;
    for (int i = 0; i < 5000; ++i)
        plain += QChar('a' + i % 26);
    // These characters take one byte each, so the last 2048 bytes are the last 2048 characters.
    // With wider characters, as below, the two counts part.
    EXPECT_EQ(CVELMQueuedUpdateExecutor::truncateResultLog(plain), plain.right(2048));
    EXPECT_EQ(CVELMQueuedUpdateExecutor::truncateResultLog("short"), "short");

    // Two-byte characters: 2048 bytes from the end would cut one in half.
    const QString accented = QString("x") + QString(1500, QChar(0x00e9));
    const QString tail = CVELMQueuedUpdateExecutor::truncateResultLog(accented);
    // The text has 1 + 3000 bytes, so the last 2048 begin at byte 953, and 1024 characters of two
    // bytes fill them exactly.
    EXPECT_EQ(tail, QString(1024, QChar(0x00e9)));
    EXPECT_LE(tail.toUtf8().size(), 2048);
    const QString euro = QString(1000, QChar(0x20ac));
    const QString euroTail = CVELMQueuedUpdateExecutor::truncateResultLog(euro);
    // Here the limit does fall inside a character: 682 characters of three bytes make 2046 bytes,
    // and the 2 bytes left over cannot hold another one. The result is shorter than the limit and
    // begins with a whole character.
    EXPECT_EQ(euroTail, QString(682, QChar(0x20ac)));
    EXPECT_EQ(QString::fromUtf8(euroTail.toUtf8()), euroTail);
    // The text ends at the first null character, so what follows it is dropped even though the
    // whole is far below the limit.
    EXPECT_EQ(CVELMQueuedUpdateExecutor::truncateResultLog(QString("ab") + QChar(0) + "cd"), "ab");
}

TEST_F(QueuedResultsTest, AnItemCompleteAtOnceIsReadOnce)
{
    const std::string uri = otherItem("1", "Complete", "SystemResetRequired");
    auto e = executor();
    restLog(true);
    EXPECT_EQ(e->waitForTaskCompletion(q(uri)), 0);
    EXPECT_EQ(ofMethod(restLog(), "GET").size(), 1u);
    EXPECT_EQ(waitedMs(), 0);
    EXPECT_TRUE(logged("Component [bmc.zip] deployment completed"));
    EXPECT_FALSE(e->cumulativeFailure());
    EXPECT_TRUE(e->cumulativeReboot());
}

TEST_F(QueuedResultsTest, AnExceptionFailsTheRunAndLaterWaitsChangeNothing)
{
    const std::string failed = otherItem("1", "InProgress");
    scriptAfter(failed, 2, "Exception", "UpdateFailed");
    const std::string asksReset = otherItem("2", "Complete", "SystemResetRequired");
    auto e = executor();
    // The return value 0 says that the item reached a final state, not that it went well. The
    // failure shows in cumulativeFailure, which a caller has to ask separately.
    EXPECT_EQ(e->waitForTaskCompletion(q(failed)), 0);
    EXPECT_EQ(waitedMs(), 60000);
    EXPECT_TRUE(e->cumulativeFailure());
    EXPECT_FALSE(e->cumulativeReboot());
    EXPECT_TRUE(logged("Non type D Component state is Exception."));

    const int stateLines = log->text().count("Non type D Component state");
    // Once the run has failed, a further wait keeps the flags as they are: the reset that the
    // second item asks for is not taken over, and no second state line is written.
    EXPECT_EQ(e->waitForTaskCompletion(q(asksReset)), 0);
    EXPECT_TRUE(e->cumulativeFailure());
    EXPECT_FALSE(e->cumulativeReboot());
    EXPECT_EQ(log->text().count("Non type D Component state"), stateLines);
}

TEST_F(QueuedResultsTest, AnItemEndingExpiredWithoutAResultIsAFailure)
{
    const std::string uri = otherItem("1", "Expired");
    auto e = executor();
    // An item without a result gives no failure in resultIndicatesFailure, so the failure found
    // here comes from the state "Expired".
    EXPECT_EQ(e->waitForTaskCompletion(q(uri)), 0);
    EXPECT_TRUE(e->cumulativeFailure());
    EXPECT_FALSE(e->cumulativeReboot());
}

TEST_F(QueuedResultsTest, AnItemAnswering404ThroughoutEndsAfterFiveMinutes)
{
    auto e = executor();
    const QString uri = q(queue + "9/");
    EXPECT_EQ(e->waitForTaskCompletion(uri), 1);
    EXPECT_GT(waitedMs(), 300000);
    // The limit of 300 s is looked at between polls, so the wait may run past it by one 30 s step
    // and no further.
    EXPECT_LE(waitedMs(), 330000);
    EXPECT_TRUE(logged("GET command for " + uri + " failed with return code 404"));
    EXPECT_FALSE(e->cumulativeFailure());
}

TEST_F(QueuedResultsTest, A404OnceThenInProgressReturnsToTheHourWithoutASecondGrace)
{
    const std::string uri = otherItem("1", "InProgress");
    // The first read answers 404 (three tries of the adapter), later ones the item; after
    // twenty reads the item answers 404 for good.
    Json::Value once;
    once["method"] = "GET";
    once["path"] = uri;
    once["status"] = 404;
    // One read by the adapter makes up to three tries, so three 404 answers amount to a single
    // failed read. With fewer, the adapter's own retry would hide the 404 from the wait.
    once["count"] = 3;
    restScript(once);
    Json::Value removal;
    removal["cmd"] = "restItemScript";
    removal["path"] = uri;
    // The 23 are the three tries answered 404 and the twenty reads that follow. Twenty polls of 30
    // s make about ten minutes, so the second 404 begins well before the hour is over.
    removal["reads"] = 23;
    removal["delete"] = true;
    simJson(removal);
    auto e = executor();
    EXPECT_EQ(e->waitForTaskCompletion(q(uri)), 1);
    EXPECT_GT(waitedMs(), 3600000) << "a second 404 grants no further 300 s";
    EXPECT_LE(waitedMs(), 3630000);
    EXPECT_TRUE(log->text().contains("failed with return code 404"));
}

TEST_F(QueuedResultsTest, AnItemInProgressThroughoutEndsAtTheHourShowingProgress)
{
    const std::string uri = otherItem("1", "InProgress");
    auto e = executor();
    EXPECT_EQ(e->waitForTaskCompletion(q(uri)), 1);
    EXPECT_GT(waitedMs(), 3600000);
    EXPECT_LE(waitedMs(), 3630000);
    EXPECT_TRUE(logged("Component bmc.zip not completed within one hour timeout period"));
    // One line is written for every ten minutes, which makes six in an hour. The loop below looks
    // at four of them by their text.
    EXPECT_EQ(progressLines(), 6);
    for (const char *minutes : {"10", "20", "30", "60"})
        EXPECT_TRUE(log->text().contains(QString("Waited for the Velm task queue for %1 minutes").arg(minutes))) << minutes;
    EXPECT_FALSE(e->cumulativeFailure());
}

TEST_F(QueuedResultsTest, AFinishedItemWhoseEntryCannotBeReadIsSeenFinished)
{
    Json::Value entry;
    entry["id"] = "bmc";
    entry["fileName"] = "bmc.zip";
    const std::string component = putEntry(entry);
    Json::Value doc;
    doc["State"] = "Complete";
    doc["UpdatableBy"] = "Bmc";
    doc["Filename"] = "bmc.zip";
    doc["Component"] = component;
    doc["Result"]["MessageId"] = "Success";
    const std::string uri = putItem("1", doc);
    // Every read of the item's component entry fails, while the item itself stays readable. The
    // wait must not take the failed entry for an unfinished item and poll again.
    answerAlways("GET", component.c_str(), 500);
    auto e = executor();
    restLog(true);
    EXPECT_EQ(e->waitForTaskCompletion(q(uri)), 0);
    int itemReads = 0;
    // The request log holds the attempts on the entry as well, so the reads are filtered by the
    // item's path before they are counted.
    for (const Json::Value &r : ofMethod(restLog(), "GET"))
        itemReads += r["path"].asString() == uri;
    EXPECT_EQ(itemReads, 1) << "no poll after the first read";
    EXPECT_LT(waitedMs(), 120000) << "only the entry's own retries";
}

#endif  // VEK_TESTBED
