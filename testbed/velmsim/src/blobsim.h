#pragma once
// The simulator's BLOB store, in memory: namespace and key to data, attribute block, ETag and
// finalized flag. Command 0x11C carries operations 1 to 6 on it and operation 7, the REST
// request, which goes to the REST engine; command 0x108 lists a namespace. Control commands
// "blobs", "blobPut", "blobConfig", "blobFault" and "blobClearFaults". See README.md.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "restengine.h"
#include "simulator.h"

namespace velmsim {

class BlobStore
{
public:
    explicit BlobStore(RestEngine *rest);
    void Register(Simulator &simulator);

    struct Blob
    {
        Bytes data;
        Bytes info;  // the 368-byte attribute block as created
        std::string etag;
        bool finalized = false;
    };

    // Store statuses: 200 + an errno value.
    static constexpr std::uint32_t kNotFound = 200 + 2;      // ENOENT: no such BLOB
    static constexpr std::uint32_t kExists = 200 + 17;       // EEXIST: ifNoneMatch matched
    static constexpr std::uint32_t kInvalid = 200 + 22;      // EINVAL: bad field or length
    static constexpr std::uint32_t kTooLarge = 200 + 27;     // EFBIG: past the size limit
    static constexpr std::uint32_t kNoSpace = 200 + 28;      // ENOSPC: response BLOB refused
    static constexpr std::uint32_t kFinalized = 200 + 30;    // EROFS: written after finalize
    static constexpr std::uint32_t kRange = 200 + 34;        // ERANGE: offset past the data
    static constexpr std::uint32_t kStaleETag = 200 + 116;   // ESTALE: ifMatch differs

    const Blob *Find(const std::string &ns, const std::string &key) const;

private:
    struct Fault
    {
        std::string kind;
        bool anyOperation = true;
        std::uint32_t operation = 0;  // 1-7 for 0x11C, 0 for the listing (0x108)
        std::uint64_t count = 1;
        std::uint32_t status = 0;
        std::uint64_t length = 0;
        // Only operations on this namespace and key (empty: any); the first `skip` of those
        // that match pass unharmed.
        std::string ns;
        std::string key;
        std::uint64_t skip = 0;
    };

    bool Blob284(const Request &r, Bytes *reply);
    bool List264(const Request &r, Bytes *reply);
    Fault *TakeFault(const std::string &kind, std::uint32_t operation, const Request &r);
    std::uint32_t Create(const Request &r);
    std::uint32_t WriteChunk(const Request &r);
    std::uint32_t GetInfo(const Request &r, Bytes *reply);
    std::uint32_t ReadChunk(const Request &r, Bytes *reply);
    std::uint32_t Delete(const Request &r);
    std::uint32_t Finalize(const Request &r);
    std::uint32_t Rest(const Request &r, Bytes *reply);
    Blob *Lookup(const Request &r, std::uint32_t *status);
    std::string NewETag();

    Json::Value ControlBlobs(const Json::Value &c);
    Json::Value ControlPut(const Json::Value &c);
    Json::Value ControlConfig(const Json::Value &c);
    Json::Value ControlFault(const Json::Value &c);

    RestEngine *m_rest;
    std::map<std::string, std::map<std::string, Blob>> m_store;
    std::vector<Fault> m_faults;
    std::uint64_t m_etagCounter = 0;
    std::uint64_t m_pageSize = 0;  // names per listing page; 0: as many as fit
    bool m_forceBlobResponse = false;
    std::uint32_t m_failBlobResponse = 0;  // status for an answer that would need a response BLOB
    std::uint64_t m_maxBlobSize = 64u * 1024 * 1024;
};

}  // namespace velmsim
