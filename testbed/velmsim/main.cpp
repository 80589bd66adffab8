// velmsim: the controller simulator as a process.
//   velmsim --root DIR [--devices 0,1,3 | --count N] [--junk-at-accept] [--unknown-word W] [--http]
// It writes DIR/velmsim/ready when it listens and stops on SIGTERM (or the "stop" command).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "simulator.h"

namespace {

// A signal handler gets no context argument, so it reaches the simulator through this pointer.
velmsim::Simulator *g_simulator = nullptr;

// Runs in signal context, so RequestStop must keep to async-signal-safe work.
void OnSignal(int)
{
    if (g_simulator)
        g_simulator->RequestStop();
}

bool ParseDevices(const std::string &text, std::vector<int> *out)
{
    std::vector<int> devices;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing comma yields an empty item and is
    // rejected: "0,1," fails, as does an empty string. Duplicates are kept, and out is set only on
    // success.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char *end = nullptr;
        const long v = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end || v < 0 || v > 99)
            return false;
        devices.push_back(static_cast<int>(v));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *out = devices;
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: velmsim --root DIR [--devices 0,1,3 | --count N] [--junk-at-accept] [--unknown-word W] [--http]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // A simulator outlives no test: it stops with the process that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    velmsim::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--root" && hasValue) {
            options.root = argv[++i];
        } else if (a == "--devices" && hasValue) {
            if (!ParseDevices(argv[++i], &options.devices))
                return Usage();
        } else if (a == "--count" && hasValue) {
            // atoi reads text that is not a number as 0, which gives an empty device list. A count
            // of 3 gives devices 0, 1 and 2, replacing an earlier --devices.
            const int n = std::atoi(argv[++i]);
            if (n < 0 || n > 24)
                return Usage();
            options.devices.clear();
            for (int k = 0; k < n; ++k)
                options.devices.push_back(k);
        } else if (a == "--http") {
            options.http = true;
        } else if (a == "--junk-at-accept") {
            options.junkAtAccept = true;
        } else if (a == "--unknown-word" && hasValue) {
            // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal.
            options.unknownCommandWord = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else {
            return Usage();
        }
    }
    if (options.root.empty())
        return Usage();

    velmsim::Simulator simulator(options);
    // Set before the handlers are installed, so a signal they catch finds the simulator.
    g_simulator = &simulator;
    struct sigaction sa;
    // Zero flags leave out SA_RESTART, so a blocking call can return with EINTR when a stop signal
    // arrives.
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "velmsim: %s\n", error.c_str());
        return 1;
    }
    simulator.Run();
    // Cleared before simulator is destroyed, so a late signal does nothing.
    g_simulator = nullptr;
    return 0;
}
