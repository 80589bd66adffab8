// The install-details report of a deploy read from arbitrary bytes into a system inventory
// that staging left, on the staged path or the fresh-list path (the first byte's lowest bit
// sets DirectDeploy). Nothing may crash; the result is a run result code; a report that does
// not read leaves the inventory as it was; the staged path keeps the entries and their order;
// every failed component names an entry of the inventory.
#include "cjsoninterface.h"
#include "controllerclocksource.h"
#include "ctalvtoolssysteminventoryns.h"
#include "fuzztestroot.h"
#include "systempath.h"
#include "talvdornadapter.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

using fuzzcheck::Check;
using fuzzcheck::TestRoot;

namespace {

class NoClock : public CControllerClockSource
{
public:
    QString getVelmDateTime(QString &) override { return QString(); }
};

const QStringList kStaged{QStringLiteral("a.zip"), QStringLiteral("b.vmexe64"), QStringLiteral("vek.zip")};

QStringList fileNames(const CHIntent &inventory)
{
    QStringList names;
    for (const HSharedPtr &e : inventory.getHIntentList(QStringLiteral("ComponentInventory")))
        names << e->getString(QStringLiteral("ComponentFileName"));
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString root = TestRoot().path();
    static NoClock clock;
    static const bool vital = QDir().mkpath(sysPath(QStringLiteral("/opt/vek/vital")));
    Check(vital);
    static CJsonInterface json(false, clock);
    const bool directDeploy = (data[0] & 1) != 0;
    Check(json.setBool(QLatin1String(CJsonInterface::VEKSettingsDataClass), QStringLiteral("DirectDeploy"),
                       directDeploy, QString(), false)
          == 0);
    CVEKMetadataInterface metadata(nullptr, &json, 0);

    const QString path = sysPath(CTALVDORNAdapter::getDORNInstallDetailsFilePath(true));
    Check(QDir().mkpath(QFileInfo(path).path()));
    QFile report(path);
    Check(report.open(QIODevice::WriteOnly | QIODevice::Truncate));
    report.write(reinterpret_cast<const char *>(data + 1), static_cast<qint64>(size - 1));
    report.close();

    CTALVToolsSystemInventoryNS inventory;
    HIntentList entries;
    for (const QString &name : kStaged) {
        HSharedPtr e(new CHIntent());
        e->setString(QStringLiteral("ComponentFileName"), name);
        e->setString(QStringLiteral("DeploymentResult"), QStringLiteral("staged"));
        entries.append(e);
    }
    inventory.setHIntentList(QStringLiteral("ComponentInventory"), entries, false);
    inventory.setInt(QStringLiteral("FirmwareComponentCount"), 1);
    inventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), 2);
    const QString before = inventory.toXML(false);

    CTALVDORNAdapter adapter(root, root, &metadata, false, true);
    const int result = adapter.updateDeployResults(inventory);
    Check(result >= CTALVDORNAdapter::RunFailure && result <= CTALVDORNAdapter::RunComponentFailed);
    if (!inventory.hasMember(QStringLiteral("NodeStatus")))
        Check(result == 1 && inventory.toXML(false) == before);

    const QStringList names = fileNames(inventory);
    const bool freshList = inventory.hasMember(QStringLiteral("HasFailedDependencies"));
    Check(!freshList || directDeploy);
    if (freshList)
        Check(inventory.getInt(QStringLiteral("ComponentCount")) == 0);
    else
        Check(names == kStaged);
    const QSet<QString> known(names.begin(), names.end());
    if (inventory.hasMember(QStringLiteral("FailedComponents"))) {
        const QStringList failed = inventory.getStringList(QStringLiteral("FailedComponents"));
        Check(!failed.isEmpty());
        for (const QString &name : failed)
            Check(known.contains(name));
    }
    return 0;
}
