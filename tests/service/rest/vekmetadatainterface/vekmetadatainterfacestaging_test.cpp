// CVEKMetadataInterface against the controller simulator: the staging directory check with its
// ownership rules, the status writes to both stores and a few forwarders.
#include "vekmetadatainterface.h"

#include "metadatasimfixture.h"
#include "stagingdirectory.h"

#ifdef VEK_TESTBED

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAgent = QStringLiteral("TALVVEK");
const QString kSettings = QStringLiteral("Settings");

// Registers in SetUp, so each test starts with the local documents in place, both stores in step
// and an empty request log.
class MetadataStagingTest : public MetadataSimTest
{
protected:
    void SetUp() override
    {
        MetadataSimTest::SetUp();
        if (HasFatalFailure())
            return;
        registerFirstRun();
    }

    void setStaging(const QString &path)
    {
        // A fatal assertion in a helper leaves only the helper; the test goes on and its later
        // checks fail as well.
        ASSERT_EQ(metadata->setString(kAgent, QStringLiteral("StagingDirectory"), path), 0);
    }
    void setString(const QString &nameSpace, const char *member, const char *value)
    {
        ASSERT_EQ(metadata->setString(nameSpace, QLatin1String(member), QLatin1String(value)), 0);
    }
    void setMessageId(const QString &id) { ASSERT_EQ(metadata->setString(kSettings, QStringLiteral("MessageID"), id), 0); }
    // The published outcome, locally and on the controller.
    void expectPublished(bool valid, const std::string &messageId, const std::string &what)
    {
        // Validity and message id are each read from both stores, so an outcome that reached only
        // one of them fails. The text names the case, as the line number is the same for all
        // callers.
        EXPECT_EQ(metadata->getBool(kAgent, QStringLiteral("IsStagingPathValid")), valid) << what;
        EXPECT_EQ(resource(agentPath)["IsStagingPathValid"].asBool(), valid) << what;
        EXPECT_EQ(metadata->getString(kSettings, QStringLiteral("MessageID")).toStdString(), messageId) << what;
        EXPECT_EQ(resource(settingsPath)["MessageID"].asString(), messageId) << what;
    }
    static int modeOf(const QString &path)
    {
        // lstat reports a link itself rather than its target. The mask keeps the set-id and sticky
        // bits, so 01777 is not mistaken for 0777, and a path that does not exist gives -1.
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
};

// The directory is usable throughout, so the two rounds differ only in the message id found. The
// check clears its own failure id, compared without regard to letter case, and leaves an id set
// for another reason alone.
TEST_F(MetadataStagingTest, ExistingDirectoryIsValidAndClearsOnlyItsOwnFailure)
{
    const QString dir = root->path(QStringLiteral("/staging"));
    root->mkdir(QStringLiteral("/staging"));
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    setStaging(dir);
    // The start value shows that the path is really filled in by the call; a test further down
    // relies on the same word to show the opposite.
    QString path = QStringLiteral("untouched");
    EXPECT_TRUE(metadata->getStagingDirectory(path));
    EXPECT_EQ(path, dir);

    setMessageId(QStringLiteral("stagingdirectoryvalidationfailed"));
    metadata->validateStagingDirectory();
    expectPublished(true, "", "lower-case failure cleared");

    setMessageId(QStringLiteral("InsufficientDiskSpace"));
    metadata->validateStagingDirectory();
    expectPublished(true, "InsufficientDiskSpace", "other id kept");
}

// getStagingDirectory only reports: for an absolute path that is missing it returns false but
// still hands the path back. validateStagingDirectory is the call that creates the directory, with
// its missing parents, and clears the earlier failure.
TEST_F(MetadataStagingTest, MissingAbsoluteDirectoryIsCreatedOwnerOnly)
{
    const QString dir = root->path(QStringLiteral("/new/a/b"));
    setStaging(dir);
    QString path;
    EXPECT_FALSE(metadata->getStagingDirectory(path));
    EXPECT_EQ(path, dir);
    EXPECT_TRUE(log->contains(QStringLiteral("Staging dir path %1 does not exist").arg(dir)));

    setMessageId(QStringLiteral("StagingDirectoryValidationFailed"));
    metadata->validateStagingDirectory();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // The parents are checked too: /new and /new/a were created on the way and must be as closed
    // to others as the last directory.
    for (const char *part : {"/new", "/new/a", "/new/a/b"})
        EXPECT_EQ(modeOf(root->path(QLatin1String(part))), 0700) << part;
    expectPublished(true, "", "created");
    EXPECT_TRUE(metadata->getStagingDirectory(path));
}

TEST_F(MetadataStagingTest, PathsThatAreNotAbsoluteArePublishedInvalidAndCreateNothing)
{
    // A name without a leading slash, a path with a trailing slash and an empty value are all
    // refused as not absolute, so /slash/ is not shortened and used.
    const QString cases[] = {QStringLiteral("stage"), root->path(QStringLiteral("/slash/")), QString()};
    for (const QString &stored : cases) {
        // The id is emptied in each round, so the failure id expected below has to come from that
        // round's check.
        setMessageId(QString());
        setStaging(stored);
        QString path = QStringLiteral("untouched");
        EXPECT_FALSE(metadata->getStagingDirectory(path)) << stored.toStdString();
        // Unlike a missing absolute directory, a path refused for its form leaves the caller's
        // variable as it was, so it must not be read after a false result.
        EXPECT_EQ(path, QStringLiteral("untouched"));
        EXPECT_TRUE(log->contains(QStringLiteral("Staging dir path %1 is not an absolute path").arg(stored)));
        metadata->validateStagingDirectory();
        expectPublished(false, "StagingDirectoryValidationFailed", stored.toStdString());
    }
    EXPECT_TRUE(log->contains(QStringLiteral("Staging dir path  is not valid")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("stage")));
    EXPECT_FALSE(root->exists(QStringLiteral("/slash")));
}

// A staging directory must belong to the agent's user and be closed to writing by group and
// others. Modes 0777 and 0770, a link to such a directory, a path below that link and a directory
// of another owner all fail, in the read as well as in the check that publishes.
TEST_F(MetadataStagingTest, DirectoriesNotOfTheAgentsOwnAreNotValid)
{
    root->mkdir(QStringLiteral("/open"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/open"))).constData(), 0777);
    root->mkdir(QStringLiteral("/group"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/group"))).constData(), 0770);
    // A link is followed: it leads to the directory open to everyone.
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/open"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/link"))).constData()),
              0);
    root->mkdir(QStringLiteral("/foreign"));
    const QString foreign = root->path(QStringLiteral("/foreign"));
    // Only root can give a directory away. For another user the list below takes /usr instead,
    // which belongs to root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    const QString cases[] = {root->path(QStringLiteral("/open")), root->path(QStringLiteral("/group")),
                             root->path(QStringLiteral("/link")), root->path(QStringLiteral("/link/inner")),
                             ::geteuid() == 0 ? foreign : QStringLiteral("/usr")};
    for (const QString &dir : cases) {
        setMessageId(QString());
        setStaging(dir);
        QString path;
        EXPECT_FALSE(metadata->getStagingDirectory(path)) << dir.toStdString();
        metadata->validateStagingDirectory();
        expectPublished(false, "StagingDirectoryValidationFailed", dir.toStdString());
    }
    // Nothing was changed or created behind the link.
    EXPECT_EQ(modeOf(root->path(QStringLiteral("/open"))), 0777);
    // /link/inner does not exist, and a missing directory is normally created; here its parent is
    // open to everyone, so it must not be.
    EXPECT_FALSE(root->exists(QStringLiteral("/open/inner")));
}

// A staging path that arrives from the controller is held to stricter rules than one set locally.
// A refused path leaves the local value alone, publishes the failure and creates nothing; an
// accepted one replaces the local value and is created by the next check.
TEST_F(MetadataStagingTest, TheControllerNamesAStagingDirectoryOnlyInTheAllowedPlaces)
{
    root->mkdir(QStringLiteral("/tmp"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/tmp"))).constData(), 01777);
    const QString local = root->path(QStringLiteral("/tmp/stagingdirectory"));
    setStaging(local);
    setMessageId(QString());
    metadata->validateStagingDirectory();
    expectPublished(true, "", "the local directory");
    // The check has marked this directory as the agent's own. It is the value that each refused
    // offer has to leave in place.
    ASSERT_TRUE(CStagingDirectory::isMarked(local));

    root->mkdir(QStringLiteral("/root"));
    ::chmod(QFile::encodeName(root->path(QStringLiteral("/root"))).constData(), 0700);
    root->writeFile(QStringLiteral("/data/keys/authorized_keys"), "key");
    root->mkdir(QStringLiteral("/var/lib/empty"));
    // The link stands in a permitted place but leads to /root, so a decision by the written path
    // alone would let it through.
    ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/root"))).constData(),
                        QFile::encodeName(root->path(QStringLiteral("/tmp/toroot"))).constData()),
              0);
    root->mkdir(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa"));
    // The link's target is relative, so it resolves beside the link and stays below the test root.
    ASSERT_EQ(::symlink("5f1e2d3c-aaaa", QFile::encodeName(root->path(QStringLiteral("/vmfs/volumes/datastore1"))).constData()), 0);

    const struct
    {
        // The datastore itself is refused, while a directory below it is taken. That last row
        // moves the local value, so it has to stay at the end: the rows before it expect the first
        // directory.
        QString offered;
        bool taken;
        QString stored;  // the local value afterwards
    } cases[] = {
        {root->path(QStringLiteral("/root/.ssh")), false, local},
        {root->path(QStringLiteral("/data/keys")), false, local},
        {root->path(QStringLiteral("/var/lib/empty")), false, local},
        {root->path(QStringLiteral("/tmp/toroot")), false, local},
        {root->path(QStringLiteral("/vmfs/volumes/datastore1")), false, local},
        {QStringLiteral("relative/stage"), false, local},
        // Another letter case of the local directory: the same directory, nothing changes.
        {root->path(QStringLiteral("/tmp/STAGINGDIRECTORY")), true, local},
        {root->path(QStringLiteral("/vmfs/volumes/datastore1/vekstage")),
         true, root->path(QStringLiteral("/vmfs/volumes/datastore1/vekstage"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offered.toStdString());
        // The resource is read, changed in one member and put back whole, so the synchronisation
        // sees a difference in StagingDirectory alone.
        Json::Value agent = resource(agentPath);
        agent["StagingDirectory"] = c.offered.toStdString();
        putResource(agentPath.c_str(), agent);
        metadata->syncFromMOXToDB(true, false);
        EXPECT_EQ(metadata->getString(kAgent, QStringLiteral("StagingDirectory")), c.stored);
        if (c.taken) {
            metadata->validateStagingDirectory();
            expectPublished(true, "", "taken");
            continue;
        }
        EXPECT_TRUE(log->text().remove(QLatin1Char('\n')).contains(
            QStringLiteral("The staging directory %1 named by the controller is not taken").arg(c.offered)));
        // The refusal is already published by the synchronisation, before validateStagingDirectory
        // has run.
        expectPublished(false, "StagingDirectoryValidationFailed", "refused");
        // The check of the cycle keeps it published while the controller's value stays.
        metadata->validateStagingDirectory();
        expectPublished(false, "StagingDirectoryValidationFailed", "still refused");
        // The controller's value changes back: the failure goes.
        agent = resource(agentPath);
        agent["StagingDirectory"] = local.toStdString();
        putResource(agentPath.c_str(), agent);
        metadata->syncFromMOXToDB(true, false);
        metadata->validateStagingDirectory();
        // The local directory was valid all along. The failure goes only because the controller
        // names it again, so the check has to take the refused offer into account as well as the
        // directory.
        expectPublished(true, "", "withdrawn");
    }
    EXPECT_FALSE(root->exists(QStringLiteral("/root/.ssh")));
    EXPECT_EQ(root->readFile(QStringLiteral("/data/keys/authorized_keys")), "key");
    EXPECT_FALSE(CStagingDirectory::isMarked(root->path(QStringLiteral("/var/lib/empty"))));
    // On a file system that tells letter cases apart, creating the offered spelling would leave a
    // second directory beside the first.
    EXPECT_FALSE(root->exists(QStringLiteral("/tmp/STAGINGDIRECTORY")));
    // The datastore by its link: created where the link leads.
    EXPECT_TRUE(CStagingDirectory::isMarked(root->path(QStringLiteral("/vmfs/volumes/5f1e2d3c-aaaa/vekstage"))));
}

// The directory has a proper owner and no failing parent, but it holds a file and carries no mark
// of the agent. It must be left exactly as found: not accepted, not marked and not emptied.
TEST_F(MetadataStagingTest, AFullDirectoryThatIsNotTheAgentsIsNotValidAndNotTouched)
{
    root->writeFile(QStringLiteral("/full/important"), "x");
    const QString full = root->path(QStringLiteral("/full"));
    setStaging(full);
    QString path;
    EXPECT_FALSE(metadata->getStagingDirectory(path));
    metadata->validateStagingDirectory();
    expectPublished(false, "StagingDirectoryValidationFailed", "not the agent's");
    // The log wraps its long lines.
    EXPECT_TRUE(log->text().remove(QLatin1Char('\n')).contains(CStagingDirectory::notOursText(full)));
    EXPECT_FALSE(CStagingDirectory::isMarked(full));
    EXPECT_EQ(root->readFile(QStringLiteral("/full/important")), "x");
}

// Every request fails here, not just the PATCH. The reset still returns 0 because Idle, the empty
// MessageID and None are kept in the local document, and the changed members wait for the next
// synchronisation instead of marking the whole document as not synchronised.
TEST_F(MetadataStagingTest, ResetWithTheControllerUnreachableWaitsAsTheMembersItChanged)
{
    setMessageId(QStringLiteral("Something"));
    ASSERT_EQ(metadata->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging")), 0);
    controllerFails();
    EXPECT_EQ(metadata->resetRequestStatus(), 0);
    const Json::Value local = document(QStringLiteral("CVEKSettingsData"));
    EXPECT_EQ(local["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(local["MessageID"].asString(), "");
    EXPECT_EQ(local["UriBaseline"].asString(), "None");
    EXPECT_TRUE(local["isWriteSynced"].asBool());
    EXPECT_TRUE(metadata->isMemberUnsynced(kSettings, QStringLiteral("RequestStatus")));
    EXPECT_TRUE(metadata->isMemberUnsynced(kSettings, QStringLiteral("MessageID")));
    EXPECT_EQ(count(restLog(), "POST", QStringLiteral("/redfish/v1/Providers/")), 0);

    // The next synchronisation sends them, and registers nothing.
    sim(R"({"cmd":"restClearScripts"})");
    restLog(true);
    metadata->syncFromMOXToDB(true, false);
    const Json::Value requests = restLog();
    EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0);
    // The waiting members are sent on their own. A PUT of the whole resource could overwrite
    // values changed on the controller in the meantime.
    EXPECT_EQ(ofMethod(requests, "PUT").size(), 0u);
    EXPECT_EQ(resource(settingsPath)["RequestStatus"].asString(), "Idle");
    EXPECT_EQ(resource(settingsPath)["MessageID"].asString(), "");
    // The list is emptied once its members are accepted; a name left in it would be sent again in
    // the next cycle.
    EXPECT_EQ(document(QStringLiteral("CVEKSettingsData"))["unsyncedMembers"].asString(), "");
}

TEST_F(MetadataStagingTest, StatusWritesAnsweredNotFoundRunTheAssuranceOnceAndRepeatOnce)
{
    struct Case {
        const char *name;
        std::string path;
        std::function<void()> call;
        // Optional: most rows need no preparation, and the empty default lets the call in the loop
        // go without a test for an unset function.
        std::function<void()> prepare = [] {};
    };
    const Case cases[] = {
        {"setScheduleStatus", settingsPath, [this] { metadata->setScheduleStatus(2); }},
        // The requestor is written only when it changes.
        {"setOperationRequestor", agentPath, [this] { metadata->setOperationRequestor(); },
         [this] { setString(kAgent, "OperationRequestor", "TALVPalisar"); }},
        {"setLastOperationTime", agentPath, [this] { metadata->setLastOperationTime(); }},
        {"setAdditionalMessageIDs", settingsPath,
         [this] { metadata->setAdditionalMessageIDs(QStringLiteral("VEK.4.6.0.StagedInOnDemandMode"), QString(), false); }},
    };
    for (const Case &c : cases) {
        // The order matters: the last row's 404 is removed so that the preparing write succeeds,
        // then the new 404 is set, and the log is emptied so that the preparation is not counted.
        sim(R"({"cmd":"restClearScripts"})");
        c.prepare();
        answer("PATCH", c.path, 404, 0);
        restLog(true);
        c.call();
        const Json::Value requests = restLog();
        // The provider entry stays: the assurance registers nothing.
        EXPECT_EQ(count(requests, "POST", QStringLiteral("/redfish/v1/Providers/")), 0) << c.name;
        // Three tries by the adapter, then three more after the assurance.
        EXPECT_GE(count(requests, "PATCH", QString::fromStdString(c.path)), 6) << c.name;
    }
    sim(R"({"cmd":"restClearScripts"})");
    // The local side was written in any case.
    EXPECT_EQ(document(QStringLiteral("CVEKSettingsData"))["Schedule"]["ScheduleStatus"].asString(), "Waiting");
}

// Clearing does not depend on the controller: its failure is logged and the local document is
// deleted all the same. The file is checked beforehand, since its absence would otherwise prove
// nothing.
TEST_F(MetadataStagingTest, ClearSystemInventoryClearsTheLocalDocumentWhenTheControllerFails)
{
    ASSERT_TRUE(root->exists(QStringLiteral("/opt/vek/vital/CSystemInventory.json")));
    controllerFails();
    metadata->clearSystemInventory();
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to clear System Inventory in MOX")));
    EXPECT_FALSE(root->exists(QStringLiteral("/opt/vek/vital/CSystemInventory.json")));
}

TEST_F(MetadataStagingTest, ForwardersAddTheirLogLines)
{
    EXPECT_EQ(CVEKMetadataInterface::scheduleStatusToString(0), QStringLiteral("Idle"));
    // A number without a name of its own falls back to Idle instead of giving an empty text.
    EXPECT_EQ(CVEKMetadataInterface::scheduleStatusToString(9), QStringLiteral("Idle"));
    EXPECT_EQ(CVEKMetadataInterface::scheduleStatusToString(6), QStringLiteral("WaitingForDeploy"));

    HIntentList messages;
    for (const char *id : {"First", "", "Third"}) {
        HSharedPtr m(new CHIntent());
        m->setString(QStringLiteral("MessageID"), QString::fromLatin1(id));
        messages.append(m);
    }
    // The fourth entry has no MessageID at all. It is left out just like the empty id, so four
    // entries give two ids in their original order.
    messages.append(HSharedPtr(new CHIntent()));
    EXPECT_EQ(CVEKMetadataInterface::getMessageID(messages), (QStringList{QStringLiteral("First"), QStringLiteral("Third")}));

    EXPECT_TRUE(metadata->getScheduledDateTime().isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to read scheduled date-time from DB")));
    ASSERT_EQ(metadata->setString(kSettings, QStringLiteral("OperationMode"), QStringLiteral("Offline")), 0);
    EXPECT_EQ(metadata->getOperationMode(), QStringLiteral("Offline"));
    EXPECT_TRUE(log->contains(QStringLiteral("operation mode: Offline")));
}

}  // namespace

#endif  // VEK_TESTBED
