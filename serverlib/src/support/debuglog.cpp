/*
 * Writes formatted messages, each with a UTC time stamp, to a log file that is opened at the first
 * message. The settings sit in one process-wide state: DebugLogOpen restores the defaults, applies
 * its arguments and switches logging on, then environment variables named after the tag may
 * replace the file, set the levels or switch logging off again. The print and level functions
 * configure themselves on first use, but that alone leaves logging disabled. Printing looks at the
 * enabled flag and not at the levels, so a caller that wants filtering asks DebugLogIsEnabled
 * first.
 */
#include "talvsrv/debuglog.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "talvsrv/hexdump.h"
#include "talvsrv/systemroot.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

namespace {

constexpr const char *kDefaultTag = "TALVE";
constexpr const char *kDefaultFileName = "/tmp/server.debug.log";
constexpr const char *kDefaultTitle = "Debug Log";
constexpr std::size_t kPathBufferSize = 4096;
constexpr std::size_t kMessageBufferSize = 1023;
constexpr int kCategoryCount = 64;

struct DebugLogState
{
    std::atomic<bool> configured{false};
    std::atomic<bool> enabled{false};
    String tag{kDefaultTag};
    String fileName{kDefaultFileName};
    String title{kDefaultTitle};
    // The file name as configured (at most kPathBufferSize - 1 characters; "" = no file).
    String path;
    std::FILE *file = nullptr;
    unsigned char levels[kCategoryCount] = {};
};

DebugLogState &State()
{
    static DebugLogState *state = new DebugLogState();  // lives for the whole process
    return *state;
}

int LevelFromText(const char *value)
{
    if (!value)
        return 15;
    // A number keeps its low four bits, so "20" becomes 4. Unset or unknown text gives 15, which
    // lets every level through.
    if (std::isdigit(static_cast<unsigned char>(value[0])))
        return static_cast<int>(std::strtoul(value, nullptr, 10) & 15);
    if (strcasecmp(value, "E") == 0)
        return 2;
    if (strcasecmp(value, "W") == 0)
        return 4;
    if (strcasecmp(value, "T") == 0)
        return 6;
    if (strcasecmp(value, "I") == 0)
        return 8;
    if (strcasecmp(value, "S") == 0)
        return 10;
    return 15;
}

bool IsNullDevice(const char *value)
{
    return strcasecmp(value, "none") == 0 || strcasecmp(value, "nul") == 0 || strcasecmp(value, "null") == 0
        || strcasecmp(value, "/dev/null") == 0;
}

void Configure()
{
    DebugLogState &s = State();
    // With the default tag the variables are TALVEDEBUGLOG and, further down, TALVEDEBUGLEVEL.
    String name = String::Concat(s.tag, "DEBUGLOG");
    if (const char *value = std::getenv(name.Text())) {
        if (IsNullDevice(value)) {
            s.enabled = false;
            s.fileName.Clear();
        } else {
            s.fileName.AssignText(value);
        }
    }
    // A name too long for the path buffer is not cut down to another file's name: no file.
    if (s.fileName.Length() < kPathBufferSize)
        s.path = s.fileName;
    else
        s.path.Clear();

    name = String::Concat(s.tag, "DEBUGLEVEL");
    const int level = LevelFromText(std::getenv(name.Text()));
    std::memset(s.levels, level, sizeof(s.levels));
    s.configured = true;
}

// Opens the log file for appending: never through a symbolic link, created owner-only, and
// only when it is a regular file of our own user with no other name (a planted file, link or
// hard link to another of our files must not turn a privileged process into its writer).
std::FILE *OpenLogFile(const char *path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a reader. It is cleared below, once
    // the target is known to be a regular file.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // The check asks the open descriptor and not the path, so the answer is about the very file
    // that will be written.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the stream owns fd and fclose closes it; on failure fd is still ours to close.
    std::FILE *f = ::fdopen(fd, "a");
    if (!f)
        ::close(fd);
    return f;
}

void WriteHeader(DebugLogState &s)
{
    char dashes[80];
    std::memset(dashes, '-', 79);
    dashes[79] = '\0';
    const std::time_t now = std::time(nullptr);
    char timeText[64];
    // ctime_r ends its text with a newline, so the fallback is a bare newline to keep the layout.
    // This time is local, while the message lines use UTC.
    if (!::ctime_r(&now, timeText))
        std::strcpy(timeText, "\n");
    std::fprintf(s.file, "%s\n\n\t\t%s\n\n\t\t%s\n%s\n\n", dashes, s.title.Text(), timeText, dashes);
}

void Write(const char *format, va_list args)
{
    DebugLogState &s = State();
    const bool defaultFile = s.fileName.Equals(kDefaultFileName);
    char message[kMessageBufferSize];
    int used = 0;
    // In the default file a non-default tag marks whose line it is. The prefix shares the 1022
    // characters that message can hold, and longer text is cut.
    if (!s.tag.Equals(kDefaultTag) && defaultFile)
        used = std::snprintf(message, sizeof(message), "<%s> ", s.tag.Text());
    if (used < 0 || static_cast<std::size_t>(used) >= sizeof(message))
        used = 0;
    std::vsnprintf(message + used, sizeof(message) - static_cast<std::size_t>(used), format, args);

    if (!s.file) {
        if (s.path.IsEmpty())
            return;
        // The default path is looked up under the system root; a different name is used as given.
        const String resolved = defaultFile ? ResolveSystemPath(s.path.Text()) : s.path;
        s.file = OpenLogFile(resolved.Text());
        if (!s.file) {
            std::fprintf(stderr, "Failed to open log file: %s\n", resolved.Text());
            // With the path cleared, later messages return early, so the failure is reported once
            // until the log is reset or opened again.
            s.path.Clear();
            return;
        }
        WriteHeader(s);
    }
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    struct tm utc;
    const std::time_t seconds = tv.tv_sec;
    ::gmtime_r(&seconds, &utc);
    // The message goes in as an argument, so percent signs in it are not read as a format. No
    // newline is added; the caller supplies it.
    std::fprintf(s.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                 utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000), message);
    std::fflush(s.file);
}

}  // namespace

void DebugLogInit()
{
    if (!State().configured)
        Configure();
}

void DebugLogReset()
{
    DebugLogState &s = State();
    if (!s.configured)
        return;
    if (s.file) {
        std::fputs("\n", s.file);
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.configured = false;
    s.tag.AssignText(kDefaultTag);
    s.fileName.AssignText(kDefaultFileName);
    s.title.AssignText(kDefaultTitle);
    s.path.Clear();
    s.enabled = false;
}

void DebugLogOpen(const char *tag, const char *fileName, const char *title)
{
    DebugLogReset();
    DebugLogState &s = State();
    // Has to precede Configure, whose null-device check may clear the flag again.
    s.enabled = true;
    if (tag)
        s.tag.AssignText(tag);
    if (fileName)
        s.fileName.AssignText(fileName);
    if (title)
        s.title.AssignText(title);
    Configure();
}

bool DebugLogIsEnabled(int levelWord)
{
    DebugLogInit();
    const DebugLogState &s = State();
    if (!s.enabled)
        return false;
    // Bits 0 to 3 carry the level and bits 8 to 13 the category: 0x0304 is level 4 in category 3,
    // which passes when levels[3] is at least 4.
    return (levelWord & 15) <= s.levels[(levelWord >> 8) & 63];
}

int DebugLogSetLevel(int levelWord, int level)
{
    // Configuring comes first, because a later Configure would overwrite the level set here.
    DebugLogInit();
    DebugLogState &s = State();
    const unsigned char value = static_cast<unsigned char>(level & 15);
    // -1 addresses all categories at once; there is no single old level to report, so the result
    // is 0.
    if (levelWord == -1) {
        std::memset(s.levels, value, sizeof(s.levels));
        return 0;
    }
    unsigned char &slot = s.levels[(levelWord >> 8) & 63];
    const int old = slot;
    slot = value;
    return old;
}

void DebugLogPrintV(const char *format, va_list args)
{
    DebugLogInit();
    if (!State().enabled || !format)
        return;
    Write(format, args);
}

void DebugLogPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    DebugLogPrintV(format, args);
    va_end(args);
}

void DebugLogHexDump(const void *bytes, std::size_t count)
{
    // Level 0 passes any threshold, so this tests just the enabled flag.
    if (!DebugLogIsEnabled(0))
        return;
    StringList lines = HexDumpToString(bytes, count, 0, "%04llX: ");
    for (std::uint64_t i = 0; i < lines.Count(); ++i)
        DebugLogPrint("%s\n", lines.At(i).Text());
}

}  // namespace talvsrv
