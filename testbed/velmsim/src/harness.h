#pragma once
// Test helper: starts the controller simulator under a test root, as a child process (end to end)
// or on a thread of the test process, sends it control commands and stops it.
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

#include <json/value.h>

#include "simulator.h"

namespace velmsim {

class Harness
{
public:
    enum class Mode { Process, Thread };

    explicit Harness(Options options);
    ~Harness();  // stops the simulator
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // Starts the simulator and waits (at most 10 s) for its ready file.
    bool Start(Mode mode, std::string *error = nullptr);
    // Process: SIGTERM to its pid and a wait of at most 10 s (then SIGKILL). Thread: stop and join.
    // Before that, the open REST sessions are counted: every simulator-backed test ends with none
    // (tests of the session engine itself opt out with AllowOpenSessions). True when it ended in
    // time (and, for a process, with status 0) and no session was left open; `problem` says what
    // went wrong.
    bool Stop(std::string *problem = nullptr);
    void AllowOpenSessions(bool allow = true) { m_allowOpenSessions = allow; }
    bool Running() const { return m_pid > 0 || m_thread.joinable(); }
    pid_t Pid() const { return m_pid; }

    // One control command over the control socket; {"ok":false,"error":...} when it cannot be sent.
    Json::Value Send(const Json::Value &command);
    // Send with the text of a JSON object, e.g. R"({"cmd":"hold","devices":[0]})".
    Json::Value Command(const std::string &json);
    // The number of open REST sessions (restSessions); -1 when the command fails.
    int RestSessionCount();

    // The stateful REST resources (each true when the command succeeded).
    // Marks a resource empty (GET 204 until a write); a missing one is created empty.
    bool RestMarkEmpty(const std::string &path);
    // Sets the manager's clock text; an empty text goes back to the host's time.
    bool RestSetClock(const std::string &dateTime);
    // Queues a one-shot change: `document` merged into `changePath` right after the next
    // request of `method` to `path` has been answered.
    bool RestChangeAfter(const std::string &method, const std::string &path, const std::string &changePath,
                         const Json::Value &document);
    // How many virtual-media images may be connected at once.
    bool RestVirtualMediaLimit(int maxConnections);
    // Forgets every provider (their namespace roots answer 404 again).
    bool RestDropProviders();
    // The stored bytes of one BLOB; false when there is none.
    bool BlobBytes(const std::string &ns, const std::string &key, std::string *bytes);

    // The binary started in process mode.
    static std::string BinaryPath();

private:
    bool StopSimulator();

    Options m_options;
    pid_t m_pid = -1;
    std::unique_ptr<Simulator> m_simulator;
    std::thread m_thread;
    bool m_allowOpenSessions = false;
};

}  // namespace velmsim
