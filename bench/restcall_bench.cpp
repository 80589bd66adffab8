// N GETs of one resource through the REST adapter (lock, retry road, status mapping, the
// security-state query after each call) beside the bare redfish::Client sending the same
// requests over a channel to the same controller simulator. Prints the ratio of the two with
// the library's fixed waits passing at once (what the code costs), then the same work with
// those waits as the library takes them: a steady run of GETs, and a whole session (channel
// opened, login, one GET, channel closed) of each side.
#include "globals.h"
#include "moxadapter.h"
#include "systempath.h"

#include <benchmark/benchmark.h>

#include "harness.h"
#include "ratioreporter.h"
#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/korm.h"
#include "talvsrv/redfishclient.h"
#include "talvsrv/seams.h"
#include "talvsrv/systemroot.h"

#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char kPath[] = "/redfish/v1/Systems/1/";

// The library's fixed waits pass at once.
void noSleep(void *, std::uint32_t) {}
std::int64_t seconds(void *) { return 0; }
std::int32_t deviceWait(void *, std::int32_t ms) { return ms; }
const talvsrv::TimeHook kHook{&noSleep, &seconds, &deviceWait, nullptr};

CMOXAdapter *g_adapter = nullptr;

void BM_AdapterGet(benchmark::State &state)
{
    for (auto _ : state) {
        QByteArray response;
        QString etag;
        if (g_adapter->executeRedfishCallWithRetry(QStringLiteral("rawget"), QString::fromLatin1(kPath), response,
                                                   QString(), etag)
            != 0)
            state.SkipWithError("the adapter's GET failed");
        benchmark::DoNotOptimize(response.data());
    }
}

void BM_RawClientGet(benchmark::State &state)
{
    talvsrv::BrelInitialize(0);
    KORM::Channel holder;
    holder.Open(0);
    {
        redfish::Client client;
        client.UseLocalServer(&holder);
        if (client.Login("", "") != 0)
            state.SkipWithError("the raw login failed");
        for (auto _ : state) {
            talvsrv::HttpResponse response;
            if (client.Request("GET", kPath, nullptr, nullptr, 0, &response) != 0)
                state.SkipWithError("the raw GET failed");
            benchmark::DoNotOptimize(response.Body.Text());
        }
    }
    holder.Close();
    talvsrv::BrelTerminate();
}

// The mean wall milliseconds of one call of work over `calls` calls.
template <typename Work>
double meanMs(int calls, Work &&work)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        if (!work())
            return 0;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / calls;
}

bool rawSession()
{
    talvsrv::BrelInitialize(0);
    KORM::Channel holder;
    holder.Open(0);
    bool ok = false;
    {
        redfish::Client client;
        client.UseLocalServer(&holder);
        talvsrv::HttpResponse response;
        ok = client.Login("", "") == 0 && client.Request("GET", kPath, nullptr, nullptr, 0, &response) == 0;
    }
    holder.Close();
    talvsrv::BrelTerminate();
    return ok;
}

bool adapterGet(CMOXAdapter &adapter)
{
    QByteArray response;
    QString etag;
    return adapter.executeRedfishCallWithRetry(QStringLiteral("rawget"), QString::fromLatin1(kPath), response,
                                               QString(), etag)
        == 0;
}

// The figures with the library's fixed waits taken for real.
void printWithWaits()
{
    talvsrv::SetTimeHook(nullptr);
    const int gets = vekbench::tiny() ? 2 : 20;
    const int sessions = vekbench::tiny() ? 1 : 3;
    double adapterPerGet = 0;
    {
        CMOXAdapter adapter(QString(), false, true);
        if (adapterGet(adapter))
            adapterPerGet = meanMs(gets, [&] { return adapterGet(adapter); });
    }
    double rawPerGet = 0;
    talvsrv::BrelInitialize(0);
    {
        KORM::Channel holder;
        holder.Open(0);
        {
            redfish::Client client;
            client.UseLocalServer(&holder);
            if (client.Login("", "") == 0)
                rawPerGet = meanMs(gets, [&] {
                    talvsrv::HttpResponse response;
                    return client.Request("GET", kPath, nullptr, nullptr, 0, &response) == 0;
                });
        }
        holder.Close();
    }
    talvsrv::BrelTerminate();
    const double adapterSession = meanMs(sessions, [] {
        CMOXAdapter adapter(QString(), false, true);
        return adapterGet(adapter);
    });
    const double rawSessionMs = meanMs(sessions, rawSession);
    std::printf("with the library's fixed waits: GET adapter %.2f ms, bare client %.2f ms (ratio %.2f); whole "
                "session (open, login, GET, close) adapter %.0f ms, bare client %.0f ms (ratio %.2f)\n",
                adapterPerGet, rawPerGet, rawPerGet > 0 ? adapterPerGet / rawPerGet : 0.0, adapterSession,
                rawSessionMs, rawSessionMs > 0 ? adapterSession / rawSessionMs : 0.0);
}

BENCHMARK(BM_AdapterGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawClientGet)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    QString root = CSystemPath::testRoot();
    if (root.isEmpty()) {
        char tmpl[] = "/tmp/vekb.XXXXXX";
        if (!::mkdtemp(tmpl))
            return 1;
        root = QString::fromLocal8Bit(tmpl);
        CSystemPath::setTestRoot(root);
    }
    const QByteArray rootBytes = root.toLocal8Bit();
    talvsrv::SetSystemRootOverride(rootBytes.constData());
    talvsrv::SetTimeHook(&kHook);
    QDir().mkpath(root + QStringLiteral("/opt/vek/tmp"));
    g_logDirectory = QDir(root + QStringLiteral("/opt/vek/tmp"));

    velmsim::Options options;
    options.root = rootBytes.toStdString();
    options.devices = {0, 1, 2};
    velmsim::Harness sim(options);
    std::string error;
    if (!sim.Start(velmsim::Harness::Mode::Thread, &error)) {
        std::fprintf(stderr, "restcall_bench: the simulator did not start: %s\n", error.c_str());
        return 1;
    }
    sim.Command(R"({"cmd":"restPolicy","openHostInterface":true})");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    {
        CMOXAdapter adapter(QString(), false, true);
        // The first call builds the session (the bare client logs in outside its loop too).
        QByteArray response;
        QString etag;
        adapter.executeRedfishCallWithRetry(QStringLiteral("rawget"), QString::fromLatin1(kPath), response, QString(), etag);
        g_adapter = &adapter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_adapter = nullptr;
    }
    const double ours = reporter.time("BM_AdapterGet");
    const double raw = reporter.time("BM_RawClientGet");
    if (ours > 0 && raw > 0)
        std::printf("GET over the channel, fixed waits passing at once: adapter / bare client = %.2f (the "
                    "adapter adds the lock and a security-state query per call)\n",
                    ours / raw);
    printWithWaits();
    const int open = sim.RestSessionCount();
    sim.Stop();
    benchmark::Shutdown();
    talvsrv::SetTimeHook(nullptr);
    return open == 0 ? 0 : 1;
}
