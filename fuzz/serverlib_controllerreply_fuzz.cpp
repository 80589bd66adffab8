// Controller replies to the status query (command 2), the pass text query (0x50) and the
// repository file transfer (OEM command 0x129), fed through a scripted device table and a
// virtual clock to Velm::GetFirmwareVersion, GetSecurityState, GetFirmwareVersionString,
// GetPassString and GetFileFromRepo. Input: one byte choosing the query, then reply packets as
// fuzzdevice::LoadScript reads them. Each call must end; versions and texts stay within what
// the replies can hold; a failed transfer leaves no file, a finished one holds at most what
// the scripted chunks carried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/korm.h"

#include "fuzzcheck.h"
#include "scripteddevicefuzz.h"

#ifdef VEK_TESTBED

namespace {

const std::string &LocalFile()
{
    static const std::string path = fuzzcheck::TempPath("vekrepo", "component.bin");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using fuzzcheck::Check;
    KORM::Channel *holder = fuzzdevice::ScriptedHolder();
    if (size < 1)
        return 0;
    fuzzdevice::LoadScript(data + 1, size - 1);
    if (talvsrv::BrelNeedsReset(holder->hChannel) == 1 && talvsrv::BrelReset(holder->hChannel) != 0)
        std::abort();
    holder->LastError = 0;
    switch (data[0] % 4) {
    case 0: {
        Velm::FirmwareVersionInfo info;
        if (Velm::GetFirmwareVersion(holder, &info)) {
            Check(info.Major <= 0xFF && info.Minor <= 0xFF);
            Check(info.Year == 0 || (info.Month <= 15 && info.Day <= 31));
        }
        break;
    }
    case 1: {
        const int state = Velm::GetSecurityState(holder);
        Check(state >= 0 && state <= 0xFF);
        const talvsrv::String text = Velm::GetFirmwareVersionString(holder);
        Check(text.Length() < 128);
        break;
    }
    case 2: {
        const talvsrv::String pass = Velm::GetPassString(holder);
        Check(pass.Length() <= 189);
        break;
    }
    default: {
        const std::size_t chunks = fuzzdevice::script.size();
        const int rc = Velm::GetFileFromRepo(holder, "component.bin", LocalFile().c_str());
        struct stat st;
        const bool exists = ::stat(LocalFile().c_str(), &st) == 0;
        if (rc != 0)
            Check(!exists);
        else
            Check(exists && static_cast<std::uint64_t>(st.st_size) <= chunks * KORM::CMD::GetOEM::kChunkSize);
        ::unlink(LocalFile().c_str());
        break;
    }
    }
    return 0;
}

#else
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }
#endif
