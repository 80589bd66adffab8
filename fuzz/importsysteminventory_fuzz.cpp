// Arbitrary bytes as the companion inventory file of a configuration import. Any text loads or
// is refused without a crash; a loaded object never carries the members "Type",
// "@odata.type", "@odata.id" or "@odata.context", and a refused one is left as it was.
#include "cjsoninterface.h"
#include "controllerclocksource.h"
#include "ctalvtoolssysteminventoryns.h"
#include "fuzztestroot.h"
#include "importconfigcommandexecutor.h"
#include "settingsfilewriter.h"
#include "systempath.h"
#include "vekmetadatainterface.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace {

// Writes each input to the inventory file of one staging directory, lets the import executor read
// it into an object that already holds a marker member, and judges that object by the returned
// code. The settings store, metadata and executor are built on the first run and reused, so only
// the file's content and the inventory object are new each time.
class NoClock : public CControllerClockSource
{
public:
    QString getVelmDateTime(QString &) override { return QString(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString staging = [] {
        // Must come before sysPath: TestRoot sets the root that keeps the created directories out
        // of the real /opt.
        const QString root = fuzzcheck::TestRoot().path();
        QDir().mkpath(sysPath(QStringLiteral("/opt/vek/vital")));
        QDir().mkpath(root + QStringLiteral("/staging"));
        fuzzcheck::SilenceStdout();
        return root + QStringLiteral("/staging");
    }();
    // Static because json keeps being used in later runs; declaration order also matters, as each
    // object is passed to the next.
    static NoClock clock;
    static CJsonInterface json(false, clock);
    static const bool stored = json.setString(QStringLiteral("CVEKData"), QStringLiteral("StagingDirectory"), staging,
                                              QString(), false) == 0;
    fuzzcheck::Check(stored);
    static CVEKMetadataInterface metadata(nullptr, &json, 0);
    static CImportConfigCommandExecutor executor(false, true, &metadata, HIntentList(), CCommandExecutorSharedPtr(),
                                                 true, false);

    QFile file(staging + QLatin1Char('/') + CSettingsFileWriter::inventoryFileName());
    // Truncate drops the previous input, so a shorter one does not end in old bytes.
    fuzzcheck::Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fuzzcheck::Check(file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size))
                     == static_cast<qint64>(size));
    // Flushes buffered bytes before the executor opens the file.
    file.close();

    CTALVToolsSystemInventoryNS inventory;
    inventory.setString(QStringLiteral("Sentinel"), QStringLiteral("kept"));
    const CTALVToolsSystemInventoryNS before(inventory);
    if (executor.importSystemInventory(inventory) != 0) {
        // Sorted, so only the set of names counts: a refusal that left "A" behind gives A,
        // Sentinel against Sentinel and aborts.
        QStringList now = inventory.memberNames(), then = before.memberNames();
        now.sort();
        then.sort();
        fuzzcheck::Check(now == then && inventory.getString(QStringLiteral("Sentinel")) == QLatin1String("kept"));
        return 0;
    }
    for (const char *member : {"Type", "@odata.type", "@odata.id", "@odata.context"})
        fuzzcheck::Check(!inventory.hasMember(QLatin1String(member)));
    return 0;
}
