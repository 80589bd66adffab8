// File transfer from the controller's component repository, in chunks of 2048 bytes.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/timehook.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/korm.h"

using namespace talvsrv;

namespace Velm {

namespace {

constexpr const char *kName = "Velm::GetFileFromRepo";
constexpr std::uint32_t kChunkDataOffset = 40;

// One transfer: the local file is created when the first reply arrives, exclusively and never
// through a link, and removed again when the transfer fails. The controller's chunks are
// written only while the file stays within its bound.
class RepoTransfer
{
public:
    // The names are kept as pointers and must stay valid until Run returns.
    RepoTransfer(KORM::Channel *holder, const char *fileName, const char *localPath, std::uint64_t maxBytes)
        : m_holder(holder), m_fileName(fileName), m_localPath(localPath), m_maxBytes(maxBytes), m_command(holder)
    {
    }

    // Asks for chunk after chunk, moving the offset by what arrived. A full chunk means that more
    // may follow and a shorter one ends the file: 5000 bytes come as 2048, 2048 and 904, while
    // 4096 bytes need a third, empty reply. Returns 0, or a nonzero error or command status.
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
            // The order matters: once the length is within a chunk, adding the data offset can't
            // wrap. The other tests make sure that the reply really holds the bytes and that the
            // 32-bit offset can't overflow.
            if (length > KORM::CMD::GetOEM::kChunkSize || kChunkDataOffset + length > m_command.ReplyLength()
                || offset > UINT32_MAX - length) {
                TALVSRV_TRACE(2, "%s: Invalid chunk length %u at offset %u\n", kName, length, offset);
                return Fail(BRELERR_ProtocolError);
            }
            // Adding in 64 bits keeps the comparison exact. A file of exactly `m_maxBytes` bytes
            // passes.
            if (static_cast<std::uint64_t>(offset) + length > m_maxBytes) {
                TALVSRV_TRACE(2, "%s: %s passes its bound of %llu bytes at offset %u\n", kName, m_fileName,
                              static_cast<unsigned long long>(m_maxBytes), offset);
                return Fail(BRELERR_InvalidSize);
            }
            if (m_fd < 0) {
                // A request that the controller refuses leaves no local file. If the path already
                // exists, O_EXCL makes the open fail, and Fail leaves that file alone because m_fd
                // is still -1.
                m_fd = ::open(m_localPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (m_fd < 0) {
                    TALVSRV_TRACE(2, "%s: Can't create %s: %s\n", kName, m_localPath, std::strerror(errno));
                    return Fail(BRELERR_GeneralFailure);
                }
            }
            if (length && !WriteAll(m_command.ChunkData(), length)) {
                TALVSRV_TRACE(2, "%s: Can't write %s: %s\n", kName, m_localPath, std::strerror(errno));
                return Fail(BRELERR_GeneralFailure);
            }
            offset += length;
            // The offset is 0 here only while no byte has arrived. A file that is really empty
            // looks the same and ends in BRELERR_Timeout.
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
            const int fd = m_fd;
            m_fd = -1;
            if (::fsync(fd) != 0 || ::close(fd) != 0) {
                TALVSRV_TRACE(2, "%s: Can't write %s\n", kName, m_localPath);
                ::unlink(m_localPath);
                ResetTransfer();
                return BRELERR_GeneralFailure;
            }
            // Success sends no reset; only the failure paths do.
            return 0;
        }
    }

private:
    bool WriteAll(const std::uint8_t *data, std::uint32_t length)
    {
        while (length > 0) {
            // A write may take only part of the data, so the loop goes on from where it stopped.
            // An interrupted call is repeated.
            const ssize_t written = ::write(m_fd, data, length);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            length -= static_cast<std::uint32_t>(written);
        }
        return true;
    }

    // Every failure after the first request, up to the last write, ends here. The file is removed
    // only if this transfer created it, and a zero `result` is replaced so that a failure can't
    // look like success.
    int Fail(int result)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
            ::unlink(m_localPath);
        }
        ResetTransfer();
        return result ? result : BRELERR_GeneralFailure;
    }

    // Tells the controller to forget the transfer: the request with offset 0 and no name.
    void ResetTransfer()
    {
        // A separate command keeps the Error and Status of m_command. The holder's LastError may
        // be overwritten by this exchange, so callers should rely on the returned code.
        KORM::CMD::GetOEM reset(m_holder);
        reset.SetFileRequest(0, "");
        if (!reset.ExecuteOn(m_holder))
            TALVSRV_TRACE(2, "%s: Reseting the file transfer request failed\n", kName);
    }

    KORM::Channel *m_holder;
    const char *m_fileName;
    const char *m_localPath;
    std::uint64_t m_maxBytes;
    KORM::CMD::GetOEM m_command;
    int m_fd = -1;
};

int Transfer(KORM::Channel *holder, const char *fileName, const char *localPath, std::uint64_t maxBytes)
{
    RepoTransfer transfer(holder, fileName, localPath, maxBytes);
    return transfer.Run();
}

}  // namespace

int GetFileFromRepo(KORM::Channel *holder, const char *fileName, const char *localPath, std::uint64_t maxBytes)
{
    // An empty name must not reach the controller as a transfer, because with offset 0 it is the
    // reset request.
    if (!fileName || !*fileName || !localPath || !*localPath)
        return BRELERR_InvalidParameter;
    if (holder)
        return Transfer(holder, fileName, localPath, maxBytes);
    BrelInitialize(0);
    KORM::Channel own;
    own.Open(0);
    const int result = Transfer(&own, fileName, localPath, maxBytes);
    own.Close();
    BrelTerminate();
    return result;
}

}  // namespace Velm
