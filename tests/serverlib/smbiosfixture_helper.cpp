/*
 * Puts together SMBIOS bytes for tests, the table piece by piece and the entry point only when the
 * file is asked for. `add` and `raw` append to one table string and return the builder, so calls
 * can be chained in the order the structures should have. `file` takes the length and count from
 * what has been added so far, and `write` stores its result. The Redfish part builds type-42 field
 * bytes that can be passed to `add`.
 */
#include "smbiosfixture.h"

SmbiosBuilder &SmbiosBuilder::add(std::uint8_t type, const Bytes &fields, const std::vector<std::string> &strings,
                                  int handle)
{
    // A handle given by the caller doesn't use up a number: the next automatic one continues where
    // the count stood.
    const int h = handle >= 0 ? handle : m_nextHandle++;
    m_table.push_back(static_cast<char>(type));
    // The length is a single byte, so `fields` may hold at most 251 bytes (4 + 251 = 255).
    m_table.push_back(static_cast<char>(4 + fields.size()));
    m_table.push_back(static_cast<char>(h & 0xff));
    m_table.push_back(static_cast<char>((h >> 8) & 0xff));
    m_table.append(fields.begin(), fields.end());
    for (const std::string &s : strings) {
        m_table += s;
        m_table.push_back('\0');
    }
    // A structure without strings still ends in two NULs, this one and the next.
    if (strings.empty())
        m_table.push_back('\0');
    m_table.push_back('\0');
    ++m_count;
    return *this;
}

SmbiosBuilder &SmbiosBuilder::raw(const std::string &bytes)
{
    // Leaves m_count alone, so the entry point's structure count covers only what `add` appended.
    m_table += bytes;
    return *this;
}

std::string SmbiosBuilder::file() const
{
    // SMBIOS 2.8 entry point: anchor, checksum, length 0x1f, version, max structure size,
    // revision, formatted area, "_DMI_", checksum, table length, address, count, BCD revision.
    std::string ep(31, '\0');
    ep.replace(0, 4, "_SM_");
    ep[5] = 0x1f;
    ep[6] = 2;
    ep[7] = 8;
    ep.replace(16, 5, "_DMI_");
    // Length and count are stored low byte first in two bytes each.
    ep[22] = static_cast<char>(m_table.size() & 0xff);
    ep[23] = static_cast<char>((m_table.size() >> 8) & 0xff);
    ep[28] = static_cast<char>(m_count & 0xff);
    ep[29] = static_cast<char>((m_count >> 8) & 0xff);
    ep[30] = 0x28;
    return ep + m_table;
}

void SmbiosBuilder::write(const LibraryRoot &root) const { root.writeFile(kSmbiosFixturePath, file()); }

Bytes RedfishHostInterface::record() const
{
    // The fixed part ends with the host-name length at index 90, and the name follows: "velm.host"
    // makes 91 + 9 = 100 bytes.
    Bytes data(91, 0);
    for (int i = 0; i < 16; ++i)
        data[i] = static_cast<std::uint8_t>(0xa0 + i);  // service UUID
    data[16] = 1;                                       // host address: static
    data[17] = hostAddressFormat;
    // An address field is 16 bytes wide; an IPv4 address fills the first four and leaves the rest
    // zero.
    std::copy(hostAddress.begin(), hostAddress.begin() + std::min<std::size_t>(16, hostAddress.size()), data.begin() + 18);
    data[50] = 1;  // service address: static
    data[51] = serviceAddressFormat;
    std::copy(serviceAddress.begin(), serviceAddress.begin() + std::min<std::size_t>(16, serviceAddress.size()),
              data.begin() + 52);
    data[84] = static_cast<std::uint8_t>(servicePort & 0xff);
    data[85] = static_cast<std::uint8_t>(servicePort >> 8);
    data[90] = static_cast<std::uint8_t>(hostNameLengthField >= 0 ? hostNameLengthField : hostName.size());
    data.insert(data.end(), hostName.begin(), hostName.end());
    Bytes out;
    out.reserve(2 + data.size());
    out.push_back(protocolType);
    // An override changes only the stated length and not the bytes that follow, which makes
    // records that contradict themselves.
    out.push_back(static_cast<std::uint8_t>(recordLengthField >= 0 ? recordLengthField : data.size()));
    for (std::uint8_t d : data)
        out.push_back(d);
    return out;
}

Bytes RedfishHostInterface::fields(const std::vector<Bytes> &before) const
{
    // USB network device: device type, vendor and product ids, serial number descriptor.
    Bytes out = {interfaceType, 8, deviceType, 0x6b, 0x1d, 0x01, 0x01, 0x00, 0x03, 0x00};
    // Counts this record too, which comes last, after those in `before`.
    out.push_back(static_cast<std::uint8_t>(before.size() + 1));
    for (const Bytes &b : before)
        out.insert(out.end(), b.begin(), b.end());
    const Bytes r = record();
    out.insert(out.end(), r.begin(), r.end());
    return out;
}
