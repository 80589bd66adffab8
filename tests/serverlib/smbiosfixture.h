#pragma once
// Builds an SMBIOS device file for the table reader's tests: 31 bytes of entry point, then the
// structures added, written to "/vmfs/devices/char/mem/smbios" under a test root.
#include <cstdint>
#include <string>
#include <vector>

#include "libraryroot.h"

using Bytes = std::vector<std::uint8_t>;

class SmbiosBuilder
{
public:
    // One structure: `fields` are the formatted bytes after the 4-byte header (so the formatted
    // length is 4 + fields.size()); `strings` follow, then the closing NUL. Handles count up from
    // 0x100 unless given.
    SmbiosBuilder &add(std::uint8_t type, const Bytes &fields, const std::vector<std::string> &strings = {},
                       int handle = -1);
    // Bytes appended to the structure table as they are (for broken tables).
    SmbiosBuilder &raw(const std::string &bytes);

    // The structure table alone, and the whole device file.
    const std::string &table() const { return m_table; }
    std::string file() const;
    void write(const LibraryRoot &root) const;

private:
    std::string m_table;
    int m_nextHandle = 0x100;
    int m_count = 0;
};

// The device file's path below a test root.
constexpr const char *kSmbiosFixturePath = "/vmfs/devices/char/mem/smbios";

// The fields (from offset 4) of a type-42 network host interface with one Redfish-over-IP record.
struct RedfishHostInterface
{
    std::uint8_t interfaceType = 0x40;
    std::uint8_t deviceType = 2;
    std::uint8_t hostAddressFormat = 1;
    Bytes hostAddress = {169, 254, 0, 2};
    std::uint8_t serviceAddressFormat = 1;
    Bytes serviceAddress = {127, 0, 0, 1};
    std::uint16_t servicePort = 443;
    std::string hostName = "velm.host";
    // Overrides the host-name length byte when >= 0.
    int hostNameLengthField = -1;
    // Overrides the record's data length byte when >= 0.
    int recordLengthField = -1;
    std::uint8_t protocolType = 4;

    // The protocol record alone (type, length, data).
    Bytes record() const;
    // Interface type, data length, interface data, record count, records (this one after `before`).
    Bytes fields(const std::vector<Bytes> &before = {}) const;
};
