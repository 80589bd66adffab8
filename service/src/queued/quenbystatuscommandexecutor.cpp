/*
 * Prints the status of a server whose updates run from the controller's task queue: CReport's
 * block first, then one block for each queued component. The task queue pass creates a record
 * under each queued file name, and the repository pass finds those records by file name and adds
 * version, criticality and the reboot answer. The printing pass then walks the file names in queue
 * order. The passes share the record map, the name list and the counters, which are added to and
 * not cleared, so their order matters and one object serves one run.
 */
#include "quenbystatuscommandexecutor.h"

#include "constants.h"
#include "executorsupport.h"
#include "global.h"
#include "logger.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "report.h"
#include "vekmetadatainterface.h"

#include <QSet>

namespace {

const QString kTaskQueueUri = QStringLiteral("/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.");
const QString kRepositoryUri = QStringLiteral("/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
const QString kHyphens = QStringLiteral("--------------------");

using ExecutorSupport::sameText;

void print(const QString &line)
{
    CGlobal::printToConsole(line, true);
}

// One label line of the report (the label filled with dots, the value with blanks).
void print(const char *label, const QString &value)
{
    print(CReport::labelLine(QLatin1String(label), value));
}

}  // namespace

CQuenbyStatusCommandExecutor::CQuenbyStatusCommandExecutor(bool silent, bool noConsole,
                                                           CVEKMetadataInterface *metadataInterface,
                                                           bool deploymentImageMode, bool serverSettings)
    : CCommandExecutor(silent, noConsole, metadataInterface),
      m_deploymentImageMode(deploymentImageMode),
      m_serverSettings(serverSettings),
      m_componentCountInVelmTaskQueue(0),
      m_vekUpdateableComponents(0),
      m_velmUpdateableComponents(0),
      m_uefiUpdateableComponents(0),
      m_rebootRequiredAfterDeploy(0)
{
}

CQuenbyStatusCommandExecutor::~CQuenbyStatusCommandExecutor() = default;

bool CQuenbyStatusCommandExecutor::isCommandAllowed()
{
    return true;
}

int CQuenbyStatusCommandExecutor::execute()
{
    {
        // The inner scope destroys the report object before the queue is read, so it does not
        // outlive its own part of the output.
        CReport report(m_metadataInterface, QString(), false);
        report.generateReport(m_deploymentImageMode);
    }
    getExpandedUpdateTask();
    getExpandedComponentInfo();
    buildInventoryReport();
    return 0;
}

QString CQuenbyStatusCommandExecutor::printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Works on UTF-16 units: both halves of a surrogate pair lie far above 127 and pass, so such
    // characters stay whole. A dropped character leaves no blank behind: A, tab, B becomes AB. A
    // line feed inside a controller text therefore cannot break up the report.
    for (const QChar c : text) {
        if (c.unicode() >= 32 && c.unicode() != 127)
            out.append(c);
    }
    return out;
}

HSharedPtr CQuenbyStatusCommandExecutor::readCollection(const QString &uri, int &count)
{
    count = 0;
    // Starts as an empty object, so the caller gets something it can dereference even without an
    // interface or adapter, or when the read leaves its pointer null.
    HSharedPtr collection(new CHIntent());
    CMOXAdapter *adapter = m_metadataInterface->moxInterface() ? m_metadataInterface->moxInterface()->adapter() : nullptr;
    if (adapter) {
        QString etag;
        HSharedPtr read = collection;
        adapter->getResource(uri, read, etag);
        if (read)
            collection = read;
    }
    bool ok = false;
    // The count is narrowed to int: 3000000000 becomes 2147483647, and a negative value leaves the
    // 0 set at the start.
    const qlonglong n = collection->getLongLong(JSON_MEMBERS_COUNT, &ok);
    if (ok && n > 0)
        count = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    return collection;
}

void CQuenbyStatusCommandExecutor::getExpandedUpdateTask()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("In CQuenbyStatusCommandExecutor::getExpandedUpdateTask()"));
    int count = 0;
    const HSharedPtr queue = readCollection(kTaskQueueUri, count);
    // The count decides whether there is anything to do and is logged; the loop below runs over
    // the members actually delivered.
    if (count < 1)
        return;
    VEK_LOG(LogLevel::Info, QStringLiteral("Number of entries in the task queue is %1").arg(count));
    for (const HSharedPtr &item : queue->getHIntentList(JSON_MEMBERS)) {
        if (!item || !sameText(item->getString(QStringLiteral("Command")), QStringLiteral("ApplyUpdate")))
            continue;
        ++m_componentCountInVelmTaskQueue;
        const QString fileName = item->getString(QStringLiteral("Filename"));
        // The list keeps queue order and repeats, while the map holds one record per file name.
        // Two items for the same file raise the count by two and print two blocks, both from the
        // record of the later item.
        m_componentFileNames.append(fileName);
        VEK_LOG(LogLevel::Info, QStringLiteral("Component name is %1").arg(fileName));

        HSharedPtr record(new CHIntent());
        record->setString(QStringLiteral("State"), item->getString(QStringLiteral("State")));
        item->convertToList(QStringLiteral("UpdatableBy"));
        const QStringList updatableBy = item->getStringList(QStringLiteral("UpdatableBy"));
        record->setString(QStringLiteral("UpdatableBy"), updatableBy.join(QLatin1Char(',')));
        // The three tests are independent: an item with RuntimeAgent and Bmc raises two counters,
        // so their sum can exceed the number of queued items.
        if (updatableBy.contains(QStringLiteral("RuntimeAgent")))
            ++m_vekUpdateableComponents;
        if (updatableBy.contains(QStringLiteral("Uefi")))
            ++m_uefiUpdateableComponents;
        if (updatableBy.contains(QStringLiteral("Bmc")))
            ++m_velmUpdateableComponents;
        record->setString(QStringLiteral("Name"), item->getString(QStringLiteral("Name")));
        m_componentRecords.insert(fileName, record);
    }
}

void CQuenbyStatusCommandExecutor::getExpandedComponentInfo()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("In CQuenbyStatusCommandExecutor::getExpandedComponentInfo()"));
    int count = 0;
    const HSharedPtr repository = readCollection(kRepositoryUri, count);
    if (count < 1)
        return;
    VEK_LOG(LogLevel::Info, QStringLiteral("Number of entries in the component repository is %1").arg(count));
    QSet<QString> matched;
    for (const HSharedPtr &component : repository->getHIntentList(JSON_MEMBERS)) {
        if (!component)
            continue;
        const QString fileName = component->getString(QStringLiteral("Filename"));
        VEK_LOG(LogLevel::Info, QStringLiteral("Component name is %1").arg(fileName));
        // A repository file that is not queued has no record, so value gives a null pointer and
        // the file is skipped. A record found here is the object the map holds, so the setters
        // below change it in place.
        const HSharedPtr record = m_componentRecords.value(fileName);
        if (!record)
            continue;
        matched.insert(fileName);
        record->setString(QStringLiteral("Version"), component->getString(QStringLiteral("Version")));
        record->setString(QStringLiteral("Criticality"), component->getString(QStringLiteral("Criticality")));
        // The record's Activates holds the reboot answer, not the controller's text. Immediately
        // gives no; any other text, an empty one included, gives yes and sets the flag for the
        // whole queue, which no later component takes back.
        const bool immediately = sameText(component->getString(QStringLiteral("Activates")), QStringLiteral("Immediately"));
        record->setString(QStringLiteral("Activates"), immediately ? QStringLiteral("no") : QStringLiteral("yes"));
        if (!immediately)
            m_rebootRequiredAfterDeploy = 1;
    }
    // Reached only when the repository reported entries. A queued file without a match is logged
    // here and still printed later with what the queue said about it.
    for (auto it = m_componentRecords.cbegin(); it != m_componentRecords.cend(); ++it) {
        if (!matched.contains(it.key()))
            VEK_LOG(LogLevel::Error, QStringLiteral("The component mentioned in the update queue is not present in the "
                                                    "component repository"));
    }
}

void CQuenbyStatusCommandExecutor::buildInventoryReport()
{
    print(QStringLiteral("\n%1").arg(kHyphens));
    print(QStringLiteral("[ INVENTORY REPORT ]"));
    print(QStringLiteral("%1\n").arg(kHyphens));
    print("ComponentCountInVelmTaskQueue", QString::number(m_componentCountInVelmTaskQueue));
    print("VEKUpdateableComponents", QString::number(m_vekUpdateableComponents));
    print("UEFIUpdateableComponents", QString::number(m_uefiUpdateableComponents));
    print("VelmUpdateableComponents", QString::number(m_velmUpdateableComponents));
    print("RebootRequiredAfterDeploy",
          m_rebootRequiredAfterDeploy != 0 ? QStringLiteral("yes") : QStringLiteral("no"));
    int n = 0;
    // Follows the name list and not the map, because a QMap iterates in key order and would lose
    // the order of the queue.
    for (const QString &fileName : m_componentFileNames) {
        print(QStringLiteral("\nComponent %1)\n").arg(++n));
        const HSharedPtr record = m_componentRecords.value(fileName);
        // Holds this round's record by reference, so it is usable only inside the loop body. A
        // null record yields empty values and the block keeps its full set of lines.
        const auto member = [&record](const char *name) {
            return record ? printable(record->getString(QLatin1String(name))) : QString();
        };
        print("ComponentFileName", printable(fileName));
        print("ComponentName", member("Name"));
        print("RebootRequired", member("Activates"));
        print("VersionInVelmTaskQueue", member("Version"));
        print("State", member("State"));
        print("Criticality", member("Criticality"));
        print("UpdatableBy", member("UpdatableBy"));
    }
}
