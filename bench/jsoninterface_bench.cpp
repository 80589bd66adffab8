// The local namespace store: n member writes one by one against one whole-document write of
// the same n members, and the reads one service tick makes, each beside plain jsoncpp doing
// the same parse-modify-write (or parse-read) of the same document. Prints the time per
// operation and the ratio (ours / jsoncpp) of each pair at the end.
//
// Documents go below the test root (VEK_TEST_ROOT, or a temporary one); VEK_BENCH_TINY=1
// keeps n small.
#include "cjsoninterface.h"
#include "controllerclocksource.h"
#include "jsonstorelock.h"
#include "systempath.h"

#include <benchmark/benchmark.h>

#include "plainjsoncpp.h"
#include "ratioreporter.h"
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both names do double duty: the store takes them as they stand, and plainPath appends "Plain" for
// the jsoncpp copy, so the two sides keep separate files.
const QString kStatus = QStringLiteral("CVEKData");
const QString kSettings = QStringLiteral("CVEKSettingsData");

// The result must not exceed 12, the number of texts in memberName, or two members of a round
// would share a name. Only the first character of the variable is tested, so "10" selects the
// small run too.
int memberCount()
{
    const char *tiny = std::getenv("VEK_BENCH_TINY");
    return tiny && *tiny == '1' ? 3 : 10;
}

// Gives a null string for the time and leaves its argument untouched.
class NoControllerClock : public CControllerClockSource
{
public:
    QString getVelmDateTime(QString &) override { return QString(); }
};

NoControllerClock s_clock;

CJsonInterface &store()
{
    // Built on the first call, which comes from prepareDocuments, once ensureTestRoot has settled
    // the root. At namespace scope it would be constructed before main and so before any root made
    // here.
    static CJsonInterface instance(false, s_clock);
    return instance;
}

// The settings members a command changes; member i gets a text of round and index.
QString memberName(int i)
{
    static const char *const names[] = {"RequestStatus", "MessageID", "UriBaseline", "UriBaselineVersion",
                                        "OperationMode", "AdditionalBaseline", "InstallOrStageOccurredViaMode",
                                        "UpdateSubOperationAllowed", "Extra1", "Extra2", "Extra3", "Extra4"};
    // The index wraps: 11 gives "Extra4", 12 gives "RequestStatus" again.
    return QLatin1String(names[i % 12]);
}

// Round 3, member 4 gives "v3-4". Having the round in the text makes each round of a run write
// values that differ from those of the round before.
QString memberValue(int round, int i)
{
    return QStringLiteral("v%1-%2").arg(round).arg(i);
}

// ---- Plain jsoncpp --------------------------------------------------------------------------


QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, which does not parse to an object, so
    // plainChange reports failure.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same safe replacement our documents get: temporary file, mode 0600, flush, rename.
bool writeSafely(const QString &path, const std::string &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before any byte is written, so the content is not put into a file with wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes.data(), qint64(bytes.size()));
    // The target keeps its old content until commit renames the temporary file over it. commit
    // also fails after an earlier write error, which is why the result of write is not tested.
    return file.flush() && file.commit();
}

QString plainPath(const QString &name)
{
    return CHIntent::jsonFilePath(name + QStringLiteral("Plain"));
}

// One parse-modify-write of the plain copy, changing members [first, first + count).
bool plainChange(const QString &path, int round, int first, int count)
{
    Json::Value document = plainJsonParse(readAll(path));
    // Without this test a null value from a failed parse would quietly become a new object holding
    // just the changed members, and would replace the document.
    if (!document.isObject())
        return false;
    for (int i = first; i < first + count; ++i)
        document[memberName(i).toStdString()] = memberValue(round, i).toStdString();
    return writeSafely(path, plainJsonCompact(document));
}

// ---- Member writes ----------------------------------------------------------------------------

void oneByOneVek(benchmark::State &state)
{
    const int n = memberCount();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < n; ++i) {
            // Zero means success. A failure marks the run as skipped but does not leave the inner
            // loop, so the remaining members are still tried.
            if (store().setString(kSettings, memberName(i), memberValue(round, i), QString(), false) != 0)
                state.SkipWithError("write failed");
        }
    }
}

void oneByOneJsoncpp(benchmark::State &state)
{
    const int n = memberCount();
    const QString path = plainPath(kSettings);
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < n; ++i) {
            // A count of 1 makes every member cost a full read, parse and rewrite, so n members
            // take n file replacements per iteration.
            if (!plainChange(path, round, i, 1))
                state.SkipWithError("write failed");
        }
    }
}

// What a whole-namespace write costs: one hold of the store lock, one load, n members, one write.
void wholeDocumentVek(benchmark::State &state)
{
    const int n = memberCount();
    int round = 0;
    for (auto _ : state) {
        ++round;
        // Declared inside the loop body so that each iteration pays for taking and releasing the
        // lock, and ahead of the load so that it spans load, changes and write.
        CJsonStoreLock lock;
        bool ok = false;
        const HSharedPtr document = CHIntent::loadFromJSONFile(kSettings, &ok);
        if (!lock.isHeld() || !document) {
            state.SkipWithError("load failed");
            continue;
        }
        for (int i = 0; i < n; ++i)
            document->setString(memberName(i), memberValue(round, i));
        // Overwrites the ok left by the load, so the test below concerns the write alone.
        CHIntent::writeToJSONFile(document, kSettings, &ok);
        if (!ok)
            state.SkipWithError("write failed");
    }
}

void wholeDocumentJsoncpp(benchmark::State &state)
{
    const int n = memberCount();
    const QString path = plainPath(kSettings);
    int round = 0;
    for (auto _ : state) {
        ++round;
        if (!plainChange(path, round, 0, n))
            state.SkipWithError("write failed");
    }
}

// ---- The reads of one service tick --------------------------------------------------------------

const int kTickReads = 7;

// Three reads of kStatus and four of kSettings make up kTickReads. A read added here also belongs
// in tickReadsJsoncpp and in that constant, or the time per operation comes out wrong.
void tickReadsVek(benchmark::State &state)
{
    CJsonInterface &s = store();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.getString(kStatus, QStringLiteral("Mode")));
        benchmark::DoNotOptimize(s.getInteger(kStatus, QStringLiteral("PollingIntervalInMinutes")));
        benchmark::DoNotOptimize(s.getBool(kStatus, QStringLiteral("IsSelfUpdate")));
        benchmark::DoNotOptimize(s.getString(kSettings, QStringLiteral("RequestStatus")));
        benchmark::DoNotOptimize(s.getString(kSettings, QStringLiteral("UriBaseline")));
        benchmark::DoNotOptimize(s.getBool(kSettings, QStringLiteral("EnableVelmQueuedUpdates")));
        const HSharedPtr schedule = s.getHIntent(kSettings, QStringLiteral("Schedule"));
        benchmark::DoNotOptimize(schedule.data());
    }
}

void tickReadsJsoncpp(benchmark::State &state)
{
    const QString status = plainPath(kStatus);
    const QString settings = plainPath(kSettings);
    for (auto _ : state) {
        // Each line reads and parses the file afresh, so an iteration costs seven parses. A
        // missing member is null, which converts to an empty string, 0 or false.
        benchmark::DoNotOptimize(plainJsonParse(readAll(status))["Mode"].asString());
        benchmark::DoNotOptimize(plainJsonParse(readAll(status))["PollingIntervalInMinutes"].asInt());
        benchmark::DoNotOptimize(plainJsonParse(readAll(status))["IsSelfUpdate"].asBool());
        benchmark::DoNotOptimize(plainJsonParse(readAll(settings))["RequestStatus"].asString());
        benchmark::DoNotOptimize(plainJsonParse(readAll(settings))["UriBaseline"].asString());
        benchmark::DoNotOptimize(plainJsonParse(readAll(settings))["EnableVelmQueuedUpdates"].asBool());
        // Copied out of the parsed document, which is a temporary that ends with this statement.
        const Json::Value schedule = plainJsonParse(readAll(settings))["Schedule"];
        benchmark::DoNotOptimize(&schedule);
    }
}

// The temporary root made here when none was given; removed at the end.
QString s_ownRoot;

bool ensureTestRoot()
{
    if (CSystemPath::testRoot().isEmpty()) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/vekb.XXXXXX";
        if (char *made = ::mkdtemp(tmpl)) {
            // Set only for a directory created here, so main never deletes a root the caller
            // supplied.
            s_ownRoot = QString::fromLocal8Bit(made);
            CSystemPath::setTestRoot(s_ownRoot);
        }
    }
    // Asked again because mkdtemp may have failed or setTestRoot may have had no effect.
    if (CSystemPath::testRoot().isEmpty()) {
        std::fprintf(stderr, "jsoninterface_bench needs a testbed build (it writes below a test root)\n");
        return false;
    }
    return QDir().mkpath(sysPath(QLatin1String(CHIntent::JSONDataDirectory)));
}

// Both documents with their defaults, and plain copies of them for jsoncpp.
bool prepareDocuments()
{
    for (const QString &name : {kStatus, kSettings}) {
        if (store().initDB(name) != 0)
            return false;
        // Copying the bytes initDB left gives both sides the same starting document.
        if (!writeSafely(plainPath(name), readAll(CHIntent::jsonFilePath(name)).toStdString()))
            return false;
    }
    return store().isPresentInDB(kStatus) && store().isPresentInDB(kSettings);
}

} // namespace

int main(int argc, char **argv)
{
    // The order matters: prepareDocuments writes files and needs the root and data directory that
    // ensureTestRoot provides.
    if (!ensureTestRoot() || !prepareDocuments()) {
        std::fprintf(stderr, "jsoninterface_bench could not lay out its documents\n");
        return 1;
    }
    const int n = memberCount();
    const struct
    {
        const char *name;
        void (*ours)(benchmark::State &);
        void (*plain)(benchmark::State &);
        // How many operations one iteration performs: an iteration of 50000 ns with 10 operations
        // prints as 5000 ns/op.
        int operations;
    } pairs[] = {
        {"members-one-by-one", oneByOneVek, oneByOneJsoncpp, n},
        {"members-whole-document", wholeDocumentVek, wholeDocumentJsoncpp, 1},
        {"tick-reads", tickReadsVek, tickReadsJsoncpp, kTickReads},
    };
    for (const auto &pair : pairs) {
        // The "/vek" and "/jsoncpp" suffixes must match the names passed to reporter.time below,
        // or the lookup finds no samples and gives 0.
        benchmark::RegisterBenchmark((std::string(pair.name) + "/vek").c_str(), pair.ours);
        benchmark::RegisterBenchmark((std::string(pair.name) + "/jsoncpp").c_str(), pair.plain);
    }
    if (!vekbench::initialize(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%d members written (one by one, or in one whole-document write); %d reads per tick\n", n, kTickReads);
    std::printf("  %-24s %9s %16s %16s %7s\n", "", "ops/iter", "vek ns/op", "jsoncpp ns/op", "ratio");
    for (const auto &pair : pairs) {
        const double ours = reporter.time(std::string(pair.name) + "/vek");
        const double plain = reporter.time(std::string(pair.name) + "/jsoncpp");
        // A benchmark that was filtered out or failed has time 0; leaving out its row also avoids
        // dividing by zero.
        if (ours <= 0 || plain <= 0)
            continue;
        std::printf("  %-24s %9d %16.0f %16.0f %7.2f\n", pair.name, pair.operations, ours / pair.operations,
                    plain / pair.operations, ours / plain);
    }
    // Both benchmarks set the same n members per iteration, so whole iterations are compared:
    // 60000 ns against 10000 ns prints 6.00.
    const double wholeDocument = reporter.time("members-whole-document/vek");
    if (reporter.time("members-one-by-one/vek") > 0 && wholeDocument > 0)
        std::printf("  one by one / whole document (vek): %.2f\n",
                    reporter.time("members-one-by-one/vek") / wholeDocument);
    benchmark::Shutdown();
    if (!s_ownRoot.isEmpty())
        QDir(s_ownRoot).removeRecursively();
    return 0;
}
