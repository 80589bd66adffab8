#pragma once
// Tests of the TLS socket and the HTTP client against the simulator's HTTPS and HTTP listeners
// on 127.0.0.1: the simulator runs on a thread of the test (or as a process), its test CA is
// the trust store of the test root (SSL_CERT_FILE), and its control commands script answers.
#include <memory>
#include <string>

#include <json/value.h>

#include "cryptofixture.h"
#include "harness.h"
#include "talvsrv/pkcontext.h"
#include "talvsrv/url.h"

class HttpSimTest : public CryptoTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator (SetUp starts it on a thread unless startInSetUp is false).
    void StartSimulator(velmsim::Harness::Mode mode);
    // A control command that must succeed.
    Json::Value Sim(const std::string &json);
    // A scripted answer (the JSON members of an httpScript command, without "cmd").
    void Script(const std::string &members);
    Json::Value Status();
    // "https://<host>:<port>" or "http://...", for the simulator's listeners.
    talvsrv::Url SimUrl(bool tls, const char *host = "127.0.0.1") const;
    // The client certificate the simulator issued, loaded with its key.
    std::unique_ptr<talvsrv::crypto::PublicKeyContext> ClientCertificate() const;

    bool startInSetUp = true;
    std::unique_ptr<velmsim::Harness> sim;
    unsigned httpsPort = 0;
    unsigned httpPort = 0;
};
