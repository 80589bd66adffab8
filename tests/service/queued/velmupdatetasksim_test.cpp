// The task-queue accessor against the controller simulator: an item and the repository entry
// it names, the entry's retries on the virtual clock, failed reads, URIs that are never sent,
// the PATCH of an item, component downloads, and the simulator's other updaters (per-item
// scripts and the firmware's work at a reboot).
#include "velmupdatetask.h"

#include "moxadapter.h"
#include "cryptotestroot.h"
#include "moxadaptersimfixture.h"
#include "standinenvironment.h"

#ifdef VEK_TESTBED

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <string>

namespace {

// The trailing slash belongs to the value: putMember joins collection, id and a closing slash
// without a separator, so item "1" gets the URI /redfish/v1/UpdateService/UpdateTaskQueue/1/.
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kRepository = "/redfish/v1/UpdateService/ComponentRepository/";

// Each test gets its own adapter and accessor on top of the simulator that the base fixture runs,
// plus an empty component repository. The helpers place documents straight into the simulator, and
// the counters read back its request log, the adapter's log and the virtual clock, so a test can
// check both the result of a call and the requests and waits it took.
class UpdateTaskSimTest : public MOXAdapterSimTest
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp only leaves that function, so the fatal state has to
        // be asked for before an adapter is built on a simulator that may not be running.
        MOXAdapterSimTest::SetUp();
        if (HasFatalFailure())
            return;
        adapter.reset(new CMOXAdapter(QString(), false, true));
        // The accessor gets a bare pointer to the adapter, which the fixture keeps owning; the
        // adapter has to outlive it.
        task.reset(new CVELMUpdateTask(adapter.get()));
        Json::Value repository;
        repository["Name"] = "Component Repository";
        // The empty array is stored explicitly so that putMember finds a list to append to and a
        // count to replace.
        repository["Members"] = Json::Value(Json::arrayValue);
        repository["Members@odata.count"] = 0;
        putResource(kRepository.c_str(), repository);
    }
    void TearDown() override
    {
        // The order is the reverse of SetUp: first the accessor that points to the adapter, then
        // the adapter, and the simulator's fixture last.
        task.reset();
        adapter.reset();
        MOXAdapterSimTest::TearDown();
    }

    // Puts a member document below a collection and links it there; its URI.
    std::string putMember(const std::string &collection, const std::string &id, Json::Value document)
    {
        const std::string path = collection + id + "/";
        // The document was taken by value, so adding its own URI leaves the caller's copy
        // unchanged and a test can reuse it.
        document["@odata.id"] = path;
        putResource(path.c_str(), document);
        // The collection is read, extended and written back whole, which keeps members added
        // earlier. The count is taken from the list after the append, so the two agree.
        Json::Value list = resource(collection.c_str());
        Json::Value link;
        link["@odata.id"] = path;
        list["Members"].append(link);
        list["Members@odata.count"] = list["Members"].size();
        putResource(collection.c_str(), list);
        return path;
    }
    std::string putItem(const std::string &id, const Json::Value &document) { return putMember(kQueue, id, document); }
    std::string putEntry(const std::string &id, const Json::Value &document)
    {
        return putMember(kRepository, id, document);
    }
    // Builds a queue item in the given state. With no component given, the member is left out
    // altogether rather than stored as an empty string, which is the case of an item that needs no
    // repository read.
    static Json::Value item(const char *state, const std::string &component = std::string())
    {
        Json::Value doc;
        doc["State"] = state;
        doc["Command"] = "ApplyUpdate";
        doc["Filename"] = "bios.zip";
        if (!component.empty())
            doc["Component"] = component;
        return doc;
    }
    static Json::Value entry()
    {
        Json::Value doc;
        doc["Filename"] = "bios.zip";
        doc["UpdatableBy"] = "runtimeagent";
        doc["Criticality"] = "Recommended";
        return doc;
    }
    // The pauses between the attempts at a repository entry (the adapter's own waits aside).
    int pauses() const { return virtualClock.sleeps().count(5000); }
    // Counts the adapter's log lines about a failed attempt at a component that is followed by
    // another one; a final failure adds none.
    int unavailableLines() { return log->text().count(QStringLiteral("is unavailable, retry count")); }
    // Whether the log holds `text`, white space ignored (long lines are wrapped).
    bool logged(QString text) const
    {
        // remove() edits its string in place, hence `text` by value. Line breaks in the expected
        // text are dropped as well, so a "\n" at its end has no effect on the match.
        const QRegularExpression blanks(QStringLiteral("\\s+"));
        return log->text().remove(blanks).contains(text.remove(blanks));
    }
    // Counts every GET of exactly this path in the request log, the adapter's own repeated tries
    // included, so one read by the accessor can count as three.
    int getsOf(const std::string &path)
    {
        int n = 0;
        for (const Json::Value &r : ofMethod(restLog(), "GET"))
            n += r["path"].asString() == path;
        return n;
    }
    static QString q(const std::string &text) { return QString::fromStdString(text); }

    std::unique_ptr<CMOXAdapter> adapter;
    std::unique_ptr<CVELMUpdateTask> task;
};

}  // namespace

// The record of an item carries the repository entry as an embedded record under "component". The
// item's fields keep the controller's wording while some of the entry's are translated.
TEST_F(UpdateTaskSimTest, AnItemAndItsEntryMakeOneRecord)
{
    const std::string component = putEntry("bios", entry());
    Json::Value doc = item("Pending", component);
    doc["UpdatableBy"] = "RuntimeAgent";
    doc["WaitTimeSeconds"] = 15;
    const std::string uri = putItem("1", doc);

    HSharedPtr record;
    // -1 is neither success nor one of the codes expected here, so a 0 afterwards proves that the
    // call wrote the item's code.
    int itemCode = -1;
    EXPECT_EQ(task->getUpdateTask(q(uri), record, &itemCode), 0);
    EXPECT_EQ(itemCode, 0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString("uri"), q(uri));
    // The state text becomes a number: in these tests Pending reads as 1, InProgress as 2 and
    // Complete as 3.
    EXPECT_EQ(record->getInt("state"), 1);
    EXPECT_EQ(record->getStringList("updatableby"), QStringList{"RuntimeAgent"});
    // The number 15 of the JSON document is also readable as text.
    EXPECT_EQ(record->getString("waittimeseconds"), "15");
    const HSharedPtr embedded = record->getHIntent("component");
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->getString("id"), "C" + q(component));
    // The entry says "runtimeagent" and the embedded record "DORN/VEK", whereas the item's own
    // "RuntimeAgent" above stays as it was sent.
    EXPECT_EQ(embedded->getStringList("updatableby"), QStringList{"DORN/VEK"});
    EXPECT_EQ(embedded->getInt("criticality"), 2);
    // The entry holds no such member; reading it gives an empty string and not an error.
    EXPECT_EQ(embedded->getString("executionparameters"), "");
    EXPECT_EQ(pauses(), 0);

    // Without a component: no entry read, no pause.
    const std::string plain = putItem("2", item("Pending"));
    // Starts the request log afresh, so the single GET expected below is that of the second item
    // alone.
    restLog(true);
    EXPECT_EQ(task->getUpdateTask(q(plain), record), 0);
    // The same handle still pointed to the first item's record, so this also shows that no
    // component is carried over from an earlier call.
    EXPECT_FALSE(record->hasMember("component"));
    EXPECT_EQ(ofMethod(restLog(), "GET").size(), 1u);
    EXPECT_EQ(pauses(), 0);
}

// A failed read must not leave the caller with the data of an earlier item: the handle gets a new,
// empty record, and the old object is not changed for others who hold it.
TEST_F(UpdateTaskSimTest, AFailedItemReadLeavesANewEmptyRecord)
{
    HSharedPtr record(new CHIntent());
    record->setString("old", "x");
    // The second handle keeps the old object alive, so the new record cannot reuse its address and
    // the comparison below is meaningful.
    const HSharedPtr before = record;
    int itemCode = -1;
    // Item 9 was not put into the queue. 72 is the code of an item that could not be read, and it
    // is returned both as the result and as the item's own code.
    EXPECT_EQ(task->getUpdateTask(q(kQueue + "9/"), record, &itemCode), 72);
    EXPECT_EQ(itemCode, 72);
    ASSERT_TRUE(record);
    EXPECT_NE(record, before);
    EXPECT_FALSE(record->hasMembers());
    EXPECT_EQ(before->getString("old"), "x");
}

// Failed attempts at the entry are repeated after a pause of 5000 ms on the virtual clock, so the
// test checks ten seconds of waiting without spending them.
TEST_F(UpdateTaskSimTest, AnEntryReadableAtTheThirdAttemptWaitsTenSeconds)
{
    const std::string component = putEntry("bios", entry());
    const std::string uri = putItem("1", item("Pending", component));
    // The adapter tries each read three times: two attempts fail.
    Json::Value s;
    s["method"] = "GET";
    s["path"] = component;
    s["status"] = 404;
    // Six answers of 404 use up two attempts of three tries each; the seventh GET, the first try
    // of the third attempt, gets the document.
    s["count"] = 6;
    restScript(s);

    HSharedPtr record;
    EXPECT_EQ(task->getUpdateTask(q(uri), record), 0);
    EXPECT_TRUE(record->getHIntent("component"));
    EXPECT_EQ(pauses(), 2);
    EXPECT_EQ(unavailableLines(), 2);
    const QString prefix = QStringLiteral("Component URI [") + q(component) + QStringLiteral("] is unavailable, ");
    // The waited time in each line includes the pause that belongs to it: 1 x 5 = 5 seconds here
    // and 2 x 5 = 10 in the next.
    EXPECT_TRUE(logged(prefix + QStringLiteral("retry count 1, total waited time=5\n")));
    EXPECT_TRUE(logged(prefix + QStringLiteral("retry count 2, total waited time=10\n")));
}

// The accessor gives up after five attempts. It pauses between them but not after the last, so
// there are four pauses, 4 x 5 = 20 seconds, and four log lines.
TEST_F(UpdateTaskSimTest, AnEntryNeverReadableGivesTheFifthCodeAfterTwentySeconds)
{
    const std::string component = putEntry("bios", entry());
    const std::string uri = putItem("1", item("Complete", component));
    answerAlways("GET", component.c_str(), 500);

    HSharedPtr record;
    int itemCode = -1;
    restLog(true);
    // The result reports the component's failure with 18, while itemCode tells apart whether the
    // item itself could be read. A caller can therefore still use the item's state.
    EXPECT_EQ(task->getUpdateTask(q(uri), record, &itemCode), 18);
    EXPECT_EQ(itemCode, 0) << "the item itself was read";
    EXPECT_EQ(record->getInt("state"), 3);
    EXPECT_FALSE(record->hasMember("component"));
    EXPECT_EQ(pauses(), 4);
    EXPECT_EQ(unavailableLines(), 4);
    EXPECT_TRUE(logged(QStringLiteral("retry count 4, total waited time=20")));
    EXPECT_FALSE(logged(QStringLiteral("retry count 5")));
    EXPECT_EQ(getsOf(component), 15) << "five reads of three tries each";
}

// The URI is checked before anything is sent. A refused URI gives 1, which differs from the 72 of
// a request that the controller answered with a failure.
TEST_F(UpdateTaskSimTest, UrisOutsideTheCollectionsAreNeverRequested)
{
    restLog(true);
    HSharedPtr record;
    int itemCode = -1;
    EXPECT_EQ(task->getUpdateTask(QStringLiteral("/redfish/v1/Systems/1/"), record, &itemCode), 1);
    EXPECT_EQ(itemCode, 1);
    EXPECT_TRUE(record && !record->hasMembers());
    const HSharedPtr body(new CHIntent());
    body->setString("State", "Complete");
    // This URI begins with the queue's path and leaves it through its dot segments, so a
    // comparison of the beginning alone would let it pass.
    EXPECT_EQ(task->updateTaskItem(q(kQueue + "../../Systems/1/"), body), 1);
    EXPECT_EQ(restLog().size(), 0u) << "no request at all";

    // An item naming a resource outside the repository: read, no component, no pause.
    const std::string uri = putItem("1", item("Pending", "/redfish/v1/systems/1/talvvek/settings/"));
    restLog(true);
    // The item is valid and its component URI is refused: the result is 1, itemCode stays 0, and
    // the record holds the item without a component. No pause follows, as another attempt could
    // not change the outcome.
    EXPECT_EQ(task->getUpdateTask(q(uri), record, &itemCode), 1);
    EXPECT_EQ(itemCode, 0);
    EXPECT_EQ(record->getInt("state"), 1);
    EXPECT_FALSE(record->hasMember("component"));
    const Json::Value requests = ofMethod(restLog(), "GET");
    ASSERT_EQ(requests.size(), 1u) << requests.toStyledString();
    EXPECT_EQ(requests[0]["path"].asString(), uri);
    EXPECT_EQ(pauses(), 0);
    // Calling the repository read directly applies the same check; the count below is still the
    // one GET of the item.
    EXPECT_EQ(task->getRepositoryComponent(QStringLiteral("/redfish/v1/Systems/1/"), HSharedPtr(new CHIntent())), 1);
    EXPECT_EQ(ofMethod(restLog(), "GET").size(), 1u);
}

// The body holds just the members to change. Filename is not in it and has to survive, which a
// replacement of the whole item would not allow.
TEST_F(UpdateTaskSimTest, AnItemUpdateIsPatchedOntoTheItem)
{
    const std::string uri = putItem("1", item("Pending"));
    const HSharedPtr body(new CHIntent());
    body->setString("State", "InProgress");
    body->setString("ResultLog", "!VEK!");
    EXPECT_EQ(task->updateTaskItem(q(uri), body), 0);
    const Json::Value now = resource(uri.c_str());
    EXPECT_EQ(now["State"].asString(), "InProgress");
    EXPECT_EQ(now["ResultLog"].asString(), "!VEK!");
    EXPECT_EQ(now["Filename"].asString(), "bios.zip");
    // An update of an item that is not in the queue gives the same 72 as reading it.
    EXPECT_EQ(task->updateTaskItem(q(kQueue + "9/"), body), 72);
}

TEST_F(UpdateTaskSimTest, DownloadsArriveByteForByteAndEmptyArgumentsSendNothing)
{
    // An empty name or an empty target is refused with 1 before the simulator sees a repository
    // request.
    EXPECT_EQ(task->downloadComponent(QString(), root->path("/opt/vek/tmp/x.zip")), 1);
    EXPECT_EQ(task->downloadComponent(QStringLiteral("x.zip"), QString()), 1);
    EXPECT_EQ(sim(R"({"cmd":"repository"})")["requests"].size(), 0u);

    // One size is a power of two, the other is not, so a transfer that loses or repeats the end of
    // the content shows up in either case.
    for (const int size : {5000, 4096}) {
        QByteArray content(size, '\0');
        for (int i = 0; i < size; ++i)
            content[i] = char((i * 7 + size) & 0xff);
        const QString name = QStringLiteral("comp%1.zip").arg(size);
        root->writeFile(QStringLiteral("/velmsim/repository/") + name, content);
        const QString target = root->path(QStringLiteral("/opt/vek/tmp/") + name);
        EXPECT_EQ(task->downloadComponent(name, target), 0) << size;
        EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/tmp/") + name), content) << size;
    }
    // A file the controller does not have fails with 1 and must not leave an empty or partial
    // target behind.
    EXPECT_EQ(task->downloadComponent(QStringLiteral("missing.zip"), root->path("/opt/vek/tmp/missing.zip")), 1);
    EXPECT_FALSE(QFile::exists(root->path("/opt/vek/tmp/missing.zip")));
}

// The transfer is bounded by the size given for the entry and by the free space of the target's
// directory, whichever is smaller. Reaching the bound exactly is allowed; going beyond it fails
// and removes the target.
TEST_F(UpdateTaskSimTest, ADownloadStopsAtTheEntrysSizeOrTheFreeSpaceAndLeavesNothing)
{
    const StandInEnvironment standIns(root->path());
    const QString target = root->path("/opt/vek/tmp/comp.zip");
    root->writeFile(QStringLiteral("/velmsim/repository/comp.zip"), QByteArray(5000, 'c'));
    // An entry larger than the file is no obstacle; one smaller stops the transfer.
    EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target, 5000), 0);
    EXPECT_EQ(root->readFile("/opt/vek/tmp/comp.zip"), QByteArray(5000, 'c'));
    // The file has 5000 bytes, one more than allowed. The target of the successful download before
    // it is gone afterwards too.
    EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target, 4999), 1);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(logContains(log, "Download of component comp.zip stopped: the controller sent more than 4999 bytes"));

    // A controller that sends for ever: stopped at the entry's size every time it is tried.
    sim(R"({"cmd":"repository","clear":true,"endless":true})");
    EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target, 20000), 1);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(logContains(log, "Download of component comp.zip stopped: the controller sent more than 20000 bytes"));
    const Json::Value requests = sim(R"({"cmd":"repository"})")["requests"];
    ASSERT_GT(requests.size(), 0u);
    // A repeated try may resume at an offset, but it must not ask for bytes at or past the bound.
    for (const Json::Value &r : requests)
        EXPECT_LT(r["offset"].asUInt(), 20000u);

    // Without a size from the entry, the free space of the target's directory is the bound.
    sim(R"({"cmd":"repository","clear":true,"endless":false})");
    // The third figure of the df row is the available space: 4 blocks of 1024 bytes make a bound
    // of 4096, less than the 5000 bytes of the file.
    root->writeFile(QStringLiteral("/testbed/df.txt"), "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                                                       "/dev/sdb1 999999 5 4 1% /\n");
    EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target), 1);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(logContains(log, "Download of component comp.zip stopped: the controller sent more than 4096 bytes"));
    EXPECT_TRUE(root->readFile("/testbed/df.log").contains("-P " + root->path("/opt/vek/tmp").toUtf8()));
    // The entry would allow all 5000 bytes, but the 4096 free ones are fewer.
    EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target, 5000), 1) << "the smaller bound counts";
    root->writeFile(QStringLiteral("/velmsim/repository/comp.zip"), QByteArray(4096, 'c'));
    // With 4096 bytes the file fills the free space exactly and is accepted.
    EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target), 0);
    EXPECT_EQ(root->readFile("/opt/vek/tmp/comp.zip"), QByteArray(4096, 'c'));
}

TEST_F(UpdateTaskSimTest, ADownloadReplacesALinkAtItsTargetWithoutFollowingIt)
{
    root->writeFile(QStringLiteral("/velmsim/repository/comp.zip"), "controller bytes");
    root->writeFile(QStringLiteral("/etc/victim"), "kept");
    const QString target = root->path("/opt/vek/tmp/comp.zip");
    // The first link points to an existing file, which could be overwritten through it; the second
    // points to nothing, and opening it for writing would create its destination.
    for (const QString &linkTo : {root->path("/etc/victim"), root->path("/etc/made-through-the-link")}) {
        // The result is ignored because there may be nothing to remove in the first round. In the
        // second it clears the earlier download, since QFile::link does not replace an existing
        // file.
        QFile::remove(target);
        ASSERT_TRUE(QFile::link(linkTo, target));
        EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target), 0) << linkTo.toStdString();
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(root->readFile("/opt/vek/tmp/comp.zip"), "controller bytes");
        EXPECT_EQ(root->readFile("/etc/victim"), "kept");
        EXPECT_FALSE(QFileInfo::exists(root->path("/etc/made-through-the-link")));
    }
    // A directory in its place is not removed: the download fails.
    QFile::remove(target);
    // The inner directory keeps comp.zip from being empty, so not even the removal of an empty
    // directory could make room for the file.
    root->mkdir("/opt/vek/tmp/comp.zip/inner");
    EXPECT_EQ(task->downloadComponent(QStringLiteral("comp.zip"), target), 1);
    EXPECT_TRUE(QFileInfo(root->path("/opt/vek/tmp/comp.zip/inner")).isDir());
}

// A script lets the simulator change an item by itself once it was read a given number of times,
// as another updater would between two polls.
TEST_F(UpdateTaskSimTest, AnotherUpdaterFinishesOrRemovesAnItemAfterSomeReads)
{
    const std::string finished = putItem("1", item("InProgress"));
    Json::Value script;
    script["cmd"] = "restItemScript";
    script["path"] = finished;
    // The first two reads still see InProgress; the third gets the changed item.
    script["reads"] = 2;
    script["set"]["State"] = "Complete";
    script["set"]["Result"]["MessageId"] = "Success";
    simJson(script);
    const std::string removed = putItem("2", item("InProgress"));
    Json::Value removal;
    removal["cmd"] = "restItemScript";
    removal["path"] = removed;
    removal["reads"] = 1;
    removal["delete"] = true;
    // The reply lists the scripts still waiting. Both are pending here, and the last check of the
    // test finds none, so each was used up.
    EXPECT_EQ(simJson(removal)["scripts"].size(), 2u);

    HSharedPtr record;
    for (int read = 1; read <= 2; ++read) {
        ASSERT_EQ(task->getUpdateTask(q(finished), record), 0);
        EXPECT_EQ(record->getInt("state"), 2) << read;
        EXPECT_FALSE(record->hasMember("result")) << read;
    }
    ASSERT_EQ(task->getUpdateTask(q(finished), record), 0);
    EXPECT_EQ(record->getInt("state"), 3);
    ASSERT_TRUE(record->getHIntent("result"));
    EXPECT_EQ(record->getHIntent("result")->getString("MessageId"), "Success");
    // The script's members are merged into the item; those it does not name remain.
    EXPECT_EQ(record->getString("Filename"), "bios.zip");

    EXPECT_EQ(task->getUpdateTask(q(removed), record), 0);
    // One read was allowed before the removal, so the second fails with 72, and the third shows
    // that the item stays away.
    EXPECT_EQ(task->getUpdateTask(q(removed), record), 72);
    EXPECT_EQ(task->getUpdateTask(q(removed), record), 72);
    const Json::Value queue = resource(kQueue.c_str());
    // The removed item is also unlinked from the collection, not just unreadable at its own URI.
    ASSERT_EQ(queue["Members"].size(), 1u);
    EXPECT_EQ(queue["Members"][0]["@odata.id"].asString(), finished);
    EXPECT_EQ(sim(R"({"cmd":"restItemScript"})")["scripts"].size(), 0u);
}

TEST_F(UpdateTaskSimTest, AtARebootTheFirmwareCompletesItsPendingItems)
{
    // A null updatableBy stands for an item without that member; `completed` is what the reboot is
    // expected to do with the row.
    struct Row { const char *id; const char *state; Json::Value updatableBy; bool completed; };
    Json::Value uefiList(Json::arrayValue);
    uefiList.append("Uefi");
    Json::Value mixed(Json::arrayValue);
    mixed.append("Uefi");
    mixed.append("RuntimeAgent");
    Json::Value bmc(Json::arrayValue);
    bmc.append("Bmc");
    // Completed are items that are pending and name Uefi as their sole updater, in a list or as
    // plain text and in either case of letters. A second updater (3), another state (4), another
    // updater (5) or none named (6) leaves the item alone.
    const Row rows[] = {{"1", "Pending", uefiList, true},   {"2", "pending", Json::Value("UEFI"), true},
                        {"3", "Pending", mixed, false},     {"4", "InProgress", uefiList, false},
                        {"5", "Pending", bmc, false},       {"6", "Pending", Json::Value(), false}};
    for (const Row &r : rows) {
        Json::Value doc = item(r.state);
        if (!r.updatableBy.isNull())
            doc["UpdatableBy"] = r.updatableBy;
        putItem(r.id, doc);
    }
    sim(R"({"cmd":"reboot"})");
    for (const Row &r : rows) {
        const Json::Value now = resource((kQueue + r.id + "/").c_str());
        if (r.completed) {
            EXPECT_EQ(now["State"].asString(), "Complete") << r.id;
            EXPECT_EQ(now["Result"]["MessageId"].asString(), "Success") << r.id;
        } else {
            // Compared with the row's own text, so an untouched item must also keep its spelling.
            EXPECT_EQ(now["State"].asString(), r.state) << r.id;
            EXPECT_FALSE(now.isMember("Result")) << r.id;
        }
    }
}

#endif  // VEK_TESTBED
