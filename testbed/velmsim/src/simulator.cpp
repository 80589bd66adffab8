/*
 * Emulates packet devices on Unix sockets from a single poll loop, while a second socket takes
 * control commands that change its behaviour as it runs. Start opens the wake pipe, the device
 * sockets, the services and the control socket in that order and writes the ready file last; Run
 * then serves until it is stopped, and the destructor removes what remains. A device packet goes
 * from ServeDevice, which logs it, to Answer, which gets a reply through the packet layer or
 * NormalReply and lets an injected fault alter, delay or suppress it. Control commands work on the
 * same lists without locks, so they must run on the loop's thread.
 */
#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include "logstore.h"
#include "controllerfeatures.h"

namespace velmsim {

namespace {

constexpr const char *kDeviceDir = "/vmfs/devices/char/vmkdriver";
constexpr const char *kDevicePrefix = "/talvvelm-d0ccb";
constexpr std::size_t kReceiveLimit = 65536;
constexpr std::uint16_t kJunkSequence = 0xDEAD;
constexpr std::uint16_t kStaleSequenceBase = 0xBAD0;

using Clock = std::chrono::steady_clock;

// Creates every prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and
// "/a/b". Results are ignored because existing directories are the usual case; a real failure
// shows up later, when a socket is bound there.
void MakeDirs(const std::string &path)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

bool FillAddress(const std::string &path, struct sockaddr_un *address)
{
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // The terminating zero must fit too. On Linux, where sun_path has 108 bytes, 107 characters is
    // the longest path accepted.
    if (path.size() >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Numbers may come as JSON integers or as texts ("0x0FFF").
bool ReadNumber(const Json::Value &v, std::uint64_t *out)
{
    if (v.isUInt64()) {
        *out = v.asUInt64();
        return true;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        char *end = nullptr;
        errno = 0;
        // Base 0 takes the base from the prefix, so "0x0FFF" gives 4095 and "010" gives 8. The
        // checks below refuse overflow (errno), trailing text such as "12abc", and an empty text,
        // which would otherwise pass as 0.
        const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
        if (errno || s.empty() || *end)
            return false;
        *out = n;
        return true;
    }
    return false;
}

// A value that is present but malformed gives the fallback just like a missing one, so callers
// that must report bad input use ReadNumber directly.
std::uint64_t NumberOr(const Json::Value &c, const char *key, std::uint64_t fallback)
{
    std::uint64_t n = fallback;
    if (c.isMember(key) && !ReadNumber(c[key], &n))
        return fallback;
    return n;
}

Json::Value Error(const std::string &text)
{
    Json::Value r;
    r["ok"] = false;
    r["error"] = text;
    return r;
}

Json::Value Ok()
{
    Json::Value r;
    r["ok"] = true;
    return r;
}

std::string ToLine(const Json::Value &v)
{
    Json::StreamWriterBuilder b;
    // An empty indentation keeps the object on one line; the control protocol ends each reply at
    // the newline.
    b["indentation"] = "";
    return Json::writeString(b, v) + "\n";
}

bool ParseLine(const std::string &line, Json::Value *out, std::string *error)
{
    Json::CharReaderBuilder b;
    b["allowComments"] = true;
    // Allows a root that is not an object or array; Control then turns it down with its own
    // message.
    b["strictRoot"] = false;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    return reader->parse(line.data(), line.data() + line.size(), out, error);
}

}  // namespace

std::string DevicePath(const std::string &root, int index)
{
    return root + kDeviceDir + kDevicePrefix + std::to_string(index);
}

std::string ControlPath(const std::string &root) { return root + "/velmsim/control.sock"; }

std::string ReadyPath(const std::string &root) { return root + "/velmsim/ready"; }

// State of one device socket. Once Accept has finished, at most one of listenFd and clientFd is
// open; with neither open, connects are refused.
struct Simulator::Device
{
    int index = -1;
    int listenFd = -1;
    int clientFd = -1;
    // Set by the hold command: ClientLeft then doesn't listen again until a release.
    bool held = false;
    // Doubles as the number of the current connection, which ties a delayed reply to the client
    // that asked for it.
    std::uint64_t accepts = 0;
    std::uint64_t requests = 0;
};

// One injected fault: what it does and for how many more packets (or connections).
struct Simulator::Fault
{
    std::string kind;
    bool anyCommand = true;
    std::uint16_t command = 0;
    // TakeFault counts this down; an entry at 0 is spent but stays in the list until clearFaults.
    std::uint64_t count = 1;
    std::uint64_t replies = 1;  // wrongSequence: replies with a wrong sequence first
    std::uint64_t ms = 0;       // delay
    std::uint64_t length = 0;   // runt / shortError: bytes sent
    std::uint64_t size = 0;     // sizeField: the size field written
    std::uint32_t word = 0;     // errorReply
    std::uint64_t packets = 1;  // stale: packets sent before the first request
};

// A reply held back by a delay fault. It names its device by index, not by pointer, because a
// configure command can rebuild the device list before the reply is due.
struct Simulator::Pending
{
    int device = -1;
    std::uint64_t connection = 0;
    Clock::time_point due;
    Bytes packet;
};

struct Simulator::ControlClient
{
    int fd = -1;
    // Bytes received so far that don't yet form a complete line.
    std::string input;
};

Simulator::Simulator(Options options) : m_options(std::move(options))
{
    InstallSecurity(*this);
    // Registration assigns into a map, so a later registration for the same command, including one
    // made by the installers further down, replaces this handler.
    RegisterHandler(kPingCommand, [](const Request &r, Bytes *reply) {
        *reply = MakePacket(kPingReplySize, r.header.sequence, kPingCommand, r.header.service);
        return true;
    });
    RegisterHandler(kEchoCommand, [](const Request &r, Bytes *reply) {
        *reply = r.bytes;
        Header h = r.header;
        // The size field is set from the bytes really received, so an echo carries a true size
        // even if the request's own field was wrong.
        h.size = static_cast<std::uint16_t>(r.bytes.size());
        h.flags = 0;
        EncodeHeader(*reply, h);
        return true;
    });
    InstallLogStore(*this);
    InstallControllerFeatures(*this);
}

// Also cleans up after a Start that failed halfway, hence the descriptor checks. After Run the
// first two calls find nothing left to do, but the control socket and the ready file are removed
// only here.
Simulator::~Simulator()
{
    StopServices();
    DestroyDevices();
    for (ControlClient &c : m_controlClients)
        ::close(c.fd);
    if (m_controlFd >= 0) {
        ::close(m_controlFd);
        ::unlink(ControlPath(m_options.root).c_str());
    }
    if (m_started)
        ::unlink(ReadyPath(m_options.root).c_str());
    for (int fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void Simulator::RegisterHandler(std::uint16_t command, CommandHandler handler) { m_handlers[command] = std::move(handler); }

void Simulator::RegisterServiceHandler(std::uint8_t service, CommandHandler handler)
{
    m_serviceHandlers[service] = std::move(handler);
}

void Simulator::RegisterControl(const std::string &name, ControlHandler handler)
{
    m_controls[name] = std::move(handler);
}

void Simulator::RunRebootHooks()
{
    for (const auto &hook : m_rebootHooks)
        hook();
}

void Simulator::AddService(std::unique_ptr<Service> service) { m_services.push_back(std::move(service)); }

void Simulator::StopServices()
{
    if (m_servicesStarted) {
        // Reverse order of adding, so a service is stopped before those that were started ahead of
        // it.
        for (auto it = m_services.rbegin(); it != m_services.rend(); ++it)
            (*it)->Stop();
    }
    m_servicesStarted = false;
}

bool Simulator::Start(std::string *error)
{
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = "pipe failed";
        return false;
    }
    MakeDirs(m_options.root + kDeviceDir);
    MakeDirs(m_options.root + "/velmsim");
    if (!CreateDevices(error))
        return false;
    // Set before the loop so that a failure partway still leads to Stop. StopServices then calls
    // it on every service, including the one whose Start failed and those not reached, so Stop
    // must cope with that.
    m_servicesStarted = true;
    for (const auto &service : m_services) {
        if (!service->Start(error))
            return false;
    }

    const std::string control = ControlPath(m_options.root);
    struct sockaddr_un address;
    if (!FillAddress(control, &address)) {
        *error = "control socket path too long: " + control;
        return false;
    }
    ::unlink(control.c_str());
    m_controlFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_controlFd < 0 || ::bind(m_controlFd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_controlFd, 16) != 0) {
        *error = "control socket: " + std::string(std::strerror(errno));
        return false;
    }
    // The ready file comes last, when both kinds of socket already accept connections. Writing it
    // under another name and renaming it means that a waiting process never reads it without its
    // process id.
    const std::string ready = ReadyPath(m_options.root);
    const std::string temp = ready + ".new";
    FILE *f = std::fopen(temp.c_str(), "w");
    if (!f) {
        *error = "cannot write " + temp;
        return false;
    }
    std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
    std::fclose(f);
    if (::rename(temp.c_str(), ready.c_str()) != 0) {
        *error = "cannot write " + ready;
        return false;
    }
    m_started = true;
    return true;
}

bool Simulator::CreateDevices(std::string *error)
{
    for (int index : m_options.devices) {
        // Indices outside 0 to 99 and duplicates are skipped without an error: {0, 1, 1, 100}
        // creates devices 0 and 1.
        if (index < 0 || index > 99 || FindDevice(index))
            continue;
        Device d;
        d.index = index;
        // Added before Listen so that DestroyDevices also covers a device whose listener failed.
        // Growing the vector can move its elements, so no Device pointer may be kept across this
        // call.
        m_devices.push_back(d);
        if (!Listen(m_devices.back(), error))
            return false;
    }
    return true;
}

// Closing a Unix socket leaves its name in the file system, so each path is unlinked as well.
void Simulator::DestroyDevices()
{
    for (Device &d : m_devices) {
        if (d.clientFd >= 0)
            ::close(d.clientFd);
        if (d.listenFd >= 0)
            ::close(d.listenFd);
        ::unlink(DevicePath(m_options.root, d.index).c_str());
    }
    m_devices.clear();
    // Recreated devices count their connections from 1 again, so an old delayed reply could
    // otherwise match a new client with the same index and connection number.
    m_pending.clear();
}

Simulator::Device *Simulator::FindDevice(int index)
{
    for (Device &d : m_devices) {
        if (d.index == index)
            return &d;
    }
    return nullptr;
}

// Binds a fresh listener beside the device path and renames it over the path, so that the
// device never disappears for a client that looks for it.
bool Simulator::Listen(Device &d, std::string *error)
{
    if (d.listenFd >= 0)
        return true;
    const std::string path = DevicePath(m_options.root, d.index);
    const std::string temp = m_options.root + kDeviceDir + "/.new" + std::to_string(d.index);
    struct sockaddr_un address;
    // Both paths are checked: the temporary one is bound here, but clients have to fit the final
    // one into their own address. The error pointer may be null, as it is when ClientLeft or
    // CmdHold reopens a device.
    if (!FillAddress(temp, &address) || path.size() >= sizeof(address.sun_path)) {
        if (error)
            *error = "device socket path too long: " + path;
        return false;
    }
    ::unlink(temp.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The rename comes after listen, so the device path never leads to a socket that isn't
    // listening yet.
    if (fd < 0 || ::bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(fd, 4) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "device socket " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    d.listenFd = fd;
    return true;
}

// The path stays; with nobody listening a connect is refused (the device is busy).
void Simulator::StopListening(Device &d)
{
    if (d.listenFd >= 0) {
        ::close(d.listenFd);
        d.listenFd = -1;
    }
}

void Simulator::Accept(Device &d)
{
    // On Linux the accepted socket doesn't inherit the listener's non-blocking mode, which is why
    // ServeDevice and Send pass MSG_DONTWAIT.
    const int fd = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    d.clientFd = fd;
    ++d.accepts;
    StopListening(d);  // one client per device
    if (m_options.junkAtAccept)
        Send(d, MakePacket(kHeaderSize, kJunkSequence, 0, 0));
    // An empty placeholder: for an accept fault, TakeFault looks only at kind and count, not at
    // the request.
    Request none;
    if (Fault *f = TakeFault(none, true)) {
        // The sequence numbers run upwards from the base, so three packets carry 0xBAD0, 0xBAD1
        // and 0xBAD2. They are sent before the client's first request is read.
        for (std::uint64_t i = 0; i < f->packets; ++i)
            Send(d, MakePacket(16, static_cast<std::uint16_t>(kStaleSequenceBase + i), kPingCommand, 0));
    }
}

// Ends the current connection, whether the client closed it or a fault or the disconnect command
// did. Its delayed replies go with it, and the device listens again unless it is held.
void Simulator::ClientLeft(Device &d)
{
    if (d.clientFd >= 0) {
        ::close(d.clientFd);
        d.clientFd = -1;
    }
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const Pending &p) { return p.device == d.index; }),
                    m_pending.end());
    if (!d.held)
        Listen(d, nullptr);
}

void Simulator::Send(Device &d, const Bytes &packet)
{
    // A client that closed its end must not raise SIGPIPE, and one that doesn't read must not
    // block the loop that serves all devices. The result is ignored, so a packet that can't be
    // queued is simply lost.
    if (d.clientFd >= 0)
        ::send(d.clientFd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Simulator::ServeDevice(Device &d)
{
    Bytes buffer(kReceiveLimit);
    // SOCK_SEQPACKET keeps packet boundaries, so one recv yields one whole request. A result of 0
    // means that the client has closed.
    const ssize_t n = ::recv(d.clientFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        ClientLeft(d);
        return;
    }
    buffer.resize(static_cast<std::size_t>(n));
    Request r;
    r.device = d.index;
    r.connection = d.accepts;
    r.bytes = std::move(buffer);
    ++d.requests;
    Json::Value entry;
    entry["device"] = d.index;
    entry["length"] = static_cast<Json::UInt64>(r.bytes.size());
    entry["hex"] = ToHex(r.bytes);
    if (DecodeHeader(r.bytes, &r.header)) {
        entry["size"] = r.header.size;
        entry["sequence"] = r.header.sequence;
        entry["command"] = r.header.command;
        entry["service"] = r.header.service;
        entry["flags"] = r.header.flags;
    }
    // Logged before any answer is made, so packets that are too short, dropped or hit by a fault
    // appear too.
    m_requestLog.append(entry);
    // Such a packet gets no reply and doesn't use up a fault.
    if (r.bytes.size() < kHeaderSize)
        return;  // nothing to answer
    Answer(d, r);
}

void Simulator::SetPacketLayer(std::unique_ptr<PacketLayer> layer) { m_layer = std::move(layer); }

// Tries the service handler, the command handler and the canned body in that order; a handler that
// returns false passes the request on. A canned body therefore has no effect on ping, whose
// handler accepts every request.
bool Simulator::NormalReply(const Request &request, Bytes *reply)
{
    const auto service = m_serviceHandlers.find(request.header.service);
    if (service != m_serviceHandlers.end() && service->second(request, reply))
        return true;
    const auto handler = m_handlers.find(request.header.command);
    if (handler != m_handlers.end() && handler->second(request, reply))
        return true;
    const auto canned = m_cannedBodies.find(request.header.command);
    if (canned != m_cannedBodies.end()) {
        *reply = MakePacket(kHeaderSize + canned->second.size(), request.header.sequence, request.header.command,
                            request.header.service);
        std::copy(canned->second.begin(), canned->second.end(), reply->begin() + kHeaderSize);
        return true;
    }
    *reply = MakeErrorReply(12, request.header.sequence, request.header.service, m_options.unknownCommandWord);
    // The reply is filled with an error packet even so; false tells the packet layer that nobody
    // answered the command.
    return false;
}

void Simulator::Answer(Device &d, const Request &request)
{
    Bytes reply;
    if (m_layer)
        m_layer->Answer(request, &reply, [this](const Request &r, Bytes *b) { return NormalReply(r, b); });
    else
        NormalReply(request, &reply);
    // Taken after the reply is built, so the handlers' side effects happen even if the reply is
    // then lost, and before the empty check, so a request that a handler drops still uses up one
    // count.
    Fault *f = TakeFault(request, false);
    if (reply.empty())
        return;  // the handler drops this one
    if (!f) {
        Send(d, reply);
        return;
    }
    const std::string &kind = f->kind;
    if (kind == "drop")
        return;
    if (kind == "close") {
        ClientLeft(d);
        return;
    }
    if (kind == "delay") {
        Pending p;
        p.device = d.index;
        // FireTimers compares this with the device's current count, so the reply can't reach a
        // later client.
        p.connection = d.accepts;
        p.due = Clock::now() + std::chrono::milliseconds(f->ms);
        p.packet = reply;
        m_pending.push_back(p);
        return;
    }
    if (kind == "wrongSequence") {
        Bytes wrong = reply;
        for (std::uint64_t i = 0; i < f->replies; ++i) {
            // The sequence field is at offset 2. XOR with a non-zero value always gives a
            // different number: request 0x0001 yields 0x5A5B, then 0x5A5A for the second wrong
            // reply. The correct reply follows last.
            PutU16(wrong, 2, static_cast<std::uint16_t>(request.header.sequence ^ (0x5A5A + i)));
            Send(d, wrong);
        }
        Send(d, reply);
        return;
    }
    if (kind == "runt") {
        // Capped so that the packet is always shorter than a header, however large the requested
        // length is.
        reply.resize(std::min<std::size_t>(f->length, kHeaderSize - 1));
        Send(d, reply);
        return;
    }
    if (kind == "sizeField") {
        // Changes only the field at offset 0, not the number of bytes sent. The value is cut to 16
        // bits, so 0x10004 is written as 0x0004.
        PutU16(reply, 0, static_cast<std::uint16_t>(f->size));
        Send(d, reply);
        return;
    }
    if (kind == "errorReply") {
        Send(d, MakeErrorReply(12, request.header.sequence, request.header.service, f->word));
        return;
    }
    if (kind == "shortError") {
        // Keeps the length between a full header and 11 bytes, one less than the 12 of the other
        // error replies; a requested 20 becomes 11.
        Send(d, MakeErrorReply(std::min<std::size_t>(std::max<std::size_t>(f->length, kHeaderSize), 11),
                               request.header.sequence, request.header.service, kAccessDeniedWord));
        return;
    }
    Send(d, reply);
}

// Returns the first entry in the order added that still has a count and fits, and uses up one of
// it. With a drop of count 2 followed by a delay, two requests are dropped and the third is
// delayed. The pointer is valid only until the fault list changes.
Simulator::Fault *Simulator::TakeFault(const Request &request, bool acceptFault)
{
    for (Fault &f : m_faults) {
        // Stale faults apply only when a client connects, all other kinds only to requests.
        if (f.count == 0 || (f.kind == "stale") != acceptFault)
            continue;
        if (!acceptFault && !f.anyCommand && f.command != request.header.command)
            continue;
        --f.count;
        return &f;
    }
    return nullptr;
}

void Simulator::FireTimers()
{
    const Clock::time_point now = Clock::now();
    std::vector<Pending> due;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->due <= now) {
            due.push_back(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    // Replies due in the same round go out in the order they were queued, not by due time.
    for (const Pending &p : due) {
        Device *d = FindDevice(p.device);
        if (d && d->accepts == p.connection)
            Send(*d, p.packet);
    }
}

// Gives the timeout for poll: -1, meaning no limit, when nothing is pending.
int Simulator::NextTimerMs() const
{
    if (m_pending.empty())
        return -1;
    Clock::time_point next = m_pending.front().due;
    for (const Pending &p : m_pending)
        next = std::min(next, p.due);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // The cast drops fractions, so 2.7 ms left becomes 2 and is returned as 3; without the added
    // 1, poll could return just before the reply is due and the loop would spin.
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

// Only writes a byte to the pipe, as write may be called from a signal handler, and leaves setting
// m_stop to the loop. If the pipe is full, the bytes already in it wake the loop, so the ignored
// result loses nothing.
void Simulator::RequestStop()
{
    const char c = 's';
    if (m_wakePipe[1] >= 0) {
        ssize_t ignored = ::write(m_wakePipe[1], &c, 1);
        (void)ignored;
    }
}

void Simulator::Run()
{
    while (!m_stop) {
        std::vector<struct pollfd> fds;
        // Slots: wake pipe, control listener, control clients, then devices (listener or client).
        fds.push_back({m_wakePipe[0], POLLIN, 0});
        fds.push_back({m_controlFd, POLLIN, 0});
        for (const ControlClient &c : m_controlClients)
            fds.push_back({c.fd, POLLIN, 0});
        // Position of each device in fds, or -1 for one that is refusing connections and has
        // nothing to poll.
        std::vector<int> deviceSlots;
        for (const Device &d : m_devices) {
            const int fd = d.clientFd >= 0 ? d.clientFd : d.listenFd;
            deviceSlots.push_back(fd >= 0 ? static_cast<int>(fds.size()) : -1);
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), NextTimerMs());
        if (ready < 0 && errno != EINTR)
            break;
        // Must come before the check below, because a poll that timed out returns 0 and that is
        // just when a delayed reply is due.
        FireTimers();
        if (ready <= 0)
            continue;
        if (fds[0].revents) {
            char drain[16];
            while (::read(m_wakePipe[0], drain, sizeof(drain)) > 0) {
            }
            m_stop = true;
            break;
        }
        // Devices first: the control commands below may change the device list.
        const std::size_t deviceCount = m_devices.size();
        for (std::size_t i = 0; i < deviceCount && i < m_devices.size(); ++i) {
            if (deviceSlots[i] < 0 || !fds[static_cast<std::size_t>(deviceSlots[i])].revents)
                continue;
            Device &d = m_devices[i];
            if (d.clientFd >= 0)
                ServeDevice(d);
            else if (d.listenFd >= 0)
                Accept(d);
        }
        const std::size_t clientCount = m_controlClients.size();
        // Clients are closed after the loop, since erasing one inside it would shift the others
        // away from their slots in fds.
        std::vector<int> finished;
        for (std::size_t i = 0; i < clientCount; ++i) {
            if (fds[2 + i].revents && !ServeControlClient(m_controlClients[i]))
                finished.push_back(m_controlClients[i].fd);
        }
        for (int fd : finished) {
            ::close(fd);
            m_controlClients.erase(std::remove_if(m_controlClients.begin(), m_controlClients.end(),
                                                  [fd](const ControlClient &c) { return c.fd == fd; }),
                                   m_controlClients.end());
        }
        // Served last because a new client has no slot in this round's fds; it is polled from the
        // next round on.
        if (fds[1].revents)
            ServeControlListener();
    }
    StopServices();
    DestroyDevices();
}

void Simulator::ServeControlListener()
{
    const int fd = ::accept4(m_controlFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        ControlClient c;
        c.fd = fd;
        m_controlClients.push_back(c);
    }
}

// Reads what has arrived and answers each complete line in order; a partial line waits in the
// input for the next call. False tells Run to close the client. Bad JSON gets an error reply and
// the connection stays open.
bool Simulator::ServeControlClient(ControlClient &c)
{
    char buffer[4096];
    const ssize_t n = ::recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
        return false;
    c.input.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = c.input.find('\n')) != std::string::npos;) {
        const std::string line = c.input.substr(0, nl);
        c.input.erase(0, nl + 1);
        Json::Value command;
        std::string error;
        const Json::Value reply = ParseLine(line, &command, &error) ? Control(command) : Error("bad JSON: " + error);
        const std::string text = ToLine(reply);
        if (::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL) < 0)
            return false;
    }
    // Only an unfinished line is left here; one that reaches 1 MiB ends the connection.
    return c.input.size() < (1u << 20);
}

Json::Value Simulator::Control(const Json::Value &c)
{
    // The object test has to come first, because jsoncpp refuses a lookup by name on a value such
    // as an array or a number.
    if (!c.isObject() || !c["cmd"].isString())
        return Error("a command is an object with \"cmd\"");
    const std::string cmd = c["cmd"].asString();
    Json::Value layerResult;
    // The packet layer is asked before the built-in commands and can take over any of their names.
    // Commands from RegisterControl are looked up last, so one named "log" would never run.
    if (m_layer && m_layer->Control(c, &layerResult))
        return layerResult;
    if (cmd == "ping")
        return Ok();
    if (cmd == "status")
        return CmdStatus();
    if (cmd == "configure")
        return CmdConfigure(c);
    if (cmd == "fault")
        return CmdFault(c);
    if (cmd == "clearFaults") {
        m_faults.clear();
        return Ok();
    }
    if (cmd == "respond") {
        std::uint64_t command = 0;
        Bytes body;
        // The body is given without a header; NormalReply puts one in front, so the two together
        // must fit into a packet.
        if (!ReadNumber(c["command"], &command) || command > 0xFFFF || !FromHex(c["body"].asString(), &body)
            || body.size() + kHeaderSize > kMaxPacket)
            return Error("respond needs \"command\" and a hex \"body\"");
        m_cannedBodies[static_cast<std::uint16_t>(command)] = body;
        return Ok();
    }
    if (cmd == "hold")
        return CmdHold(c, true);
    if (cmd == "release")
        return CmdHold(c, false);
    if (cmd == "disconnect") {
        std::uint64_t index = 0;
        Device *d = ReadNumber(c["device"], &index) ? FindDevice(static_cast<int>(index)) : nullptr;
        if (!d)
            return Error("no such device");
        if (d->clientFd >= 0)
            ClientLeft(*d);
        return Ok();
    }
    if (cmd == "log")
        return CmdLog(c);
    if (cmd == "stop") {
        // The loop tests this only after the current round, so the reply to the stop command still
        // goes out.
        m_stop = true;
        return Ok();
    }
    const auto control = m_controls.find(cmd);
    if (control != m_controls.end())
        return control->second(c);
    return Error("unknown command: " + cmd);
}

// Settings that the command doesn't mention keep their values.
Json::Value Simulator::CmdConfigure(const Json::Value &c)
{
    if (c.isMember("junkAtAccept"))
        m_options.junkAtAccept = c["junkAtAccept"].asBool();
    if (c.isMember("unknownCommandWord"))
        m_options.unknownCommandWord = static_cast<std::uint32_t>(NumberOr(c, "unknownCommandWord", 0xFFFF0001u));
    if (c.isMember("devices")) {
        if (!c["devices"].isArray())
            return Error("\"devices\" is a list of indices");
        // The whole list is read before anything is destroyed, so [0, 1, 100] is refused with the
        // devices untouched. A valid list rebuilds all of them: clients are disconnected, and
        // counters and holds start afresh, even for an index that stays.
        std::vector<int> devices;
        for (const Json::Value &v : c["devices"]) {
            std::uint64_t index = 0;
            if (!ReadNumber(v, &index) || index > 99)
                return Error("bad device index");
            devices.push_back(static_cast<int>(index));
        }
        DestroyDevices();
        m_options.devices = devices;
        std::string error;
        if (!CreateDevices(&error))
            return Error(error);
    }
    return CmdStatus();
}

// Queues a fault behind the existing ones. Parameters that the kind doesn't use are stored but
// have no effect, and neither does a command number on a stale fault.
Json::Value Simulator::CmdFault(const Json::Value &c)
{
    static const char *const kKinds[] = {"drop", "delay", "wrongSequence", "runt", "sizeField",
                                         "errorReply", "shortError", "close", "stale"};
    Fault f;
    f.kind = c["kind"].asString();
    if (std::find(std::begin(kKinds), std::end(kKinds), f.kind) == std::end(kKinds))
        return Error("unknown fault kind: " + f.kind);
    if (c.isMember("command")) {
        std::uint64_t command = 0;
        if (!ReadNumber(c["command"], &command) || command > 0xFFFF)
            return Error("bad command");
        f.anyCommand = false;
        f.command = static_cast<std::uint16_t>(command);
    }
    f.count = NumberOr(c, "count", 1);
    f.replies = NumberOr(c, "replies", 1);
    f.ms = NumberOr(c, "ms", 0);
    f.length = NumberOr(c, "length", f.kind == "runt" ? 4 : 10);
    f.size = NumberOr(c, "size", 0);
    f.word = static_cast<std::uint32_t>(NumberOr(c, "word", kAccessDeniedWord));
    f.packets = NumberOr(c, "packets", 1);
    m_faults.push_back(f);
    return Ok();
}

// Picks devices by index list, by count, or all of them when neither is given. Nothing is changed
// until the choice is complete, so an unknown index leaves every device as it was.
Json::Value Simulator::CmdHold(const Json::Value &c, bool hold)
{
    std::vector<Device *> chosen;
    if (c.isMember("devices")) {
        for (const Json::Value &v : c["devices"]) {
            std::uint64_t index = 0;
            Device *d = ReadNumber(v, &index) ? FindDevice(static_cast<int>(index)) : nullptr;
            if (!d)
                return Error("no such device");
            chosen.push_back(d);
        }
    } else if (c.isMember("count")) {
        std::uint64_t n = NumberOr(c, "count", 0);
        for (Device &d : m_devices) {
            if (n == 0)
                break;
            // Only devices that would change are counted: with 0 held and 1 and 3 free, holding a
            // count of 1 picks device 1.
            if (d.held != hold) {
                chosen.push_back(&d);
                --n;
            }
        }
    } else {
        for (Device &d : m_devices)
            chosen.push_back(&d);
    }
    for (Device *d : chosen) {
        d->held = hold;
        // A connected client keeps its connection when its device is held. On release, a device
        // with a client isn't reopened here; ClientLeft does that once the client has gone.
        if (hold)
            StopListening(*d);
        else if (d->clientFd < 0)
            Listen(*d, nullptr);
    }
    return CmdStatus();
}

Json::Value Simulator::CmdLog(const Json::Value &c)
{
    Json::Value r = Ok();
    // Copied before the clear below, so the reply that empties the log still contains it.
    r["requests"] = m_requestLog;
    if (c.get("clear", false).asBool())
        m_requestLog = Json::Value(Json::arrayValue);
    return r;
}

Json::Value Simulator::CmdStatus()
{
    Json::Value r = Ok();
    Json::Value devices(Json::arrayValue);
    for (const Device &d : m_devices) {
        Json::Value v;
        v["index"] = d.index;
        // A client takes precedence, so a held device with a client reports "connected" and turns
        // to "refusing" once it leaves.
        v["state"] = d.clientFd >= 0 ? "connected" : d.listenFd >= 0 ? "listening" : "refusing";
        v["held"] = d.held;
        v["accepts"] = static_cast<Json::UInt64>(d.accepts);
        v["requests"] = static_cast<Json::UInt64>(d.requests);
        devices.append(v);
    }
    r["devices"] = devices;
    // Adds up the remaining counts, not the entries: a drop with 2 left and a delay with 1 give 3,
    // and spent entries add nothing.
    Json::UInt64 left = 0;
    for (const Fault &f : m_faults)
        left += f.count;
    r["faultsLeft"] = left;
    return r;
}

}  // namespace velmsim
