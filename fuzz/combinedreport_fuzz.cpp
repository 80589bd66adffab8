// The engine's combined report read from arbitrary bytes, in stage mode or in verify mode
// (the first byte's lowest bit), followed by the inventory results. Nothing may crash; a read
// gives 0 or 1, the caller's list is empty on 1 and otherwise the adapter's own; the inventory
// gives 0 or 80 and one entry per component; nothing is written beside the report.
#include "ctalvtoolssysteminventoryns.h"
#include "fuzztestroot.h"
#include "talvdornadapter.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;
using fuzzcheck::TestRoot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool verifyMode = (data[0] & 1) != 0;
    const QString stage = TestRoot().path() + QStringLiteral("/stage");
    const QString name = QStringLiteral("DORN_Combined_Report_localhost.xml");
    QDir(stage).removeRecursively();
    Check(QDir().mkpath(stage));
    QFile report(stage + QLatin1Char('/') + name);
    Check(report.open(QIODevice::WriteOnly));
    report.write(reinterpret_cast<const char *>(data + 1), static_cast<qint64>(size - 1));
    report.close();

    CTALVDORNAdapter adapter(stage, stage, nullptr, false, true);
    HIntentList components;
    bool selfFound = false;
    QString selfFileName = QStringLiteral("unset");
    bool nothingToInstall = false;
    const int result = adapter.parseCombinedReport(components, selfFound, selfFileName, nothingToInstall, verifyMode);
    Check(result == 0 || result == 1);
    if (result == 1) {
        Check(components.isEmpty() && !nothingToInstall && !selfFound);
        Check(selfFileName == QLatin1String("unset"));
    } else {
        Check(components.isEmpty() || components == adapter.needsInstallComponents());
        Check(!verifyMode || !selfFound);
    }
    for (const HSharedPtr &failed : adapter.signatureFailedComponents())
        Check(adapter.getFailedDependencyComponents().contains(failed));

    CTALVToolsSystemInventoryNS inventory;
    const int recorded = adapter.getInventoryResults(inventory);
    Check(recorded == 0 || recorded == 80);
    Check(inventory.getInt(QStringLiteral("ComponentCount")) == adapter.needsInstallComponents().size());
    Check(inventory.getHIntentList(QStringLiteral("ComponentInventory")).size()
          == adapter.needsInstallComponents().size());
    Check(QDir(stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{name});
    return 0;
}
