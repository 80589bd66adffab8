// Finding the host's OpenSSL: "libssl.so" first, else the 64-bit libssl files the dynamic
// linker's cache knows, highest version first.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "talvsrv/debuglog.h"
#include "talvsrv/opensslapi.h"
#include "talvsrv/systemroot.h"

// Passed to posix_spawn so that the child runs with this process's environment.
extern char **environ;

namespace talvsrv {
namespace crypto {

namespace {

constexpr const char *kFirstLibraryName = "libssl.so";
constexpr const char *kLdconfigPath = "/sbin/ldconfig";
// Longest cache line taken; a longer one would only give a cut-off file name.
constexpr std::size_t kMaxLineLength = 4095;
// The cache listing is small; these only stop a broken tool from holding the start-up.
constexpr std::size_t kMaxListingSize = 16u * 1024 * 1024;
constexpr long kListingTimeLimitMs = 10000;

#ifdef VEK_TESTBED
// Guards the override below, which FirstLibraryName reads and SetFirstLibraryNameOverride writes.
std::mutex g_nameMutex;
String g_firstNameOverride;
#endif

// The monotonic clock is unaffected by changes to the system time, so a clock adjustment cannot
// stretch or cut the time limit. 12 s and 345678901 ns give 12345.
long MonotonicMs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs "<ldconfig> -p" (no shell) and returns its standard output; "" when it cannot run.
std::string ReadLinkerCache()
{
    const String tool = ResolveSystemPath(kLdconfigPath);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 below gives it a copy of the
    // write end as standard output without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *const argv[] = {const_cast<char *>(tool.Text()), const_cast<char *>("-p"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, tool.Text(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The write end has just been closed here, since read reports end of file only when no process
    // holds one open any more.
    if (spawned != 0) {
        ::close(fds[0]);
        return std::string();
    }

    std::string out;
    const long deadline = MonotonicMs() + kListingTimeLimitMs;
    bool complete = false;
    for (;;) {
        // Recomputed in each round, so a tool that sends a little at a time still gets 10 seconds
        // in total rather than per read.
        const long left = deadline - MonotonicMs();
        if (left <= 0)
            break;
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[8192];
        const ssize_t n = ::read(fds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only an end of file makes the listing complete. A timeout, an error or too much
            // output leaves this false, and the partial text is thrown away.
            complete = n == 0;
            break;
        }
        if (out.size() + static_cast<std::size_t>(n) > kMaxListingSize)
            break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // Reaped within the same time limit; a tool that outstays it is stopped.
    int status = 0;
    bool reaped = false;
    // Polls every 2 ms instead of blocking, because a tool can close its output and keep running.
    // An incomplete listing skips the loop and goes straight to the kill.
    while (complete && !reaped && MonotonicMs() < deadline) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as the child already having been collected elsewhere,
        // means there is nothing left to wait for.
        if (r == pid || (r < 0 && errno != EINTR))
            reaped = true;
        else if (r == 0)
            ::usleep(2000);
    }
    if (!reaped) {
        ::kill(pid, SIGKILL);
        // This wait may block, since SIGKILL cannot be ignored. Without it the child would stay
        // behind as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return complete ? out : std::string();
}

// The numbers after "libssl.so" in the file name ("libssl.so.1.1" gives 1, 1).
std::vector<unsigned long> VersionOf(const std::string &path)
{
    std::vector<unsigned long> parts;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t at = name.find("libssl.so");
    if (at == std::string::npos)
        return parts;
    at += std::strlen("libssl.so");
    // Each round takes one dot and the number after it. "libssl.so.1.0.2k" gives 1, 0, 2 and stops
    // at the "k"; a plain "libssl.so" gives an empty list.
    while (at < name.size() && name[at] == '.') {
        char *end = nullptr;
        const char *start = name.c_str() + at + 1;
        const unsigned long value = std::strtoul(start, &end, 10);
        if (end == start)
            break;
        parts.push_back(value);
        at = static_cast<std::size_t>(end - name.c_str());
    }
    return parts;
}

}  // namespace

// In test builds a set override wins, then a non-empty environment variable, then the built-in
// name.
String FirstLibraryName()
{
#ifdef VEK_TESTBED
    {
        std::lock_guard<std::mutex> lock(g_nameMutex);
        if (!g_firstNameOverride.IsEmpty())
            return g_firstNameOverride;
    }
    const char *env = std::getenv("VEK_TEST_LIBSSL");
    if (env && *env)
        return String(env);
#endif
    return String(kFirstLibraryName);
}

void SetFirstLibraryNameOverride(const char *name)
{
#ifdef VEK_TESTBED
    std::lock_guard<std::mutex> lock(g_nameMutex);
    // Null or an empty text removes the override. In other builds the function does nothing.
    g_firstNameOverride.AssignText(name ? name : "");
#else
    (void)name;
#endif
}

StringList ListLinkerCacheCandidates()
{
    const std::string listing = ReadLinkerCache();
    // The lines of 64-bit libssl files, reduced to the file name after "=> ".
    static const std::regex kWanted("64.*libssl.so");
    // The greedy match reaches the last "=> ", so "libssl.so.3 (libc6,x86-64) =>
    // /lib64/libssl.so.3" becomes "/lib64/libssl.so.3".
    static const std::regex kBeforeName("^.*libssl.*=> ");
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty() || line.size() > kMaxLineLength || !std::regex_search(line, kWanted))
            continue;
        line = std::regex_replace(line, kBeforeName, "", std::regex_constants::format_first_only);
        if (!line.empty())
            names.push_back(line);
    }
    // Highest version first; the cache's order among equal versions.
    std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        // Vectors compare number by number, so {10} ranks above {3}, which text order would
        // reverse, and {1, 1} ranks above {1}. A name without a version has an empty vector and
        // comes last.
        return VersionOf(a) > VersionOf(b);
    });
    StringList list;
    for (const std::string &name : names)
        list.Add(String(name.c_str()));
    return list;
}

// Returns an open handle that the caller then holds, or null. `openedName` may be null and is
// written only on success.
void *LoadLibrary(String *openedName)
{
    const String first = FirstLibraryName();
    if (void *handle = ::dlopen(first.Text(), RTLD_LAZY)) {
        if (openedName)
            *openedName = first;
        return handle;
    }
    TALVSRV_TRACE(8, "crypto::Initialize: Attempting to locate OpenSSL shared library\n");
    StringList candidates = ListLinkerCacheCandidates();
    for (std::uint64_t i = 0; i < candidates.Count(); ++i) {
        const String &name = candidates.At(i);
        TALVSRV_TRACE(10, "Checking %s\n", name.Text());
        void *handle = ::dlopen(name.Text(), RTLD_LAZY);
        if (!handle) {
            TALVSRV_TRACE(10, "Invalid file\n");
            continue;
        }
        // RAND_bytes is in libcrypto, but dlsym on this handle also searches the libraries it
        // depends on. Finding it shows that the candidate brought a usable libcrypto along.
        if (::dlsym(handle, "RAND_bytes")) {
            TALVSRV_TRACE(8, "Found OpenSSL shared library\n");
            if (openedName)
                *openedName = name;
            return handle;
        }
        TALVSRV_TRACE(10, "Incorrect library\n");
        ::dlclose(handle);
    }
    TALVSRV_TRACE(2, "crypto::Initialize: Can't load the OpenSSL shared library\n");
    return nullptr;
}

}  // namespace crypto
}  // namespace talvsrv
