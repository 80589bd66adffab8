/*
 * Reads and changes the service's JSON documents: agent status, settings, system inventory and the
 * central manager's data. A change runs under CJsonStoreLock: initDB makes sure the document
 * exists, the document is loaded, altered in memory and written back whole, through changeMember
 * for one member and setNamespace for a whole object. Getters load the document anew on each call,
 * so a value read earlier may be out of date. The sync methods carry the central manager's request
 * into the settings document and work out the schedule status on the way. Methods that hold the
 * lock call others that take it again, so it must stay re-entrant.
 */
#include "cjsoninterface.h"

#include "clock.h"
#include "cpldata.h"
#include "csysteminventory.h"
#include "cvekdata.h"
#include "cveksettingsdata.h"
#include "jsonstorelock.h"
#include "logger.h"
#include "messageid.h"

#include <json/reader.h>
#include <json/value.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace {

// The four name functions keep their text in a function-local static: it is built on first use,
// and the returned reference stays valid, which the table of references in ensureDocument relies
// on.
const QString &vekData()
{
    static const QString name = QLatin1String(CJsonInterface::VEKDataClass);
    return name;
}

const QString &vekSettingsData()
{
    static const QString name = QLatin1String(CJsonInterface::VEKSettingsDataClass);
    return name;
}

const QString &systemInventory()
{
    static const QString name = QLatin1String(CJsonInterface::SystemInventoryClass);
    return name;
}

const QString &plData()
{
    static const QString name = QLatin1String(CJsonInterface::PLDataClass);
    return name;
}

// These two keys name no document. initDB merely sets a flag for them and never touches a file.
const QString kTaskSettingsKey = QStringLiteral("tasksettings");
const QString kManagerTaskSettingsKey = QStringLiteral("pltasksettings");
const QString kOperationRequestor = QStringLiteral("OperationRequestor");
const QString kCentralManager = QStringLiteral("TALVPalisar");
const QString kAdministrator = QStringLiteral("OS Administrator");
const QString kAdditionalMessageIDs = QStringLiteral("AdditionalMessageIDs");

// ---- The settings document's children ---------------------------------------------------

enum class FieldKind { Bool, Integer, String };

// One member of a settings child together with the kind that picks its getter and setter in
// copyChildFields.
struct ChildField
{
    QString name;
    FieldKind kind;
};

// Describes one child of the settings document. setHIntent, getHIntent and setVEKSettingsData look
// it up by member name, so all three agree on which fields belong to the child.
struct SettingsChild
{
    QString member;
    // Logged by setHIntent when the document has no such child yet.
    QString missingMessage;
    // The fields that setHIntent and getHIntent copy, in order; the first one tells whether
    // a value holds the group at all.
    QVector<ChildField> fields;
};

// The order inside a group matters: setHIntent and getHIntent test the first field for presence,
// so a Schedule without DateTime counts as no schedule. A field not listed here is not copied by
// them; ScheduledDelayedDateTime, for example, is missing from what getHIntent returns for
// Schedule.
const QVector<SettingsChild> &settingsChildren()
{
    static const QVector<SettingsChild> children = {
        {QStringLiteral("InstallationOptions"),
         QStringLiteral("installOptionsPtr is null"),
         {{QStringLiteral("Downgrade"), FieldKind::Bool},
          {QStringLiteral("FirmwareOnly"), FieldKind::Bool},
          {QStringLiteral("Rewrite"), FieldKind::Bool},
          {QStringLiteral("SoftwareOnly"), FieldKind::Bool}}},
        {QStringLiteral("OptionalComponents"),
         QStringLiteral("optionalPtr is null"),
         {{QStringLiteral("WOLK"), FieldKind::Bool},
          {QStringLiteral("SNMP"), FieldKind::Bool},
          {QStringLiteral("WBEM"), FieldKind::Bool}}},
        {QStringLiteral("RebootOptions"),
         QStringLiteral("rebootPtr is null"),
         {{QStringLiteral("Action"), FieldKind::String},
          {QStringLiteral("DelaySeconds"), FieldKind::Integer},
          {QStringLiteral("RebootMessage"), FieldKind::String}}},
        {QStringLiteral("Schedule"),
         QStringLiteral("schedPtr is null"),
         {{QStringLiteral("DateTime"), FieldKind::String},
          {QStringLiteral("Recurrence"), FieldKind::Integer},
          {QStringLiteral("ScheduleType"), FieldKind::String},
          {QStringLiteral("ScheduleStatus"), FieldKind::String},
          {QStringLiteral("ScheduleOptions"), FieldKind::String}}},
    };
    return children;
}

// The match is case-sensitive. Null means the member is no settings child, and callers then leave
// the document's value alone. The pointer refers into the static table, so it needs no release.
const SettingsChild *findSettingsChild(const QString &member)
{
    for (const SettingsChild &child : settingsChildren()) {
        if (child.member == member)
            return &child;
    }
    return nullptr;
}

// Copies the fields of a settings child from `from` to `to`, each with the getter and setter
// of its kind. A text field `from` lacks becomes an empty text; a flag or number it lacks
// keeps the value `to` has (a missing number would otherwise be stored as the getter's
// failure value). False when `to` refused a field because it holds another kind there.
bool copyChildFields(const CHIntent &from, CHIntent &to, const QVector<ChildField> &fields)
{
    // A refused field does not stop the loop; the remaining fields are still copied and the
    // refusal shows in the result. What follows is up to the caller: setHIntent writes nothing at
    // all, while setVEKSettingsData logs a warning and goes on.
    bool accepted = true;
    for (const ChildField &field : fields) {
        bool ok = false;
        switch (field.kind) {
        case FieldKind::Bool: {
            const bool value = from.getBool(field.name, &ok);
            if (ok && !to.setBool(field.name, value))
                accepted = false;
            break;
        }
        case FieldKind::Integer: {
            const int value = from.getInt(field.name, &ok);
            if (ok && !to.setInt(field.name, value))
                accepted = false;
            break;
        }
        case FieldKind::String:
            // No presence test here, unlike the flag and number cases: an absent text is meant to
            // overwrite the target with an empty one, so a cleared reboot message does not linger.
            if (!to.setString(field.name, from.getString(field.name)))
                accepted = false;
            break;
        }
    }
    return accepted;
}

// ---- Lists -------------------------------------------------------------------------------

// The document form keeps no list kinds: an empty list of any kind, and a list of numbers or
// flags, read back as a text list. A list setter therefore replaces a stored list of another
// list kind instead of being refused by it.
void dropListOfOtherKind(CHIntent &document, const QString &member, HIntentMemberType kind)
{
    // Only lists are dropped. A stored scalar or child stays, so the setter that follows refuses
    // it and the caller can report the clash. For example, an emptied object list reads back as a
    // text list and is removed before setHIntentList, while a stored number is left in place.
    const HIntentMemberType stored = document.memberKind(member);
    if (stored != HIntentMemberType::INVALID && stored != kind && CHIntent::isListKind(stored))
        document.removeMember(member);
}

// A child handed to a caller outlives the document it was read from.
HSharedPtr detached(HSharedPtr child)
{
    if (child)
        child->setParent(nullptr);
    return child;
}

// Whether the defaults may be written where the document of className did not load: it is
// missing or empty, or the loader has kept a copy of the damaged document aside.
bool mayWriteDefaults(const QString &className, const CHIntent::JSONDocumentDamage &damage)
{
    const QString path = CHIntent::jsonFilePath(className);
    struct stat st;
    // lstat looks at the path itself, so a symbolic link is not taken for an empty regular file
    // even when its target is empty.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // errno is saved before anything else runs, because building the log text may change it.
        const int error = errno;
        if (error == ENOENT)
            return true;
        VEK_LOG(LogLevel::Error, QStringLiteral("Not writing the defaults over %1: it cannot be examined (%2)")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        // A file that exists but cannot be examined, for instance for want of permission on its
        // directory, might hold good data, so the defaults are held back.
        return false;
    }
    // An empty regular file has nothing to lose and is treated like a missing one.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return true;
    // The file has content that did not load. Overwriting it is allowed just because the loader's
    // copy still preserves that content.
    if (!damage.keptCopy.isEmpty()) {
        VEK_LOG(LogLevel::Info,
                QStringLiteral("Writing the defaults over the damaged document %1, kept as %2").arg(path, damage.keptCopy));
        return true;
    }
    VEK_LOG(LogLevel::Error,
            QStringLiteral("Not writing the defaults over %1: it does not load and no copy of it is kept").arg(path));
    return false;
}

// A new object of className with the class's defaults; null for a class without defaults.
HSharedPtr classDefaults(const QString &className)
{
    // The four documents have their own classes whose constructors supply the defaults. Other
    // names go through the CHIntent registry, and an unregistered name gives null, which
    // loadDocumentToChange takes as a reason to refuse the change.
    if (className == vekData())
        return HSharedPtr(new CVEKData);
    if (className == vekSettingsData())
        return HSharedPtr(new CVEKSettingsData);
    if (className == systemInventory())
        return HSharedPtr(new CSystemInventory);
    if (className == plData())
        return HSharedPtr(new CPLData);
    return CHIntent::isRegistered(className) ? CHIntent::createSharedObject(className, false) : HSharedPtr();
}

// Gives document every member of defaults that it lacks, also inside the children both hold;
// appends the names given (a child's members as "Child.Member") to restored.
void restoreMissingMembers(const CHIntent &defaults, const HSharedPtr &document, const QString &prefix,
                           QStringList &restored)
{
    // Collects the names the document already has, so that the copy at the end leaves their stored
    // values alone and adds just the missing ones.
    QStringList present;
    defaults.forEachMember([&](const QString &name, const QVariant &value) {
        // System members are left out of both lists, so they are not reported as restored.
        if (CHIntent::isSystemMember(name))
            return;
        if (!document->hasMember(name)) {
            restored.append(prefix + name);
            return;
        }
        present.append(name);
        // The walk goes deeper only where both sides hold a child. If both have Schedule but only
        // the defaults have DateTime in it, the inner call runs with the prefix "Schedule." and
        // reports "Schedule.DateTime".
        if (CHIntent::kindOf(value) == HIntentMemberType::HINTENT
            && document->memberKind(name) == HIntentMemberType::HINTENT) {
            const HSharedPtr child = defaults.getHIntent(name);
            if (child)
                restoreMissingMembers(*child, document->getHIntent(name), prefix + name + QLatin1Char('.'), restored);
        }
    });
    defaults.copyMembersTo(document, present);
}

// ---- Whole-namespace member tables --------------------------------------------------------

// Objects: a child or a list of children, taken in whichever of the two forms the source
// holds (a document reads one object as a child and several as a list).
// KeptString: a text copied only when `from` has it (an absent one stays absent).
enum class CopyKind { String, KeptString, Integer, Bool, StringList, Child, ChildList, Objects, SettingsChild };

// One row of a member table: the name, used unchanged in source and target, and the way
// copyMembers treats it.
struct CopiedMember
{
    QString name;
    CopyKind kind;
};

// Copies the listed members from `from` into `to`, each with the getter and setter of its
// kind. A text or list `from` lacks becomes empty; an integer or flag it lacks keeps the
// value `to` has (a missing number would otherwise be stored as the getter's failure
// value); a child it lacks leaves the stored child. A list stored in `to` as another list
// kind (the document form keeps no list kinds) is replaced whole. A scalar of another kind
// in `to` stays as it is (logged). Settings children are handled by `settingsChild`.
template <typename SettingsChildCopy>
void copyMembers(const CHIntent &from, CHIntent &to, const QVector<CopiedMember> &members,
                 SettingsChildCopy &&settingsChild)
{
    // Members not in the table are never touched, so whatever else the target holds survives the
    // copy. A refused member is logged at the end of its turn and the loop goes on with the next
    // one.
    for (const CopiedMember &member : members) {
        bool ok = false;
        bool accepted = true;
        switch (member.kind) {
        case CopyKind::String:
            accepted = to.setString(member.name, from.getString(member.name));
            break;
        // A plain String would blank the target here. Testing ok first lets an object that never
        // carried the member leave the target's text as it is.
        case CopyKind::KeptString: {
            const QString value = from.getString(member.name, &ok);
            if (ok)
                accepted = to.setString(member.name, value);
            break;
        }
        case CopyKind::Integer: {
            // Whole: a 64-bit count (a duration in seconds) keeps its high bits.
            const qlonglong value = from.getLongLong(member.name, &ok);
            if (ok)
                accepted = to.setLongLong(member.name, value);
            break;
        }
        case CopyKind::Bool: {
            const bool value = from.getBool(member.name, &ok);
            if (ok)
                accepted = to.setBool(member.name, value);
            break;
        }
        case CopyKind::StringList:
            dropListOfOtherKind(to, member.name, HIntentMemberType::STRINGLIST);
            accepted = to.setStringList(member.name, from.getStringList(member.name));
            break;
        case CopyKind::Child:
            // An absent child leaves the stored one, so a child cannot be removed by handing in an
            // object without it.
            if (const HSharedPtr child = from.getHIntent(member.name))
                accepted = to.setHIntent(member.name, child, true);
            break;
        case CopyKind::ChildList:
            dropListOfOtherKind(to, member.name, HIntentMemberType::HINTENTLIST);
            accepted = to.setHIntentList(member.name, from.getHIntentList(member.name), true);
            break;
        case CopyKind::Objects: {
            const HIntentMemberType kind = from.memberKind(member.name);
            // The source has neither a child nor a list under this name, so the target keeps what
            // it has.
            if (kind != HIntentMemberType::HINTENT && !CHIntent::isListKind(kind))
                break;
            // The form can change between writes: one component is read as a child, two as a list.
            // The old form is removed first, since the setter of the other kind would refuse it.
            if (to.memberKind(member.name) != kind)
                to.removeMember(member.name);
            if (kind == HIntentMemberType::HINTENT)
                accepted = to.setHIntent(member.name, from.getHIntent(member.name), true);
            else if (kind == HIntentMemberType::HINTENTLIST)
                accepted = to.setHIntentList(member.name, from.getHIntentList(member.name), true);
            else
                accepted = to.setStringList(member.name, from.getStringList(member.name));
            // Lists that hold no children end up here as text lists. That includes an empty one,
            // which reads back as a text list whatever it was before.
            break;
        }
        case CopyKind::SettingsChild:
            settingsChild(member.name);
            break;
        }
        if (!accepted)
            VEK_LOG(LogLevel::Warn, QStringLiteral("%1 kept its stored value: it holds a value of another kind").arg(member.name));
    }
}

// For tables without SettingsChild rows, where copyMembers still needs something to call.
void noSettingsChild(const QString &) {}

// Used by setVEKData. Text rows are blanked when the incoming object lacks them, so a caller who
// wants to keep OperationRequestor or StagingDirectory has to pass it along. The etag and the
// synced flag are not listed because setNamespace writes them itself.
const QVector<CopiedMember> &vekDataMembers()
{
    static const QVector<CopiedMember> members = {
        {QStringLiteral("ServiceState"), CopyKind::String},
        {QStringLiteral("ServiceVersion"), CopyKind::String},
        {QStringLiteral("Mode"), CopyKind::String},
        {QStringLiteral("PollingIntervalInMinutes"), CopyKind::Integer},
        {QStringLiteral("OperationRequestor"), CopyKind::String},
        {QStringLiteral("StagingDirectory"), CopyKind::String},
        {QStringLiteral("IsSelfUpdate"), CopyKind::Bool},
        {QStringLiteral("TALVDORNPID"), CopyKind::Integer},
        {QStringLiteral("LastBootUptime"), CopyKind::String},
        {QStringLiteral("LastOperationTime"), CopyKind::String},
        {QStringLiteral("Verify"), CopyKind::String},
        {QStringLiteral("SelfUpdateStatus"), CopyKind::String},
        {QStringLiteral("VEKCompName"), CopyKind::String},
        {QStringLiteral("ID"), CopyKind::String},
        {QStringLiteral("Capabilities"), CopyKind::StringList},
        {QStringLiteral("IsStagingPathValid"), CopyKind::Bool},
    };
    return members;
}

// Used by setVEKSettingsData. The four SettingsChild rows are merged field by field into the
// stored child. InstallSet is a ChildList, so an object without it leaves an empty list behind,
// whereas absent flags and numbers keep their stored values.
const QVector<CopiedMember> &vekSettingsDataMembers()
{
    static const QVector<CopiedMember> members = {
        {QStringLiteral("AdditionalBaseline"), CopyKind::String},
        {QStringLiteral("MessageID"), CopyKind::String},
        {QStringLiteral("InstallOrStageOccurredViaMode"), CopyKind::String},
        {QStringLiteral("InstallationOptions"), CopyKind::SettingsChild},
        {QStringLiteral("RebootOptions"), CopyKind::SettingsChild},
        {QStringLiteral("OptionalComponents"), CopyKind::SettingsChild},
        {QStringLiteral("Schedule"), CopyKind::SettingsChild},
        {QStringLiteral("RebootAllowed"), CopyKind::Bool},
        {QStringLiteral("RequestStatus"), CopyKind::String},
        {QStringLiteral("SaveLogs"), CopyKind::Bool},
        {QStringLiteral("TpmByPassFlag"), CopyKind::Bool},
        {QStringLiteral("OperationMode"), CopyKind::String},
        {QStringLiteral("UriBaseline"), CopyKind::String},
        {QStringLiteral("StageRetryCount"), CopyKind::Integer},
        {QStringLiteral("StageRetryDelay"), CopyKind::Integer},
        {QStringLiteral("UriBaselineVersion"), CopyKind::String},
        {QStringLiteral("InstallSet"), CopyKind::ChildList},
        {QStringLiteral("DirectDeploy"), CopyKind::Bool},
        {QStringLiteral("EnableVelmQueuedUpdates"), CopyKind::Bool},
        {QStringLiteral("WaitTimeInSeconds"), CopyKind::Integer},
        {QStringLiteral("UpdateSubOperationAllowed"), CopyKind::String},
    };
    return members;
}

// Used by setPLData. InstallState and InstallSchedule are Child rows: an incoming object without
// them leaves the stored state and schedule in force, and syncPLData will go on reading those.
const QVector<CopiedMember> &plDataMembers()
{
    static const QVector<CopiedMember> members = {
        {QStringLiteral("ApplianceUri"), CopyKind::String},
        {QStringLiteral("BaselineUri"), CopyKind::String},
        {QStringLiteral("EnableVelmQueuedUpdates"), CopyKind::Bool},
        {QStringLiteral("InstallState"), CopyKind::Child},
        {QStringLiteral("InstallSchedule"), CopyKind::Child},
        {QStringLiteral("InstallType"), CopyKind::String},
    };
    return members;
}

// Used by getSystemInventory to fill the caller's object. setSystemInventory replaces the whole
// document with what it is given, so a member missing from this table is lost when a caller reads
// the inventory, changes it and writes it back. A new inventory member must be added here too.
const QVector<CopiedMember> &inventoryMembers()
{
    static const QVector<CopiedMember> members = {
        {QStringLiteral("FailedDependencyComponents"), CopyKind::Objects},
        {QStringLiteral("ComponentInventory"), CopyKind::Objects},
        {QStringLiteral("IsInstallerSuccess"), CopyKind::Bool},
        {QStringLiteral("hasFailedDependency"), CopyKind::Bool},
        {QStringLiteral("HasOmittedComponents"), CopyKind::Bool},
        {QStringLiteral("NodeStatus"), CopyKind::String},
        {QStringLiteral("RebootRequiredAfterDeploy"), CopyKind::Bool},
        {QStringLiteral("ComponentCount"), CopyKind::Integer},
        {QStringLiteral("SoftwareAndDriverComponentCount"), CopyKind::Integer},
        {QStringLiteral("FirmwareComponentCount"), CopyKind::Integer},
        // The deploy completion measures the deploy from the start the deploy command wrote.
        {QStringLiteral("DeployStartTime"), CopyKind::String},
        // The stage's and the deploy's times and versions survive every read-modify-write.
        {QStringLiteral("StageStartTime"), CopyKind::KeptString},
        {QStringLiteral("StageEndTime"), CopyKind::KeptString},
        {QStringLiteral("TotalStageTimeInSecs"), CopyKind::Integer},
        {QStringLiteral("BundleVersion"), CopyKind::KeptString},
        {QStringLiteral("VelmVersion"), CopyKind::KeptString},
        {QStringLiteral("OSVersion"), CopyKind::KeptString},
        {QStringLiteral("DeployEndTime"), CopyKind::KeptString},
        {QStringLiteral("TotalDeployTimeInSecs"), CopyKind::Integer},
    };
    return members;
}

// Logged by setVEKSettingsData when the document has no such child yet.
QString missingSettingsChildMessage(const QString &member)
{
    // Asked just for the SettingsChild rows of vekSettingsDataMembers, so after these three names
    // the last line stands for Schedule. A fifth settings child would need its own test here.
    if (member == QLatin1String("InstallationOptions"))
        return QStringLiteral("installOpts is null");
    if (member == QLatin1String("RebootOptions"))
        return QStringLiteral("rebootPtr is null");
    if (member == QLatin1String("OptionalComponents"))
        return QStringLiteral("optionalCompsPtr is null");
    return QStringLiteral("schedPtr is null");
}

// A list member copied as it is, whichever list kind it holds; an absent one as an empty list.
void replaceList(CHIntent &to, const QString &name, const CHIntent &from)
{
    // Removing the member first lets either list setter succeed, whatever kind was stored before.
    to.removeMember(name);
    if (from.memberKind(name) == HIntentMemberType::HINTENTLIST)
        to.setHIntentList(name, from.getHIntentList(name), true);
    else
        to.setStringList(name, from.getStringList(name));
}

// Compares without regard to case, so "pending" and "Pending" are the same request state. The
// second argument must be Latin-1.
bool sameText(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// ISO 8601 date and time; invalid when the text does not parse.
QDateTime parseDateTime(const QString &text)
{
    // The form with milliseconds is tried first, then the plain one. Qt takes a text without a UTC
    // offset as local time, so two texts compare correctly only if their offsets are given or both
    // mean the same zone.
    QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    return parsed;
}

} // namespace

// ---- Construction -------------------------------------------------------------------------

CJsonInterface::CJsonInterface(bool deploymentImageMode, CControllerClockSource &clockSource)
    : m_deploymentImageMode(deploymentImageMode), m_clockSource(clockSource)
{
}

CJsonInterface::~CJsonInterface() = default;

// ---- Document helpers ---------------------------------------------------------------------

HSharedPtr CJsonInterface::loadDocument(const QString &className)
{
    // The result flag is not looked at; a null pointer is what tells callers that the document did
    // not load. Damage is not reported either, so code that will write the document back uses
    // loadDocumentToChange instead.
    bool ok = false;
    return CHIntent::loadFromJSONFile(className, &ok);
}

// Loads a document that is about to be written back, and refuses whenever the write could destroy
// the last trace of damaged data. An undamaged document comes back as it is. A damaged one needs a
// kept copy, and if it was read only in part, its missing members are first filled from the class
// defaults. Null means the caller must not write.
HSharedPtr CJsonInterface::loadDocumentToChange(const QString &className)
{
    bool ok = false;
    CHIntent::JSONDocumentDamage damage;
    const HSharedPtr document = CHIntent::loadFromJSONFile(className, &ok, &damage);
    if (!document || !damage.any())
        return document;
    const QString path = CHIntent::jsonFilePath(className);
    // Without a copy, writing would replace the damaged file and whatever could still be recovered
    // from it.
    if (damage.keptCopy.isEmpty()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Not changing the damaged document %1: no copy of it is kept").arg(path));
        return HSharedPtr();
    }
    // Damaged, but not read in part, and a copy is kept: there are no gaps to fill.
    if (!damage.readInPart)
        return document;
    // Writing a partly read document as it is would make the loss of the unread members permanent,
    // so the gaps are filled or the change is refused.
    const HSharedPtr defaults = classDefaults(className);
    if (!defaults) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Not changing the document %1: it was read only in part and its class has no defaults")
                    .arg(path));
        return HSharedPtr();
    }
    QStringList restored;
    restoreMissingMembers(*defaults, document, QString(), restored);
    // Sorted so that the log entry reads the same whatever order the members were walked in.
    restored.sort();
    VEK_LOG(LogLevel::Error, QStringLiteral("The document %1 was read only in part; members restored from the defaults: %2")
                                 .arg(path, restored.isEmpty() ? QStringLiteral("none") : restored.join(QStringLiteral(", "))));
    return document;
}

// Writes the whole document, so it must be called with one loaded under the same lock hold;
// otherwise a change made by another writer in between is lost.
bool CJsonInterface::writeDocument(const HSharedPtr &document, const QString &className)
{
    bool ok = false;
    CHIntent::writeToJSONFile(document, className, &ok);
    return ok;
}

// Makes sure one of the four documents loads, writing the defaults if it does not. The lock covers
// the check and the write, so two processes starting together do not both decide to create the
// file. A class name outside the table gives false.
bool CJsonInterface::ensureDocument(const QString &className)
{
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return false;
    const struct
    {
        const QString &name;
        const char *presentMessage;
    } documents[] = {
        {vekData(), "VEK DB already initialised"},
        {vekSettingsData(), "VEKSettings DB already initialised"},
        {systemInventory(), "The System Inventory DB has already been initialized"},
        {plData(), "PL DB already initialised"},
    };
    for (const auto &document : documents) {
        if (document.name != className)
            continue;
        bool ok = false;
        CHIntent::JSONDocumentDamage damage;
        // Loading is enough: a document read only in part also counts as present here, and
        // loadDocumentToChange deals with the damage when a change comes.
        if (CHIntent::loadFromJSONFile(className, &ok, &damage)) {
            VEK_LOG(LogLevel::Info, QLatin1String(document.presentMessage));
            return true;
        }
        // The defaults go out only where nothing would be lost: no file, an empty one, or a
        // damaged one with a copy.
        if (!mayWriteDefaults(className, damage))
            return false;
        const HSharedPtr defaults = classDefaults(className);
        if (className == vekSettingsData())
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("baseline URI: %1").arg(defaults->getString(QStringLiteral("UriBaseline"))));
        return writeDocument(defaults, className);
    }
    return false;
}

// ---- Documents ----------------------------------------------------------------------------

int CJsonInterface::initDB(const QString &className)
{
    // Only the four documents involve a file. For other names just the in-memory flags can change,
    // so keeping out this process's other threads is enough.
    const bool document = className == vekData() || className == vekSettingsData() || className == systemInventory()
                          || className == plData();
    CJsonStoreLock lock(document ? CJsonStoreLock::Extent::ThreadsAndProcesses : CJsonStoreLock::Extent::Threads);
    if (!lock.isHeld())
        return 1;
    DocumentFlags &f = m_flags;
    // The whole set is kept, because one branch below can set up to three flags and a failure must
    // undo them together.
    const DocumentFlags before = f;
    QString examine;
    // Each branch needs its own flag to be clear. Once it is set, no branch matches, examine stays
    // empty and the call returns 0 without touching the disk, which keeps the call in front of
    // each write cheap. An unknown class name also ends in 0.
    if (!f.agentStatus && className == vekData()) {
        f.agentStatus = true;
        examine = className;
    } else if (!f.settings && className == vekSettingsData()) {
        f.settings = true;
        f.agentStatus = true;
        examine = className;
    } else if (!f.taskSettings && className == kTaskSettingsKey) {
        f.taskSettings = true;
    } else if (!f.inventory && className == systemInventory()) {
        f.inventory = true;
        examine = className;
    } else if (!f.centralManager && className == plData()) {
        f.centralManager = true;
        f.centralManagerData = true;
        f.agentStatus = true;
        examine = className;
    } else if (!f.managerTaskSettings && className == kManagerTaskSettingsKey) {
        f.managerTaskSettings = true;
    }
    // The flags are set before the document is examined, so a failure has to take them back;
    // otherwise later calls would skip a document that was never created.
    if (!examine.isEmpty() && !ensureDocument(examine)) {
        // Not handled after all: the next write tries again.
        f = before;
        return 1;
    }
    return 0;
}

// This and the three methods after it go straight to ensureDocument. They pass over the flags, so
// the file is examined on each call and the outcome goes to the log, not to the caller.
void CJsonInterface::initVEKDataDB()
{
    ensureDocument(vekData());
}

void CJsonInterface::initVEKSettingsDataDB()
{
    ensureDocument(vekSettingsData());
}

void CJsonInterface::initSystemInventoryDB()
{
    ensureDocument(systemInventory());
}

void CJsonInterface::initPLDataDB()
{
    ensureDocument(plData());
}

bool CJsonInterface::isPresentInDB(const QString &className) const
{
    // Tells whether the document loads, not whether a file exists: an unreadable file counts as
    // absent.
    return !loadDocument(className).isNull();
}

bool CJsonInterface::hasMember(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    return document && document->hasMember(member);
}

// ---- Typed setters ------------------------------------------------------------------------

template <typename Change>
int CJsonInterface::changeMember(const QString &className, const QString &member, const QString &etag,
                                 bool markSynced, Change &&change)
{
    // Shared course of the single-member setters. The lock is held from the load to the write, so
    // no other writer's change falls in between and gets overwritten. The change function alters
    // the loaded document and returns false when a value of another kind is in the way; the method
    // then returns 1 and the file stays as it was.
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    // Creates a missing document first, so that setting a member works on a fresh installation.
    const int initialised = initDB(className);
    if (initialised != 0)
        return initialised;
    const HSharedPtr document = loadDocumentToChange(className);
    if (!document)
        return 1;
    if (!std::forward<Change>(change)(*document)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Unable to set %1 in %2: the document holds a value of another kind there; "
                               "nothing is written")
                    .arg(member, className));
        return 1;
    }
    // With markSynced false the stored flag is left as it is, not cleared. Likewise an empty etag
    // keeps the stored one.
    if (markSynced)
        document->setBool(QLatin1String(IsWriteSyncedMember), true);
    if (!etag.isEmpty())
        document->setString(QLatin1String(EtagMember), etag);
    return writeDocument(document, className) ? 0 : 1;
}

int CJsonInterface::setString(const QString &className, const QString &member, const QString &value,
                              const QString &etag, bool markSynced)
{
    return changeMember(className, member, etag, markSynced,
                        [&](CHIntent &document) { return document.setString(member, value); });
}

int CJsonInterface::setInteger(const QString &className, const QString &member, int value, const QString &etag,
                               bool markSynced)
{
    return changeMember(className, member, etag, markSynced,
                        [&](CHIntent &document) { return document.setInt(member, value); });
}

int CJsonInterface::setNumber(const QString &className, const QString &member, double value, const QString &etag,
                              bool markSynced)
{
    return changeMember(className, member, etag, markSynced,
                        [&](CHIntent &document) { return document.setDouble(member, value); });
}

int CJsonInterface::setBool(const QString &className, const QString &member, bool value, const QString &etag,
                            bool markSynced)
{
    return changeMember(className, member, etag, markSynced,
                        [&](CHIntent &document) { return document.setBool(member, value); });
}

// For other documents the value replaces the member. In the settings document it is merged: the
// group's fields are copied into the stored child, and fields of that child outside the group
// survive.
int CJsonInterface::setHIntent(const QString &className, const QString &member, const HSharedPtr &value,
                               const QString &etag, bool markSynced)
{
    if (className != vekSettingsData()) {
        return changeMember(className, member, etag, markSynced,
                            [&](CHIntent &document) { return document.setHIntent(member, value, true); });
    }
    return changeMember(className, member, etag, markSynced, [&](CHIntent &document) {
        const SettingsChild *group = findSettingsChild(member);
        // Another member of the settings document, or a value without the group's first
        // field: the document's child stays as it is.
        if (!group || !value || !value->hasMember(group->fields.first().name))
            return true;
        HSharedPtr child = document.getHIntent(member);
        if (!child) {
            VEK_LOG(LogLevel::Info, group->missingMessage);
            // No child is stored yet, so an empty one named after the member takes the fields.
            // Flags and numbers the value lacks then stay absent from it.
            child.reset(new CHIntent(member));
        }
        // The child is put into the document only if every field was accepted. One refused field
        // makes the whole call return 1 with nothing written.
        return copyChildFields(*value, *child, group->fields) && document.setHIntent(member, child, true);
    });
}

int CJsonInterface::setHIntentList(const QString &className, const QString &member, const HIntentList &value,
                                   const QString &etag, bool markSynced)
{
    return changeMember(className, member, etag, markSynced, [&](CHIntent &document) {
        // An emptied list comes back from the file as a text list, which the object-list setter
        // would refuse.
        dropListOfOtherKind(document, member, HIntentMemberType::HINTENTLIST);
        return document.setHIntentList(member, value, true);
    });
}

// ---- Typed getters ------------------------------------------------------------------------

int CJsonInterface::getInteger(const QString &className, const QString &member) const
{
    // A document that does not load gives 0, the same as a stored 0. Callers who need the
    // difference ask hasMember first; the text, flag and list getters likewise answer with an
    // empty or false value.
    const HSharedPtr document = loadDocument(className);
    return document ? document->getInt(member) : 0;
}

QString CJsonInterface::getString(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    return document ? document->getString(member) : QString();
}

double CJsonInterface::getNumber(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    return document ? double(document->getInt(member)) : 0.0;
}

bool CJsonInterface::getBool(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    return document && document->getBool(member);
}

HSharedPtr CJsonInterface::getHIntent(const QString &className, const QString &member) const
{
    // The settings document is answered differently from the rest: the caller gets a fresh object
    // holding copies of the group's fields, and changing it leaves the stored child alone until it
    // is passed to setHIntent.
    const HSharedPtr document = loadDocument(className);
    if (!document)
        return HSharedPtr();
    if (className != vekSettingsData())
        return detached(document->getHIntent(member));
    // Once the settings document has loaded, the result is never null. A missing child, an unknown
    // member name or a child without its group's first field gives an empty object, so callers
    // should test for a field and not just for null.
    HSharedPtr copy(new CHIntent(member));
    if (const SettingsChild *group = findSettingsChild(member)) {
        const HSharedPtr child = document->getHIntent(member);
        if (child && child->hasMember(group->fields.first().name))
            copyChildFields(*child, *copy, group->fields);
    }
    return copy;
}

QStringList CJsonInterface::getStringList(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    return document ? document->getStringList(member) : QStringList();
}

HIntentList CJsonInterface::getHIntentList(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    if (!document)
        return HIntentList();
    HIntentList list = document->getHIntentList(member);
    // The list holds shared pointers, so clearing the parent through this copy also changes the
    // objects the caller receives.
    for (const HSharedPtr &child : list)
        detached(child);
    return list;
}

// ---- Helpers ------------------------------------------------------------------------------

QStringList CJsonInterface::getMessageIDs(const HIntentList &list)
{
    // Null objects and objects without an ID are skipped, so the result can be shorter than the
    // list and its positions need not match.
    QStringList ids;
    ids.reserve(list.size());
    for (const HSharedPtr &object : list) {
        if (!object)
            continue;
        const QString id = object->getString(QStringLiteral("MessageID"));
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

void CJsonInterface::setAdditionalMessageIDs(const QString &ids, const QString &controllerIds, char separator)
{
    Q_UNUSED(controllerIds);
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return;
    // initDB is not called here, so a missing settings document is not created and the IDs are
    // dropped.
    const HSharedPtr document = loadDocumentToChange(vekSettingsData());
    if (!document)
        return;
    // Empty parts are kept: with a comma, "A,,B" gives three entries, the middle one empty, and an
    // empty text gives one empty entry instead of an empty list.
    const QStringList list = ids.split(QLatin1Char(separator), Qt::KeepEmptyParts, Qt::CaseSensitive);
    dropListOfOtherKind(*document, kAdditionalMessageIDs, HIntentMemberType::STRINGLIST);
    if (!document->setStringList(kAdditionalMessageIDs, list)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to set %1 in %2: the document holds a value of another kind there; "
                                                "nothing is written")
                                     .arg(kAdditionalMessageIDs, vekSettingsData()));
        return;
    }
    writeDocument(document, vekSettingsData());
}

void CJsonInterface::setLastOperationTime()
{
    // Stored in UTC, so the text ends in Z and its meaning does not shift with the host's time
    // zone.
    const QString now = CClock::instance().now().toUTC().toString(Qt::ISODate);
    if (setString(vekData(), QStringLiteral("LastOperationTime"), now, QString(), false) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        VEK_LOG(LogLevel::Warn, QStringLiteral("Setting Last Operation Time is failed"));
}

// Decides who counts as the requestor and stores it if it changes. While centralManagerData is
// clear, a stored central manager falls back to the administrator. Otherwise the InstallState
// decides: Pending hands the role to the central manager, Uninitialized takes it back, and other
// states leave it alone. If the central manager's document has to be asked and does not load, the
// result is 1.
int CJsonInterface::setOperationRequestor(const QString &etag, bool markSynced)
{
    // One step for every other writer: the requestor is decided and stored under one hold.
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    const QString current = getString(vekData(), kOperationRequestor);
    const bool byCentralManager = current.compare(kCentralManager, Qt::CaseInsensitive) == 0;
    int result = 0;
    // The flag is set by initDB and cleared by resetNamespace for the central manager's document.
    // This test comes first, so a cleared flag wins without that document being read.
    if (byCentralManager && !m_flags.centralManagerData) {
        // An empty etag and markSynced false leave both synchronisation members alone here; the
        // block at the end sets them once for whichever branch ran.
        result = setString(vekData(), kOperationRequestor, kAdministrator, QString(), false);
    } else if (const HSharedPtr settings = loadDocument(plData())) {
        const HSharedPtr installState = settings->getHIntent(QStringLiteral("InstallState"));
        if (!installState) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Unable to read from talvserversettings"));
        } else {
            const QString state = installState->getString(QStringLiteral("State"));
            if (state.compare(QStringLiteral("Pending"), Qt::CaseInsensitive) == 0)
                result = setString(vekData(), kOperationRequestor, kCentralManager, QString(), false);
            else if (state.compare(QStringLiteral("Uninitialized"), Qt::CaseInsensitive) == 0 && byCentralManager)
                result = setString(vekData(), kOperationRequestor, kAdministrator, QString(), false);
        }
    } else {
        result = 1;
    }
    // Runs even if the step above failed, so the etag is still recorded. The document is loaded
    // again because setString may just have written a newer one.
    if (!etag.isEmpty()) {
        if (const HSharedPtr status = loadDocumentToChange(vekData())) {
            status->setString(QLatin1String(EtagMember), etag);
            // The flag takes the caller's value as it is, so false really clears it, which
            // changeMember never does.
            status->setBool(QLatin1String(IsWriteSyncedMember), markSynced);
            if (!writeDocument(status, vekData()))
                result = 1;
        }
    }
    return result;
}

int CJsonInterface::resetRequestStatus()
{
    // Each step below loads and writes the settings document by itself. Holding the lock around
    // them keeps other writers from seeing or changing a half-reset request.
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    const QString &settings = vekSettingsData();
    int failed = 0;
    // The results are gathered with |=, so a failed step does not keep the others from running,
    // and a single failure is enough for 1.
    failed |= setString(settings, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), QString(), false);
    failed |= setString(settings, QStringLiteral("MessageID"), QString(), QString(), false);
    failed |= changeMember(settings, kAdditionalMessageIDs, QString(), false, [](CHIntent &document) {
        // The list keeps its kind while being emptied: an object list becomes an empty object
        // list, anything else an empty text list.
        if (document.memberKind(kAdditionalMessageIDs) == HIntentMemberType::HINTENTLIST)
            return document.setHIntentList(kAdditionalMessageIDs, HIntentList(), true);
        dropListOfOtherKind(document, kAdditionalMessageIDs, HIntentMemberType::STRINGLIST);
        return document.setStringList(kAdditionalMessageIDs, QStringList());
    });
    failed |= setString(settings, QStringLiteral("UriBaseline"), QStringLiteral("None"), QString(), false);
    failed |= setString(settings, QStringLiteral("UriBaselineVersion"), QString(), QString(), false);
    return failed ? 1 : 0;
}

QString CJsonInterface::controllerDateTime() const
{
    // The clock source also hands back an etag, which is not needed here. The text is returned
    // unparsed; parseDateTime decides later whether it is usable.
    QString etag;
    return m_clockSource.getVelmDateTime(etag);
}

// ---- Whole namespaces ---------------------------------------------------------------------

namespace {

void assignDocument(const HSharedPtr &document, CHIntent &target, const char *missingMessage)
{
    // The target stays unchanged when the document did not load, so a caller sees its own earlier
    // values there.
    if (!document) {
        VEK_LOG(LogLevel::Error, QLatin1String(missingMessage));
        return;
    }
    // The assignment overwrites the class name along with the members, so the target's own name is
    // saved first and put back afterwards.
    const QString className = target.className();
    target = *document;
    target.setClassName(className);
}

} // namespace

void CJsonInterface::getVEKData(CHIntent &target) const
{
    assignDocument(loadDocument(vekData()), target, "Could not get the TALV Tools values from DB");
}

void CJsonInterface::getVEKSettingsData(CHIntent &target) const
{
    assignDocument(loadDocument(vekSettingsData()), target, "Could not get the TALV Tools Settings values from DB");
}

void CJsonInterface::getPLData(CHIntent &target) const
{
    assignDocument(loadDocument(plData()), target, "Could not get the PL NS values from DB");
}

template <typename Valid, typename Copy>
int CJsonInterface::setNamespace(const QString &className, const QString &etag, Valid &&valid, Copy &&copy)
{
    // Shared course of the three whole-object setters. The lock covers the synced check as well as
    // the write, so the flag cannot change between the two. Results are 0 for written, 1 for
    // failed and 127 for refused because a local change still waits for the controller.
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    if (initDB(className) != 0)
        return 1;
    // A write the controller has not received yet must not be overwritten by the controller's
    // older copy: only a write that carries no etag at all passes then.
    if (!getBool(className, QLatin1String(IsWriteSyncedMember)) && !etag.isNull()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the "
                                                "current write operation and wait for sync"));
        return 127;
    }
    if (!std::forward<Valid>(valid)())
        return 1;
    const HSharedPtr document = loadDocumentToChange(className);
    if (!document)
        return 1;
    // The copy reports no failure: a member whose stored value has another kind is logged and
    // kept, and the rest is still written. The single-member setters give up in that case.
    std::forward<Copy>(copy)(*document);
    if (!etag.isEmpty())
        document->setString(QLatin1String(EtagMember), etag);
    // From here on the document counts as in step with the controller, whether or not an etag came
    // along.
    document->setBool(QLatin1String(IsWriteSyncedMember), true);
    return writeDocument(document, className) ? 0 : 1;
}

int CJsonInterface::setVEKData(const CTALVToolsNS &object, const QString &etag)
{
    return setNamespace(
        vekData(), etag,
        [&] {
            // Checked inside setNamespace, after the synced test, so an invalid object sent during
            // a pending write is answered with 127 and not with 1.
            if (object.validate())
                return true;
            VEK_LOG(LogLevel::Error, QStringLiteral("Setting data to VEK failed as data is not valid"));
            return false;
        },
        [&](CHIntent &document) { copyMembers(object, document, vekDataMembers(), noSettingsChild); });
}

int CJsonInterface::setVEKSettingsData(const CTALVToolsSettingsNS &object, const QString &etag)
{
    return setNamespace(
        vekSettingsData(), etag,
        [&] {
            if (object.validate())
                return true;
            VEK_LOG(LogLevel::Error, QStringLiteral("Setting data to VEK settings failed as data is not valid"));
            return false;
        },
        [&](CHIntent &document) {
            // Unlike setHIntent, this does not ask for the group's first field: any child the
            // object holds is merged, and its absent texts become empty in the stored child.
            copyMembers(object, document, vekSettingsDataMembers(), [&](const QString &member) {
                const HSharedPtr value = object.getHIntent(member);
                const SettingsChild *group = findSettingsChild(member);
                // An object without this child leaves the stored one as it was.
                if (!value || !group)
                    return;
                HSharedPtr child = document.getHIntent(member);
                if (!child) {
                    VEK_LOG(LogLevel::Info, missingSettingsChildMessage(member));
                    child.reset(new CHIntent(member));
                }
                if (!copyChildFields(*value, *child, group->fields) || !document.setHIntent(member, child, true))
                    VEK_LOG(LogLevel::Warn, QStringLiteral("%1 kept some stored values: they hold values of another kind").arg(member));
            });
        });
}

int CJsonInterface::setPLData(const CHIntent &object, const QString &etag)
{
    return setNamespace(
        plData(), etag,
        [&] {
            // Presence is all that is asked for; an empty BaselineUri is accepted.
            if (object.hasMember(QStringLiteral("BaselineUri")))
                return true;
            VEK_LOG(LogLevel::Error, QStringLiteral("Setting data to PL failed as data is not valid"));
            return false;
        },
        [&](CHIntent &document) { copyMembers(object, document, plDataMembers(), noSettingsChild); });
}

int CJsonInterface::getSystemInventory(CHIntent &target)
{
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    initDB(systemInventory());
    const HSharedPtr document = loadDocument(systemInventory());
    // An inventory without components counts as not available. That covers a document that failed
    // to load as well, which is why the result of initDB is not checked above.
    if (!document || !document->hasMember(QStringLiteral("ComponentInventory")))
        return 1;
    // The target is filled, not cleared first: flags and numbers the document lacks keep whatever
    // the caller had there.
    copyMembers(*document, target, inventoryMembers(), noSettingsChild);
    return 0;
}

int CJsonInterface::setSystemInventory(const CHIntent &object)
{
    // Serialised before the lock is taken, so other writers are not held up meanwhile. The text is
    // then parsed into a new object that replaces the stored inventory whole, with nothing merged.
    const std::string text = object.toJSON().toStdString();
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    initDB(systemInventory());
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    builder["allowComments"] = true;
    // With strictRoot off the parser also accepts a bare number or text as the root, so isObject()
    // has to be checked afterwards.
    builder["strictRoot"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (...) {
        // JsonCpp throws when values are nested deeper than its stack limit; this is treated like
        // any other text that does not parse.
        parsed = false;
    }
    if (!parsed || !value.isObject())
        return 0;
    const HSharedPtr replacement = CHIntent::fromJSONValue(value);
    if (!replacement)
        return 0;
    return writeDocument(replacement, systemInventory()) ? 0 : 1;
}

// ---- Reset --------------------------------------------------------------------------------

void CJsonInterface::resetNamespace(const QString &className)
{
    // The name becomes part of a file path that is about to be deleted, so it is checked before
    // anything else happens.
    if (!CHIntent::isValidJSONDocumentName(className)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Not resetting the namespace \"%1\": it is no document name").arg(className));
        return;
    }
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return;
    // Clearing the flag makes the next initDB for the class examine the file again and write the
    // defaults. Left set, the next setter would find no document and fail.
    if (className == vekData()) {
        m_flags.agentStatus = false;
    } else if (className == vekSettingsData()) {
        m_flags.settings = false;
    } else if (className == systemInventory()) {
        m_flags.inventory = false;
    } else if (className == plData()) {
        m_flags.centralManager = false;
        // With this flag clear, setOperationRequestor gives the role back to the administrator if
        // the central manager still holds it.
        m_flags.centralManagerData = false;
    }
    CHIntent::removeJSONFile(className);
}

int CJsonInterface::clearSystemInventory()
{
    resetNamespace(systemInventory());
    return 1;
}

// ---- Schedule status ----------------------------------------------------------------------

namespace {

const QString kSchedule = QStringLiteral("Schedule");
const int kScheduleAuditKind = 7;

} // namespace

// One distinct name for each status from 2 to 8. The other numbers, 0 and 1 among them, read as
// Idle.
QString CJsonInterface::scheduleStatusToString(int status)
{
    switch (status) {
    case 2: return QStringLiteral("Pending");
    case 3: return QStringLiteral("CouldNotHonor");
    case 4: return QStringLiteral("WaitingForStageAndDeploy");
    case 5: return QStringLiteral("WaitingForRetryStageAndDeploy");
    case 6: return QStringLiteral("WaitingForDeploy");
    case 7: return QStringLiteral("ScheduleDeployInProgress");
    case 8: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
    }
}

// The short text for display, which setScheduleStatus also stores. Four states share "Waiting", so
// the number cannot be recovered from the stored text; the exact status lives in m_scheduleStatus.
QString CJsonInterface::scheduleStatusDisplayName(int status)
{
    switch (status) {
    case 2:
    case 4:
    case 5:
    case 6: return QStringLiteral("Waiting");
    case 3: return QStringLiteral("Missed");
    case 7: return QStringLiteral("In Progress");
    case 8: return QStringLiteral("Completed");
    default: return QStringLiteral("Idle");
    }
}

// Judges by the status in memory, not by the text in the settings document. A deploy in progress
// (7) still counts as waiting, although its display name is "In Progress"; missed (3) and
// completed (8) do not.
bool CJsonInterface::isScheduleWaiting() const
{
    const int status = m_scheduleStatus;
    return status == 2 || status == 4 || status == 5 || status == 6 || status == 7;
}

QString CJsonInterface::getScheduleStatusDisplayName() const
{
    return scheduleStatusDisplayName(m_scheduleStatus);
}

void CJsonInterface::setScheduleStatus(int status)
{
    // The status in memory changes first, so it holds even if the lock or the write fails
    // afterwards.
    m_scheduleStatus = status;
    const QString text = scheduleStatusDisplayName(status);
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return;
    // getHIntent returns a copy of the stored fields. The changed copy goes back through
    // setHIntent, which leaves the document alone if the stored schedule has no DateTime.
    const HSharedPtr schedule = getHIntent(vekSettingsData(), kSchedule);
    if (!schedule) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule is null in VEK settings unable to set status = %1.").arg(text));
        return;
    }
    schedule->setString(QStringLiteral("ScheduleStatus"), text);
    const int result = setHIntent(vekSettingsData(), kSchedule, schedule, QString(), false);
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Schedule status set = %1. retCode=%2").arg(text).arg(result),
                  kScheduleAuditKind);
}

QString CJsonInterface::getScheduleOption() const
{
    // This default applies when the settings document or its Schedule is missing. A Schedule
    // without ScheduleOptions gives an empty text instead. The child is read straight from the
    // document, since getHIntent would return an empty object where there is none and the default
    // would never be used.
    QString option = QStringLiteral("StageImmediatelyAndRetryAtDeployTime");
    if (const HSharedPtr document = loadDocument(vekSettingsData())) {
        if (const HSharedPtr schedule = document->getHIntent(kSchedule))
            option = schedule->getString(QStringLiteral("ScheduleOptions"));
    }
    return option;
}

QString CJsonInterface::getScheduledDateTime() const
{
    // Settles the case of a settings document that does not load, silently; getHIntent below would
    // return null for it and cause a log entry.
    if (!loadDocument(vekSettingsData()))
        return QString();
    const HSharedPtr schedule = getHIntent(vekSettingsData(), kSchedule);
    if (!schedule) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Schedule is null in VEK settings unable to get scheduled date time"));
        return QString();
    }
    const QString dateTime = schedule->getString(QStringLiteral("DateTime"));
    VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Schedule time read from DB = %1.").arg(dateTime), kScheduleAuditKind);
    return dateTime;
}

// ---- Central manager ----------------------------------------------------------------------

QString CJsonInterface::getODataType() const
{
    const HSharedPtr document = loadDocument(vekData());
    if (!document)
        return QString();
    const QString odataType = QStringLiteral("@odata.type");
    // The OData annotation wins when present; the plain Type member is the fallback.
    return document->hasMember(odataType) ? document->getString(odataType)
                                          : document->getString(QStringLiteral("Type"));
}

// Turns the central manager's install type into the four option flags. Forced with "FirmwareOnly"
// it sets Rewrite, Downgrade and FirmwareOnly; forced with "FirmwareAndOSDrivers" it sets all
// four; forced with another type, none. Unforced, Downgrade and Rewrite come from the document,
// FirmwareOnly follows from the type and SoftwareOnly is false. If the document does not load, all
// four end up false.
int CJsonInterface::applyPLInstallType(HSharedPtr options)
{
    QString type;
    bool force = false;
    bool downgrade = false;
    bool rewrite = false;
    if (const HSharedPtr document = loadDocument(plData())) {
        type = document->getString(QStringLiteral("InstallType"));
        force = document->getBool(QStringLiteral("ForceInstall"));
        // Under force both flags follow from the type alone, so the stored wishes are not read.
        if (!force) {
            downgrade = document->getBool(QStringLiteral("Downgrade"));
            rewrite = document->getBool(QStringLiteral("Rewrite"));
        }
    }
    if (!options)
        return 0;
    const bool firmwareOnly = sameText(type, "FirmwareOnly") || sameText(type, "FirmwareOnlyOffline");
    bool setRewrite = false;
    bool setDowngrade = false;
    bool setFirmwareOnly = false;
    bool setSoftwareOnly = false;
    if (force) {
        const bool all = sameText(type, "FirmwareAndOSDrivers");
        setRewrite = setDowngrade = setFirmwareOnly = firmwareOnly || all;
        setSoftwareOnly = all;
    } else {
        setDowngrade = downgrade;
        setRewrite = rewrite;
        setFirmwareOnly = firmwareOnly;
    }
    // All four flags are written, false ones included, so an options object used before keeps no
    // old choice.
    options->setBool(QStringLiteral("Rewrite"), setRewrite);
    options->setBool(QStringLiteral("Downgrade"), setDowngrade);
    options->setBool(QStringLiteral("FirmwareOnly"), setFirmwareOnly);
    options->setBool(QStringLiteral("SoftwareOnly"), setSoftwareOnly);
    return 0;
}

// Works out the schedule status from the request state, the schedule option, the way the last
// stage or deploy came about and the message IDs, then fills the caller's schedule object. It may
// write the status into the settings document through setScheduleStatus, so a caller must not keep
// a copy of that document loaded earlier and write it back. A null schedule still gets the status
// updated.
void CJsonInterface::applyPLInstallSchedule(const QString &requestState, HSharedPtr schedule)
{
    CJsonStoreLock lock;
    QString dateTime;
    QString options;
    if (const HSharedPtr document = loadDocument(plData())) {
        QString occurredVia;
        QStringList ids;
        if (const HSharedPtr installState = document->getHIntent(QStringLiteral("InstallState"))) {
            occurredVia = installState->getString(QStringLiteral("InstallOrStageOccurredViaMode"));
            ids = getMessageIDs(installState->getHIntentList(kAdditionalMessageIDs));
        }
        const HSharedPtr installSchedule = document->getHIntent(QStringLiteral("InstallSchedule"));
        if (!installSchedule || !installSchedule->hasMember(QStringLiteral("DateTime"))) {
            // Set directly, not through setScheduleStatus: there is no schedule to record it in,
            // so the settings document is not written here.
            m_scheduleStatus = 1;
            VEK_LOG(LogLevel::Info, QStringLiteral("Schedule State reset to  Idle"));
        } else {
            dateTime = installSchedule->getString(QStringLiteral("DateTime"));
            options = installSchedule->getString(QStringLiteral("ScheduleOptions"));
            VEK_LOG(LogLevel::Info, QStringLiteral("Schedule info available with Datetime=%1 and ScheduleOption=%2.")
                                        .arg(dateTime, options));
            const bool stagedAuto = sameText(occurredVia, "StagedInAutoMode");
            const bool deployedAuto = sameText(occurredVia, "DeployedInAutoMode");
            const bool alongWithDeploy = sameText(options, "StageAlongWithDeploy");
            // The two message IDs refine the state below: one marks a stage to be retried at the
            // scheduled time, the other a schedule that was missed.
            const bool retry = ids.contains(messageIdName(int(MessageId::RetryStageAtScheduleTime)), Qt::CaseInsensitive);
            const bool missed = ids.contains(messageIdName(int(MessageId::ScheduleMissed)), Qt::CaseInsensitive);
            // The scheduled time lies at least one whole minute before the controller's clock.
            // A clock that cannot be read or a text that does not parse counts as no difference.
            const auto overdue = [&] {
                const QDateTime scheduled = parseDateTime(dateTime);
                const QDateTime now = parseDateTime(controllerDateTime());
                if (!scheduled.isValid() || !now.isValid())
                    return false;
                // The integer division drops the fraction: 59 seconds late gives -59 / 60 = 0, not
                // overdue, while 60 seconds late gives -1, overdue.
                return now.secsTo(scheduled) / 60 < 0;
            };
            // A function and not a value, so the agent status document is loaded only when
            // deployedAuto has not already settled the matter.
            const auto selfUpdate = [&] { return getBool(vekData(), QStringLiteral("IsSelfUpdate")); };
            int status = 0; // 0: unchanged
            if (sameText(requestState, "Pending")) {
                status = alongWithDeploy ? 4 : 2;
            } else if (sameText(requestState, "Staging") || sameText(requestState, "Staged")) {
                // Staged automatically: 7 means the deploy is under way, 6 that it still waits for
                // its time. The order of the tests means the controller's clock is asked only for
                // the retry option; "StageAlongWithDeploy" gives 7 at once.
                if (stagedAuto)
                    status = alongWithDeploy || (sameText(options, "StageImmediatelyAndRetryAtDeployTime") && overdue())
                                 ? 7
                                 : 6;
                else
                    status = alongWithDeploy ? 4 : 6;
            } else if (sameText(requestState, "StageFailed")) {
                // A failed stage that was not automatic leaves the status at 0, unchanged.
                // Otherwise "StageImmediately" counts as missed and the other options as
                // completed.
                if (stagedAuto)
                    status = sameText(options, "StageImmediately") ? 3 : 8;
            } else if (sameText(requestState, "Scheduled")) {
                // A pending retry outranks a missed schedule here. In the install states below the
                // order is reversed: with both IDs present this line gives 5, that one gives 3.
                status = retry ? 5 : missed ? 3 : 6;
            } else if (sameText(requestState, "Installing")) {
                if (deployedAuto || selfUpdate())
                    status = 7;
            } else if (sameText(requestState, "InstallFailed") || sameText(requestState, "InstalledPendingReboot")
                       || sameText(requestState, "Activating") || sameText(requestState, "Activated")
                       || sameText(requestState, "ActivateFailed")) {
                // These states mean that the installation has ended or is being activated, so a
                // deploy started by the schedule or a self-update completes it. After any other
                // deploy the schedule is still open, and the IDs and the option decide what it
                // waits for.
                if (deployedAuto || selfUpdate())
                    status = 8;
                else
                    status = missed ? 3 : retry ? 5 : alongWithDeploy ? 4 : 6;
            } else if (sameText(requestState, "ScheduleFailed")) {
                status = 3;
            } else {
                // Any other state, such as Idle or Uninitialized, puts the schedule back to Idle.
                status = 1;
            }
            if (status != 0)
                setScheduleStatus(status);
        }
    }
    if (!schedule)
        return;
    // Written even when the text is empty, so the object has its DateTime member and passes the
    // first-field test of setHIntent and getHIntent.
    schedule->setString(QStringLiteral("DateTime"), dateTime);
    schedule->setString(QStringLiteral("ScheduleOptions"), options);
    schedule->setString(QStringLiteral("ScheduleType"), QString());
    schedule->setInt(QStringLiteral("Recurrence"), 1);
    schedule->setString(QStringLiteral("ScheduledDelayedDateTime"), QString());
    // Comes last, since the status was settled above; if nothing changed it, this is the status
    // held from before.
    schedule->setString(QStringLiteral("ScheduleStatus"), getScheduleStatusDisplayName());
}

// Carries the central manager's request into the settings document. exForm and fromQueuedUpdates
// choose the rules: which states count as active, where the baseline comes from and whether
// message IDs and installation options are taken over or reset. Apart from the schedule status,
// all changes are gathered in one loaded document and written once at the end.
int CJsonInterface::syncPLData(const QString &etag, bool exForm, bool fromQueuedUpdates)
{
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    if (initDB(plData()) != 0)
        return 1;
    const HSharedPtr manager = loadDocument(plData());
    // Both documents are checked before anything is changed, because the schedule step below may
    // already write.
    if (!manager || !loadDocument(vekSettingsData()))
        return 1;
    const HSharedPtr installState = manager->getHIntent(QStringLiteral("InstallState"));
    // Stays false without an InstallState or without a State in it. Then the request, the options
    // and the schedule in the settings are left alone, and at most the queued-updates flag and the
    // etag change.
    bool stateRead = false;
    const QString state = installState ? installState->getString(QStringLiteral("State"), &stateRead) : QString();
    // The schedule first: it may mirror its status into the settings document, which is then
    // loaded afresh below.
    HSharedPtr schedule;
    if (stateRead) {
        schedule.reset(new CHIntent(kSchedule));
        applyPLInstallSchedule(state, schedule);
    }
    HSharedPtr installationOptions;
    const HSharedPtr settings = loadDocumentToChange(vekSettingsData());
    if (!settings)
        return 1;

    if (!exForm || fromQueuedUpdates) {
        bool ok = false;
        const bool enable = manager->getBool(QStringLiteral("EnableVelmQueuedUpdates"), &ok);
        // Copied only if the central manager's document really has the flag; otherwise the stored
        // choice stands.
        if (ok)
            settings->setBool(QStringLiteral("EnableVelmQueuedUpdates"), enable);
    }
    if (stateRead) {
        // The plain form mirrors each state, whatever it is. The extended form records it only
        // when it is active, just below.
        if (!exForm)
            settings->setString(QStringLiteral("RequestStatus"), state);
        // Example: "Staged" is active in the plain form, and in the extended form for a queued
        // update, but not in the extended form without one. "Pending" is active in all of them.
        const bool active = exForm ? sameText(state, "Pending")
                                         || (fromQueuedUpdates && !sameText(state, "Uninitialized") && !sameText(state, "Idle"))
                                   : sameText(state, "Pending") || sameText(state, "Staging") || sameText(state, "Staged");
        if (active) {
            settings->setString(QStringLiteral("RequestStatus"), state);
            settings->setBool(QStringLiteral("IgnoreWarnings"), true);
            // Only the extended form outside a queued update names a baseline. Otherwise "None" is
            // stored, the same value resetRequestStatus uses.
            if (exForm && !fromQueuedUpdates) {
                settings->setString(QStringLiteral("UriBaseline"), manager->getString(QStringLiteral("BaselineUri")));
            } else {
                settings->setString(QStringLiteral("UriBaseline"), QStringLiteral("None"));
            }
            settings->setString(QStringLiteral("UriBaselineVersion"), QString());
            settings->setString(QStringLiteral("MessageID"), exForm && fromQueuedUpdates
                                                                 ? installState->getString(QStringLiteral("MessageID"))
                                                                 : QString());
            if (exForm) {
                // replaceList takes over the IDs in the list kind the central manager's document
                // holds, so objects stay objects.
                replaceList(*settings, kAdditionalMessageIDs, *installState);
            } else {
                settings->removeMember(kAdditionalMessageIDs);
                settings->setStringList(kAdditionalMessageIDs, QStringList());
            }
            // A queued update keeps the installation options and the record of how the last stage
            // or deploy came about. The other runs start afresh with options derived from the
            // install type.
            if (!(exForm && fromQueuedUpdates)) {
                settings->setString(QStringLiteral("InstallOrStageOccurredViaMode"), QString());
                installationOptions.reset(new CHIntent(QStringLiteral("InstallationOptions")));
                applyPLInstallType(installationOptions);
                // The stored child is removed first, so the new options replace it whole and none
                // of its old fields remain.
                settings->removeMember(QStringLiteral("InstallationOptions"));
                settings->setHIntent(QStringLiteral("InstallationOptions"), installationOptions, true);
            }
            const bool offline = sameText(manager->getString(QStringLiteral("InstallType")), "FirmwareOnlyOffline");
            settings->setString(QStringLiteral("OperationMode"), offline ? QStringLiteral("Offline") : QStringLiteral("Online"));
            VEK_LOG(LogLevel::Info, offline ? QStringLiteral("Velm Interface : Set the Operation mode to Offline")
                                            : QStringLiteral("Velm Interface : Set the Operation mode to Online"));
        }
        // Done for each state that was read, active or not. The child is replaced whole, so the
        // schedule holds exactly the fields applyPLInstallSchedule filled in, with the status text
        // that matches m_scheduleStatus.
        settings->removeMember(kSchedule);
        settings->setHIntent(kSchedule, schedule, true);
    }
    if (!etag.isEmpty())
        settings->setString(QLatin1String(EtagMember), etag);
    // The synced flag is not touched by a sync, so a local write still waiting for the controller
    // stays marked as such.
    return writeDocument(settings, vekSettingsData()) ? 0 : 1;
}

// The extended form: a request outside a queued update is taken over only while Pending, a queued
// one in any state but Idle and Uninitialized.
int CJsonInterface::syncPLDataToVEKSettingsEx(const QString &etag, bool fromQueuedUpdates)
{
    return syncPLData(etag, true, fromQueuedUpdates);
}

// The plain form: mirrors the request state each time, empties the message IDs for an active
// request and never names a baseline.
int CJsonInterface::syncPLDataToVEKSettings(const QString &etag)
{
    return syncPLData(etag, false, false);
}
