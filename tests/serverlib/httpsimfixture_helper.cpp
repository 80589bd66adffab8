/*
 * Runs the simulator inside the test root and connects a test to it through files it leaves there.
 * Starting it yields the two listener ports and the CA certificate, which is copied to where the
 * root keeps its trust store. Scripting and status queries all pass through one control command
 * helper that expects an "ok" answer. The simulator has to be started before URLs, commands or the
 * client certificate are asked for.
 */
#include "httpsimfixture.h"

#include <cstdlib>

#include "httpservice.h"
#include "talvsrv/cryptolib.h"
#include "tlsmaterial.h"

void HttpSimTest::SetUp()
{
    CryptoTest::SetUp();
    // StartSimulator dereferences root, so nothing more can be set up without one.
    if (!root)
        return;
    ASSERT_EQ(talvsrv::crypto::Initialize(), 0);
    if (startInSetUp)
        StartSimulator(velmsim::Harness::Mode::Thread);
}

void HttpSimTest::TearDown()
{
    // Null when the test never started a simulator. It is stopped before the base class tears
    // down, because it works inside the root.
    if (sim) {
        std::string problem;
        EXPECT_TRUE(sim->Stop(&problem)) << problem;
    }
    sim.reset();
    CryptoTest::TearDown();
}

void HttpSimTest::StartSimulator(velmsim::Harness::Mode mode)
{
    velmsim::Options options;
    options.root = root->path();
    options.devices.clear();
    options.http = true;
    sim = std::make_unique<velmsim::Harness>(options);
    std::string error;
    ASSERT_TRUE(sim->Start(mode, &error)) << error;
    // atoi turns empty or non-numeric text into 0, which the checks below reject.
    httpsPort = static_cast<unsigned>(std::atoi(ReadWholeFile(velmsim::HttpsPortPath(root->path())).c_str()));
    httpPort = static_cast<unsigned>(std::atoi(ReadWholeFile(velmsim::HttpPortPath(root->path())).c_str()));
    ASSERT_NE(httpsPort, 0u);
    ASSERT_NE(httpPort, 0u);
    // The simulator's CA is the trust store of this root.
    root->writeFile("/etc/ssl/cert.pem", ReadWholeFile(velmsim::CaCertificatePath(root->path())));
}

Json::Value HttpSimTest::Sim(const std::string &json)
{
    Json::Value r = sim->Command(json);
    EXPECT_TRUE(r["ok"].asBool()) << json << " -> " << r.toStyledString();
    return r;
}

// The members are spliced in after a comma, so they must be non-empty and come without outer
// braces: "a":1 becomes {"cmd":"httpScript","a":1}.
void HttpSimTest::Script(const std::string &members) { Sim(R"({"cmd":"httpScript",)" + members + "}"); }

Json::Value HttpSimTest::Status() { return Sim(R"({"cmd":"httpStatus"})"); }

talvsrv::Url HttpSimTest::SimUrl(bool tls, const char *host) const
{
    talvsrv::Url url;
    EXPECT_TRUE(url.Parse(
        talvsrv::String::Format("%s://%s:%u", tls ? "https" : "http", host, tls ? httpsPort : httpPort).Text()));
    return url;
}

std::unique_ptr<talvsrv::crypto::PublicKeyContext> HttpSimTest::ClientCertificate() const
{
    auto key = std::make_unique<talvsrv::crypto::PublicKeyContext>();
    const std::string cert = ReadWholeFile(velmsim::ClientCertificatePath(root->path()));
    const std::string pem = ReadWholeFile(velmsim::ClientKeyPath(root->path()));
    // A failed import marks the test as failed but still returns the object, so the caller gets no
    // null pointer.
    EXPECT_EQ(key->ImportCertificate(cert.data(), cert.size()), 0);
    EXPECT_EQ(key->ImportPrivateKey(pem.data(), pem.size(), nullptr), 0);
    return key;
}
