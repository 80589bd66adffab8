// CRedfishLib: the BLOB store commands and the component download, each on a channel of its
// own.
#include "redfishlib.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "logger.h"
#include "talvsrv/blobstore.h"
#include "talvsrv/brel.h"
#include "talvsrv/buffer.h"
#include "talvsrv/korm.h"

namespace {

// These texts hold the operation word, its first switch and the space after it, so holds() accepts
// an operation only when that switch follows it directly with single spaces. "--read --namespace
// tmp --key K -f F" has all its words but does not match kRead.
const char kList[] = "--list --namespace ";
const char kDelete[] = "--delete --key ";
const char kRead[] = "--read --key ";
const char kWrite[] = "--write --key ";

// The words of a command that stand alone and those that take the next word as their value.
const char *const kOperationWords[] = {"--list", "--delete", "--read", "--write"};
// The order is fixed: parseBlobArguments uses the index found here for its own arrays of out texts
// and seen flags (0 namespace, 1 key, 2 file). The callers pass the word counts 4 and 3 by hand,
// so a new word needs both changed.
const char *const kValueSwitches[] = {"--namespace", "--key", "-f"};

int indexOfWord(const QString &word, const char *const *words, int count)
{
    for (int i = 0; i < count; ++i) {
        if (word.compare(QLatin1String(words[i]), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Tells whether a word is reserved, as an operation or as a value switch; such a word can never be
// taken as a value.
bool isSwitch(const QString &word)
{
    return indexOfWord(word, kOperationWords, 4) >= 0 || indexOfWord(word, kValueSwitches, 3) >= 0;
}

// Searches the command as plain text, not word by word, so it says which operation is asked for
// but not that the command is well formed. parseBlobArguments does that check.
bool holds(const QString &command, const char *operation)
{
    return command.contains(QLatin1String(operation), Qt::CaseInsensitive);
}

// Two result codes get a text of their own and the rest are logged by number; the namespace
// appears only in the invalid argument line.
void logStoreError(std::uint32_t code, const QString &nameSpace)
{
    if (code == Velm::BLOB::kInvalidArgument)
        VEK_LOG(LogLevel::Error, QStringLiteral("Invalid namespace: %1").arg(nameSpace));
    else if (code == Velm::BLOB::kExchangeFailed)
        VEK_LOG(LogLevel::Error, QStringLiteral("KORM error during BLOB operation"));
    else
        VEK_LOG(LogLevel::Error, QStringLiteral("BLOB Store error code = %1").arg(code));
}

}  // namespace

// Walks the words once from left to right. "--read --key K --namespace tmp -f F" passes the
// operation word, then takes three pairs. Splitting at single spaces turns a doubled or trailing
// space into an empty word, which is no switch and so fails the command. After false the out texts
// may hold the values read so far.
bool CRedfishLib::parseBlobArguments(const QString &command, QString &nameSpace, QString &key, QString &file)
{
    nameSpace.clear();
    key.clear();
    file.clear();
    // A value may be given only once and is one word: a second switch, a switch as a value or
    // any word of its own would let a key or path pick another local file.
    const QStringList words = command.split(QLatin1Char(' '));
    QString *values[] = {&nameSpace, &key, &file};
    bool seen[3] = {false, false, false};
    bool operationSeen = false;
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (indexOfWord(word, kOperationWords, 4) >= 0) {
            if (operationSeen)
                return false;
            operationSeen = true;
            continue;
        }
        const int which = indexOfWord(word, kValueSwitches, 3);
        // The order of the tests matters: an unknown word gives -1, which must be caught before it
        // indexes seen, and the next word may be looked at only once it is known to exist.
        if (which < 0 || seen[which] || i + 1 >= words.size() || isSwitch(words.at(i + 1)))
            return false;
        seen[which] = true;
        *values[which] = words.at(++i);
    }
    // A list needs only the namespace, a delete also the key, and otherwise the file is needed
    // too: "--read --key K --namespace tmp" is refused for want of -f. A switch with an empty
    // value is caught here as well.
    return !nameSpace.isEmpty()
        && (holds(command, kList) || (!key.isEmpty() && (holds(command, kDelete) || !file.isEmpty())));
}

// Opens a channel, checks that the controller answers, and hands the command to the first
// operation whose text it holds. The result starts as Failure, so the branches that only log need
// not set it. There is no early return: every path reaches the close and the BrelTerminate that
// pairs with BrelInitialize.
int CRedfishLib::executeBlobOperation(const QString &command, QByteArray &output)
{
    talvsrv::BrelInitialize(0);
    KORM::Channel holder;
    int result = RestResultCode::Failure;
    if (holder.Open(0) != talvsrv::BRELERR_Success || !holder.hChannel) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Can't create channel for."));
    } else if (talvsrv::BrelPing(holder.hChannel) != talvsrv::BRELERR_Success) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Can't communicate with Velm."));
    } else if (holds(command, kList)) {
        result = listBlobs(holder, command, output);
    } else if (holds(command, kDelete)) {
        result = deleteBlob(holder, command);
    } else if (holds(command, kRead)) {
        result = readBlob(holder, command);
    } else if (holds(command, kWrite)) {
        result = writeBlob(holder, command);
    } else {
        VEK_LOG(LogLevel::Error, QStringLiteral("%1 is not a valid Blob operation, could not perform.").arg(command));
    }
    // The channel is closed while the library is still initialised, and not left to the holder's
    // destructor, which runs after BrelTerminate.
    if (holder.hChannel)
        holder.Close();
    talvsrv::BrelTerminate();
    return result;
}

// Names are added behind whatever output already holds, each ended by a newline, the last one too:
// a and b give "a\nb\n". A namespace without names succeeds and adds nothing.
int CRedfishLib::listBlobs(KORM::Channel &holder, const QString &command, QByteArray &output)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return RestResultCode::Failure;
    talvsrv::StringList names;
    const std::uint32_t code = Velm::BLOB::List(&holder, nameSpace.toUtf8().constData(), &names);
    if (code == Velm::BLOB::kSuccess) {
        for (std::uint64_t i = 0; i < names.Count(); ++i) {
            output.append(names.At(i).Text(), static_cast<int>(names.At(i).Length()));
            output.append('\n');
        }
        return RestResultCode::Success;
    }
    // The two codes left out here get a telling line from logStoreError; for the others it logs
    // just a number, so the namespace is named first.
    if (code != Velm::BLOB::kInvalidArgument && code != Velm::BLOB::kExchangeFailed)
        VEK_LOG(LogLevel::Error, QStringLiteral("Can't list namespace: %1").arg(nameSpace));
    logStoreError(code, nameSpace);
    return RestResultCode::Failure;
}

int CRedfishLib::deleteBlob(KORM::Channel &holder, const QString &command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file))
        return RestResultCode::Failure;
    const std::uint32_t code =
        Velm::BLOB::Delete(&holder, nameSpace.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (code == Velm::BLOB::kSuccess) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Name %1 deleted from %2").arg(key, nameSpace));
        return RestResultCode::Success;
    }
    logStoreError(code, nameSpace);
    return RestResultCode::Failure;
}

int CRedfishLib::readBlob(KORM::Channel &holder, const QString &command)
{
    QString nameSpace, key, file;
    // The file is tested again because the parser accepts a delete command without -f, and this
    // public method can be called with any command.
    if (!parseBlobArguments(command, nameSpace, key, file) || file.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Cannot read from the blob, one of the argument value is empty"));
        return RestResultCode::Failure;
    }
    talvsrv::Buffer data;
    const std::uint32_t code =
        Velm::BLOB::Read(&holder, nameSpace.toUtf8().constData(), key.toUtf8().constData(), &data, nullptr, nullptr);
    if (code != Velm::BLOB::kSuccess) {
        VEK_LOG(LogLevel::Error, QStringLiteral("BLOB Read failed for %1, error code = %2").arg(key).arg(code));
        return RestResultCode::Failure;
    }
    // The file appears whole or not at all.
    QSaveFile out(file);
    // The BLOB is already in memory at this point, so a failed store read never touches the local
    // file. QSaveFile writes to a temporary file and puts it under the final name only at commit.
    if (!out.open(QIODevice::WriteOnly)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to write to file"));
        return RestResultCode::Failure;
    }
    const qint64 length = static_cast<qint64>(data.Length);
    // An empty BLOB skips the write, but commit still runs and leaves an empty file. A short write
    // skips the commit, so a file already there keeps its content.
    if ((length > 0 && out.write(reinterpret_cast<const char *>(data.Data), length) != length) || !out.commit()) {
        out.cancelWriting();
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to write to file"));
        return RestResultCode::Failure;
    }
    return RestResultCode::Success;
}

int CRedfishLib::writeBlob(KORM::Channel &holder, const QString &command)
{
    QString nameSpace, key, file;
    if (!parseBlobArguments(command, nameSpace, key, file) || file.isEmpty())
        return RestResultCode::Failure;
    // The file is read before anything is created: a file that cannot be read leaves the store
    // as it was.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read from file %1").arg(file));
        return RestResultCode::Failure;
    }
    const QByteArray content = in.readAll();
    // readAll has no failure result and returns what it got, so only the error state tells a
    // broken read from a complete one. Without this test a cut-off file would be stored as if
    // whole.
    if (in.error() != QFileDevice::NoError) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to read from file %1").arg(file));
        return RestResultCode::Failure;
    }
    in.close();
    // Kept in named arrays because both Create and Write take pointers into them.
    const QByteArray ns = nameSpace.toUtf8();
    const QByteArray name = key.toUtf8();
    const Velm::BLOB::BLOB_INFO info = Velm::BLOB::DefaultBlobInfo();
    // The entry is created first and filled by the Write below; any result other than success ends
    // the call before data is sent.
    std::uint32_t code = Velm::BLOB::Create(&holder, ns.constData(), name.constData(), &info, nullptr);
    if (code != Velm::BLOB::kSuccess) {
        VEK_LOG(LogLevel::Error, QStringLiteral("BLOB Create failed for %1, error code = %2").arg(key).arg(code));
        return RestResultCode::Failure;
    }
    // An empty file is an empty BLOB: the store's write takes no null data pointer, even for
    // no bytes.
    code = Velm::BLOB::Write(&holder, ns.constData(), name.constData(), content.constData(),
                             static_cast<std::uint64_t>(content.size()), nullptr, nullptr);
    if (code != Velm::BLOB::kSuccess) {
        VEK_LOG(LogLevel::Error, QStringLiteral("BLOB Write failed for %1, error code = %2").arg(key).arg(code));
        return RestResultCode::Failure;
    }
    return RestResultCode::Success;
}

int CRedfishLib::downloadComponent(const QString &componentName, const QString &destination)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Component to be downloaded is %1 and destLocation is %2")
                                .arg(componentName, destination));
    // The controller may send no more than the repository says the component holds, nor more
    // than the target's file system has room for.
    std::uint64_t bound = Velm::kRepoNoSizeBound;
    // Only a positive size counts, since a negative one would turn into a huge unsigned limit. The
    // member is not reset here, so it also applies to later downloads until it is set again.
    if (m_expectedDownloadBytes > 0)
        bound = static_cast<std::uint64_t>(m_expectedDownloadBytes);
    quint64 freeBytes = 0;
    const QString directory = QFileInfo(destination).absolutePath();
    // The smaller limit wins: an expected size of 5000 with 2000 bytes free gives 2000, with 9000
    // free it stays 5000. If the free space cannot be read, the download goes on with the expected
    // size alone. The space is measured before an earlier copy is removed, so that copy's bytes do
    // not count as free.
    const bool freeKnown = CGlobal::getFreeDiskSpace(directory, freeBytes);
    if (freeKnown)
        bound = std::min<std::uint64_t>(bound, freeBytes);
    else
        VEK_LOG(LogLevel::Warn, QStringLiteral("The free space of %1 could not be read").arg(directory));
    if (bound != Velm::kRepoNoSizeBound)
        VEK_LOG(LogLevel::Info, QStringLiteral("Component %1 may take at most %2 bytes (repository size %3, %4 bytes "
                                               "free at %5)")
                                    .arg(componentName)
                                    .arg(bound)
                                    .arg(m_expectedDownloadBytes > 0 ? QString::number(m_expectedDownloadBytes)
                                                                     : QStringLiteral("not given"))
                                    .arg(freeKnown ? QString::number(freeBytes) : QStringLiteral("unknown"))
                                    .arg(directory));
    const QByteArray name = componentName.toUtf8();
    const QByteArray path = QFile::encodeName(destination);
    // An earlier copy is replaced: a file or link of that name is removed (a link as a link,
    // never followed), and the transfer then creates the file anew, exclusively.
    struct stat existing;
    // A directory is left in place, and a missing entry needs no removal. A failed removal is only
    // logged; the transfer is still tried and its result decides.
    if (!path.isEmpty() && ::lstat(path.constData(), &existing) == 0 && !S_ISDIR(existing.st_mode)
        && ::unlink(path.constData()) != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to remove the earlier file %1").arg(destination));
    const int result = Velm::GetFileFromRepo(nullptr, name.constData(), path.constData(), bound);
    if (result != 0) {
        // The limit is named as the cause only when there were a name and a path to work with. The
        // general line below follows for every failure, so an oversized transfer logs two lines.
        if (result == talvsrv::BRELERR_InvalidSize && !name.isEmpty() && !path.isEmpty())
            VEK_LOG(LogLevel::Error, QStringLiteral("Download of component %1 stopped: the controller sent more than "
                                                    "%2 bytes; nothing of it is kept")
                                         .arg(componentName)
                                         .arg(bound));
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Error while downloading component %1 from repository").arg(componentName));
        return RestResultCode::Failure;
    }
    return RestResultCode::Success;
}
