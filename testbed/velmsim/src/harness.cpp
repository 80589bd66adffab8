/*
 * Runs a simulator for tests, either on a thread in this process or as a child process, and drives
 * it through its control socket. Start returns once the simulator has started or has failed to.
 * The helpers build a JSON command and pass it to Send, which opens a new connection for each one.
 * Stop first asks for open REST sessions, while the simulator can still answer, and then ends it;
 * the destructor does the same and drops the result.
 */
#include "harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#ifndef VELMSIM_BINARY
#error "VELMSIM_BINARY names the simulator executable"
#endif

namespace velmsim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(10);

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Json::Value Failure(const std::string &text)
{
    Json::Value r;
    r["ok"] = false;
    r["error"] = text;
    return r;
}

}  // namespace

Harness::Harness(Options options) : m_options(std::move(options)) {}

Harness::~Harness() { Stop(); }

std::string Harness::BinaryPath() { return VELMSIM_BINARY; }

// Any old ready file is removed before the launch, since the wait for the child process takes that
// file as the sign of success.
bool Harness::Start(Mode mode, std::string *error)
{
    std::string ignored;
    if (!error)
        error = &ignored;
    if (Running()) {
        *error = "already running";
        return false;
    }
    ::unlink(ReadyPath(m_options.root).c_str());
    if (mode == Mode::Thread) {
        m_simulator = std::make_unique<Simulator>(m_options);
        // Started on the caller's thread, so a failure can be returned here; only the running loop
        // moves to the new thread.
        if (!m_simulator->Start(error)) {
            m_simulator.reset();
            return false;
        }
        m_thread = std::thread([this] { m_simulator->Run(); });
        return true;
    }

    std::vector<std::string> args = {BinaryPath(), "--root", m_options.root};
    std::string devices;
    // Devices 0, 2 and 3 become "0,2,3". An empty list is passed as a count of 0 instead of an
    // empty argument.
    for (int d : m_options.devices)
        devices += (devices.empty() ? "" : ",") + std::to_string(d);
    if (devices.empty()) {
        args.push_back("--count");
        args.push_back("0");
    } else {
        args.push_back("--devices");
        args.push_back(devices);
    }
    if (m_options.junkAtAccept)
        args.push_back("--junk-at-accept");
    if (m_options.http)
        args.push_back("--http");
    args.push_back("--unknown-word");
    args.push_back(std::to_string(m_options.unknownCommandWord));
    // The pointers lead into the strings of args, so args must not change from here on. The arrays
    // are built before the fork, which leaves the child nothing to do but execv.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    // If execv fails, _exit ends the child without running the exit handlers and stream flushes
    // copied from the parent. The parent then sees an early exit in its wait loop.
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    m_pid = pid;
    const auto deadline = Clock::now() + kStartLimit;
    while (!Exists(ReadyPath(m_options.root))) {
        int status = 0;
        // Notices a child that died before it was ready, so the caller need not wait for the full
        // time limit. The child is reaped by this call, and m_pid is cleared so that a later Stop
        // does not signal a reused process number.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            *error = "velmsim exited at start";
            return false;
        }
        if (Clock::now() > deadline) {
            *error = "velmsim did not get ready";
            // Ends the child that is still starting; the error text set before stays as it is.
            Stop();
            return false;
        }
        SleepMs(5);
    }
    return true;
}

// Returns true only if the simulator ended properly and no session was left open. Open sessions do
// not keep it from being stopped, and both problems can appear in one text.
bool Harness::Stop(std::string *problem)
{
    std::string ignored;
    if (!problem)
        problem = &ignored;
    problem->clear();
    bool sessionsLeft = false;
    if (Running() && !m_allowOpenSessions) {
        // -1: the simulator no longer answers, so it holds no session either.
        const int open = RestSessionCount();
        if (open > 0) {
            sessionsLeft = true;
            *problem = std::to_string(open) + " controller REST session(s) left open; ";
        }
    }
    const bool ended = StopSimulator();
    if (!ended)
        *problem += "the simulator did not end in time with status 0";
    return ended && !sessionsLeft;
}

// Ends whichever kind of simulator is running and returns true when there is none, so stopping
// twice is harmless.
bool Harness::StopSimulator()
{
    if (m_thread.joinable()) {
        // The order matters: the thread runs inside the simulator object, so the object may go
        // only after the join. This wait has no time limit, unlike the one for a child process.
        m_simulator->RequestStop();
        m_thread.join();
        m_simulator.reset();
        return true;
    }
    if (m_pid <= 0)
        return true;
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + kStopLimit;
    int status = 0;
    bool ended = false;
    // Polls without blocking, so a child that ignores SIGTERM is noticed when the limit passes.
    while (Clock::now() < deadline) {
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            ended = r == m_pid;
            break;
        }
        SleepMs(5);
    }
    // SIGKILL cannot be ignored, so the blocking wait after it ends and collects the child. The
    // result is still a failure.
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    // A child killed by a signal or leaving with another status also counts as a failure.
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A text that is not valid JSON is reported here, without contacting the simulator.
Json::Value Harness::Command(const std::string &json)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value command;
    std::string error;
    if (!reader->parse(json.data(), json.data() + json.size(), &command, &error))
        return Failure("bad JSON: " + error);
    return Send(command);
}

int Harness::RestSessionCount()
{
    const Json::Value r = Command(R"({"cmd":"restSessions"})");
    return r.get("ok", false).asBool() ? r["count"].asInt() : -1;
}

namespace {

bool Succeeded(const Json::Value &answer) { return answer.get("ok", false).asBool(); }

}  // namespace

bool Harness::RestMarkEmpty(const std::string &path)
{
    Json::Value c;
    c["cmd"] = "restEmpty";
    c["path"] = path;
    return Succeeded(Send(c));
}

bool Harness::RestSetClock(const std::string &dateTime)
{
    Json::Value c;
    c["cmd"] = "restClock";
    // An empty text is sent as JSON null, not as an empty string.
    c["dateTime"] = dateTime.empty() ? Json::Value() : Json::Value(dateTime);
    return Succeeded(Send(c));
}

bool Harness::RestChangeAfter(const std::string &method, const std::string &path, const std::string &changePath,
                              const Json::Value &document)
{
    Json::Value c;
    c["cmd"] = "restChangeAfter";
    c["method"] = method;
    c["path"] = path;
    c["changePath"] = changePath;
    c["document"] = document;
    return Succeeded(Send(c));
}

bool Harness::RestVirtualMediaLimit(int maxConnections)
{
    Json::Value c;
    c["cmd"] = "restVirtualMedia";
    c["maxConnections"] = maxConnections;
    return Succeeded(Send(c));
}

bool Harness::RestDropProviders()
{
    Json::Value c;
    c["cmd"] = "restProviders";
    c["drop"] = true;
    return Succeeded(Send(c));
}

// Reads the bytes from the "hex" member and leaves the output alone on failure.
bool Harness::BlobBytes(const std::string &ns, const std::string &key, std::string *bytes)
{
    Json::Value c;
    c["cmd"] = "blobs";
    c["namespace"] = ns;
    const Json::Value r = Send(c);
    if (!Succeeded(r))
        return false;
    // The answer is const, so a missing namespace or key gives a null value here, which the object
    // check below refuses.
    const Json::Value &blob = r["namespaces"][ns][key];
    Bytes data;
    if (!blob.isObject() || !FromHex(blob["hex"].asString(), &data))
        return false;
    bytes->assign(data.begin(), data.end());
    return true;
}

// Sends the command as one line and waits for one line back. Failures on the way come back in the
// same form as a refusal by the simulator, with "ok" false and an error text, so callers need to
// check only one thing.
Json::Value Harness::Send(const Json::Value &command)
{
    const std::string path = ControlPath(m_options.root);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path needs room for its NUL too, so one that just fills sun_path is refused.
    if (path.size() >= sizeof(address.sun_path))
        return Failure("control path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Failure("socket failed");
    // The ten seconds apply to each recv, not to the whole answer.
    struct timeval timeout = {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return Failure("cannot reach the control socket");
    }
    Json::StreamWriterBuilder w;
    // Without indentation the writer puts the command on one line, so the newline added below is
    // the only one and marks its end.
    w["indentation"] = "";
    const std::string line = Json::writeString(w, command) + "\n";
    std::string reply;
    // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that would end
    // the test process. A partly sent line counts as not sent.
    bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    // A long answer, such as a blob dump, can arrive in several pieces, so reading goes on until
    // the newline. A closed connection, an error or the timeout ends it early and leads to "no
    // reply".
    while (sent && reply.find('\n') == std::string::npos) {
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t nl = reply.find('\n');
    if (nl == std::string::npos)
        return Failure("no reply");
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value result;
    std::string error;
    if (!reader->parse(reply.data(), reply.data() + nl, &result, &error))
        return Failure("bad reply: " + error);
    return result;
}

}  // namespace velmsim
