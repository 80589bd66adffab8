// CMOXInterface: the deployment engine's log archive stored in the controller's BLOB store,
// namespace "tmp", in numbered chunks behind a chunk-count key.
//
// The count and each chunk pass through files of their own, made fresh and owner-only with
// mkstemp (the count in the log directory, a chunk in the given directory) and removed after
// use, so a name planted beforehand (a link to another file) is never written through.
#include "moxinterface.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "globalfiles.h"
#include "globals.h"
#include "loggatherer.h"
#include "logger.h"
#include "moxadapter.h"
#include "restresultcode.h"

namespace {

// Packs gathered logs into one archive, cuts it into pieces and stores them through the adapter's
// blob operation. gatherOfflineLogs drives the run: it gathers, lists the keys already stored,
// writes the count, then hands the archive to writeLogChunks. The count goes in before the chunks,
// so a failed write afterwards calls revertLogChunkCount, which tries to put the count back to 0.
// Store commands go through blobCommand as text that names a key and, for writes, a file, which is
// why values are put into private files first.
constexpr qint64 kChunkSize = 15280;
const QString kBlobOperation = QStringLiteral("talvgooey");
const QString kCountKey = QStringLiteral("FWU_TALVDORNDETAILLOG_NCHUNKS");
const QString kChunkKeyStem = QStringLiteral("FWU_TALVDORNDETAILLOG_CHUNK");
const QString kNamespaceSwitch = QStringLiteral(" --namespace tmp");
const QString kListCommand = QStringLiteral("--list --namespace tmp");
const QString kCountFileStem = QStringLiteral("chunknumber");
const QString kChunkFileStem = QStringLiteral("temp.txt");

// Results of gatherOfflineLogs.
constexpr int kGatherFailed = 1;
// The archive is missing or has no bytes; the run ends before the store is touched.
constexpr int kArchiveEmpty = 61;
// The count file could not be made; this too is found before any store command runs.
constexpr int kCountFileFailed = 62;
// The count was already written when a chunk failed, so this result follows an attempt to reset
// the count.
constexpr int kChunksFailed = 63;

// The pieces carry their own spaces, so key K and file F give "--write --key K --namespace tmp -f
// F".
QString writeCommand(const QString &key, const QString &file)
{
    return QStringLiteral("--write --key ") + key + kNamespaceSwitch + QStringLiteral(" -f ") + file;
}

QString deleteCommand(const QString &key)
{
    return QStringLiteral("--delete --key ") + key + kNamespaceSwitch;
}

// Compares whole keys without regard to case, so a key ending in CHUNK1 is not found in a listing
// that holds just CHUNK10.
bool holdsKey(const QStringList &keys, const QString &key)
{
    return keys.contains(key, Qt::CaseInsensitive);
}

// Removes a file made by createPrivateFile; an empty path is nothing to remove.
void removePrivateFile(const QString &path)
{
    if (!path.isEmpty())
        CGlobalFiles::deleteFile(path);
}

}  // namespace

// Returns the path of a new file holding exactly the given content, or an empty string on failure,
// when a partly written file is removed first. The caller owns the file and passes the path to
// removePrivateFile when done.
QString CMOXInterface::createPrivateFile(const QString &directory, const QString &stem, const QByteArray &content)
{
    // mkstemp needs the name to end in six X characters, so the suffix must stay last.
    QByteArray pattern = QFile::encodeName(QDir(directory).absoluteFilePath(stem + QStringLiteral(".XXXXXX")));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return QString();
    // mkstemp has replaced the X characters inside the buffer, so the real name can be taken from
    // it only after the call.
    const QString path = QFile::decodeName(pattern);
    const char *data = content.constData();
    qint64 left = content.size();
    bool written = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        // A signal that arrives before any byte is written is no failure; the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 also counts as failure, since looping on without progress might never end.
        if (n <= 0) {
            written = false;
            break;
        }
        // write may take fewer bytes than asked, so the next round continues behind those already
        // accepted.
        data += n;
        left -= n;
    }
    // close can report a write error that came late, so its result decides success as well.
    if (::close(fd) != 0)
        written = false;
    if (!written) {
        removePrivateFile(path);
        return QString();
    }
    return path;
}

// Without an adapter the call reports Failure, so callers need no null check of their own. The
// etag is required by the adapter call and dropped here.
int CMOXInterface::blobCommand(const QString &command, QByteArray &output)
{
    if (!m_adapter)
        return RestResultCode::Failure;
    QString etag;
    return m_adapter->performOperation(kBlobOperation, command, output, etag, CHIntent());
}

int CMOXInterface::blobCommand(const QString &command)
{
    QByteArray output;
    return blobCommand(command, output);
}

// Accepts both line endings and drops empty lines: "A\r\nB\n" splits into "A\r", "B" and "", and
// gives the keys A and B.
QStringList CMOXInterface::splitBlobListing(const QByteArray &listing)
{
    QStringList keys;
    for (const QByteArray &line : listing.split('\n')) {
        QString key = QString::fromUtf8(line);
        if (key.endsWith(QLatin1Char('\r')))
            key.chop(1);
        if (!key.isEmpty())
            keys.append(key);
    }
    return keys;
}

// Returns 0 when the count and all chunks are stored, otherwise one of the constants above. The
// given directory receives both the archive and the temporary chunk files.
int CMOXInterface::gatherOfflineLogs(const QString &directory, const QString &label)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Started Generation of Gatherlogs for Offline : gatherOfflineLogs()\n"));
    const std::shared_ptr<CLogGatherer> gatherer = CLogGatherer::installed();
    QString archive;
    if (!gatherer || !gatherer->gatherlogs(label, false, false, directory, archive, true, false)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to gatherlogs"));
        return kGatherFailed;
    }

    // QFileInfo reports size 0 for a file that does not exist, so a missing archive takes the same
    // exit as an empty one.
    const qint64 size = QFileInfo(archive).size();
    if (size <= 0) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("The gatherlogs were not correctly zipped. There will not be any logs in the blob."));
        removePrivateFile(archive);
        return kArchiveEmpty;
    }

    // 40000 bytes give 40000 / 15280 + 1 = 3 chunks of 15280, 15280 and 9440 bytes. A size that is
    // an exact multiple, such as 30560, also gives 3, with no bytes left for the last.
    const int chunks = static_cast<int>(size / kChunkSize + 1);
    VEK_LOG(LogLevel::Info, QStringLiteral("The Number of chunks to be written is %1").arg(chunks));

    const QString logDirectory = g_logDirectory.absolutePath();
    const QString countFile = createPrivateFile(logDirectory, kCountFileStem, QByteArray::number(chunks));
    if (countFile.isEmpty()) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Unable to create %1 file. There will not be any logs in the blob.")
                    .arg(QDir(logDirectory).absoluteFilePath(kCountFileStem)));
        removePrivateFile(archive);
        return kCountFileFailed;
    }

    // Stays empty when the listing fails; no key is then deleted beforehand and the writes go
    // ahead directly.
    QStringList presentKeys;
    QByteArray listing;
    if (blobCommand(kListCommand, listing) == RestResultCode::Success) {
        presentKeys = splitBlobListing(listing);
        if (holdsKey(presentKeys, kCountKey)) {
            const int rc = blobCommand(deleteCommand(kCountKey));
            VEK_LOG(LogLevel::Info, QStringLiteral("Deleted FWU_TALVDORNDETAILLOG_NCHUNKS, return code=%1").arg(rc));
        }
    }

    if (blobCommand(writeCommand(kCountKey, countFile)) == RestResultCode::Failure) {
        removePrivateFile(countFile);
        revertLogChunkCount();
        return kGatherFailed;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Written the number of chunks %1 to FWU_TALVDORNDETAILLOG_NCHUNKS").arg(chunks));

    int result = 0;
    if (writeLogChunks(chunks, directory, archive, presentKeys) == 0) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The Logs have been correctly written onto the blob. Gatherlogs successful."));
    } else {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Writing of gatherlogs to Blob failed. Gatherlogs will not have correct details."));
        result = kChunksFailed;
    }
    removePrivateFile(countFile);
    removePrivateFile(archive);
    return result;
}

// Returns 0 on success. presentKeys is the listing taken before the run and decides which chunk
// keys are deleted before they are written again.
int CMOXInterface::writeLogChunks(int chunks, const QString &directory, const QString &archivePath,
                                  const QStringList &presentKeys)
{
    if (chunks <= 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Number of chunks is Zero. Gatherlogs will not be written onto the blob"));
        return 1;
    }
    if (chunks == 1) {
        // The whole archive fits into one chunk, so it is sent as it is, without a temporary copy,
        // under the same key the loop would use for its first chunk.
        const int rc = blobCommand(writeCommand(kChunkKeyStem + QLatin1Char('0'), archivePath));
        if (rc == RestResultCode::Failure) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("The write operation has failed. Reverting changes, Gatherlogs operation failed"));
            revertLogChunkCount();
        }
        return rc;
    }

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return 1;
    for (int n = 0; n < chunks; ++n) {
        QByteArray bytes;
        // Chunk n starts at n * 15280, so chunk 2 starts at byte 30560. The cast makes the product
        // 64 bits wide before it is formed.
        if (archive.seek(static_cast<qint64>(n) * kChunkSize))
            bytes = archive.read(kChunkSize);
        if (bytes.isEmpty())
            VEK_LOG(LogLevel::Info, QStringLiteral("Reading from original file failed"));
        else
            VEK_LOG(LogLevel::Info, QStringLiteral("Read %1 bytes from original file").arg(bytes.size()));
        // Every chunk must reach the store: a chunk file that cannot be made fails the run
        // like a failed write.
        const QString chunkFile = createPrivateFile(directory, kChunkFileStem, bytes);
        const QString key = kChunkKeyStem + QString::number(n);
        // Starts as Failure so that a chunk file that could not be made runs into the same revert
        // below as a refused write.
        int rc = RestResultCode::Failure;
        if (chunkFile.isEmpty()) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to create the chunk file in %1").arg(directory));
        } else {
            if (holdsKey(presentKeys, key)) {
                const int deleted = blobCommand(deleteCommand(key));
                VEK_LOG(LogLevel::Info, QStringLiteral("Deleted %1, return code=%2").arg(key).arg(deleted));
            }
            rc = blobCommand(writeCommand(key, chunkFile));
            // Removed before the result is tested, so neither outcome leaves the chunk file
            // behind.
            removePrivateFile(chunkFile);
        }
        if (rc == RestResultCode::Failure) {
            VEK_LOG(LogLevel::Error,
                    QStringLiteral("The write operation numbered %1 has failed. Reverting changes, Gatherlogs operation failed")
                        .arg(n));
            revertLogChunkCount();
            return 1;
        }
        VEK_LOG(LogLevel::Info, QStringLiteral("The Write operation numbered %1 is successful to blob").arg(n));
    }
    return 0;
}

// Overwrites the count with 0 so that it no longer announces chunks of a broken run. Chunks
// already stored are not deleted here.
void CMOXInterface::revertLogChunkCount()
{
    const QString countFile = createPrivateFile(g_logDirectory.absolutePath(), kCountFileStem, QByteArrayLiteral("0"));
    if (countFile.isEmpty())
        return;
    VEK_LOG(LogLevel::Info, QStringLiteral("The absolute file path for the chunk size file is %1").arg(countFile));
    if (blobCommand(writeCommand(kCountKey, countFile)) == RestResultCode::Failure)
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Blob Write Error : Unable to revert changes back. Blob has stale/incorrect data"));
    else
        VEK_LOG(LogLevel::Info, QStringLiteral("Successfully reverted the content from Blob data."));
    removePrivateFile(countFile);
}
