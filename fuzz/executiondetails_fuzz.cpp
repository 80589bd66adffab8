// The engine's execution-details file as the engine (or anything in its place) may leave it:
// the adapter's error-code reader and the progress watcher's reader over the same bytes.
// Nothing may crash; the watcher posts at most one message per read, and a second read of
// the same file never posts a node status again.
#include "dorngranularupdate.h"
#include "fuzztestroot.h"
#include "talvdornadapter.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;
using fuzzcheck::TestRoot;

namespace {

class CountingWatcher : public CDornGranularUpdate
{
public:
    CountingWatcher() : CDornGranularUpdate({}, nullptr) {}
    int posts = 0;
    int splitPosts = 0;

protected:
    void postMessage(const QString &, const QString &, bool split) override
    {
        ++posts;
        if (split)
            ++splitPosts;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        fuzzcheck::SilenceStdout();
        return true;
    }();
    (void)quiet;
    const QString directory = TestRoot().path() + QStringLiteral("/var/log/dorn");
    Check(QDir().mkpath(directory));
    const QString path = directory + QStringLiteral("/DORN_Execution_Details_1.xml");
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    file.close();

    CTALVDORNAdapter::parseExecutionDetails();

    CountingWatcher watcher;
    watcher.setCurrentFile(path);
    watcher.readExecutionDetails();
    Check(watcher.posts <= 1);
    const int splitPosts = watcher.splitPosts;
    watcher.readExecutionDetails();
    // Read again unchanged: a node status with arguments is not posted twice (a baseline
    // status or a held-back one may follow once).
    Check(watcher.posts <= 2 && watcher.splitPosts == splitPosts);
    return 0;
}
