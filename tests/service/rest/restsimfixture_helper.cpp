#include "restsimfixture.h"

#ifdef VEK_TESTBED

#include <chrono>
#include <cstdlib>
#include <thread>

#include "talvsrv/brelsecurity.h"
#include "talvsrv/systemroot.h"

namespace {

std::int64_t realMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VirtualChannelClock::VirtualChannelClock() : m_startMs(realMs())
{
    m_hook = {&sleep, &now, &wait, this};
    talvsrv::SetTimeHook(&m_hook);
}

VirtualChannelClock::~VirtualChannelClock() { talvsrv::SetTimeHook(nullptr); }

void VirtualChannelClock::sleep(void *context, std::uint32_t ms)
{
    static_cast<VirtualChannelClock *>(context)->m_sleptMs += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? 1 : 0));  // no busy loop
}

std::int64_t VirtualChannelClock::now(void *context)
{
    const auto *self = static_cast<VirtualChannelClock *>(context);
    return (realMs() - self->m_startMs + self->m_sleptMs) / 1000;
}

std::int32_t VirtualChannelClock::wait(void *, std::int32_t ms) { return ms > 0 && ms < 10 ? 1 : ms / 10; }

void RestSimTest::SetUp()
{
    VekTest::SetUp();
    const QByteArray rootPath = root->path().toLocal8Bit();
    talvsrv::SetSystemRootOverride(rootPath.constData());
    root->mkdir(QStringLiteral("/etc/ssl/certs"));
    root->writeFile(QStringLiteral("/etc/ssl/openssl.cnf"), QByteArray());
    ::setenv("OPENSSL_CONF", (rootPath + "/etc/ssl/openssl.cnf").constData(), 1);
    ::setenv("SSL_CERT_FILE", (rootPath + "/etc/ssl/cert.pem").constData(), 1);
    ::setenv("SSL_CERT_DIR", (rootPath + "/etc/ssl/certs").constData(), 1);
    clock = std::make_unique<VirtualChannelClock>();
    velmsim::Options options;
    options.root = rootPath.toStdString();
    options.devices = {0, 1, 2, 3};
    options.http = withHttp;
    m_sim = std::make_unique<velmsim::Harness>(options);
    std::string error;
    ASSERT_TRUE(m_sim->Start(simulatorProcess ? velmsim::Harness::Mode::Process : velmsim::Harness::Mode::Thread, &error))
        << error;
    // A controller certificate of the simulator's test CA, trusted as the controller CA file:
    // channels to a generation-5 controller validate it.
    const std::string pem =
        sim(R"({"cmd":"security","certificate":{"mode":"ca","key":"rsa2048"}})")["certificate"]["caPem"].asString();
    ASSERT_FALSE(pem.empty());
    root->writeFile(QStringLiteral("/etc/velm-ca.pem"), QByteArray::fromStdString(pem));
    if (openHostInterface)
        sim(R"({"cmd":"restPolicy","openHostInterface":true})");
}

void RestSimTest::TearDown()
{
    if (m_sim && m_sim->Running()) {
        EXPECT_EQ(sessions(), 0) << "a REST session was left open";
        EXPECT_TRUE(m_sim->Stop());
    }
    m_sim.reset();
    clock.reset();
    talvsrv::BrelDisableSecurity();
    talvsrv::SetSystemRootOverride(nullptr);
    VekTest::TearDown();
}

Json::Value RestSimTest::sim(const std::string &json)
{
    Json::Value r = m_sim->Command(json);
    EXPECT_TRUE(r["ok"].asBool()) << json << " -> " << r.toStyledString();
    return r;
}

Json::Value RestSimTest::simJson(const Json::Value &command)
{
    Json::Value r = m_sim->Send(command);
    EXPECT_TRUE(r["ok"].asBool()) << command.toStyledString() << " -> " << r.toStyledString();
    return r;
}

Json::Value RestSimTest::restLog(bool clear)
{
    return sim(clear ? R"({"cmd":"restLog","clear":true})" : R"({"cmd":"restLog"})")["requests"];
}

int RestSimTest::statusRequests() { return sim(R"({"cmd":"controller"})")["statusRequests"].asInt(); }

void RestSimTest::restScript(const Json::Value &members)
{
    Json::Value c = members;
    c["cmd"] = "restScript";
    simJson(c);
}

Json::Value RestSimTest::blobs(const std::string &nameSpace)
{
    Json::Value c;
    c["cmd"] = "blobs";
    c["namespace"] = nameSpace;
    const Json::Value all = simJson(c)["namespaces"];
    return all.isMember(nameSpace) ? all[nameSpace] : Json::Value(Json::objectValue);
}

Json::Value RestSimTest::ofMethod(const Json::Value &log, const std::string &method)
{
    Json::Value out(Json::arrayValue);
    for (const Json::Value &r : log) {
        if (r["method"].asString() == method)
            out.append(r);
    }
    return out;
}

std::string RestSimTest::header(const Json::Value &request, const std::string &name, bool *found)
{
    if (found)
        *found = false;
    for (const Json::Value &h : request["headers"]) {
        if (h[0].asString() == name) {
            if (found)
                *found = true;
            return h[1].asString();
        }
    }
    return std::string();
}

QString RestSimTest::logText() const { return log->text(); }

#endif  // VEK_TESTBED
