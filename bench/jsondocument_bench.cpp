// Writing and loading local JSON documents: a default settings document and an inventory of
// component records, through CHIntent beside plain jsoncpp doing the same parse and write.
// Prints the ratio (ours / jsoncpp) of each pair at the end, and the goals (each document
// loads in at most 1.6 times jsoncpp's time and is written in at most 1.3 times its time,
// judged by paired rounds) with their verdicts.
// Every timed write changes the document's content (see revisionsOf).
//
// Documents go below the test root (VEK_TEST_ROOT, or a temporary one); VEK_BENCH_TINY=1
// keeps the inventory small.
#include "ccomponentinventory.h"
#include "cveksettingsdata.h"
#include "hintent.h"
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

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

int inventorySize()
{
    return vekbench::tiny() ? 20 : 1000;
}

HSharedPtr makeInventory(int components)
{
    HSharedPtr inventory(new CHIntent(QStringLiteral("CSystemInventory")));
    inventory->setBool(QStringLiteral("IsInstallerSuccess"), true);
    inventory->setString(QStringLiteral("NodeStatus"), QStringLiteral("Compliant"));
    inventory->setInt(QStringLiteral("ComponentCount"), components);
    HIntentList records;
    records.reserve(components);
    for (int i = 0; i < components; ++i) {
        HSharedPtr record(new CComponentInventory);
        const QString n = QString::number(i);
        record->setString(QStringLiteral("ComponentFile"), QStringLiteral("component-%1.zip").arg(n));
        record->setString(QStringLiteral("ComponentName"), QStringLiteral("Firmware \"part\" %1").arg(n));
        record->setString(QStringLiteral("ComponentType"), i % 2 ? QStringLiteral("FRMW") : QStringLiteral("APAC"));
        record->setString(QStringLiteral("VersionInBaseline"), QStringLiteral("2.%1.0").arg(n));
        record->setString(QStringLiteral("InstalledVersion"), QStringLiteral("2.%1.0").arg(i - 1));
        record->setString(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
        records.append(record);
    }
    inventory->setHIntentList(QStringLiteral("ComponentInventory"), records, true);
    return inventory;
}


// The same safe replacement our documents get: temporary file, mode 0600, flush, rename.
bool writeSafely(const QString &path, const std::string &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes.data(), qint64(bytes.size()));
    return file.commit();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Document
{
    const char *name;
    HSharedPtr object;
};

// Two forms of a document that differ in the digit of one member, so that the texts have the
// same length: the writes alternate between them and every one changes the file, as the
// writes of a running agent do. (Our writer leaves a file that already holds the bytes as it
// is; writing the same object again would time that check instead of a write. With texts of
// the same length the check reads the old file whole before each write: its dearest case.)
using Revisions = std::array<HSharedPtr, 2>;

Revisions revisionsOf(const Document &doc)
{
    Revisions forms;
    for (std::size_t k = 0; k < forms.size(); ++k) {
        forms[k] = HSharedPtr(doc.object->clone());
        forms[k]->setInt(QStringLiteral("BenchRevision"), int(k) + 1);
    }
    return forms;
}

// The form a document's next write takes, per side: kept from one repetition to the next,
// so that the first write of a repetition changes the file as well.
std::size_t &nextRevision(const Document &doc, bool ours)
{
    static std::map<std::string, std::size_t> next;
    return next[std::string(doc.name) + (ours ? "/vek" : "/jsoncpp")];
}

// One side's writes of a document: each call writes the next of its two forms.
class OurWriter
{
public:
    explicit OurWriter(const Document &doc) : m_doc(doc), m_forms(revisionsOf(doc)), m_next(nextRevision(doc, true)) {}
    bool operator()()
    {
        bool ok = false;
        CHIntent::writeToJSONFile(m_forms[m_next], QLatin1String(m_doc.name), &ok);
        m_next ^= 1;
        return ok;
    }

private:
    const Document &m_doc;
    const Revisions m_forms;
    std::size_t &m_next;
};

class PlainWriter
{
public:
    explicit PlainWriter(const Document &doc)
        : m_path(CHIntent::jsonFilePath(QLatin1String(doc.name) + QStringLiteral("Plain"))),
          m_next(nextRevision(doc, false))
    {
        const Revisions forms = revisionsOf(doc);
        for (std::size_t k = 0; k < forms.size(); ++k)
            m_values[k] = plainJsonParse(forms[k]->toJSON().toUtf8());
    }
    bool operator()()
    {
        const bool ok = writeSafely(m_path, plainJsonCompact(m_values[m_next]));
        m_next ^= 1;
        return ok;
    }

private:
    const QString m_path;
    std::array<Json::Value, 2> m_values;
    std::size_t &m_next;
};

void ourWrite(benchmark::State &state, const Document &doc)
{
    OurWriter write(doc);
    for (auto _ : state) {
        if (!write())
            state.SkipWithError("write failed");
    }
}

void jsoncppWrite(benchmark::State &state, const Document &doc)
{
    PlainWriter write(doc);
    for (auto _ : state) {
        if (!write())
            state.SkipWithError("write failed");
    }
}

QString plainPath(const Document &doc)
{
    return CHIntent::jsonFilePath(QLatin1String(doc.name) + QStringLiteral("Plain"));
}

// The documents the loads read, in both forms.
bool writeLoadedDocuments(const Document &doc)
{
    bool ok = false;
    CHIntent::writeToJSONFile(doc.object, QLatin1String(doc.name), &ok);
    return ok && writeSafely(plainPath(doc), doc.object->toJSON().toStdString());
}

bool loadOurs(const Document &doc)
{
    bool ok = false;
    const HSharedPtr loaded = CHIntent::loadFromJSONFile(QLatin1String(doc.name), &ok);
    benchmark::DoNotOptimize(loaded.data());
    return !loaded.isNull();
}

bool loadPlain(const QString &path)
{
    const Json::Value value = plainJsonParse(readAll(path));
    benchmark::DoNotOptimize(&value);
    return value.isObject();
}

void ourLoad(benchmark::State &state, const Document &doc)
{
    writeLoadedDocuments(doc);
    for (auto _ : state) {
        if (!loadOurs(doc))
            state.SkipWithError("load failed");
    }
}

void jsoncppLoad(benchmark::State &state, const Document &doc)
{
    writeLoadedDocuments(doc);
    const QString path = plainPath(doc);
    for (auto _ : state) {
        if (!loadPlain(path))
            state.SkipWithError("load failed");
    }
}

// The goals, each judged by the median of paired rounds, with the interleaved repetitions'
// ratio beside it: a document loads in at most 1.6 times jsoncpp's time, and is written in at
// most kWriteGoal times its time. The rounds run only when the interleaved ones did.
constexpr double kLoadGoal = 1.6;
// A write is the document's text, then the same safe replacement of the file on both sides
// (a temporary file written, flushed and renamed: most of the settings document's time),
// our writer first reading the old file to see whether it holds the bytes already; our
// inventory text takes under half of jsoncpp's time. Paired rounds gave 0.64 to 1.00 (the
// settings document the dearer) in two runs at a load of 8 to 12; 1.3 leaves room for the
// file system's own spread, which pairing does not take out.
constexpr double kWriteGoal = 1.3;

void printPairedGoal(const RatioReporter &reporter, const Document &doc, const char *operation)
{
    const bool load = std::string(operation) == "load";
    const std::string base = std::string(doc.name) + "/" + operation;
    const double interleaved = reporter.ratio(base + "/vek", base + "/jsoncpp");
    const int rounds = interleaved <= 0 ? 0 : vekbench::tiny() ? 1 : 21;
    const double seconds = vekbench::tiny() ? 0.0 : 0.05;
    vekbench::PairedRatio paired;
    if (rounds > 0 && load && writeLoadedDocuments(doc)) {
        const QString path = plainPath(doc);
        paired = vekbench::pairedRatio([&doc] { loadOurs(doc); }, [&path] { loadPlain(path); }, rounds, seconds);
    } else if (rounds > 0 && !load) {
        OurWriter ours(doc);
        PlainWriter plain(doc);
        paired = vekbench::pairedRatio([&ours] { ours(); }, [&plain] { plain(); }, rounds, seconds);
    }
    vekbench::printGoal(base + ", vek / jsoncpp", paired.wall, load ? kLoadGoal : kWriteGoal, paired.rounds,
                        "paired rounds", paired.cpu, interleaved, "interleaved", reporter.load());
}

void ourText(benchmark::State &state, const Document &doc)
{
    for (auto _ : state) {
        const QByteArray text = doc.object->toJSON().toUtf8();
        benchmark::DoNotOptimize(text.constData());
    }
}

void jsoncppText(benchmark::State &state, const Document &doc)
{
    const Json::Value value = plainJsonParse(doc.object->toJSON().toUtf8());
    for (auto _ : state) {
        const std::string text = plainJsonCompact(value);
        benchmark::DoNotOptimize(text.data());
    }
}

void ourParse(benchmark::State &state, const Document &doc)
{
    const QByteArray text = doc.object->toJSON().toUtf8();
    for (auto _ : state) {
        const HSharedPtr object = CHIntent::fromJSONUtf8(text);
        benchmark::DoNotOptimize(object.data());
    }
}

void jsoncppParse(benchmark::State &state, const Document &doc)
{
    const QByteArray text = doc.object->toJSON().toUtf8();
    for (auto _ : state) {
        const Json::Value value = plainJsonParse(text);
        benchmark::DoNotOptimize(&value);
    }
}

// The temporary root made here when none was given; removed at the end.
QString s_ownRoot;

bool ensureTestRoot()
{
    if (CSystemPath::testRoot().isEmpty()) {
        char tmpl[] = "/tmp/vekb.XXXXXX";
        if (char *made = ::mkdtemp(tmpl)) {
            s_ownRoot = QString::fromLocal8Bit(made);
            CSystemPath::setTestRoot(s_ownRoot);
        }
    }
    if (CSystemPath::testRoot().isEmpty()) {
        std::fprintf(stderr, "jsondocument_bench needs a testbed build (it writes below a test root)\n");
        return false;
    }
    return QDir().mkpath(sysPath(QLatin1String(CHIntent::JSONDataDirectory)));
}

} // namespace

int main(int argc, char **argv)
{
    if (!ensureTestRoot())
        return 1;
    static const std::vector<Document> documents = {
        {"Settings", HSharedPtr(new CVEKSettingsData)},
        {"Inventory", makeInventory(inventorySize())},
    };
    const struct
    {
        const char *operation;
        void (*ours)(benchmark::State &, const Document &);
        void (*plain)(benchmark::State &, const Document &);
    } pairs[] = {
        {"write", ourWrite, jsoncppWrite},
        {"load", ourLoad, jsoncppLoad},
        {"text", ourText, jsoncppText},
        {"parse", ourParse, jsoncppParse},
    };
    std::vector<std::pair<std::string, std::string>> compared;
    for (const Document &doc : documents) {
        for (const auto &pair : pairs) {
            const std::string base = std::string(doc.name) + "/" + pair.operation;
            benchmark::RegisterBenchmark((base + "/vek").c_str(), pair.ours, doc);
            benchmark::RegisterBenchmark((base + "/jsoncpp").c_str(), pair.plain, doc);
            compared.emplace_back(base + "/vek", base + "/jsoncpp");
        }
    }
    if (!vekbench::initialize(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratio vek / jsoncpp (inventory of %d components):\n", inventorySize());
    for (const auto &pair : compared) {
        const double ratio = reporter.ratio(pair.first, pair.second);
        if (ratio > 0)
            std::printf("  %-22s %6.2f\n", pair.first.substr(0, pair.first.size() - 4).c_str(), ratio);
    }
    for (const char *operation : {"load", "write"}) {
        for (const Document &doc : documents)
            printPairedGoal(reporter, doc, operation);
    }
    benchmark::Shutdown();
    if (!s_ownRoot.isEmpty())
        QDir(s_ownRoot).removeRecursively();
    return 0;
}
