#pragma once
// Controller commands of the simulator: the status command (2), the connection probe (0x124),
// the pass text (0x50) and files from the component repository (0x129), with their control
// commands "controller" and "repository". See README.md.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "simulator.h"

namespace velmsim {

class KormCommands
{
public:
    explicit KormCommands(std::string root);
    void Register(Simulator &simulator);

    // The folder whose files command 0x129 serves.
    std::string RepositoryDir() const;

private:
    bool Status(const Request &r, Bytes *reply);
    bool Pellow(const Request &r, Bytes *reply);
    bool PassString(const Request &r, Bytes *reply);
    bool Repository(const Request &r, Bytes *reply);
    Json::Value ControlController(const Json::Value &c);
    Json::Value ControlRepository(const Json::Value &c);

    std::string m_root;
    // Status reply fields.
    std::uint32_t m_commandStatus = 0;
    std::uint8_t m_type = 6;
    std::uint8_t m_generation = 4;
    std::uint8_t m_major = 2;
    std::uint8_t m_minor = 50;
    std::uint16_t m_build = 0x0123;
    std::uint16_t m_buildDate = 0x4D2A;  // 04/21/2009
    std::uint8_t m_securityState = 3;
    std::uint32_t m_pellowStatus = 0;
    std::string m_passString;
    std::uint64_t m_statusRequests = 0;

    // Repository faults.
    std::uint64_t m_emptyFirst = 0;        // requests at offset 0 answered with no bytes
    std::int64_t m_statusChunk = -1;       // the chunk answered with m_chunkStatus (once)
    std::uint32_t m_chunkStatus = 0;
    std::int64_t m_dropChunk = -1;         // the chunk not answered (once)
    bool m_endless = false;                // every file goes on past its end with filler bytes
    Json::Value m_repoRequests{Json::arrayValue};
    std::uint64_t m_resets = 0;
};

}  // namespace velmsim
