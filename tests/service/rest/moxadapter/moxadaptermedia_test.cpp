// CMOXAdapter's virtual media against the controller simulator: the mount and unmount bodies,
// the drives chosen by media type, the connection limit, the status, the older tree's action
// bodies; and the component download through the retry road.
#include "moxadapter.h"

#include "moxadaptersimfixture.h"

#ifdef VEK_TESTBED

#include <QFile>

namespace {

const char kTaken[] = "Maximum number of connections are already established";

class MOXAdapterMediaTest : public MOXAdapterSimTest
{
protected:
    // The one request of that method in the log since it was last cleared.
    Json::Value only(const char *method)
    {
        const Json::Value found = ofMethod(restLog(true), method);
        EXPECT_EQ(found.size(), 1u) << method;
        return found.size() ? found[0] : Json::Value();
    }
};

TEST_F(MOXAdapterMediaTest, MountStatusAndUnmount)
{
    CMOXAdapter adapter(QString(), false, true);
    QString etag;
    restLog(true);
    EXPECT_EQ(adapter.mountVirtualMedia(QStringLiteral("http://host/base.iso"), QStringLiteral("dvd"), etag), 0);
    Json::Value patch = only("PATCH");
    EXPECT_EQ(patch["path"].asString(), "/redfish/v1/Managers/1/VirtualMedia/2/");
    Json::Value body = parseJson(patch["body"].asString());
    EXPECT_EQ(body["Image"].asString(), "http://host/base.iso");
    ASSERT_TRUE(body["Oem"]["Talve"]["BootOnNextServerReset"].isBool());
    EXPECT_FALSE(body["Oem"]["Talve"]["BootOnNextServerReset"].asBool());
    EXPECT_TRUE(log->contains(QStringLiteral("Virtual Media path:/redfish/v1/Managers/1/VirtualMedia/2/")));
    EXPECT_TRUE(adapter.getVirtualMediaStatus(QStringLiteral("DVD"), etag));
    EXPECT_TRUE(log->contains(QStringLiteral("Velm Virtual media is mounted :YES")));

    EXPECT_EQ(adapter.mountVirtualMedia(QStringLiteral("http://host/f.img"), QStringLiteral("Floppy"), etag), 0);
    patch = only("PATCH");
    EXPECT_EQ(patch["path"].asString(), "/redfish/v1/Managers/1/VirtualMedia/1/");
    body = parseJson(patch["body"].asString());
    EXPECT_EQ(body.getMemberNames(), std::vector<std::string>{"Image"});
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/1/")["Inserted"].asBool());

    EXPECT_EQ(adapter.unmountVirtualMedia(QStringLiteral("DVD")), 0);
    patch = only("PATCH");
    EXPECT_EQ(patch["path"].asString(), "/redfish/v1/Managers/1/VirtualMedia/2/");
    EXPECT_EQ(patch["body"].asString(), R"({"Image":null})");
    EXPECT_TRUE(log->contains(QStringLiteral("ret:0")));
    EXPECT_FALSE(adapter.getVirtualMediaStatus(QStringLiteral("DVD"), etag));
    EXPECT_TRUE(log->contains(QStringLiteral("Velm Virtual media is mounted :NO")));

    // No drive of that type.
    EXPECT_EQ(adapter.mountVirtualMedia(QStringLiteral("http://host/t"), QStringLiteral("Tape"), etag), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("Not able to retreive the virtual media path")));
    EXPECT_FALSE(adapter.getVirtualMediaStatus(QStringLiteral("Tape"), etag));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to get Virtual Media path")));
    EXPECT_EQ(ofMethod(restLog(), "PATCH").size(), 0u);
}

TEST_F(MOXAdapterMediaTest, ConnectionLimitAndRefusals)
{
    ASSERT_TRUE(m_sim->RestVirtualMediaLimit(1));
    CMOXAdapter adapter(QString(), false, true);
    QString etag;
    const QString secretUrl = QStringLiteral("http://user:s3cret@host/base.iso");
    EXPECT_EQ(adapter.mountVirtualMedia(secretUrl, QStringLiteral("DVD"), etag), 0);
    EXPECT_EQ(adapter.mountVirtualMedia(secretUrl, QStringLiteral("Floppy"), etag), 29);
    EXPECT_EQ(adapter.insertVirtualMedia(secretUrl, QStringLiteral("Floppy"), etag), 29);
    EXPECT_FALSE(log->contains(QStringLiteral("s3cret"))) << "no password of an image URL in the log";

    // The busy text on an eject is a plain 400.
    Json::Value busy;
    busy["error"]["message"] = kTaken;
    answerAlways("POST", "/redfish/v1/Managers/1/VirtualMedia/2/Actions/Oem/Talve/TalveVelmVirtualMedia.EjectVirtualMedia/",
                 400, busy);
    EXPECT_EQ(adapter.ejectVirtualMedia(QStringLiteral("DVD"), etag), 21);
    sim(R"({"cmd":"restClearScripts"})");

    // Another 400 on a mount.
    Json::Value other;
    other["error"]["message"] = "Image URL not reachable";
    answerAlways("PATCH", "/redfish/v1/Managers/1/VirtualMedia/1/", 400, other);
    EXPECT_EQ(adapter.mountVirtualMedia(QStringLiteral("http://host/x"), QStringLiteral("Floppy"), etag), 21);
}

TEST_F(MOXAdapterMediaTest, InsertAndEjectActions)
{
    CMOXAdapter adapter(QString(), false, true);
    QString etag;
    EXPECT_TRUE(adapter.verifyVelmAccess(etag)) << "the session is open before the log starts";
    restLog(true);
    // Only the exact word "Floppy" selects the floppy drive.
    EXPECT_EQ(adapter.insertVirtualMedia(QStringLiteral("http://host/f.img"), QStringLiteral("floppy"), etag), 0);
    Json::Value post = only("POST");
    EXPECT_EQ(post["path"].asString(),
              "/redfish/v1/Managers/1/VirtualMedia/2/Actions/Oem/Talve/TalveVelmVirtualMedia.InsertVirtualMedia/");
    EXPECT_EQ(post["body"].asString(), R"({"Image":"http://host/f.img"})");
    EXPECT_TRUE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Inserted"].asBool());
    EXPECT_EQ(adapter.ejectVirtualMedia(QStringLiteral("floppy"), etag), 0);
    post = only("POST");
    EXPECT_EQ(post["path"].asString(),
              "/redfish/v1/Managers/1/VirtualMedia/2/Actions/Oem/Talve/TalveVelmVirtualMedia.EjectVirtualMedia/");
    EXPECT_EQ(post["body"].asString(), "{}");
    EXPECT_FALSE(resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Inserted"].asBool());
    EXPECT_EQ(adapter.insertVirtualMedia(QStringLiteral("http://host/f.img"), QStringLiteral("Floppy"), etag), 0);
    EXPECT_EQ(only("POST")["path"].asString(),
              "/redfish/v1/Managers/1/VirtualMedia/1/Actions/Oem/Talve/TalveVelmVirtualMedia.InsertVirtualMedia/");
}

TEST_F(MOXAdapterMediaTest, OlderTree)
{
    // The older tree: the agent's managers, one drive that does not report "Inserted".
    Json::Value managers;
    managers["Members"][0]["@odata.id"] = "/rest/v1/Managers/1";
    putResource("/rest/v1/Managers", managers);
    Json::Value manager;
    manager["VirtualMedia"]["@odata.id"] = "/rest/v1/Managers/1/VirtualMedia";
    putResource("/rest/v1/Managers/1", manager);
    Json::Value collection;
    collection["Members"][0]["@odata.id"] = "/rest/v1/Managers/1/VirtualMedia/2";
    putResource("/rest/v1/Managers/1/VirtualMedia", collection);
    Json::Value drive;
    drive["MediaTypes"][0] = "DVD";
    putResource("/rest/v1/Managers/1/VirtualMedia/2", drive);
    drive["MediaTypes"][0] = "Floppy";
    putResource("/rest/v1/Managers/1/VirtualMedia/1", drive);

    CMOXAdapter adapter(QString(), false, false);
    QString etag;
    EXPECT_FALSE(adapter.getVirtualMediaStatus(QStringLiteral("DVD"), etag));
    EXPECT_TRUE(log->contains(QStringLiteral("Velm Virtual media is mounted :NO")));

    restLog(true);
    EXPECT_EQ(adapter.mountVirtualMedia(QStringLiteral("http://host/b.iso"), QStringLiteral("DVD"), etag), 0);
    const Json::Value body = parseJson(only("PATCH")["body"].asString());
    EXPECT_FALSE(body["Oem"]["Talv"]["BootOnNextServerReset"].asBool());
    EXPECT_TRUE(body["Oem"]["Talv"].isMember("BootOnNextServerReset"));

    EXPECT_EQ(adapter.insertVirtualMedia(QStringLiteral("http://host/f.img"), QStringLiteral("Floppy"), etag), 0);
    Json::Value post = only("POST");
    EXPECT_EQ(post["path"].asString(), "/rest/v1/Managers/1/VirtualMedia/1");
    Json::Value sent = parseJson(post["body"].asString());
    EXPECT_EQ(sent["Image"].asString(), "http://host/f.img");
    EXPECT_EQ(sent["Action"].asString(), "InsertVirtualMedia");
    EXPECT_EQ(sent["Target"].asString(), "/Oem/Talv");
    adapter.ejectVirtualMedia(QStringLiteral("DVD"), etag);
    post = only("POST");
    EXPECT_EQ(post["path"].asString(), "/rest/v1/Managers/1/VirtualMedia/2");
    sent = parseJson(post["body"].asString());
    EXPECT_EQ(sent["Action"].asString(), "EjectVirtualMedia");
    EXPECT_EQ(sent["Target"].asString(), "/Oem/Talv");
    EXPECT_FALSE(sent.isMember("Image"));
}

TEST_F(MOXAdapterMediaTest, UnmountWhenTheManagersCannotBeRead)
{
    answerAlways("GET", "/redfish/v1/Managers/", 500);
    CMOXAdapter adapter(QString(), false, true);
    restLog(true);
    EXPECT_EQ(adapter.unmountVirtualMedia(QStringLiteral("DVD")), 1);
    EXPECT_EQ(ofMethod(restLog(), "PATCH").size(), 0u);
    EXPECT_TRUE(log->contains(QStringLiteral("Not able to retreive the virtual media path")));
}

TEST_F(MOXAdapterMediaTest, ComponentDownload)
{
    const QByteArray content(5000, 'c');
    root->writeFile(QStringLiteral("/velmsim/repository/comp.bin"), content);
    CMOXAdapter adapter(QString(), false, true);
    const QString target = root->path(QStringLiteral("/opt/vek/tmp/comp.bin"));
    EXPECT_EQ(adapter.downloadComponent(QStringLiteral("comp.bin"), target), 0);
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/tmp/comp.bin")), content);
    EXPECT_TRUE(log->contains(QStringLiteral("Performing component download from comp.bin to path ") + target));
    EXPECT_EQ(retryLines(), 0);

    EXPECT_EQ(adapter.downloadComponent(QStringLiteral("missing.bin"), root->path(QStringLiteral("/opt/vek/tmp/m.bin"))), 1);
    EXPECT_EQ(retryLines(), 3) << "tried three times";
    EXPECT_FALSE(QFile::exists(root->path(QStringLiteral("/opt/vek/tmp/m.bin"))));
}

}  // namespace

#endif  // VEK_TESTBED
