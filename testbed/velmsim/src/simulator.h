#pragma once
// velmsim: the controller simulator of the testbed. It stands in for the controller driver's
// character devices with Unix SOCK_SEQPACKET sockets under the test root and answers packets as
// the controller does; a Unix stream socket carries its control commands (one JSON object per
// line). See README.md for the behaviour and the control protocol.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "wire.h"

namespace velmsim {

struct Options
{
    std::string root;                   // test root; every path lies below it
    std::vector<int> devices{0, 1};     // device indices to create (a gap is allowed: 0, 1, 3)
    bool junkAtAccept = false;          // send one junk packet to every new client
    std::uint32_t unknownCommandWord = 0xFFFF0001u;  // error word for commands nobody answers
    bool http = false;                  // HTTPS and HTTP listeners on 127.0.0.1 (httpservice.h)
};

// Paths below a root.
std::string DevicePath(const std::string &root, int index);
std::string ControlPath(const std::string &root);
std::string ReadyPath(const std::string &root);

class Simulator;
struct Request;
// The command handlers' answer to a request; false when none of them answers it.
using ReplyFunction = std::function<bool(const Request &request, Bytes *reply)>;

// A layer between the devices and the command handlers (the channel security, security.h): it
// sees each request before the handlers and each reply after them, and may answer control
// commands of its own.
class PacketLayer
{
public:
    virtual ~PacketLayer() = default;
    // Builds the reply to `request`, asking `handlers` for what it does not answer itself.
    virtual void Answer(const Request &request, Bytes *reply, const ReplyFunction &handlers) = 0;
    // True when `command` is the layer's; its answer goes to *result.
    virtual bool Control(const Json::Value &command, Json::Value *result) = 0;

    // For the other features (the REST engine's logins and token checks). True when the user
    // name and password name one of the layer's accounts; safe from any thread.
    virtual bool CheckAccount(const std::string &user, const std::string &password) const
    {
        (void)user;
        (void)password;
        return false;
    }
    // The session key of the device's logged-in channel session, empty without one. Call it on
    // the simulator's thread (from a command handler).
    virtual std::string SessionKey(int device) const
    {
        (void)device;
        return std::string();
    }
};

// Installs the channel security layer (security.cpp).
void InstallSecurity(Simulator &simulator);

// One request as received from the host.
struct Request
{
    int device = -1;
    std::uint64_t connection = 0;  // which client connection of the device (counts from 1)
    Header header;
    Bytes bytes;
};

// Builds the reply to a request; false when the command is not answered by this handler.
// A handler that returns true with an empty reply answers nothing (a dropped reply).
using CommandHandler = std::function<bool(const Request &request, Bytes *reply)>;
// Runs one control command registered beside the built-in ones.
using ControlHandler = std::function<Json::Value(const Json::Value &command)>;

// A part of the simulator with sockets and threads of its own (the HTTP listeners ...): started
// before the ready file appears, stopped with the simulator.
class Service
{
public:
    virtual ~Service() = default;
    virtual bool Start(std::string *error) = 0;
    virtual void Stop() = 0;
};

class Simulator
{
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Creates the device sockets, the control socket and finally the ready file.
    bool Start(std::string *error);
    // Serves until RequestStop (or a "stop" command); then removes its sockets and ready file.
    void Run();
    // Safe from any thread and from a signal handler.
    void RequestStop();

    // Commands answered beside the built-in ping and echo (for later controller features).
    void RegisterHandler(std::uint16_t command, CommandHandler handler);
    // Answers the packets of a service id (before the command handlers), e.g. the log store's 17.
    void RegisterServiceHandler(std::uint8_t service, CommandHandler handler);
    // A control command beside the built-in ones.
    void RegisterControl(const std::string &name, ControlHandler handler);
    // Runs at every "reboot" control command, after the log store's own restart, in the order
    // added (the firmware's work at boot, ...).
    void AddRebootHook(std::function<void()> hook) { m_rebootHooks.push_back(std::move(hook)); }
    void RunRebootHooks();
    // Keeps the state of a controller feature alive as long as the simulator.
    void Adopt(std::shared_ptr<void> feature) { m_features.push_back(std::move(feature)); }
    const Options &GetOptions() const { return m_options; }
    // A part with sockets and threads of its own; call before Start.
    void AddService(std::unique_ptr<Service> service);

    // Runs one control command (the same as a line on the control socket). Call it from the
    // thread that runs the simulator, or before Run.
    Json::Value Control(const Json::Value &command);

    // The layer every request passes through (null: none). Set it before Start.
    void SetPacketLayer(std::unique_ptr<PacketLayer> layer);
    PacketLayer *Layer() const { return m_layer.get(); }

private:
    struct Device;
    struct Fault;
    struct Pending;
    struct ControlClient;

    bool CreateDevices(std::string *error);
    void DestroyDevices();
    bool Listen(Device &d, std::string *error);
    void StopListening(Device &d);
    void Accept(Device &d);
    void ClientLeft(Device &d);
    void ServeDevice(Device &d);
    void Answer(Device &d, const Request &request);
    bool NormalReply(const Request &request, Bytes *reply);
    void Send(Device &d, const Bytes &packet);
    Fault *TakeFault(const Request &request, bool acceptFault);
    void FireTimers();
    int NextTimerMs() const;
    void ServeControlListener();
    bool ServeControlClient(ControlClient &c);
    Device *FindDevice(int index);

    Json::Value CmdConfigure(const Json::Value &c);
    Json::Value CmdFault(const Json::Value &c);
    Json::Value CmdHold(const Json::Value &c, bool hold);
    Json::Value CmdLog(const Json::Value &c);
    Json::Value CmdStatus();

    Options m_options;
    std::vector<Device> m_devices;
    std::vector<Fault> m_faults;
    std::vector<Pending> m_pending;
    std::vector<ControlClient> m_controlClients;
    std::map<std::uint16_t, CommandHandler> m_handlers;
    std::map<std::uint8_t, CommandHandler> m_serviceHandlers;
    std::map<std::string, ControlHandler> m_controls;
    std::vector<std::function<void()>> m_rebootHooks;
    std::vector<std::shared_ptr<void>> m_features;
    std::vector<std::unique_ptr<Service>> m_services;
    bool m_servicesStarted = false;
    void StopServices();
    std::map<std::uint16_t, Bytes> m_cannedBodies;
    Json::Value m_requestLog{Json::arrayValue};
    int m_controlFd = -1;
    int m_wakePipe[2] = {-1, -1};
    bool m_stop = false;
    bool m_started = false;
    std::unique_ptr<PacketLayer> m_layer;
};

}  // namespace velmsim
