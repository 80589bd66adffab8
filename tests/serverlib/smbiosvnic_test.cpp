/*
 * Checks how VNIC reads the service address, port, host address and host name from an SMBIOS host
 * interface record, and what it answers when no usable record exists. A test fills a
 * RedfishHostInterface, wraps it in a table under the test root and then queries VNIC. The table
 * has to be in place before the first query, because a record once found is cached for the whole
 * process. A real loopback listener stands in for the service where the connection itself is
 * tested.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libraryroot.h"
#include "smbiosfixture.h"
#include "talvsrv/smbios.h"

using talvsrv::String;
using Velm::VNIC;

namespace {

// Copies by length, not up to the first NUL, so stray bytes inside a String would show up in a
// comparison.
std::string Text(const String &s) { return std::string(s.Text(), s.Length()); }

// A listening socket on a free loopback port.
class Listener
{
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed sin_port makes bind choose a free port, which getsockname reads back below.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        ::listen(m_fd, 4);
        socklen_t size = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &size);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    void close()
    {
        // The check and the reset to -1 allow a second call: a test may close early and the
        // destructor then closes again, without hitting a descriptor number reused in between.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

class VnicTest : public LibraryTest
{
protected:
    void writeTable(const Bytes &fields42)
    {
        // The type 42 structure under test sits between a BIOS structure (type 0) and the
        // end-of-table structure (type 127).
        SmbiosBuilder().add(0, Bytes(20, 0)).add(42, fields42).add(127, {}).write(*root);
    }
};

TEST_F(VnicTest, Ipv4RecordGivesTheServiceAddressAndConnects)
{
    Listener listener;
    RedfishHostInterface r;
    r.serviceAddress = {127, 0, 0, 1};
    // ReadyToUse connects to this port. The listen backlog completes the handshake, so no accept
    // call is needed.
    r.servicePort = listener.port();
    r.hostAddress = {169, 254, 3, 4};
    r.hostName = "velm-host";
    // An IPv6 record before the IPv4 one is passed over.
    RedfishHostInterface v6;
    v6.serviceAddressFormat = 2;
    writeTable(r.fields({v6.record()}));

    ASSERT_TRUE(VNIC::Exists());
    EXPECT_EQ("127.0.0.1", Text(VNIC::GetServiceAddressText()));
    EXPECT_EQ(listener.port(), VNIC::GetServicePort());
    EXPECT_EQ("169.254.3.4", Text(VNIC::GetHostAddressText()));
    EXPECT_EQ("velm-host", Text(VNIC::GetServiceHostName()));
    EXPECT_EQ("", Text(VNIC::GetEmptyText()));
    EXPECT_TRUE(VNIC::ReadyToUse());
    EXPECT_EQ(0, VNIC::GetStatus());

    // The answer is kept until a recheck is asked for.
    listener.close();
    EXPECT_TRUE(VNIC::ReadyToUse());
    // Passing true forces a new attempt. With the listener gone it fails, and the status moves
    // from 0 to -4.
    EXPECT_FALSE(VNIC::ReadyToUse(true));
    EXPECT_EQ(-4, VNIC::GetStatus());
    // A found record is kept even when the table changes.
    root->writeFile(kSmbiosFixturePath, std::string(31, '\0'));
    EXPECT_TRUE(VNIC::Exists());
}

TEST_F(VnicTest, RecordsThatGiveNoVirtualNic)
{
    // Each change spoils one property of a default record, so a failing case points to a single
    // check.
    struct Case {
        const char *name;
        void (*change)(RedfishHostInterface &);
    };
    const Case cases[] = {
        {"IPv6 service address only", [](RedfishHostInterface &r) { r.serviceAddressFormat = 2; }},
        {"not a network host interface", [](RedfishHostInterface &r) { r.interfaceType = 0x3f; }},
        {"not a USB network device", [](RedfishHostInterface &r) { r.deviceType = 3; }},
        {"not Redfish over IP", [](RedfishHostInterface &r) { r.protocolType = 2; }},
        {"record too short", [](RedfishHostInterface &r) { r.hostName.clear(); }},
        // A record length that runs past the structure.
        {"record past the structure", [](RedfishHostInterface &r) { r.recordLengthField = 200; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = ::fork();
        ASSERT_NE(-1, pid);
        if (pid == 0) {
            // The record cache is process-wide: each case runs in a child of its own.
            RedfishHostInterface r;
            c.change(r);
            writeTable(r.fields());
            // The verdict leaves the child as its exit status, since a failure recorded there
            // would not reach the parent. _exit also keeps the child from running the parent's
            // teardown and the remaining tests.
            const bool ok = !VNIC::Exists() && VNIC::GetStatus() == -33 && VNIC::GetServicePort() == 443 &&
                            VNIC::GetServiceAddressText().IsEmpty() && !VNIC::ReadyToUse() &&
                            VNIC::GetServiceHostName().IsEmpty();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // WIFEXITED is tested first, so a child killed by a signal counts as a failure too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(VnicTest, NoTableGivesNoVirtualNic)
{
    EXPECT_FALSE(VNIC::Exists());
    EXPECT_EQ(-33, VNIC::GetStatus());
    EXPECT_EQ(443, VNIC::GetServicePort());
    EXPECT_EQ("", Text(VNIC::GetHostAddressText()));
}

TEST_F(VnicTest, PortFieldZeroIsReportedAsZero)
{
    RedfishHostInterface r;
    r.servicePort = 0;
    r.serviceAddress = {127, 0, 0, 1};
    writeTable(r.fields());
    ASSERT_TRUE(VNIC::Exists());
    // The 443 seen without a record is not substituted for a zero in a found one.
    EXPECT_EQ(0, VNIC::GetServicePort());
}

TEST_F(VnicTest, HostNameMustLieInsideTheRecord)
{
    RedfishHostInterface r;
    r.hostName = "abc";
    // The length claims 40 bytes where only 3 follow. The record still counts, but its name is
    // reported as empty.
    r.hostNameLengthField = 40;
    writeTable(r.fields());
    ASSERT_TRUE(VNIC::Exists());
    EXPECT_EQ("", Text(VNIC::GetServiceHostName()));
}

TEST_F(VnicTest, HostNameStopsAtANul)
{
    RedfishHostInterface r;
    // The explicit length 6 keeps both NULs, which a plain literal would lose.
    r.hostName = std::string("name\0\0", 6);
    writeTable(r.fields());
    ASSERT_TRUE(VNIC::Exists());
    EXPECT_EQ("name", Text(VNIC::GetServiceHostName()));
}

TEST(VnicAddressText, Formats)
{
    const std::uint8_t v4[16] = {192, 168, 1, 20};
    std::uint8_t v6[16] = {0xfe, 0x80};
    v6[15] = 1;
    std::uint8_t loop6[16] = {};
    loop6[15] = 1;
    // Format 1 reads the first four of the 16 bytes as IPv4 and 2 reads all of them as IPv6; other
    // formats give empty text.
    EXPECT_EQ("192.168.1.20", Text(VNIC::AddressToText(1, v4)));
    EXPECT_EQ("fe80::1", Text(VNIC::AddressToText(2, v6)));
    EXPECT_EQ("::1", Text(VNIC::AddressToText(2, loop6)));
    EXPECT_EQ("", Text(VNIC::AddressToText(3, v4)));
    EXPECT_EQ("", Text(VNIC::AddressToText(0, v4)));
}

}  // namespace
