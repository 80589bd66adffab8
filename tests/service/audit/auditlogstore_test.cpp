// The audit log against the controller simulator's log store, through the controller access
// library's client: the records the store keeps, byte for byte.
#include "auditlog.h"
#include "globals.h"
#include "logstoreclient.h"
#include "testroot.h"

#ifdef VEK_TESTBED

#include "harness.h"
#include "talvsrv/brel.h"
#include "talvsrv/seams.h"
#include "talvsrv/systemroot.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

const QByteArray kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// The channel layers' fixed waits, ten times faster.
class FastChannelClock
{
public:
    // The start time is taken before the hook is set, because now() measures from it. The hook
    // carries this object as its context, so the destructor removes it again.
    FastChannelClock() : m_start(std::chrono::steady_clock::now())
    {
        m_hook = {&sleep, &now, &wait, this};
        talvsrv::SetTimeHook(&m_hook);
    }
    ~FastChannelClock() { talvsrv::SetTimeHook(nullptr); }

private:
    static constexpr int kFactor = 10;
    static void sleep(void *, std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / kFactor)); }
    static std::int64_t now(void *context)
    {
        const auto real = std::chrono::steady_clock::now() - static_cast<FastChannelClock *>(context)->m_start;
        // Turns real milliseconds into accelerated seconds: 250 real milliseconds count as 2500
        // and return 2.
        return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * kFactor / 1000;
    }
    // A positive wait shorter than 10 ms would divide down to 0 and become no wait at all, so it
    // is raised to 1; 0 itself stays 0.
    static std::int32_t wait(void *, std::int32_t ms) { return ms > 0 && ms < kFactor ? 1 : ms / kFactor; }

    std::chrono::steady_clock::time_point m_start;
    talvsrv::TimeHook m_hook;
};

QByteArray descriptor(int first, int classNumber, int code, int index, int typeAndSeverity, int attribute,
                      const QByteArray &text)
{
    QByteArray d(96, '\0');
    d[0] = char(first);
    d[1] = char(classNumber);
    d[2] = char(code);
    d[3] = char(index);
    d[4] = char(typeAndSeverity);
    d[5] = char(attribute);
    d[6] = 1;
    // Replaces in place from offset 8, so the size stays at 96 for texts of up to 88 bytes and the
    // rest remains zero.
    d.replace(8, text.size(), text);
    return d;
}

QByteArray eventRecord(const QByteArray &text) { return kGuid + '\0' + text + '\0'; }

QByteArray textRecord(int marker, const QByteArray &piece)
{
    // Adds 40 bytes around the piece: two leading bytes, the 36 characters of the GUID and two
    // NULs.
    return QByteArray(1, '\0') + char(marker) + kGuid + '\0' + piece + '\0';
}

QByteArray fromHex(const Json::Value &v) { return QByteArray::fromHex(QByteArray::fromStdString(v.asString())); }

// Starts a simulator for each test and reads back what its store has kept. A test's audit log is a
// local object, so it unregisters while the simulator is still running.
class AuditLogStoreTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        talvsrv::SetSystemRootOverride(root->path().toLocal8Bit().constData());  // the channel devices
        // Makes kind 7 texts go out under code 7, the service log, instead of 6.
        g_isService = true;
        channelClock = std::make_unique<FastChannelClock>();
        velmsim::Options options;
        options.root = root->path().toStdString();
        options.devices = {0, 1, 2};
        sim = std::make_unique<velmsim::Harness>(options);
        std::string error;
        // A failed start skips the test body but not TearDown(), which then stops the simulator.
        ASSERT_TRUE(sim->Start(velmsim::Harness::Mode::Process, &error)) << error;
        CLogStoreClient::install(nullptr);  // the controller's store
    }
    void TearDown() override
    {
        if (sim) {
            std::string problem;
            EXPECT_TRUE(sim->Stop(&problem)) << problem;
        }
        // The simulator goes first, while the fast clock and the system root override still apply;
        // the base class, which provides root, is torn down last.
        sim.reset();
        channelClock.reset();
        g_isService = false;
        talvsrv::SetSystemRootOverride(nullptr);
        VekTest::TearDown();
    }
    // Takes a new snapshot on every call, so values to be compared across a reboot must be read
    // before it.
    Json::Value store()
    {
        const Json::Value r = sim->Command(R"({"cmd":"blackbox"})");
        EXPECT_TRUE(r["ok"].asBool()) << r.toStyledString();
        return r;
    }
    QList<QByteArray> records(const Json::Value &dump) const
    {
        QList<QByteArray> out;
        for (const Json::Value &r : dump["records"])
            out << fromHex(r["hex"]);
        return out;
    }

    std::unique_ptr<FastChannelClock> channelClock;
    std::unique_ptr<velmsim::Harness> sim;
};

}  // namespace

// Sends one event and one text that needs three records, then checks the class, feeder,
// descriptors and records in a single dump.
TEST_F(AuditLogStoreTest, ServiceStartedAndALongBufferAreStored)
{
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady());
    EXPECT_TRUE(audit.log(QStringLiteral("Service started\n"), 0, QString(), false, 3, 1));
    QByteArray text;
    // The alphabet does not divide the piece length evenly: 935 leaves 25 and 1870 leaves 24 when
    // divided by 26, so the pieces start with 'a', 'z' and 'y', and swapped or shifted pieces
    // would show.
    for (int i = 0; i < 2000; ++i)
        text.append(char('a' + i % 26));
    EXPECT_TRUE(audit.logText(QString::fromLatin1(text), 7));

    const Json::Value dump = store();
    ASSERT_EQ(dump["classes"].size(), 1u);
    EXPECT_EQ(dump["classes"][0]["name"].asString(), "VEK");
    // The store chooses the class number, so the expected descriptors are built from the one it
    // reports.
    const int cls = dump["classes"][0]["number"].asInt();
    ASSERT_EQ(dump["feeders"].size(), 1u);
    const Json::Value &feeder = dump["feeders"][0];
    EXPECT_EQ(feeder["name"].asString(), "VEK");
    EXPECT_EQ(feeder["class"].asInt(), cls);
    EXPECT_EQ(feeder["flags"].asUInt(), 0x02000000u);
    EXPECT_EQ(feeder["recordSize"].asUInt(), 976u);

    // Each of the three text pieces describes code 7 again, yet the store lists it once; the same
    // holds for its three fields, which with the event's two make five.
    ASSERT_EQ(feeder["codes"].size(), 2u);
    EXPECT_EQ(fromHex(feeder["codes"][0]["hex"]), descriptor(0x84, cls, 2, 0, 0x03, 0, "VEK Information Logs"));
    EXPECT_EQ(fromHex(feeder["codes"][1]["hex"]), descriptor(0x84, cls, 7, 0, 0x05, 0, "VEK Service Logs"));
    const QList<QByteArray> fields = {
        descriptor(0x8C, cls, 2, 0, 0x13, 0, "Installation GUID"),
        descriptor(0x8C, cls, 2, 1, 0x13, 0, "Event Data"),
        descriptor(0x8C, cls, 7, 0, 0x25, 2, "Installation Flags"),
        descriptor(0x8C, cls, 7, 1, 0x15, 0, "Installation GUID"),
        descriptor(0x8C, cls, 7, 2, 0x15, 0, "Installation Data"),
    };
    ASSERT_EQ(feeder["fields"].size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fromHex(feeder["fields"][i]["hex"]), fields.at(i)) << i;

    EXPECT_EQ(records(dump), (QList<QByteArray>{eventRecord("Service started\n"), textRecord(1, text.mid(0, 935)),
                                                textRecord(2, text.mid(935, 935)), textRecord(3, text.mid(1870))}));
    EXPECT_EQ(dump["records"][0]["code"].asInt(), 2);
    // 36 bytes of GUID, 16 of text and two NULs.
    EXPECT_EQ(dump["records"][0]["size"].asInt(), 54);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(dump["records"][i]["code"].asInt(), 7);
}

// Logs with another user present, after that user has been replaced, and with no other user left.
// The module must keep working for the audit log however the others come and go, and the order of
// the records shows that none was lost or doubled.
TEST_F(AuditLogStoreTest, TheStoreOutlivesTheChannelModulesOtherUsers)
{
    talvsrv::BrelInitialize(0);  // another user of the module, e.g. a REST session
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady());
    EXPECT_TRUE(audit.log(QStringLiteral("first"), 0, QString(), false, 3, 1));
    talvsrv::BrelTerminate();  // the last other user leaves
    talvsrv::BrelInitialize(0);  // and a new one comes
    EXPECT_TRUE(audit.log(QStringLiteral("second"), 0, QString(), false, 3, 1));
    talvsrv::BrelTerminate();
    EXPECT_TRUE(audit.log(QStringLiteral("third"), 0, QString(), false, 3, 1));

    EXPECT_EQ(records(store()), (QList<QByteArray>{eventRecord("first"), eventRecord("second"), eventRecord("third")}));
    EXPECT_FALSE(log->contains(QStringLiteral("Log to Blackbox failed")));
}

// The simulator's records survive the reboot but the feeder does not, so the old handle is
// answered with 5. The event then registers a new feeder and is stored by the second attempt,
// within the same log() call.
TEST_F(AuditLogStoreTest, AfterARebootTheAuditLogRegistersAgain)
{
    CAuditLog audit;
    ASSERT_TRUE(audit.isReady());
    EXPECT_TRUE(audit.log(QStringLiteral("before"), 0, QString(), false, 3, 1));
    const std::uint32_t before = store()["feeders"][0]["handle"].asUInt();
    // Empties the request log, so that index 0 below is the first request after the reboot.
    sim->Command(R"({"cmd":"log","clear":true})");

    ASSERT_TRUE(sim->Command(R"({"cmd":"reboot"})")["ok"].asBool());
    EXPECT_TRUE(audit.log(QStringLiteral("after"), 0, QString(), false, 3, 1));
    EXPECT_TRUE(audit.isReady());
    EXPECT_TRUE(log->contains(QStringLiteral("DescribeBlackboxCode failed 5")));

    const Json::Value dump = store();
    EXPECT_EQ(dump["boot"].asInt(), 2);
    ASSERT_EQ(dump["feeders"].size(), 1u);
    EXPECT_NE(dump["feeders"][0]["handle"].asUInt(), before);
    EXPECT_EQ(records(dump), (QList<QByteArray>{eventRecord("before"), eventRecord("after")}));
    EXPECT_EQ(dump["records"][1]["boot"].asInt(), 2);
    // The new record belongs to the new feeder, not to the handle used before the reboot.
    EXPECT_EQ(dump["records"][1]["feeder"].asUInt(), dump["feeders"][0]["handle"].asUInt());

    // The first request after the reboot, the code description, met the broken channel: it
    // reached the store once, after the reset, under its own number, and the numbers go on.
    const Json::Value requests = sim->Command(R"({"cmd":"log"})")["requests"];
    // With a single request the sequence check below would only compare a number with itself.
    ASSERT_GE(requests.size(), 2u);
    const QByteArray first = fromHex(requests[0]["hex"]);
    ASSERT_EQ(first.size(), 1008);
    EXPECT_EQ(first.mid(8, 8), QByteArray::fromHex("0200000004000000"));
    EXPECT_EQ(first.mid(20, 4), QByteArray::fromHex("02000000"));
    for (Json::ArrayIndex i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]["service"].asInt(), 17);
        // The number has 16 bits and wraps: if the first request had 65535, the next one must have
        // 0.
        EXPECT_EQ(requests[i]["sequence"].asUInt(), (requests[0]["sequence"].asUInt() + i) & 0xFFFF);
    }
}

#endif  // VEK_TESTBED
