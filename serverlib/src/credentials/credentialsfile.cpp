// The credentials file: "name=value" lines with the user name and password, plain or encoded
// (obscured texts). Written as a new owner-only file renamed into place; read only when it is
// owned by the caller and closed to group and others.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "talvsrv/allocation.h"
#include "talvsrv/credentials.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/fileutil.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

namespace {

// Tested against the file's mode: 0640 leaves the group read bit and is refused, 0600 leaves
// nothing and passes. Execute bits are not part of the mask.
constexpr mode_t kOpenToOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// The whole file behind `fd`, NUL-terminated (free with WipeAndFree); null when it cannot be
// read or is larger than kMaxReadFileSize.
char *ReadAll(int fd, std::size_t size, std::size_t *length)
{
    // One byte more than `size` is allocated here and at each growth, so the closing NUL fits even
    // when the buffer is full.
    char *data = static_cast<char *>(MemAlloc(size + 1));
    std::size_t have = 0;
    for (;;) {
        if (have == size) {
            // The file may have grown since fstat: read on, within the limit.
            if (size >= kMaxReadFileSize)
                break;
            // Doubling plus 4096 also works from an empty start: 0 grows to 4096 and 100 to 4296,
            // unless the limit is lower. The old block is wiped before it is freed because it may
            // already hold the password.
            const std::size_t grown = size * 2 + 4096 < kMaxReadFileSize ? size * 2 + 4096 : kMaxReadFileSize;
            char *bigger = static_cast<char *>(MemAlloc(grown + 1));
            std::memcpy(bigger, data, have);
            SecureZero(data, have);
            MemFree(data);
            data = bigger;
            size = grown;
        }
        const ssize_t n = ::read(fd, data + have, size - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SecureZero(data, have);
            MemFree(data);
            return nullptr;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    // A buffer filled exactly to the limit may or may not be the whole file. Reading one more byte
    // decides: if there is one, the file is too large and is refused rather than cut short.
    if (have == size && size >= kMaxReadFileSize) {
        char extra;
        if (::read(fd, &extra, 1) > 0) {
            SecureZero(data, have);
            MemFree(data);
            return nullptr;
        }
    }
    data[have] = '\0';
    *length = have;
    return data;
}

void WipeAndFree(char *data, std::size_t length)
{
    if (!data)
        return;
    SecureZero(data, length);
    MemFree(data);
}

// Frees the earlier text first, so when a directive is repeated in the file the last one wins
// without a leak.
void ReplaceText(char *&slot, const char *value)
{
    FreeObscuredString(slot);
    slot = DuplicateString(value);
}

// Opens the file for reading and checks that it may hold a secret. -1 with a log line when not.
int OpenPrivateFile(const char *fileName, struct stat *st)
{
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        TALVSRV_TRACE(2, "LoadCredentialsFromFile: Can't open %s\n", fileName);
        return -1;
    }
    const char *refusal = nullptr;
    // The checks use the open descriptor and not the name, so they describe the very file that
    // will be read, even if the name is pointed elsewhere meanwhile.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode))
        refusal = "is not a regular file";
    else if (st->st_uid != ::geteuid())
        refusal = "is not owned by this user";
    else if (st->st_mode & kOpenToOthers)
        refusal = "is open to group or others (it must be mode 0600)";
    if (refusal) {
        TALVSRV_TRACE(2, "LoadCredentialsFromFile: %s %s; refusing it\n", fileName, refusal);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TALVSRV_RC LoadCredentialsFromFile(BREL_Credentials *record, const char *fileName)
{
    if (!record || !fileName)
        return -2;
    // The record must be initialised already, because its old contents are freed. Plain is the
    // format assumed when the file has no credfmt line.
    FreeCredentials(record);
    record->CredentialType = BREL_CredentialType_UserAndPassword;

    struct stat st;
    const int fd = OpenPrivateFile(fileName, &st);
    if (fd < 0)
        return -1;
    std::size_t length = 0;
    // The size is only a first guess for ReadAll, capped at the limit so that a huge file does not
    // cause a huge allocation.
    const std::size_t expected = static_cast<std::uint64_t>(st.st_size) < kMaxReadFileSize
                                     ? static_cast<std::size_t>(st.st_size)
                                     : static_cast<std::size_t>(kMaxReadFileSize);
    char *data = ReadAll(fd, expected, &length);
    ::close(fd);
    if (!data) {
        TALVSRV_TRACE(2, "LoadCredentialsFromFile: Can't read %s\n", fileName);
        return -1;
    }

    char *cursor = data;
    char *const end = data + length;
    while (cursor < end) {
        char *line = cursor;
        char *lf = static_cast<char *>(std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor)));
        char *lineEnd = lf ? lf : end;
        cursor = lf ? lf + 1 : end;
        // Turning CR into NUL lets files with CRLF line ends work: "user=abc\r\n" gives the value
        // "abc" and not one with a trailing CR.
        for (char *p = line; p < lineEnd; ++p) {
            if (*p == '\r')
                *p = '\0';
        }
        *lineEnd = '\0';
        while (*line == ' ' || *line == '\t')
            ++line;
        if (*line == '\0' || *line == '#' || *line == ';')
            continue;
        char *name = nullptr;
        char *value = nullptr;
        if (!SplitDirective(line, &name, &value, '='))
            continue;
        // credfmt sets the type of the whole record, so it may stand before or after the texts it
        // describes. The texts are stored as written and not decoded here. An unknown format is
        // logged and the current one kept.
        if (strcasecmp(name, "credfmt") == 0) {
            if (strcasecmp(value, "plain") == 0)
                record->CredentialType = BREL_CredentialType_UserAndPassword;
            else if (strcasecmp(value, "encoded") == 0)
                record->CredentialType = BREL_CredentialType_ObscuredUserAndPassword;
            else
                TALVSRV_TRACE(4, "LoadCredentialsFromFile: Invalid credential format\n");
        } else if (strcasecmp(name, "user") == 0) {
            ReplaceText(record->User.pszUserName, value);
        } else if (strcasecmp(name, "password") == 0) {
            ReplaceText(record->User.pszPassword, value);
        } else {
            TALVSRV_TRACE(4, "LoadCredentialsFromFile: Invalid directive\n");
        }
    }
    // The values were duplicated into the record, so the buffer with the file's text can be wiped
    // now.
    WipeAndFree(data, length);

    // An incomplete file gives no partial record: whichever text was found is freed and the record
    // is cleared.
    if (!record->User.pszUserName || !record->User.pszPassword) {
        TALVSRV_TRACE(2, "LoadCredentialsFromFile: %s lacks the user or the password\n", fileName);
        FreeCredentials(record);
        return TALVSRV_RC_InvalidData;
    }
    return 0;
}

TALVSRV_RC SaveCredentialsToFile(const BREL_Credentials *record, const char *fileName)
{
    if (!record || !fileName || !*fileName)
        return -2;
    const bool plain = record->CredentialType == BREL_CredentialType_UserAndPassword;
    if ((!plain && record->CredentialType != BREL_CredentialType_ObscuredUserAndPassword)
        || !record->User.pszUserName || !record->User.pszPassword)
        return TALVSRV_RC_InvalidData;

    // The file is written with credfmt=encoded, so plain texts are obscured first and obscured
    // ones are copied unchanged.
    char *user = plain ? ObscureString(record->User.pszUserName) : DuplicateString(record->User.pszUserName);
    char *password = plain ? ObscureString(record->User.pszPassword) : DuplicateString(record->User.pszPassword);
    String text = String::Format("# Management processor credentials\ncredfmt=encoded\nuser=%s\npassword=%s\n",
                                 user ? user : "", password ? password : "");
    FreeObscuredString(user);
    FreeObscuredString(password);

    TALVSRV_RC rc = 0;
    // mkostemp replaces the six X's with a unique suffix. The temporary file lies next to the
    // target, which keeps both on one file system, as rename needs.
    String temp = String::Concat(String(fileName), ".XXXXXX");
    const int fd = ::mkostemp(temp.Data(), O_CLOEXEC);
    if (fd < 0) {
        TALVSRV_TRACE(2, "SaveCredentialsToFile: Can't create %s\n", fileName);
        rc = -1;
    } else {
        // Sets mode 0600 explicitly, which is what OpenPrivateFile accepts when the file is loaded
        // again.
        bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
        const char *p = text.Text();
        std::size_t left = text.Length();
        while (written && left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                written = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // fsync and close stand before `&& written` so that they run even after a failed write;
        // otherwise the descriptor would leak. Syncing before the rename keeps the target name
        // from pointing to data that has not reached the disk.
        written = ::fsync(fd) == 0 && written;
        written = ::close(fd) == 0 && written;
        // The target is replaced only by a completely written file. On failure the temporary file
        // is removed and an existing target keeps its old contents.
        if (!written || ::rename(temp.Text(), fileName) != 0) {
            TALVSRV_TRACE(2, "SaveCredentialsToFile: Can't write %s\n", fileName);
            ::unlink(temp.Text());
            rc = -1;
        } else {
            TALVSRV_TRACE(8, "SaveCredentialsToFile: Saved to %s\n", fileName);
        }
    }
    SecureZero(text.Data(), text.Length());
    return rc;
}

}  // namespace talvsrv
