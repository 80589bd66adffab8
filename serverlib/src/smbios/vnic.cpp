// The controller's virtual network interface, described by the SMBIOS Management Controller Host
// Interface structure (type 42) and its Redfish-over-IP protocol record.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "talvsrv/debuglog.h"
#include "talvsrv/smbios.h"
#include "support/processcaches.h"

namespace Velm {

namespace {

using talvsrv::String;

// Finds the Redfish-over-IP record in the first type 42 structure and tests whether its IPv4
// service address accepts a TCP connection. The VNIC queries call Exists first, which fills
// g_record from s_Smbios and keeps it once found; ReadyToUse likewise keeps the result of the last
// connection attempt. g_record holds pointers into the table's memory, so it must not outlive a
// Clear of that table.
constexpr std::uint8_t kNetworkHostInterface = 0x40;
constexpr std::uint8_t kDeviceTypeUsbNetwork = 2;
constexpr std::uint8_t kRedfishOverIp = 4;
// Data of 92 bytes reaches offset 91, so the addresses, port and name length can be read at fixed
// offsets without further checks. Only the name itself varies in length.
constexpr unsigned kMinimumRecordData = 92;
constexpr int kFormatIpv4 = 1;
constexpr int kFormatIpv6 = 2;
constexpr std::uint16_t kDefaultPort = 443;
constexpr int kConnectTimeoutSeconds = 10;
constexpr talvsrv::TALVSRV_RC kNotFound = -33;
constexpr talvsrv::TALVSRV_RC kNotReady = -4;

// Offsets in the Redfish-over-IP protocol data.
constexpr unsigned kHostAddressFormat = 17;
constexpr unsigned kHostAddress = 18;
constexpr unsigned kServiceAddressFormat = 51;
constexpr unsigned kServiceAddress = 52;
constexpr unsigned kServicePort = 84;
constexpr unsigned kHostNameLength = 90;
constexpr unsigned kHostName = 91;

VnicRecord g_record;
bool g_connectionTested = false;
bool g_connectionWorks = false;

std::uint16_t LittleEndianWord(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool Connect()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const std::uint16_t port = g_record.ServicePort();
    // The record stores the port in little-endian order and htons turns it round; a stored 0
    // selects 443.
    address.sin_port = htons(port == 0 ? kDefaultPort : port);
    // The address bytes are already in network order. Four are enough, because FindVnicRecord
    // accepts only records with an IPv4 service address.
    std::memcpy(&address.sin_addr, g_record.Data + kServiceAddress, 4);

    // Non-blocking, so that the select below limits the wait to 10 seconds instead of the system's
    // own connect timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool made = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
        made = true;
    } else if (errno == EINPROGRESS && fd < FD_SETSIZE) {
        // The descriptor was checked against FD_SETSIZE, since FD_SET would write outside the set
        // for a larger one.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(fd, &writable);
        timeval timeout{kConnectTimeoutSeconds, 0};
        int ready;
        // A signal only restarts the wait. Linux leaves the remaining time in timeout, so restarts
        // do not extend the 10 seconds.
        do {
            ready = ::select(fd + 1, nullptr, &writable, nullptr, &timeout);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            int error = 0;
            // A refused connection also makes the socket writable; SO_ERROR tells it from an
            // established one.
            socklen_t size = sizeof(error);
            made = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return made;
}

}  // namespace

bool FindVnicRecord(talvsrv::SmbiosTable &table, VnicRecord *record)
{
    // Every length is checked against the formatted area of the structure.
    const std::uint8_t *s = table.FirstOfType(42);
    if (!s || !record)
        return false;
    const unsigned length = s[1];
    // The length test must come first, as bytes 4 to 6 are read after it.
    if (length < 7 || s[4] != kNetworkHostInterface || s[5] < 8 || s[6] != kDeviceTypeUsbNetwork)
        return false;
    // The device data starts at byte 6 and s[5] is its length, so the record count follows it:
    // with 8 bytes of data the count is at 14 and the first record at 15.
    unsigned at = 6u + s[5];
    if (at >= length)
        return false;
    const unsigned records = s[at++];
    for (unsigned i = 0; i < records && at + 2 <= length; ++i) {
        const unsigned type = s[at];
        const unsigned dataLength = s[at + 1];
        const unsigned data = at + 2;
        // A record running past the structure ends the search, because nothing after it can be
        // located.
        if (data + dataLength > length)
            break;
        // The data length is tested before the format byte at offset 51 is read. A record with
        // another address format is skipped and the search goes on.
        if (type == kRedfishOverIp && dataLength >= kMinimumRecordData &&
            s[data + kServiceAddressFormat] == kFormatIpv4) {
            record->Structure = s;
            record->Data = s + data;
            record->Length = dataLength;
            return true;
        }
        at = data + dataLength;
    }
    return false;
}

String VnicRecord::ServiceAddressText() const
{
    return Data ? VNIC::AddressToText(Data[kServiceAddressFormat], Data + kServiceAddress) : String();
}

// Bytes BB 01 give 443. Without a record the result is 0.
std::uint16_t VnicRecord::ServicePort() const { return Data ? LittleEndianWord(Data + kServicePort) : 0; }

String VnicRecord::HostAddressText() const
{
    return Data ? VNIC::AddressToText(Data[kHostAddressFormat], Data + kHostAddress) : String();
}

String VnicRecord::HostName() const
{
    if (!Data)
        return String();
    const unsigned length = Data[kHostNameLength];
    // The name must end inside the record's data: with a Length of 100 it may have at most 9
    // bytes.
    if (kHostName + length > Length)
        return String();
    String name = String::FromRange(Data + kHostName, length);
    // The stored length may include NUL padding, so the name is cut at the first NUL.
    const std::uint32_t nul = name.FindChar('\0');
    if (nul != String::NotFound)
        name.Resize(nul);
    return name;
}

}  // namespace Velm

#ifdef VEK_TESTBED
void talvsrv::ResetVnicRecord()
{
    Velm::g_record = Velm::VnicRecord();
    Velm::g_connectionTested = false;
    Velm::g_connectionWorks = false;
}
#endif

namespace Velm {

bool VNIC::Exists()
{
    if (g_record.Data)
        return true;
    // A failed search is not remembered, so the next call looks in the table again.
    if (FindVnicRecord(talvsrv::s_Smbios, &g_record))
        return true;
    TALVSRV_TRACE(8, "Velm::VNIC::Exists: No IPv4 protocol\n");
    return false;
}

bool VNIC::ReadyToUse(bool recheck)
{
    if (!Exists())
        return false;
    // The stored result, good or bad, is reused until a caller asks for a recheck; a new attempt
    // can block for up to 10 seconds.
    if (g_connectionTested && !recheck)
        return g_connectionWorks;
    TALVSRV_TRACE(8, "Velm::VNIC::ReadyToUse: Checking VNIC\n");
    g_connectionWorks = Connect();
    g_connectionTested = true;
    if (g_connectionWorks)
        TALVSRV_TRACE(8, "Velm::VNIC::ReadyToUse: VNIC is ready\n");
    else
        TALVSRV_TRACE(2, "Velm::VNIC::ReadyToUse: Can't connect using VNIC!\n");
    return g_connectionWorks;
}

talvsrv::TALVSRV_RC VNIC::GetStatus()
{
    if (!Exists())
        return kNotFound;
    // Tells a missing record from one whose address does not answer. The first call may have to
    // wait for the connection test.
    return ReadyToUse(false) ? talvsrv::TALVSRV_RC_Success : kNotReady;
}

String VNIC::GetServiceAddressText()
{
    if (!Exists())
        return String();
    return g_record.ServiceAddressText();
}

std::uint16_t VNIC::GetServicePort()
{
    // The default covers only a missing record; otherwise the stored value is returned unchanged.
    if (!Exists())
        return kDefaultPort;
    return g_record.ServicePort();
}

String VNIC::GetHostAddressText()
{
    if (!Exists())
        return String();
    return g_record.HostAddressText();
}

String VNIC::GetServiceHostName()
{
    if (!Exists())
        return String();
    return g_record.HostName();
}

String VNIC::GetEmptyText() { return String(); }

String VNIC::AddressToText(int format, const std::uint8_t *bytes)
{
    if (!bytes)
        return String();
    if (format == kFormatIpv4)
        return String::Format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    if (format == kFormatIpv6) {
        char text[INET6_ADDRSTRLEN];
        // inet_ntop reads 16 bytes here, so callers must supply a full IPv6 address, while the
        // IPv4 branch reads only 4.
        if (::inet_ntop(AF_INET6, bytes, text, sizeof(text)))
            return String(text);
        return String("[0::0]");
    }
    return String();
}

}  // namespace Velm
