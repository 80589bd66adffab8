// The engine's combined report (read after a stage or verify run) and the system inventory
// that the stage command fills from it; the check that staged components are still there.
#include "talvdornadapter.h"

#include "constants.h"
#include "dornreportconstants.h"
#include "global.h"
#include "logger.h"
#include "messageid.h"
#include "systempath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Element names of the combined report, used as path steps and as member names. The lists read are
// updatetobeappliedreport/system/needs_install, inventoryreport and faileddependencyreport/system.
const QString kUpdateReport = QStringLiteral("updatetobeappliedreport");
const QString kSystem = QStringLiteral("system");
const QString kNeedsInstall = QStringLiteral("needs_install");
const QString kInventoryReport = QStringLiteral("inventoryreport");
const QString kFailedDependencyReport = QStringLiteral("faileddependencyreport");
const QString kComponent = QStringLiteral("component");
const QString kFileName = QStringLiteral("filename");
const QString kName = QStringLiteral("name");
const QString kVersion = QStringLiteral("version");
const QString kType = QStringLiteral("typeofcomponent");
const QString kInstalledVersion = QStringLiteral("installedversion");
const QString kRebootRequired = QStringLiteral("reboot_required");
// The members parseInventoryComponent gives every inventory entry.
constexpr std::size_t kInventoryEntryMembers = 6;

// The first component from index `from` on whose name holds the agent's own package marker,
// in any letter case; -1 when none does.
int firstSelfPackage(const HIntentList &components, int from)
{
    // `from` may equal the size, as it does after the last entry was removed: the loop then does
    // not run and the result is -1.
    for (int i = from; i < components.size(); ++i) {
        if (components.at(i)->getString(kName).contains(SELF_PACKAGE_NAME_MARKER, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

// The component elements of an element, one or many alike; empty when the element is absent.
HIntentList componentsOf(const HSharedPtr &element)
{
    if (!element)
        return {};
    // A lone child is turned into a list of one first, so that the list getter below serves one
    // component and many alike. This changes the element itself.
    element->convertToList(kComponent);
    return element->getHIntentList(kComponent);
}

// A text member of a report element; empty when it is absent or not a text.
QString textOf(const HSharedPtr &element, const QString &name)
{
    return element ? element->getString(name) : QString();
}

// Compares the whole text, not a part of it: "firmware" equals "Firmware", but "Firmware update"
// does not.
bool equalsAnyIgnoringCase(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A directory that only the agent's user (or root) can change: a real directory, not a link,
// owned by that user or by root, writable by neither group nor others.
bool isPrivateDirectory(const QString &path)
{
    // lstat looks at the entry itself, so a link to a directory fails the directory test instead
    // of being followed.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Mode 0755 passes and 0775 fails on the group's write bit. The owner is checked as well,
    // because an owner could change the mode later.
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A report in the shared temporary tree is taken only when no one but the agent's user can
// have put it there: a regular file (no link) of that user, in private directories.
bool isTrustedFallbackReport(const QString &directory, const QString &path)
{
    // A trailing slash has to go before the parent is taken: for "/a/b/" the path part would be
    // "/a/b" itself, and the parent "/a" would go unchecked.
    const QString dir = QDir::cleanPath(directory);
    // The parent counts too: whoever can write there could swap the whole directory for another.
    if (!isPrivateDirectory(dir) || !isPrivateDirectory(QFileInfo(dir).path()))
        return false;
    struct stat st;
    // Stricter than for directories: the file must belong to the agent's effective user, and
    // root's ownership is not enough when the agent runs as someone else.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
           && st.st_uid == ::geteuid();
}

// Whether an element's component elements were read as texts: an element without child
// elements (such as an empty <component/>) among them turns the whole run of siblings into a
// text list, and the components beside it are lost.
bool holdsTextComponents(const HSharedPtr &element)
{
    if (!element)
        return false;
    const HIntentMemberType kind = element->memberKind(kComponent);
    return kind == HIntentMemberType::STRING || kind == HIntentMemberType::STRINGLIST;
}

// Covers the three places whose components are later read through componentsOf. A further list
// read that way belongs here too, or an empty element in it would go unnoticed. The report must
// not be null.
bool anyListReadAsTexts(const HSharedPtr &report)
{
    return holdsTextComponents(report->getHIntentByPath({kUpdateReport, kSystem, kNeedsInstall}))
           || holdsTextComponents(report->getHIntent(kInventoryReport))
           || holdsTextComponents(report->getHIntentByPath({kFailedDependencyReport, kSystem}));
}

// One token of a component element whose content is not known yet.
struct PendingToken
{
    // A start token uses name and attributes, a character token text and cdata. End tags are not
    // held: an end either drops the pending component or is written at once.
    QXmlStreamReader::TokenType type;
    QString name;
    QXmlStreamAttributes attributes;
    QString text;
    bool cdata = false;
};

void writeToken(QXmlStreamWriter &writer, const PendingToken &token)
{
    if (token.type == QXmlStreamReader::StartElement) {
        writer.writeStartElement(token.name);
        writer.writeAttributes(token.attributes);
    } else if (token.cdata) {
        writer.writeCDATA(token.text);
    } else {
        writer.writeCharacters(token.text);
    }
}

// The report at `path` read again without its component elements that hold no child
// element: they name no component. Null when the file does not read as XML.
HSharedPtr loadWithoutEmptyComponents(const QString &path, int &skipped)
{
    // Copies the report token by token and holds back each component until it is known to have a
    // child. The result goes through the same conversion as a normal report, so the caller reads
    // both alike.
    skipped = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return HSharedPtr();
    QXmlStreamReader reader(&file);
    // Prefixed names are then copied as they stand, and a prefix without a declaration does not
    // stop the reading.
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    // The open component element, with what it held so far, until its first child element
    // (then it is written) or its end (then it is dropped).
    QVector<PendingToken> pending;
    int depth = 0;
    // -1 means that no component is held back. Real depths start at 1, so the comparison at an end
    // tag cannot match by accident.
    int pendingDepth = -1;
    const auto flush = [&] {
        for (const PendingToken &token : qAsConst(pending))
            writeToken(writer, token);
        pending.clear();
        pendingDepth = -1;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Nesting beyond the limit gives null, which parseCombinedReport treats like an
            // unreadable file.
            if (++depth > CHIntent::MaxXMLDepth)
                return HSharedPtr();
            // A child has turned up, so the held component has content and is written first. With
            // a component inside a component, the outer one is written and the inner one becomes
            // the held one.
            if (pendingDepth >= 0)
                flush();
            PendingToken token{QXmlStreamReader::StartElement, reader.qualifiedName().toString(), reader.attributes(),
                               QString(), false};
            if (reader.name() == kComponent) {
                pending.append(token);
                pendingDepth = depth;
            } else {
                writeToken(writer, token);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Equal depths mean that the held component closes without a child. For <component/>
            // at depth 4, pendingDepth is 4 and depth still 4: it is dropped and counted, and no
            // end tag is written since its start never was.
            if (pendingDepth == depth) {
                pending.clear();
                pendingDepth = -1;
                ++skipped;
            } else {
                writer.writeEndElement();
            }
            // Lowered only after the comparison, because the start tag raised the depth before
            // storing it in pendingDepth.
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Text inside a held component waits with it, blanks included, so a component that
            // holds nothing but text or white space is dropped as a whole.
            if (pendingDepth >= 0)
                pending.append({QXmlStreamReader::Characters, QString(), QXmlStreamAttributes(),
                                reader.text().toString(), reader.isCDATA()});
            else if (reader.isCDATA())
                writer.writeCDATA(reader.text().toString());
            else
                writer.writeCharacters(reader.text().toString());
            break;
        default:
            // Declarations, comments and processing instructions carry nothing the reader uses.
            break;
        }
    }
    // An error also ends the loop, for example when the file stops in the middle. The part copied
    // so far is thrown away, so that a cut report cannot pass for a short list.
    if (reader.hasError())
        return HSharedPtr();
    return CHIntent::fromXMLString(QString::fromUtf8(out));
}

}  // namespace

// Finds the one report, loads it and fills both the caller's values and the adapter's members that
// getInventoryResults reads later. Returns 0, or 1 when no single readable report is found;
// callers turn 1 into RunGeneralFailure.
int CTALVDORNAdapter::parseCombinedReport(HIntentList &components, bool &selfFound, QString &selfFileName,
                                          bool &nothingToInstall, bool verifyMode)
{
    const QString pattern = m_newEngine ? DORN_COMBINED_REPORT_PATTERN : TALVDORN_COMBINED_REPORT_PATTERN;
    components.clear();

    QString directory = m_stagingDirectory;
    QStringList names = QDir(directory).entryList({pattern}, QDir::Files, QDir::Name);
    bool fallback = false;
    // The second place is tried only in offline mode and only when the staging directory gave no
    // regular report file.
    if (m_offlineMode
        && (names.isEmpty() || !QFileInfo(QDir(directory).absoluteFilePath(names.first())).isFile())) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The combined report xml file was not found in default path "
                                               "checking in /tmp/TALVDORN/localhost path as well"));
        directory = sysPath(DORN_TEMP_DIRECTORY);
        // Matching directories are listed here too: one counts towards the limit of a single
        // report, and one found alone is turned down below because it is not a regular file.
        names = QDir(directory).entryList({pattern}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        fallback = true;
    }
    // Nothing tells which of several reports belongs to this run, so none is chosen.
    if (names.size() > 1) {
        VEK_LOG(LogLevel::Error, QStringLiteral("There are multiple reports found, Staging will fail."));
        return 1;
    }
    if (names.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The combined report xml file does not exists in %1\n")
                                    .arg(m_stagingDirectory));
        return 1;
    }
    const QString path = QDir(directory).absolutePath() + QLatin1Char('/') + names.first();
    if (!QFileInfo::exists(path)) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The combined report xml file does not exist"));
        return 1;
    }
    // Has to come before the load: a report from the temporary tree decides what gets installed,
    // so its owner and directories are checked first.
    if (fallback && !isTrustedFallbackReport(directory, path)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The combined report %1 is not read: it is not a regular file "
                                                "of the agent's user in a directory that only the agent can write")
                                     .arg(path));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Reading the report xml file %1").arg(path));
    HSharedPtr report = CHIntent::loadFromXMLFile(path);
    // The second reading is done only when a list came out as texts. It may give null, which the
    // test below catches together with a failed first load.
    if (report && anyListReadAsTexts(report)) {
        int skipped = 0;
        report = loadWithoutEmptyComponents(path, skipped);
        VEK_LOG(LogLevel::Warn, QStringLiteral("The combined report %1 holds %2 component element(s) without content; "
                                               "they are skipped")
                                    .arg(path)
                                    .arg(skipped));
    }
    if (!report) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Error in reading the mapping file %1").arg(path));
        return 1;
    }

    // What the adapter knows of the components comes from this report alone.
    m_needsInstallComponents.clear();
    const HSharedPtr needsInstall = report->getHIntentByPath({kUpdateReport, kSystem, kNeedsInstall});
    // A missing element is the engine's way of listing nothing: `components` stays empty from the
    // clear above, and verify turns the true flag into success.
    if (!needsInstall) {
        nothingToInstall = true;
        VEK_LOG(LogLevel::Info, QStringLiteral("needs to install components is empty in the combined report"));
    } else {
        nothingToInstall = false;
        m_needsInstallComponents = componentsOf(needsInstall);
        // The index refers to the list as it stands after a possible removal, so the list must not
        // be reordered before completeStagedComponents uses it.
        const int self = skipVEKComponentRewrite(m_needsInstallComponents);
        if (m_needsInstallComponents.isEmpty()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("There are no needs install components in the combined report"));
        } else {
            // The entries are shared pointers: the types that completeStagedComponents sets
            // afterwards show in the caller's list too.
            components = m_needsInstallComponents;
            if (verifyMode)
                checkSATADriverComponents(nothingToInstall);
            else
                completeStagedComponents(report, self, selfFound, selfFileName);
        }
    }

    const HSharedPtr system = report->getHIntentByPath({kUpdateReport, kSystem});
    if (!system) {
        VEK_LOG(LogLevel::Info, QStringLiteral("The content inside %1 tag is empty").arg(kSystem));
    } else {
        m_hasFailedDependencies = system->getBool(QStringLiteral("has_failed_dependencies"));
        m_hasOmittedComponents = system->getBool(QStringLiteral("has_omitted_components"));
    }
    if (m_hasFailedDependencies)
        readFailedDependencies(report, path);
    return 0;
}

// Joins two parts of the report by file name: needs_install says what to install, the inventory
// supplies the type. It also reports the agent's own package to the caller.
void CTALVDORNAdapter::completeStagedComponents(const HSharedPtr &report, int self, bool &selfFound,
                                                QString &selfFileName)
{
    // If the inventory lists "a.rpm" with type "Firmware", the needs_install entry "a.rpm" gets
    // that type, and parseInventoryComponent later counts it as firmware. When a file name comes
    // twice, the later entry wins.
    QHash<QString, QString> typeByFileName;
    const HSharedPtr inventory = report->getHIntent(kInventoryReport);
    if (!inventory) {
        VEK_LOG(LogLevel::Info, QStringLiteral("There are no components in inventory report"));
    } else {
        for (const HSharedPtr &entry : componentsOf(inventory)) {
            bool hasName = false;
            bool hasType = false;
            const QString fileName = entry->getString(kFileName, &hasName);
            const QString type = entry->getString(kType, &hasType);
            if (hasName && hasType)
                typeByFileName.insert(fileName, type);
        }
    }
    for (const HSharedPtr &component : qAsConst(m_needsInstallComponents)) {
        bool hasName = false;
        const QString fileName = component->getString(kFileName, &hasName);
        // A component without a file name goes straight to the end marker, so it is not matched
        // with an inventory entry whose name is empty.
        const auto type = hasName ? typeByFileName.constFind(fileName) : typeByFileName.constEnd();
        if (type != typeByFileName.constEnd())
            component->setString(kType, type.value());
    }
    // A package found earlier is kept: when the caller passes selfFound as true, its file name is
    // not overwritten. The range test also covers -1, for no such package.
    if (!selfFound && self >= 0 && self < m_needsInstallComponents.size()) {
        selfFound = true;
        selfFileName = m_needsInstallComponents.at(self)->getString(kFileName);
    }
}

void CTALVDORNAdapter::readFailedDependencies(const HSharedPtr &report, const QString &path)
{
    const HSharedPtr system = report->getHIntentByPath({kFailedDependencyReport, kSystem});
    if (!system) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Failed to read failed dependency components from report xml file %1").arg(path));
        return;
    }
    const HIntentList failed = componentsOf(system);
    VEK_LOG(LogLevel::Info, QStringLiteral("Reading %1 number of failed dependency components").arg(failed.size()));
    m_failedDependencyComponents.clear();
    m_signatureFailedComponents.clear();
    for (const HSharedPtr &component : failed) {
        // Copied into a new entry under the member names of the system inventory, so
        // getInventoryResults can store the list without translating it.
        const HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("ComponentFileName"), component->getString(kFileName));
        entry->setString(QStringLiteral("ComponentName"), component->getString(kName));
        entry->setString(QStringLiteral("VersionInBaseline"), component->getString(kVersion));
        // A component without a list of reasons gets an empty reason and is still recorded.
        const QString reason = textOf(component->getHIntent(QStringLiteral("failed_dependencies_list")),
                                      QStringLiteral("failed_dependency"));
        entry->setString(QStringLiteral("ReasonForFailedDependency"), reason);
        m_failedDependencyComponents.append(entry);
        // The same entry goes into both lists, so signature failures also count among the failed
        // dependencies. The second list alone makes getInventoryResults return an error code.
        if (reason.compare(DORN_SIGNATURE_FAILURE_REASON, Qt::CaseInsensitive) == 0)
            m_signatureFailedComponents.append(entry);
    }
}

// Decides whether the agent's own package stays in the list: a newer version stays, the same
// version stays only if the build comparison allows it, an older one is removed. Returns the index
// of such a package in the resulting list, or -1.
int CTALVDORNAdapter::skipVEKComponentRewrite(HIntentList &components) const
{
    const int self = firstSelfPackage(components, 0);
    if (self < 0)
        return -1;
    const HSharedPtr component = components.at(self);
    const QString version = component->getString(kVersion);
    const QString fileName = component->getString(kFileName);
    if (CGlobal::isVersionNewerThanRelease(version))
        return self;
    if (CGlobal::isVersionSameAsRelease(version)) {
        // The name from the report becomes a path only as a plain file name.
        if (CGlobal::isPlainFileName(fileName)) {
            // The version alone cannot settle this case, so the package file in the source
            // directory is consulted. A name that is not plain skips this test and ends in the
            // removal below.
            if (CGlobal::compareComponentBuild(m_sourceDirectory + QLatin1Char('/') + fileName))
                return self;
        } else {
            VEK_LOG(LogLevel::Warn,
                    QStringLiteral("The VEK component name [%1] is not a plain file name").arg(fileName));
        }
    }
    components.remove(self);
    VEK_LOG_AUDIT(LogLevel::Info,
                  QStringLiteral("Skipping VEK component[%1] to block rewrite to lower build number").arg(fileName),
                  7);
    // The search resumes at the same index because removal moves the rest up: after taking out
    // entry 2, the former entry 3 is now entry 2. Earlier entries were already searched.
    return firstSelfPackage(components, self);
}

// The answer is in nothingToInstall; the return value is true on every path. The flag is only ever
// set here, not cleared.
bool CTALVDORNAdapter::checkSATADriverComponents(bool &nothingToInstall) const
{
    // A listed SATA driver as the sole remaining component counts as nothing left, so verify
    // returns 0. With two or more components the flag stays as it was and only names are logged.
    if (m_needsInstallComponents.size() == 1) {
        if (SATA_DRIVER_FILE_NAMES.contains(m_needsInstallComponents.first()->getString(kFileName))) {
            VEK_LOG(LogLevel::Info, QStringLiteral("SATA drivers are present "));
            nothingToInstall = true;
        }
    } else {
        for (const HSharedPtr &component : m_needsInstallComponents) {
            const QString fileName = component->getString(kFileName);
            if (!SATA_DRIVER_FILE_NAMES.contains(fileName))
                VEK_LOG(LogLevel::Info, QStringLiteral("names of needs_install field components %1").arg(fileName));
        }
    }
    return true;
}

// Turns what the last parseCombinedReport call left in the members into the system inventory, so a
// stage run has to come first.
int CTALVDORNAdapter::getInventoryResults(CHIntent &systemInventory) const
{
    logEntry("getInventoryResults");
    // An empty list writes the zero count and nothing else; the other members of the inventory are
    // not touched.
    if (m_needsInstallComponents.isEmpty()) {
        systemInventory.setInt(QStringLiteral("ComponentCount"), 0);
        return 0;
    }
    HIntentList entries;
    int softwareAndDriverCount = 0;
    int firmwareCount = 0;
    bool rebootRequired = false;
    if (!parseInventoryComponent(m_needsInstallComponents, entries, softwareAndDriverCount, firmwareCount,
                                 rebootRequired))
        return 0;

    systemInventory.setBool(QStringLiteral("HasFailedDependencies"), m_hasFailedDependencies);
    systemInventory.setBool(QStringLiteral("HasOmittedComponents"), m_hasOmittedComponents);
    systemInventory.setString(QStringLiteral("NodeStatus"), NODE_STATUS_READY_TO_DEPLOY);
    systemInventory.setBool(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
    // Counts every entry, while the two counts below go by type and may add up to less: 3 drivers,
    // 1 firmware and 1 of another type give 5, 3 and 1.
    systemInventory.setInt(QStringLiteral("ComponentCount"), entries.size());
    systemInventory.setInt(QStringLiteral("SoftwareAndDriverComponentCount"), softwareAndDriverCount);
    systemInventory.setInt(QStringLiteral("FirmwareComponentCount"), firmwareCount);
    // The entries were made here and nothing else holds them: stored as they are, not copied.
    systemInventory.adoptHIntentList(QStringLiteral("ComponentInventory"), entries);
    if (m_hasFailedDependencies)
        systemInventory.setHIntentList(QStringLiteral("FailedDependencyComponents"), m_failedDependencyComponents,
                                       true);
    // Comes last so that the inventory is complete even when this code is returned; the caller can
    // still show which components failed.
    if (!m_signatureFailedComponents.isEmpty()) {
        systemInventory.setHIntentList(QStringLiteral("FailedDependencyVerificationFailedComponents"),
                                       m_signatureFailedComponents, true);
        return MessageId::CompSecurityVerficationFailed;
    }
    return 0;
}

// Makes one entry for each component, in the same order. The two counts are reset here, but
// rebootRequired is only ever raised, so the caller must start it as false. Returns false only for
// an empty list.
bool CTALVDORNAdapter::parseInventoryComponent(const HIntentList &components, HIntentList &entries,
                                               int &softwareAndDriverCount, int &firmwareCount,
                                               bool &rebootRequired)
{
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    // Every component is converted, whatever values it lacks: an inventory that names fewer
    // components than were staged would let the deploy skip the others.
    for (const HSharedPtr &component : components) {
        // The size matches the six members set below; a member added here should raise
        // kInventoryEntryMembers too.
        const HSharedPtr entry = CHIntent::makePlain(kInventoryEntryMembers);
        entry->setString(QStringLiteral("ComponentFileName"), textOf(component, kFileName));
        entry->setString(QStringLiteral("ComponentName"), textOf(component, kName));
        const QString type = textOf(component, kType);
        entry->setString(QStringLiteral("ComponentType"), type);
        entry->setString(QStringLiteral("VersionInBaseline"), textOf(component, kVersion));
        const QString installed = textOf(component, kInstalledVersion);
        // An empty installed version gets a fixed text, so a reader of the inventory does not meet
        // a blank value.
        entry->setString(QStringLiteral("InstalledVersion"),
                         installed.isEmpty() ? INSTALLED_VERSION_NOT_INSTALLED : installed);
        const QString reboot = textOf(component, kRebootRequired);
        entry->setString(QStringLiteral("RebootRequired"), reboot);

        if (equalsAnyIgnoringCase(type, {"Software", "Driver"}))
            ++softwareAndDriverCount;
        else if (equalsAnyIgnoringCase(type, {"Firmware"}))
            ++firmwareCount;
        // One component that needs a reboot is enough for the whole inventory, and once that is
        // known the test is skipped.
        if (!rebootRequired && equalsAnyIgnoringCase(reboot, {"Yes", "Required"}))
            rebootRequired = true;
        entries.append(entry);
    }
    return !components.isEmpty();
}

// Checks the recorded inventory against the files in the staging directory by name alone, not by
// content. Returns 0 when each recorded component is present or excluded, otherwise 1.
int CTALVDORNAdapter::compareComponents(const CHIntent &systemInventory, const QStringList &exclusions) const
{
    logEntry("compareComponents");
    const HIntentList recorded = systemInventory.getHIntentList(QStringLiteral("ComponentInventory"));
    // An inventory without components is a failure, not a trivial success: there would be nothing
    // to confirm.
    if (recorded.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Getting component names from the system inventory"));
    // Names are held in lower case on both sides, so "A.RPM" in the inventory matches "a.rpm" on
    // disk. Reading the directory once into a set spares a file lookup for each component.
    QSet<QString> present;
    for (const QString &name : QDir(m_stagingDirectory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        present.insert(name.toLower());
    QSet<QString> excluded;
    for (const QString &name : exclusions) {
        // An empty exclusion is dropped; otherwise it would excuse a recorded entry that has no
        // file name.
        if (!name.isEmpty())
            excluded.insert(name.toLower());
    }

    for (const HSharedPtr &entry : recorded) {
        // A null or nameless entry gives an empty key. No directory entry has that name, so the
        // check ends with 1.
        const QString fileName = entry ? entry->getString(QStringLiteral("ComponentFileName")) : QString();
        VEK_LOG(LogLevel::Info, QStringLiteral("component names :%1\n").arg(fileName));
        const QString key = fileName.toLower();
        // Tested before presence, so an excluded component may be missing from the directory
        // without failing the check.
        if (excluded.contains(key)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Skipping component since it is present in exclusion list\n"));
            continue;
        }
        if (!present.contains(key)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("one or more components are missing in staging directory\n"));
            return 1;
        }
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("all the components are present in staging directory\n"));
    return 0;
}
