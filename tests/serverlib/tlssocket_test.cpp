// The TLS socket against the simulator's HTTPS listener (certificate modes, SNI, client
// certificates) and against small listeners of the test (time limits, a peer that has gone).
#include "talvsrv/tlssocket.h"

#ifdef VEK_TESTBED

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <regex>
#include <sys/stat.h>

#include "httpsimfixture.h"
#include "talvsrv/networktransport.h"

using talvsrv::NetSocket;
using talvsrv::TALVSRV_RC;

namespace {

class TlsSocketTest : public HttpSimTest
{
};

// A TCP listener of the test on a loopback address; the kernel completes connections even
// when nobody accepts them.
struct Listener
{
    // Stays -1 when the listener could not be set up. The constructor reports failure in no other
    // way, so tests check this before use.
    int fd = -1;
    // The port really bound, in host byte order; 0 after a failure.
    unsigned port = 0;
    // With wanted at 0 the kernel picks a free port, so tests do not collide over a fixed number.
    explicit Listener(const char *address = "127.0.0.1", unsigned wanted = 0, int backlog = 8)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a port be bound again while old connections on it are still in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(wanted));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        // getsockname overwrites the address with the one really bound. That is the way to learn
        // the port when 0 was asked for.
        socklen_t length = sizeof(a);
        if (::bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) != 0 || ::listen(fd, backlog) != 0
            || ::getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &length) != 0) {
            ::close(fd);
            // Marks the descriptor as gone, so the destructor does not close the same number a
            // second time.
            fd = -1;
            return;
        }
        port = ntohs(a.sin_port);
    }
    // The listener owns its descriptor. It must not be copied, as both copies would close it.
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST_F(TlsSocketTest, ConnectChecksItsArgumentsAndState)
{
    NetSocket socket;
    // An empty host, a null host and port 0 are argument errors, -2, distinct from the -7 of a
    // failed connection.
    EXPECT_EQ(socket.Connect("", httpsPort, true), -2);
    EXPECT_EQ(socket.Connect(nullptr, httpsPort, true), -2);
    EXPECT_EQ(socket.Connect("localhost", 0, true), -2);
    EXPECT_FALSE(socket.IsConnected());

    ASSERT_EQ(socket.Connect("localhost", httpsPort, true), 0);
    EXPECT_TRUE(socket.IsConnected());
    // Connecting twice without Close gives -20, and GetLastError keeps that code.
    EXPECT_EQ(socket.Connect("localhost", httpsPort, true), -20);
    EXPECT_EQ(socket.GetLastError(), -20);
    socket.Close();
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.Connect("localhost", httpsPort, true), 0) << "a closed socket connects again";
}

TEST_F(TlsSocketTest, ServerCertificateMustVerifyAndNameTheHost)
{
    // A certificate has to pass two checks: a trusted issuer and a name that fits the host as it
    // was given. "noIpName" shows the second one: it passes for "localhost" and fails for the
    // address of the same listener.
    const struct
    {
        const char *mode;
        const char *host;
        TALVSRV_RC expected;
    } cases[] = {
        {"issued", "localhost", 0},
        {"issued", "127.0.0.1", 0},
        {"selfSigned", "localhost", -7},
        {"selfSigned", "127.0.0.1", -7},
        {"wrongName", "localhost", -7},
        {"wrongName", "127.0.0.1", -7},
        // Any trusted certificate used to pass for an address: the address must be an IP name.
        {"noIpName", "127.0.0.1", -7},
        {"noIpName", "localhost", 0},
    };
    for (const auto &c : cases) {
        // The simulator is switched before each connection, and a new socket keeps one case from
        // affecting the next.
        Sim(std::string(R"({"cmd":"httpConfigure","certificate":")") + c.mode + "\"}");
        NetSocket socket;
        EXPECT_EQ(socket.Connect(c.host, httpsPort, true), c.expected) << c.mode << " " << c.host;
        EXPECT_EQ(socket.IsConnected(), c.expected == 0) << c.mode << " " << c.host;
    }
    // The code -7 stands for several failures, so the log has to show that it was the handshake
    // and the verification that failed.
    EXPECT_NE(logText().find("NetSocket::Connect: BIO_do_handshake failed"), std::string::npos);
    EXPECT_NE(logText().find("Server certificate doesn't verify"), std::string::npos);
}

TEST_F(TlsSocketTest, UntrustedWithoutTheTestCa)
{
    // Empties the CA file in the test's tree. The listener that other tests reach with 0 then has
    // no trusted issuer.
    root->writeFile("/etc/ssl/cert.pem", "");
    NetSocket socket;
    EXPECT_EQ(socket.Connect("localhost", httpsPort, true), -7);
}

TEST_F(TlsSocketTest, NameIsSentAsSniAddressIsNot)
{
    NetSocket byName;
    ASSERT_EQ(byName.Connect("localhost", httpsPort, true), 0);
    NetSocket byAddress;
    ASSERT_EQ(byAddress.Connect("127.0.0.1", httpsPort, true), 0);
    // Both connections end before the status is read. The records come in the order of connecting,
    // name first.
    byName.Close();
    byAddress.Close();
    const Json::Value handshakes = Status()["handshakes"];
    ASSERT_EQ(handshakes.size(), 2u);
    EXPECT_EQ(handshakes[0]["sni"].asString(), "localhost");
    EXPECT_TRUE(handshakes[1]["sni"].isNull());
}

TEST_F(TlsSocketTest, ClientCertificateIsPresentedWhenGiven)
{
    Sim(R"({"cmd":"httpConfigure","clientCertificate":"require"})");
    {
        // With TLS 1.3 the server's refusal may come after the client finished its handshake:
        // then the first read fails.
        NetSocket socket;
        TALVSRV_RC rc = socket.Connect("localhost", httpsPort, true);
        if (rc == 0) {
            // Writing may still succeed although the server will refuse. The result of Flush is
            // ignored for the same reason, and ReadLine gives the code that counts.
            ASSERT_EQ(socket.WriteString("GET / HTTP/1.1\r\n\r\n"), 0);
            socket.Flush();
            talvsrv::String line;
            rc = socket.ReadLine(line);
        }
        EXPECT_NE(rc, 0) << "the server requires a certificate";
        EXPECT_FALSE(Status()["handshakes"][0]["ok"].asBool());
    }
    // Connect gets the bare pointer while this variable keeps ownership, so it stays in scope
    // until the test ends.
    const auto key = ClientCertificate();
    NetSocket socket;
    ASSERT_EQ(socket.Connect("localhost", httpsPort, true, key.get()), 0);
    const char request[] = "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(socket.WriteString(request), 0);
    ASSERT_EQ(socket.Flush(), 0);
    talvsrv::String line;
    ASSERT_EQ(socket.ReadLine(line), 0);
    // An answer of any status shows that the request went through the accepted connection.
    // ReadLine keeps the line end.
    EXPECT_STREQ(line.Text(), "HTTP/1.1 404 Not Found\r\n");
    socket.Close();

    const Json::Value handshakes = Status()["handshakes"];
    ASSERT_GE(handshakes.size(), 1u);
    // Takes the last record, because the refused handshake from the block above may be listed too.
    const Json::Value &last = handshakes[handshakes.size() - 1];
    EXPECT_TRUE(last["ok"].asBool());
    EXPECT_NE(last["clientCertificate"].asString().find("CN=velmsim client"), std::string::npos);
}

TEST_F(TlsSocketTest, Port443AlwaysUsesTls)
{
    // A listener on port 443 of a loopback address of its own; it sees what the socket sends.
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    // The process id seeds the choice, so test processes running side by side are unlikely to want
    // the same address. The remainder 0 to 249 plus one keeps both parts within 1 to 250.
    const std::string address =
        "127.0." + std::to_string(1 + random() % 250) + "." + std::to_string(1 + random() % 250);
    Listener listener(address.c_str(), 443);
    // Ports below 1024 usually need a privilege. The skip leaves the test before the thread is
    // started.
    if (listener.fd < 0)
        GTEST_SKIP() << "port 443 cannot be bound here";
    unsigned char first[3] = {0, 0, 0};
    // Connect waits for a handshake answer, so the accepting side needs its own thread. It reads
    // three bytes and closes, which makes the handshake fail.
    std::thread server([&] {
        const int fd = ::accept(listener.fd, nullptr, nullptr);
        if (fd >= 0) {
            ssize_t got = ::recv(fd, first, sizeof(first), MSG_WAITALL);
            (void)got;
            ::close(fd);
        }
    });
    NetSocket socket;
    socket.SetTimeouts(5000, 5000);
    // Asks for a plain connection; port 443 overrides that. The -7 comes from the broken
    // handshake.
    EXPECT_EQ(socket.Connect(address.c_str(), 443, false), -7);
    // The join has to come before the checks below: until then the thread may still be writing to
    // first.
    server.join();
    EXPECT_TRUE(socket.UsesTls());
    EXPECT_EQ(first[0], 0x16) << "a TLS handshake record";
    EXPECT_EQ(first[1], 0x03);
}

TEST_F(TlsSocketTest, HandshakeHasATimeLimit)
{
    Listener silent;  // completes the TCP connection but never answers the handshake
    ASSERT_GE(silent.fd, 0);
    NetSocket socket;
    socket.SetTimeouts(300, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Connect("127.0.0.1", silent.port, true), -7);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Far above the limit set, so a slow machine passes, yet low enough to show that Connect did
    // not just hang.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_NE(logText().find("timed out"), std::string::npos);
}

TEST_F(TlsSocketTest, ConnectHasATimeLimit)
{
    // A full accept queue: the kernel drops further connection requests, so connecting hangs.
    Listener full("127.0.0.1", 0, 0);
    ASSERT_GE(full.fd, 0);
    NetSocket first;
    // On Linux a backlog of 0 still holds one waiting connection. This socket takes that place and
    // must stay open through the loop.
    ASSERT_EQ(first.Connect("127.0.0.1", full.port, false), 0);
    // The limit has to cover the TCP connection itself, which comes before any handshake, so both
    // kinds are tried.
    for (bool tls : {false, true}) {
        NetSocket socket;
        socket.SetTimeouts(300, 300);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(socket.Connect("127.0.0.1", full.port, tls), -7) << tls;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << tls;
    }
    // Tells a time limit from a refused connection, which gives the same code.
    EXPECT_NE(logText().find("BIO_do_connect failed (timed out)"), std::string::npos);
}

TEST_F(TlsSocketTest, RefusedConnectionGivesMinus7)
{
    unsigned port;
    {
        // Borrows a free port and gives it up at the end of the block, so that nothing listens on
        // the number kept.
        Listener closed;
        port = closed.port;
    }
    NetSocket socket;
    EXPECT_EQ(socket.Connect("127.0.0.1", port, false), -7);
    EXPECT_EQ(socket.Connect("127.0.0.1", port, true), -7);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_NE(logText().find("NetSocket::Connect: BIO_do_connect failed"), std::string::npos);
}

TEST_F(TlsSocketTest, PeerThatHasGoneGivesAnErrorNotSigpipe)
{
    Listener listener;
    ASSERT_GE(listener.fd, 0);
    NetSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.port, false), 0);
    const int accepted = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    // The first bytes may still be taken by the kernel; later ones meet the reset connection.
    const std::vector<char> block(64 * 1024, 'x');
    TALVSRV_RC rc = 0;
    // At most 64 blocks of 64 KiB, 4 MiB in all. The pause gives the peer's reset time to arrive,
    // and the loop ends at the first error.
    for (int i = 0; i < 64 && rc == 0; ++i) {
        rc = socket.Write(block.data(), block.size());
        if (rc == 0)
            rc = socket.Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A write to a reset connection raises SIGPIPE, which by default ends the process. Getting
    // here with -13 shows that the signal was held off.
    EXPECT_EQ(rc, -13);
}

TEST_F(TlsSocketTest, ReadStopsAtTheEndOfTheConnection)
{
    Script(R"("raw":"HTTP/1.1 200 OK\r\n\r\nabc")");
    NetSocket socket;
    ASSERT_EQ(socket.Connect("localhost", httpsPort, true), 0);
    ASSERT_EQ(socket.WriteString("GET / HTTP/1.1\r\n\r\n"), 0);
    ASSERT_EQ(socket.Flush(), 0);
    char line[64];
    std::size_t n = 0;
    ASSERT_EQ(socket.ReadLine(line, sizeof(line), &n), 0);
    EXPECT_EQ(std::string(line, n), "HTTP/1.1 200 OK\r\n");
    // Takes the empty line after the headers, so that the next read starts at the body.
    ASSERT_EQ(socket.ReadLine(line, sizeof(line), &n), 0);
    char rest[16];
    // Asks for 16 bytes where three are left: a short read at the end of the connection is a
    // success with n at 3. The error comes with the next call.
    ASSERT_EQ(socket.Read(rest, sizeof(rest), &n), 0);
    EXPECT_EQ(std::string(rest, n), "abc");
    EXPECT_NE(socket.ReadLine(line, sizeof(line), &n), 0) << "nothing more to read";
}

// OpenSSL of this process configured to allow TLS 1.0 and 1.1, so that only the socket's own
// floor refuses them.
class TlsFloorTest : public HttpSimTest
{
protected:
    TlsFloorTest()
    {
        // Set in the constructor, which GoogleTest runs before SetUp. Security level 0 is needed
        // besides MinProtocol, because OpenSSL 3 turns TLS 1.0 and 1.1 down at higher levels.
        opensslConfig = "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n"
                        "[ssl_sect]\nsystem_default = system_default_sect\n"
                        "[system_default_sect]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n";
    }
};

TEST_F(TlsFloorTest, ListenersOfferingOnlyTls10Or11AreRefused)
{
    // The floor lies at TLS 1.2: a listener that stops below it is refused, one that reaches it is
    // accepted.
    const struct
    {
        const char *maxVersion;
        TALVSRV_RC expected;
    } cases[] = {{"1.0", -7}, {"1.1", -7}, {"1.2", 0}, {"any", 0}};
    for (const auto &c : cases) {
        Sim(std::string(R"({"cmd":"httpConfigure","tlsMaxVersion":")") + c.maxVersion + "\"}");
        // Drops the records of earlier cases, so that exactly one handshake is expected below.
        Sim(R"({"cmd":"httpStatus","clear":true})");
        NetSocket socket;
        EXPECT_EQ(socket.Connect("localhost", httpsPort, true), c.expected) << c.maxVersion;
        socket.Close();
        // The simulator records a refused handshake when its side gives up, which can come a
        // little after the client's refusal: wait for the record, within a limit.
        Json::Value handshakes = Status()["handshakes"];
        // Up to 200 waits of 10 ms, about two seconds.
        for (int i = 0; i < 200 && handshakes.size() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            handshakes = Status()["handshakes"];
        }
        ASSERT_EQ(handshakes.size(), 1u) << c.maxVersion;
        EXPECT_EQ(handshakes[0]["ok"].asBool(), c.expected == 0) << c.maxVersion;
    }
}

// The fingerprint kept in a pin file ("" when none).
std::string PinnedFingerprint(const std::string &text)
{
    std::smatch m;
    // Matches 64 lower-case hex digits, the length of a SHA-256 value. The match is copied out as
    // a string of its own.
    return std::regex_search(text, m, std::regex("sha256=([0-9a-f]{64})")) ? m[1].str() : std::string();
}

TEST_F(TlsSocketTest, PinnedRoadAcceptsItsFirstCertificateOnlyAndRefusesAChangedOne)
{
    const std::string pinFile = redfish::NetworkTransport::kVnicCertificatePinFile;
    Sim(R"({"cmd":"httpConfigure","certificate":"selfSigned"})");
    {
        NetSocket unpinned;
        EXPECT_EQ(unpinned.Connect("127.0.0.1", httpsPort, true), -7) << "without a pin it must verify";
    }
    // First use: pinned, owner-only, with an information line.
    NetSocket socket;
    // The pin file belongs to the socket and outlasts Close, so the connections below use it
    // without setting it again.
    socket.SetCertificatePin(pinFile.c_str());
    ASSERT_EQ(socket.Connect("127.0.0.1", httpsPort, true), 0);
    socket.Close();
    ASSERT_TRUE(root->exists(pinFile));
    const std::string pinned = PinnedFingerprint(root->readFile(pinFile));
    // Without this check an empty fingerprint would let the log search below pass on the fixed
    // text alone.
    ASSERT_EQ(pinned.size(), 64u);
    struct stat st;
    ASSERT_EQ(::stat(root->path(pinFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(logText().find("Accepted the controller's HTTPS certificate on first use; its SHA-256 fingerprint "
                             + pinned),
              std::string::npos);
    // The same certificate again, and a certificate that verifies: accepted.
    ASSERT_EQ(socket.Connect("127.0.0.1", httpsPort, true), 0);
    socket.Close();
    // This certificate differs from the pinned one but verifies by the CA, which is enough.
    Sim(R"({"cmd":"httpConfigure","certificate":"issued"})");
    ASSERT_EQ(socket.Connect("127.0.0.1", httpsPort, true), 0);
    socket.Close();
    // A changed certificate: refused, naming both fingerprints; the pin stays.
    Sim(R"({"cmd":"httpConfigure","certificate":"selfSignedNew"})");
    EXPECT_EQ(socket.Connect("127.0.0.1", httpsPort, true), -7);
    EXPECT_FALSE(socket.IsConnected());
    std::smatch m;
    const std::string log = logText();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("HTTPS certificate changed \\(SHA-256 ([0-9a-f]{64}), pinned "
                                                     "([0-9a-f]{64})\\)")));
    // The first number in the message is the certificate offered now, the second the one from the
    // pin file.
    EXPECT_EQ(m[2].str(), pinned);
    EXPECT_NE(m[1].str(), pinned);
    // Neither the verified certificate nor the refused one has replaced the pin.
    EXPECT_EQ(PinnedFingerprint(root->readFile(pinFile)), pinned);
}

}  // namespace

#endif  // VEK_TESTBED
