/*
 * Keeps the service's state in JSON documents that are addressed by class name and read from file
 * again on each access. The typed setters pass through changeMember, which takes the store lock,
 * lets initDB create a missing document, loads it, changes it in memory and writes it back whole.
 * The getters take no lock here and answer with an empty or zero value when the document does not
 * load. Four children of the settings document are copied field by field from a table instead of
 * being replaced. m_flags records which documents initDB has already dealt with.
 */
#include "cjsoninterface.h"

#include "clock.h"
#include "cpldata.h"
#include "csysteminventory.h"
#include "cvekdata.h"
#include "cveksettingsdata.h"
#include "jsonstorelock.h"
#include "logger.h"

#include <QByteArray>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace {

// The name is built on the first call, so it does not depend on the order in which static objects
// of different files are constructed. The returned reference stays valid until the program's
// statics are destroyed, which lets ensureDocument keep references in its table. The three
// functions below work the same way.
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

// These two keys name no document: initDB only sets a flag for them and examines no file.
const QString kTaskSettingsKey = QStringLiteral("tasksettings");
const QString kManagerTaskSettingsKey = QStringLiteral("pltasksettings");
const QString kOperationRequestor = QStringLiteral("OperationRequestor");
const QString kCentralManager = QStringLiteral("TALVPalisar");
const QString kAdministrator = QStringLiteral("OS Administrator");
const QString kAdditionalMessageIDs = QStringLiteral("AdditionalMessageIDs");

// ---- The settings document's children ---------------------------------------------------

enum class FieldKind { Bool, Integer, String };

struct ChildField
{
    QString name;
    FieldKind kind;
};

// One child object of the settings document that is merged field by field. `fields` must not be
// empty, since setHIntent and getHIntent call first() on it.
struct SettingsChild
{
    QString member;
    // Logged by setHIntent when the document has no such child yet.
    QString missingMessage;
    // The fields that setHIntent and getHIntent copy, in order; the first one tells whether
    // a value holds the group at all.
    QVector<ChildField> fields;
};

// The order inside each group matters because of its first field. A RebootOptions value that has
// DelaySeconds but no Action, for example, counts as having no reboot options at all: setHIntent
// ignores it and getHIntent returns an empty object.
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

// The comparison is case-sensitive. The returned pointer leads into the static table, which is
// never changed, so it does not dangle.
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
    // A refusal does not end the loop, so `to` can be partly changed when false is returned.
    // setHIntent relies on changeMember to drop the whole document in that case.
    bool accepted = true;
    for (const ChildField &field : fields) {
        bool ok = false;
        switch (field.kind) {
        case FieldKind::Bool: {
            const bool value = from.getBool(field.name, &ok);
            // With `ok` false the setter is skipped and the field still counts as accepted, so an
            // absent flag or number is not an error.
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
    // A stored value that is no list is left in place, so the setter that follows can still refuse
    // it and the caller reports the conflict. Only a list of a different kind is removed.
    const HIntentMemberType stored = document.memberKind(member);
    if (stored != HIntentMemberType::INVALID && stored != kind && CHIntent::isListKind(stored))
        document.removeMember(member);
}

// A child handed to a caller outlives the document it was read from.
HSharedPtr detached(HSharedPtr child)
{
    // The getters drop their document on return, so a child that kept its parent would refer to an
    // object that is gone.
    if (child)
        child->setParent(nullptr);
    return child;
}

// `ok` tells only whether the file could be opened. readAll() has no error result of its own and
// can return an empty array after a failed read, which is why mayWriteDefaults also asks for a
// document that is not empty.
QByteArray readBytes(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// Whether the defaults may be written where the document of className did not load: it is
// missing or empty, or the loader has kept a copy of the damaged document aside.
bool mayWriteDefaults(const QString &className)
{
    const QString path = CHIntent::jsonFilePath(className);
    struct stat st;
    // lstat looks at a symbolic link itself and does not follow it. A link whose target is gone is
    // therefore not taken for a missing document.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // Saved at once, because the calls that build the log message may overwrite errno.
        const int error = errno;
        // Only ENOENT proves that there is nothing to lose. After another error, such as a denied
        // access, the document may well exist, so it is not replaced.
        if (error == ENOENT)
            return true;
        VEK_LOG(LogLevel::Error, QStringLiteral("Not writing the defaults over %1: it cannot be examined (%2)")
                                     .arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return true;
    bool documentRead = false;
    bool copyRead = false;
    // Anything but a regular file, such as a directory or a link, is not read. documentRead then
    // stays false and the defaults are refused.
    const QByteArray document = S_ISREG(st.st_mode) ? readBytes(path, &documentRead) : QByteArray();
    const QByteArray copy = readBytes(path + QStringLiteral(".bad"), &copyRead);
    // The copy must match byte for byte. A .bad file left from earlier damage differs from the
    // present document and so does not permit overwriting it.
    if (documentRead && copyRead && !document.isEmpty() && document == copy) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Writing the defaults over the damaged document %1, kept as %1.bad").arg(path));
        return true;
    }
    VEK_LOG(LogLevel::Error,
            QStringLiteral("Not writing the defaults over %1: it does not load and no copy of it is kept").arg(path));
    return false;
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
    // `ok` is not passed on: callers test the pointer for null. Each call yields an object of its
    // own, so a change to it is lost unless writeDocument follows.
    bool ok = false;
    return CHIntent::loadFromJSONFile(className, &ok);
}

bool CJsonInterface::writeDocument(const HSharedPtr &document, const QString &className)
{
    bool ok = false;
    CHIntent::writeToJSONFile(document, className, &ok);
    return ok;
}

bool CJsonInterface::ensureDocument(const QString &className)
{
    // Callers in this file may already hold the lock: setOperationRequestor reaches this point
    // through setString, changeMember and initDB, each with a lock object of its own.
    // CJsonStoreLock must therefore let the same thread take it again.
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return false;
    // Lists the class names that have defaults; for another name the loop finds nothing and the
    // method returns false. A new document needs an entry here and a branch of its own below,
    // because the last else takes whatever is left to be the PL data.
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
        // A document that loads is left untouched, even if it lacks members that the defaults
        // would have.
        if (loadDocument(className)) {
            VEK_LOG(LogLevel::Info, QLatin1String(document.presentMessage));
            return true;
        }
        // A failed load alone does not justify writing, since the file may hold data that is
        // merely unreadable at present.
        if (!mayWriteDefaults(className))
            return false;
        HSharedPtr defaults;
        if (className == vekData()) {
            defaults.reset(new CVEKData);
        } else if (className == vekSettingsData()) {
            defaults.reset(new CVEKSettingsData);
            VEK_LOG(LogLevel::Info,
                    QStringLiteral("baseline URI: %1").arg(defaults->getString(QStringLiteral("UriBaseline"))));
        } else if (className == systemInventory()) {
            defaults.reset(new CSystemInventory);
        } else {
            defaults.reset(new CPLData);
        }
        return writeDocument(defaults, className);
    }
    return false;
}

// ---- Documents ----------------------------------------------------------------------------

int CJsonInterface::initDB(const QString &className)
{
    // Only the four documents touch files and need other processes kept out. For the task settings
    // keys and unknown names nothing but m_flags can change, so holding off this process's threads
    // is enough.
    const bool document = className == vekData() || className == vekSettingsData() || className == systemInventory()
                          || className == plData();
    CJsonStoreLock lock(document ? CJsonStoreLock::Extent::ThreadsAndProcesses : CJsonStoreLock::Extent::Threads);
    if (!lock.isHeld())
        return 1;
    DocumentFlags &f = m_flags;
    // Copied before any flag changes, as one branch can set several flags and a failure has to
    // undo them together.
    const DocumentFlags before = f;
    QString examine;
    // Each branch tests its flag first, so a document is examined once per object and later calls
    // return 0 straight away. If the file disappears afterwards, initDB still returns 0 and
    // changeMember fails at its own load. A name that matches no branch also returns 0.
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
    if (!examine.isEmpty() && !ensureDocument(examine)) {
        // Not handled after all: the next write tries again.
        f = before;
        return 1;
    }
    return 0;
}

// Goes to ensureDocument directly, as the three methods below do: m_flags is neither consulted nor
// changed, so each call examines the file again and a later initDB may do so too. The result is
// dropped, so a caller that must know can ask isPresentInDB.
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
    // Loads the whole document to find out, so a file that exists but does not load counts as
    // absent.
    return !loadDocument(className).isNull();
}

bool CJsonInterface::hasMember(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    // False can mean that the member is absent or that the document did not load.
    return document && document->hasMember(member);
}

// ---- Typed setters ------------------------------------------------------------------------

template <typename Change>
int CJsonInterface::changeMember(const QString &className, const QString &member, const QString &etag,
                                 bool markSynced, Change &&change)
{
    // Held from before the load until after the write. Otherwise a change that another lock holder
    // wrote in between would be overwritten by this older copy.
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    // Has to come before the load, since on first use it may create the document that is loaded
    // next.
    const int initialised = initDB(className);
    if (initialised != 0)
        return initialised;
    const HSharedPtr document = loadDocument(className);
    if (!document)
        return 1;
    // The change works on the copy in memory. Returning here leaves the file as it was, even if
    // the change had altered part of the document.
    if (!std::forward<Change>(change)(*document)) {
        VEK_LOG(LogLevel::Error,
                QStringLiteral("Unable to set %1 in %2: the document holds a value of another kind there; "
                               "nothing is written")
                    .arg(member, className));
        return 1;
    }
    // False leaves the stored flag as it is and does not clear it. setOperationRequestor differs:
    // it stores the flag with either value.
    if (markSynced)
        document->setBool(QLatin1String(IsWriteSyncedMember), true);
    // An empty etag means that the stored one is kept.
    if (!etag.isEmpty())
        document->setString(QLatin1String(EtagMember), etag);
    return writeDocument(document, className) ? 0 : 1;
}

int CJsonInterface::setString(const QString &className, const QString &member, const QString &value,
                              const QString &etag, bool markSynced)
{
    // The lambda captures by reference, which is sound here because changeMember runs it before
    // returning and does not keep it. The other setters rely on this too.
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

int CJsonInterface::setHIntent(const QString &className, const QString &member, const HSharedPtr &value,
                               const QString &etag, bool markSynced)
{
    // Outside the settings document the value is handed over as a whole, without a merge of
    // fields.
    if (className != vekSettingsData()) {
        return changeMember(className, member, etag, markSynced,
                            [&](CHIntent &document) { return document.setHIntent(member, value, true); });
    }
    return changeMember(className, member, etag, markSynced, [&](CHIntent &document) {
        // When the child is left alone, the lambda still returns true, so changeMember goes on to
        // store the etag and the sync flag, writes the document and reports 0.
        const SettingsChild *group = findSettingsChild(member);
        // Another member of the settings document, or a value without the group's first
        // field: the document's child stays as it is.
        if (!group || !value || !value->hasMember(group->fields.first().name))
            return true;
        // Starting from the stored child preserves what the value does not mention. If the child
        // has DelaySeconds 30 and the value holds only Action, the result has the new Action,
        // still 30 seconds, and an empty RebootMessage.
        HSharedPtr child = document.getHIntent(member);
        if (!child) {
            VEK_LOG(LogLevel::Info, group->missingMessage);
            child.reset(new CHIntent(member));
        }
        // If a field is refused, the && skips putting the child back, and the false result makes
        // changeMember give up without writing.
        return copyChildFields(*value, *child, group->fields) && document.setHIntent(member, child, true);
    });
}

int CJsonInterface::setHIntentList(const QString &className, const QString &member, const HIntentList &value,
                                   const QString &etag, bool markSynced)
{
    return changeMember(className, member, etag, markSynced, [&](CHIntent &document) {
        // Needed even for a member that has only ever held objects: once stored empty, it reads
        // back as a text list, and the setter would refuse it.
        dropListOfOtherKind(document, member, HIntentMemberType::HINTENTLIST);
        return document.setHIntentList(member, value, true);
    });
}

// ---- Typed getters ------------------------------------------------------------------------

int CJsonInterface::getInteger(const QString &className, const QString &member) const
{
    const HSharedPtr document = loadDocument(className);
    // A caller cannot tell this 0 from a stored 0; isPresentInDB and hasMember can settle it.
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
    const HSharedPtr document = loadDocument(className);
    if (!document)
        return HSharedPtr();
    if (className != vekSettingsData())
        return detached(document->getHIntent(member));
    // For the settings document the result is null only if the document did not load. An unknown
    // member, or a child without its group's first field, gives a new object with no fields
    // copied. As a fresh object it has no parent to detach from.
    HSharedPtr copy(new CHIntent(member));
    if (const SettingsChild *group = findSettingsChild(member)) {
        const HSharedPtr child = document->getHIntent(member);
        // The same first-field test as in setHIntent, so both directions agree on when a group
        // exists.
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
    // The return value can be ignored: detached() changes the object that the list entry points
    // to, and it passes over null entries.
    for (const HSharedPtr &child : list)
        detached(child);
    return list;
}

// ---- Helpers ------------------------------------------------------------------------------

QStringList CJsonInterface::getMessageIDs(const HIntentList &list)
{
    // Null objects and those without a MessageID are left out, so the result can be shorter than
    // `list` and positions need not match. Order and duplicates are kept.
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
    // Loaded without initDB, so this method does not create the settings document; if there is
    // none, it returns without storing anything.
    const HSharedPtr document = loadDocument(vekSettingsData());
    if (!document)
        return;
    // Empty parts are kept: with ',' as separator, "A,,B" gives three entries, the middle one
    // empty. An empty `ids` gives one empty entry, not an empty list.
    const QStringList list = ids.split(QLatin1Char(separator), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // resetRequestStatus and setHIntentList can leave this member as a list of objects, which
    // setStringList would otherwise refuse.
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
    // In UTC, Qt::ISODate gives whole seconds and a closing Z, so the stored text does not depend
    // on the machine's time zone.
    const QString now = CClock::instance().now().toUTC().toString(Qt::ISODate);
    if (setString(vekData(), QStringLiteral("LastOperationTime"), now, QString(), false) == 0)
        VEK_LOG(LogLevel::Info, QStringLiteral("Last Operation Time is set to %1").arg(now));
    else
        VEK_LOG(LogLevel::Warn, QStringLiteral("Setting Last Operation Time is failed"));
}

// Decides from the stored requestor, m_flags and the PL document's InstallState who counts as
// requestor, and writes only where that calls for a change. The etag is stored in a separate last
// step, which runs even if the first part failed. The result is 1 if either part failed.
int CJsonInterface::setOperationRequestor(const QString &etag, bool markSynced)
{
    // One step for every other writer: the requestor is decided and stored under one hold.
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    const QString current = getString(vekData(), kOperationRequestor);
    const bool byCentralManager = current.compare(kCentralManager, Qt::CaseInsensitive) == 0;
    int result = 0;
    // Checked before the PL document is loaded: while centralManagerData is unset, a stored
    // central manager gives way to the administrator whatever that document says.
    if (byCentralManager && !m_flags.centralManagerData) {
        result = setString(vekData(), kOperationRequestor, kAdministrator, QString(), false);
    } else if (const HSharedPtr settings = loadDocument(plData())) {
        const HSharedPtr installState = settings->getHIntent(QStringLiteral("InstallState"));
        if (!installState) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Unable to read from talvserversettings"));
        } else {
            // Pending makes the central manager the requestor, whoever was stored before.
            // Uninitialized only takes the role back from the central manager, so another
            // requestor stays. Other states change nothing and leave the result at 0.
            const QString state = installState->getString(QStringLiteral("State"));
            if (state.compare(QStringLiteral("Pending"), Qt::CaseInsensitive) == 0)
                result = setString(vekData(), kOperationRequestor, kCentralManager, QString(), false);
            else if (state.compare(QStringLiteral("Uninitialized"), Qt::CaseInsensitive) == 0 && byCentralManager)
                result = setString(vekData(), kOperationRequestor, kAdministrator, QString(), false);
        }
    } else {
        result = 1;
    }
    if (!etag.isEmpty()) {
        // Loaded only now, after setString has written its own copy. An object loaded earlier
        // would put the old requestor back.
        if (const HSharedPtr status = loadDocument(vekData())) {
            status->setString(QLatin1String(EtagMember), etag);
            status->setBool(QLatin1String(IsWriteSyncedMember), markSynced);
            if (!writeDocument(status, vekData()))
                result = 1;
        }
    }
    return result;
}

int CJsonInterface::resetRequestStatus()
{
    CJsonStoreLock lock;
    if (!lock.isHeld())
        return 1;
    const QString &settings = vekSettingsData();
    // |= evaluates its right side every time, so a failed step does not keep the later members
    // from being reset. The lock taken above spans all five writes, so no other lock holder can
    // write between them.
    int failed = 0;
    failed |= setString(settings, QStringLiteral("RequestStatus"), QStringLiteral("Idle"), QString(), false);
    failed |= setString(settings, QStringLiteral("MessageID"), QString(), QString(), false);
    failed |= changeMember(settings, kAdditionalMessageIDs, QString(), false, [](CHIntent &document) {
        // The list is emptied in the kind it has. Only a list of numbers or flags is dropped and
        // replaced by a text list; a value that is no list makes the step fail.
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
    // The clock source's call requires an etag variable; its content is not used here.
    QString etag;
    return m_clockSource.getVelmDateTime(etag);
}
