// The engine's combined report read by the adapter (parseCombinedReport in stage mode, then
// getInventoryResults) beside a bare QXmlStreamReader pass over the same file. Reports of
// 1 000 and 10 000 needs-install components, each also in the inventory section; prints our
// time over the bare pass and how each grows from one size to the next (linear reading grows
// by the size ratio). The goal, at most twice the bare pass, is reported, not judged here:
// the XML reader's own speed is measured by xmlreport_bench.
#include "ctalvtoolssysteminventoryns.h"
#include "systempath.h"
#include "talvdornadapter.h"

#include <benchmark/benchmark.h>

#include "ratioreporter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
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

QByteArray combinedReport(int components)
{
    QByteArray needs;
    QByteArray inventory;
    needs.reserve(components * 330);
    inventory.reserve(components * 120);
    for (int i = 0; i < components; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray fileName = "Component_" + n + (i % 2 ? "_A00.zip" : "_A00.vmexe64");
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

void BM_ReadCombinedReport(benchmark::State &state)
{
    const int components = int(state.range(0));
    const QString dir = stagingDirectory(components);
    for (auto _ : state) {
        CTALVDORNAdapter adapter(dir, dir, nullptr, false, true);
        HIntentList list;
        bool selfFound = false;
        QString selfFileName;
        bool nothingToInstall = false;
        if (adapter.parseCombinedReport(list, selfFound, selfFileName, nothingToInstall, false) != 0
            || list.size() != components) {
            state.SkipWithError("report did not read");
            break;
        }
        CTALVToolsSystemInventoryNS inventory;
        if (adapter.getInventoryResults(inventory) != 0) {
            state.SkipWithError("inventory not written");
            break;
        }
        benchmark::DoNotOptimize(inventory.getInt(QStringLiteral("ComponentCount")));
    }
}

void BM_BareReaderFilePass(benchmark::State &state)
{
    const QString path = stagingDirectory(int(state.range(0))) + QStringLiteral("/DORN_Combined_Report_localhost.xml");
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            state.SkipWithError("no report file");
            break;
        }
        QXmlStreamReader reader(&file);
        long tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        if (reader.hasError())
            state.SkipWithError("bare pass failed");
        benchmark::DoNotOptimize(tokens);
    }
}

std::string nameOf(const char *name, int components)
{
    return std::string(name) + "/" + std::to_string(components);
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
    // Fixed paths of the agent (none is reached by a stage read) stay below the directory.
    CSystemPath::setTestRoot(s_directory);
    if (!vekbench::initialize(argc, argv))
        return 1;
    for (const auto &b : {std::make_pair("BM_ReadCombinedReport", BM_ReadCombinedReport),
                          std::make_pair("BM_BareReaderFilePass", BM_BareReaderFilePass)}) {
        for (const int n : sizes())
            benchmark::RegisterBenchmark(b.first, b.second)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::vector<int> all = sizes();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const int n = all[i];
        const std::string ours = nameOf("BM_ReadCombinedReport", n);
        const std::string bare = nameOf("BM_BareReaderFilePass", n);
        const double ratio = reporter.ratio(ours, bare);
        if (ratio <= 0)
            continue;
        std::printf("combined report of %d components: report and inventory / bare reader = %.2f (goal <= %.1f, "
                    "reported only)",
                    n, ratio, kGoal);
        const std::string previous = nameOf("BM_ReadCombinedReport", i > 0 ? all[i - 1] : 0);
        if (i > 0 && reporter.time(previous) > 0)
            std::printf("; growth from %d (size x%d): ours x%.2f, bare reader x%.2f", all[i - 1], n / all[i - 1],
                        reporter.time(ours) / reporter.time(previous),
                        reporter.time(bare) / reporter.time(nameOf("BM_BareReaderFilePass", all[i - 1])));
        std::printf("\n");
    }
    return 0;
}
