// The engine's combined report read by the adapter (parseCombinedReport in stage mode, then
// getInventoryResults) beside a bare QXmlStreamReader pass over the same file. Reports of
// 1 000 and 10 000 needs-install components, each also in the inventory section; prints our
// time over the bare pass and how each grows from one size to the next (linear reading grows
// by the size ratio). The same for the install-details report of a deploy of as many
// components, read by updateDeployResults into a staged inventory of as many entries. The goal,
// at most twice the bare pass at the larger size, is judged for both reports by paired rounds,
// with a verdict.
#include "ctalvtoolssysteminventoryns.h"
#include "systempath.h"
#include "talvdornadapter.h"

#include <benchmark/benchmark.h>

#include "ratioreporter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<int> sizes()
{
    if (vekbench::tiny())
        return {50, 500};
    return {1000, 10000};
}

constexpr double kGoal = 2.0;

QByteArray fileNameOf(int i)
{
    return "Component_" + QByteArray::number(i) + (i % 2 ? "_A00.zip" : "_A00.vmexe64");
}

QByteArray combinedReport(int components)
{
    QByteArray needs;
    QByteArray inventory;
    needs.reserve(components * 330);
    inventory.reserve(components * 120);
    for (int i = 0; i < components; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray fileName = fileNameOf(i);
        needs += "      <component>\n        <filename>" + fileName + "</filename>\n";
        needs += "        <name>Component " + n + " firmware &amp; driver</name>\n";
        needs += "        <version>2." + QByteArray::number(i % 97) + ".0</version>\n";
        needs += "        <typeofcomponent>Unknown</typeofcomponent>\n";
        needs += "        <installedversion>1.0." + n + "</installedversion>\n";
        needs += QByteArray("        <reboot_required>") + (i % 3 ? "No" : "Yes") + "</reboot_required>\n";
        needs += "      </component>\n";
        inventory += "    <component>\n      <filename>" + fileName + "</filename>\n";
        inventory += QByteArray("      <typeofcomponent>") + (i % 2 ? "Driver" : "Firmware") + "</typeofcomponent>\n";
        inventory += "    </component>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<combinedreport>\n  <updatetobeappliedreport>\n"
           "    <system>\n    <needs_install>\n"
           + needs
           + "    </needs_install>\n    <has_failed_dependencies>false</has_failed_dependencies>\n"
             "    <has_omitted_components>false</has_omitted_components>\n    </system>\n"
             "  </updatetobeappliedreport>\n  <inventoryreport>\n"
           + inventory + "  </inventoryreport>\n</combinedreport>\n";
}

QString s_directory;

// The staging directory of a report size, holding its combined report.
QString stagingDirectory(int components)
{
    const QString dir = s_directory + QStringLiteral("/stage%1").arg(components);
    const QString path = dir + QStringLiteral("/DORN_Combined_Report_localhost.xml");
    if (!QFile::exists(path)) {
        QDir().mkpath(dir);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(combinedReport(components));
    }
    return dir;
}

// One bare QXmlStreamReader pass over the file: every token read, nothing kept.
bool barePass(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QXmlStreamReader reader(&file);
    long tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
    return !reader.hasError();
}

void bareReaderPass(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        if (!barePass(path)) {
            state.SkipWithError("bare pass failed");
            break;
        }
    }
}

QByteArray installDetails(int components)
{
    QByteArray results;
    results.reserve(components * 520);
    for (int i = 0; i < components; ++i) {
        const QByteArray n = QByteArray::number(i);
        results += "    <Component>\n      <ComponentName>" + fileNameOf(i) + "</ComponentName>\n";
        results += "      <ComponentDescription>Component " + n + " firmware &amp; driver</ComponentDescription>\n";
        results += "      <InstalledVersion>2." + QByteArray::number(i % 97) + ".0</InstalledVersion>\n";
        results += "      <PreviousVersion>1.0." + n + "</PreviousVersion>\n";
        results += QByteArray("      <ResultCode>") + (i % 3 ? "0" : "1") + "</ResultCode>\n";
        results += QByteArray("      <IsComponentSuccess>") + (i % 50 ? "true" : "false") + "</IsComponentSuccess>\n";
        results += QByteArray("      <ComponentReturnCode>") + (i % 3 ? "Success" : "SuccessRebootRequired")
                   + "</ComponentReturnCode>\n";
        results += "      <ComponentSize>" + QByteArray::number(1024 + i) + "</ComponentSize>\n";
        results += "      <ComponentInstallTimeInSecs>12</ComponentInstallTimeInSecs>\n";
        results += "      <ComponentStartTime>2026-12-27T06:00:00</ComponentStartTime>\n";
        results += "      <ComponentEndTime>2026-12-27T06:00:12</ComponentEndTime>\n    </Component>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InstallDetails>\n  <NodeReturnCode>1</NodeReturnCode>\n"
           "  <IsInstallerSuccess>true</IsInstallerSuccess>\n  <HasOmittedComponents>false</HasOmittedComponents>\n"
           "  <HasFailedDependencies>false</HasFailedDependencies>\n  <ComponentCount>"
           + QByteArray::number(components) + "</ComponentCount>\n  <ComponentResults>\n" + results
           + "  </ComponentResults>\n</InstallDetails>\n";
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The install-details report of a size, at the engine's fixed path (below the test root) and
// as a copy for the bare pass; the fixed path holds the size last asked for.
QString installDetailsCopy(int components)
{
    static int atFixedPath = -1;
    const QString copy = stagingDirectory(components) + QStringLiteral("/DORN_InstallDetails.xml");
    if (!QFile::exists(copy))
        writeWhole(copy, installDetails(components));
    if (atFixedPath != components) {
        const QString fixed = sysPath(CTALVDORNAdapter::getDORNInstallDetailsFilePath(true));
        QFile::remove(fixed);
        QDir().mkpath(QFileInfo(fixed).path());
        QFile::copy(copy, fixed);
        atFixedPath = components;
    }
    return copy;
}

// The inventory that staging leaves for the report's components.
void stagedInventory(CHIntent &inventory, int components)
{
    HIntentList entries;
    entries.reserve(components);
    for (int i = 0; i < components; ++i) {
        const HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("ComponentFileName"), QString::fromLatin1(fileNameOf(i)));
        entry->setString(QStringLiteral("ComponentName"), QStringLiteral("Component %1").arg(i));
        entry->setString(QStringLiteral("ComponentType"), i % 2 ? QStringLiteral("Driver") : QStringLiteral("Firmware"));
        entry->setString(QStringLiteral("VersionInBaseline"), QStringLiteral("2.0"));
        entry->setString(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
        entry->setString(QStringLiteral("RebootRequired"), QStringLiteral("No"));
        entries.append(entry);
    }
    inventory.adoptHIntentList(QStringLiteral("ComponentInventory"), entries);
    inventory.setInt(QStringLiteral("FirmwareComponentCount"), (components + 1) / 2);
    inventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), components / 2);
}

// One updateDeployResults of the install-details report at the fixed path into the inventory.
bool updateDeployOnce(const QString &dir, CHIntent &inventory, int components)
{
    CTALVDORNAdapter adapter(dir, dir, nullptr, false, true);
    if (adapter.updateDeployResults(inventory) != CTALVDORNAdapter::RunSuccessRebootRequired
        || inventory.getHIntentList(QStringLiteral("ComponentInventory")).size() != components)
        return false;
    benchmark::DoNotOptimize(inventory.getInt(QStringLiteral("ComponentCount")));
    return true;
}

void BM_UpdateDeployResults(benchmark::State &state)
{
    const int components = int(state.range(0));
    const QString dir = stagingDirectory(components);
    installDetailsCopy(components);
    CTALVToolsSystemInventoryNS inventory;
    stagedInventory(inventory, components);
    for (auto _ : state) {
        if (!updateDeployOnce(dir, inventory, components)) {
            state.SkipWithError("deploy results not written");
            break;
        }
    }
}

void BM_BareReaderInstallDetailsPass(benchmark::State &state)
{
    bareReaderPass(state, installDetailsCopy(int(state.range(0))));
}

// One read of the combined report in the staging directory, and the inventory made of it.
bool readCombinedOnce(const QString &dir, int components)
{
    CTALVDORNAdapter adapter(dir, dir, nullptr, false, true);
    HIntentList list;
    bool selfFound = false;
    QString selfFileName;
    bool nothingToInstall = false;
    if (adapter.parseCombinedReport(list, selfFound, selfFileName, nothingToInstall, false) != 0
        || list.size() != components)
        return false;
    CTALVToolsSystemInventoryNS inventory;
    if (adapter.getInventoryResults(inventory) != 0)
        return false;
    benchmark::DoNotOptimize(inventory.getInt(QStringLiteral("ComponentCount")));
    return true;
}

void BM_ReadCombinedReport(benchmark::State &state)
{
    const int components = int(state.range(0));
    const QString dir = stagingDirectory(components);
    for (auto _ : state) {
        if (!readCombinedOnce(dir, components)) {
            state.SkipWithError("report did not read");
            break;
        }
    }
}

void BM_BareReaderFilePass(benchmark::State &state)
{
    bareReaderPass(state, stagingDirectory(int(state.range(0))) + QStringLiteral("/DORN_Combined_Report_localhost.xml"));
}

std::string nameOf(const char *name, int components)
{
    return std::string(name) + "/" + std::to_string(components);
}

// Prints our time over the bare pass for each size, and the growth from one size to the next.
void printRatios(RatioReporter &reporter, const char *ours, const char *bare, const char *what)
{
    const std::vector<int> all = sizes();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const int n = all[i];
        const double ratio = reporter.ratio(nameOf(ours, n), nameOf(bare, n));
        if (ratio <= 0)
            continue;
        std::printf("%s of %d components: ours / bare reader = %.2f", what, n, ratio);
        if (i > 0 && reporter.time(nameOf(ours, all[i - 1])) > 0)
            std::printf("; growth from %d (size x%d): ours x%.2f, bare reader x%.2f", all[i - 1], n / all[i - 1],
                        reporter.time(nameOf(ours, n)) / reporter.time(nameOf(ours, all[i - 1])),
                        reporter.time(nameOf(bare, n)) / reporter.time(nameOf(bare, all[i - 1])));
        std::printf("\n");
    }
}

// The goal's figure: paired rounds of ours and the bare pass, each once per round, one straight
// after the other, so that a machine busy with other work slows both sides of a round alike
// (the interleaved repetitions above lie seconds apart). `timeOurs` times one call of ours
// (what it needs set up untimed) and clears `ok` when the call fails. The median of the
// interleaved repetitions is printed beside. False when the goal is missed.
template <typename TimeOurs>
bool judge(const RatioReporter &reporter, const std::string &label, TimeOurs &&timeOurs, const QString &barePath,
           const std::string &oursName, const std::string &bareName)
{
    const int rounds = vekbench::tiny() ? 1 : 15;
    bool ok = true;
    const vekbench::PairedRatio paired = vekbench::pairedRounds(
        [&] { return timeOurs(ok); },
        [&] { return vekbench::timeRepeated([&] { ok = barePass(barePath) && ok; }, 0); }, rounds);
    const double ratio = ok ? paired.wall : 0.0;
    return vekbench::printGoal(label, ratio, kGoal, ok ? paired.rounds : 0, "paired rounds", paired.cpu,
                               reporter.ratio(oursName, bareName), "interleaved", reporter.load());
}

}  // namespace

int main(int argc, char **argv)
{
    // Removed with everything in it when main returns.
    const QTemporaryDir directory(QStringLiteral("/tmp/vekc.XXXXXX"));
    if (!directory.isValid()) {
        std::fprintf(stderr, "combinedreport_bench: no temporary directory\n");
        return 1;
    }
    s_directory = directory.path();
    // Fixed paths of the agent (the install-details report among them) stay below the directory.
    CSystemPath::setTestRoot(s_directory);
    if (!vekbench::initialize(argc, argv))
        return 1;
    for (const auto &b : {std::make_pair("BM_ReadCombinedReport", BM_ReadCombinedReport),
                          std::make_pair("BM_BareReaderFilePass", BM_BareReaderFilePass),
                          std::make_pair("BM_UpdateDeployResults", BM_UpdateDeployResults),
                          std::make_pair("BM_BareReaderInstallDetailsPass", BM_BareReaderInstallDetailsPass)}) {
        for (const int n : sizes())
            benchmark::RegisterBenchmark(b.first, b.second)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printRatios(reporter, "BM_ReadCombinedReport", "BM_BareReaderFilePass", "combined report (report and inventory)");
    printRatios(reporter, "BM_UpdateDeployResults", "BM_BareReaderInstallDetailsPass",
                "install-details report (updateDeployResults, staged path)");
    const int judged = sizes().back();
    const std::string size = std::to_string(judged);
    const QString dir = stagingDirectory(judged);
    bool met = judge(
        reporter, "combined report of " + size + " components / bare reader",
        [&](bool &ok) { return vekbench::timeRepeated([&] { ok = readCombinedOnce(dir, judged) && ok; }, 0); },
        dir + QStringLiteral("/DORN_Combined_Report_localhost.xml"), nameOf("BM_ReadCombinedReport", judged),
        nameOf("BM_BareReaderFilePass", judged));
    // Each round's deploy results go into a newly staged inventory, as a deploy's do (and as
    // in the repetitions above); making it is not timed.
    const QString details = installDetailsCopy(judged);
    met = judge(
              reporter, "install-details report of " + size + " components / bare reader",
              [&](bool &ok) {
                  CTALVToolsSystemInventoryNS inventory;
                  stagedInventory(inventory, judged);
                  return vekbench::timeRepeated([&] { ok = updateDeployOnce(dir, inventory, judged) && ok; }, 0);
              },
              details, nameOf("BM_UpdateDeployResults", judged), nameOf("BM_BareReaderInstallDetailsPass", judged))
        && met;
    return met ? 0 : 1;
}
