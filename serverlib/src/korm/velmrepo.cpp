// File transfer from the controller's component repository, in chunks of 2048 bytes.
#include <cstdio>
#include <unistd.h>

#include "support/timehook.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/korm.h"

using namespace talvsrv;

namespace Velm {

namespace {

constexpr const char *kName = "Velm::GetFileFromRepo";
constexpr std::uint32_t kChunkDataOffset = 40;

// One transfer: the local file is created when the first reply arrives and removed again
// when the transfer fails.
class RepoTransfer
{
public:
    RepoTransfer(KORM::Channel *holder, const char *fileName, const char *localPath)
        : m_holder(holder), m_fileName(fileName), m_localPath(localPath), m_command(holder)
    {
    }

    int Run()
    {
        std::uint32_t offset = 0;
        int emptyFirstReplies = 0;
        for (;;) {
            m_command.SetFileRequest(offset, m_fileName);
            if (!m_command.ExecuteOn(m_holder)) {
                m_command.LogFailure(kName);
                return Fail(m_command.Error ? static_cast<int>(m_command.Error) : static_cast<int>(m_command.Status));
            }
            const std::uint32_t length = m_command.ChunkLength();
            if (length > KORM::CMD::GetOEM::kChunkSize || kChunkDataOffset + length > m_command.ReplyLength()
                || offset > UINT32_MAX - length) {
                TALVSRV_TRACE(2, "%s: Invalid chunk length %u at offset %u\n", kName, length, offset);
                return Fail(BRELERR_ProtocolError);
            }
            if (!m_file) {
                m_file = std::fopen(m_localPath, "wb");
                if (!m_file) {
                    TALVSRV_TRACE(2, "%s: Can't create %s\n", kName, m_localPath);
                    return Fail(BRELERR_GeneralFailure);
                }
            }
            if (length && std::fwrite(m_command.ChunkData(), 1, length, m_file) != length) {
                TALVSRV_TRACE(2, "%s: Can't write %s\n", kName, m_localPath);
                return Fail(BRELERR_GeneralFailure);
            }
            offset += length;
            if (offset == 0) {
                // Nothing yet: ask again a few times, with a pause, then give up.
                if (++emptyFirstReplies > kRepoEmptyFirstRetries) {
                    TALVSRV_TRACE(2, "%s: No data for %s\n", kName, m_fileName);
                    return Fail(BRELERR_Timeout);
                }
                timehook::SleepMs(kRepoEmptyFirstPauseMs);
                continue;
            }
            if (length == KORM::CMD::GetOEM::kChunkSize)
                continue;
            FILE *file = m_file;
            m_file = nullptr;
            if (std::fclose(file) != 0) {
                TALVSRV_TRACE(2, "%s: Can't write %s\n", kName, m_localPath);
                ::unlink(m_localPath);
                ResetTransfer();
                return BRELERR_GeneralFailure;
            }
            return 0;
        }
    }

private:
    int Fail(int result)
    {
        if (m_file) {
            std::fclose(m_file);
            m_file = nullptr;
            ::unlink(m_localPath);
        }
        ResetTransfer();
        return result ? result : BRELERR_GeneralFailure;
    }

    // Tells the controller to forget the transfer: the request with offset 0 and no name.
    void ResetTransfer()
    {
        KORM::CMD::GetOEM reset(m_holder);
        reset.SetFileRequest(0, "");
        if (!reset.ExecuteOn(m_holder))
            TALVSRV_TRACE(2, "%s: Reseting the file transfer request failed\n", kName);
    }

    KORM::Channel *m_holder;
    const char *m_fileName;
    const char *m_localPath;
    KORM::CMD::GetOEM m_command;
    FILE *m_file = nullptr;
};

int Transfer(KORM::Channel *holder, const char *fileName, const char *localPath)
{
    RepoTransfer transfer(holder, fileName, localPath);
    return transfer.Run();
}

}  // namespace

int GetFileFromRepo(KORM::Channel *holder, const char *fileName, const char *localPath)
{
    if (!fileName || !*fileName || !localPath || !*localPath)
        return BRELERR_InvalidParameter;
    if (holder)
        return Transfer(holder, fileName, localPath);
    BrelInitialize(0);
    KORM::Channel own;
    own.Open(0);
    const int result = Transfer(&own, fileName, localPath);
    own.Close();
    BrelTerminate();
    return result;
}

}  // namespace Velm
