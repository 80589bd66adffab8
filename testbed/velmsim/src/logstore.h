#pragma once
// The controller's log store (the blackbox) in the simulator: requests with service id 17, never
// protected. Classes, feeders with their code and field descriptions, and the records they log
// (request class 2); small in-memory files in a root directory with one level of directories below
// it (request class 1). A "reboot" forgets every handle and drops every channel connection; what
// was logged and the files survive it and are dumped as JSON. See README.md ("Log store").
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "simulator.h"
#include "wire.h"

namespace velmsim {

constexpr std::uint8_t kLogStoreService = 17;
constexpr std::size_t kLogStoreRequestSize = 1008;
constexpr std::size_t kLogStoreReplySize = 592;

// The store's results.
enum : std::int32_t {
    LogStoreOk = 0,
    LogStoreNotFound = 2,
    LogStoreBadHandle = 5,
    LogStoreNoRoom = 12,
    LogStoreBusy = 16,
    LogStoreInvalid = 22,
};

class LogStore
{
public:
    LogStore() = default;

    // The reply to one request of service 17 (an error reply for a protected packet).
    Bytes Answer(const Request &request);

    // Control commands.
    Json::Value Dump(const Json::Value &command);
    // Forgets classes, feeders and open handles; keeps records and files.
    void Reboot();
    Json::Value Fail(const Json::Value &command);
    Json::Value PutFile(const Json::Value &command);

    std::uint32_t Boot() const { return m_boot; }

private:
    struct Feeder
    {
        std::string name;
        std::uint32_t classNumber = 0;
        std::uint32_t flags = 0;
        std::uint32_t recordSize = 0;
        std::uint32_t count = 0;
        std::int32_t code = -1;  // the current code, -1 before SetBlackboxFeederCode
        std::vector<Bytes> classDescriptions;
        std::map<int, Bytes> codes;                    // code -> its description
        std::map<std::pair<int, int>, Bytes> fields;  // (code, field index) -> its description
        std::uint32_t filterType = 0;
        std::vector<std::uint32_t> filter;
    };
    struct OpenFile
    {
        std::string path;
        std::size_t position = 0;
        bool read = false;
        bool write = false;
        bool append = false;
    };
    struct OpenDir
    {
        std::string dir;  // "" for the root
        std::size_t position = 0;
    };
    struct Failure
    {
        std::uint32_t requestClass = 0;
        std::uint32_t code = 0;
        std::int32_t result = 0;
        std::uint64_t count = 1;
    };

    void Event(std::uint32_t code, const Bytes &q, Bytes &reply);
    void File(std::uint32_t code, const Bytes &q, Bytes &reply);
    std::uint32_t NewHandle();
    Feeder *FindFeeder(std::uint32_t handle);
    // A file name relative to the current directory as a store path ("name" or "dir/name").
    bool ResolveFile(const std::string &name, std::string *path) const;
    // A directory name: "" for the root.
    bool ResolveDir(const std::string &name, std::string *dir) const;
    std::vector<std::pair<std::string, bool>> Listing(const std::string &dir) const;

    std::uint32_t m_boot = 1;
    std::uint32_t m_nextHandle = 1;
    std::uint32_t m_nextClass = 16;
    std::map<std::string, std::uint32_t> m_classes;
    std::map<std::uint32_t, Feeder> m_feeders;
    std::map<std::int32_t, OpenFile> m_openFiles;
    std::map<std::int32_t, OpenDir> m_openDirs;
    std::string m_cwd;
    std::map<std::string, Bytes> m_files;
    std::set<std::string> m_dirs;
    std::vector<Failure> m_failures;
    Json::Value m_records{Json::arrayValue};
};

// Registers the log store's packets and its control commands ("blackbox", "reboot",
// "blackboxFail", "blackboxFile") with the simulator.
void InstallLogStore(Simulator &simulator);

}  // namespace velmsim
