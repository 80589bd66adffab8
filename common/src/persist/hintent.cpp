/*
 * Keeps an object's named members as QVariants, each of one kind: a scalar, a list, a child object
 * or a list of children. Lookups go through find, kindOf turns the QVariant's type into a kind,
 * and contents are read by type only after that check. Setters end in storeValue or storeNumber,
 * which hold a member to its kind until it is removed or explicitly converted. Children are either
 * cloned or adopted into the object, and m_parent then points back to the holder. Copying or
 * assigning an object clones its children, while shareMembers yields an object holding the same
 * children.
 */
#include "hintent.h"

#include <QLatin1String>
#include <QPair>

#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>

namespace {

// Typed views of a QVariant whose kind the caller has checked.
template <typename T>
const T &valueRef(const QVariant &value)
{
    return *static_cast<const T *>(value.constData());
}

// data() detaches the QVariant before handing out the address, so other QVariants copied from this
// one keep their old contents when it is changed.
template <typename T>
T &valueMut(QVariant &value)
{
    return *static_cast<T *>(value.data());
}

// QVariant's conversion of a double to a 64-bit integer rounds without a range check;
// keep values it cannot represent well defined.
qlonglong doubleToLongLong(double value, bool truncate)
{
    if (std::isnan(value))
        return 0;
    // This is 2^63. The largest qlonglong, 2^63 - 1, has no exact double and would round up to it,
    // so the comparison must include equality.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<qlonglong>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qlonglong>::min();
    // With truncate, 2.7 gives 2 and -2.7 gives -2; without it, QVariant rounds 2.7 to 3.
    return truncate ? static_cast<qlonglong>(value) : QVariant(value).toLongLong();
}

// Only a double needs the range check. A text that is no number, such as "abc", becomes 0.
qlonglong convertToLongLong(const QVariant &value)
{
    if (value.userType() == QMetaType::Double)
        return doubleToLongLong(value.toDouble(), false);
    return value.toLongLong();
}

// Together with succeeded, lets a getter set the optional flag and return its value in one
// statement. A null ok means the caller does not want the flag.
template <typename T>
T failed(bool *ok, T value)
{
    if (ok)
        *ok = false;
    return value;
}

template <typename T>
T succeeded(bool *ok, T value)
{
    if (ok)
        *ok = true;
    return value;
}

// Compares in 64 bits, so callers may narrow the index to int afterwards: 4294967296 is refused
// here and cannot turn into element 0.
template <typename List>
bool validIndex(const List &list, qint64 index)
{
    return index >= 0 && index < qint64(list.size());
}

} // namespace

// ---- Construction, copying and identity ---------------------------------------------------

CHIntent::CHIntent() : m_className(QStringLiteral("CHIntent")) {}

CHIntent::CHIntent(const QString &className) : m_className(className) {}

CHIntent::CHIntent(const QString &className, std::size_t memberCapacity)
    : m_members(MemberMap::allocator_type(memberCapacity)), m_className(className)
{
    // With the buckets set up in advance, adding up to memberCapacity members causes no rehash.
    m_members.reserve(memberCapacity);
}

HSharedPtr CHIntent::makePlain(std::size_t memberCapacity)
{
    return HSharedPtr::create(QStringLiteral("CHIntent"), memberCapacity);
}

CHIntent::CHIntent(const CHIntent &other)
{
    assignFrom(other, false);
}

// Drops the members held before, where copyFrom merges into them.
CHIntent &CHIntent::operator=(const CHIntent &other)
{
    if (this != &other)
        assignFrom(other, true);
    return *this;
}

CHIntent::~CHIntent()
{
    clear();
}

// The caller owns the result; cloneChild puts it into a shared pointer at once.
CHIntent *CHIntent::clone() const
{
    return new CHIntent(*this);
}

// Takes over nothing from this object: the result is empty, and the caller owns it.
CHIntent *CHIntent::create() const
{
    return new CHIntent();
}

// The map's own copy keeps its bucket layout and so its order; its nodes and its bucket
// array are one block.
CHIntent::CHIntent(const CHIntent &other, SharedMembersTag)
    : m_members(other.m_members,
                MemberMap::allocator_type(other.m_members.size(), other.m_members.bucket_count() * sizeof(void *))),
      m_className(other.m_className),
      m_activeRecord(other.m_activeRecord),
      m_uniqueMembers(other.m_uniqueMembers)
{
}

// The copy holds the same child objects, not clones, so a change made inside a child shows through
// both. The children's m_parent still names this object, and the copy does not take over m_parent.
// Callers must expect a null pointer when the object is of a derived class.
HSharedPtr CHIntent::shareMembers() const
{
    // A derived class without its own form would come back as a plain object.
    return typeid(*this) == typeid(CHIntent) ? HSharedPtr::create(*this, SharedMembersTag()) : HSharedPtr();
}

// Merges: {a, b} after copyFrom of {b, c} has a, b and c, with b replaced whatever its kind was.
// Class name, parent, record flag and unique members are all taken from other.
void CHIntent::copyFrom(const CHIntent &other)
{
    if (this != &other)
        assignFrom(other, false);
}

// Builds the full copy in a local map, then clears if asked, then moves the copy in. copyValueFor
// has already set this object as the parent of the cloned children, so the finished map can go in
// as it is.
void CHIntent::assignFrom(const CHIntent &other, bool clearFirst)
{
    // Everything is copied out of `other` before this object changes: `other` may be a
    // child held only by this object, which replacing or clearing a member releases.
    MemberMap copied;
    copied.reserve(other.m_members.size());
    for (const auto &entry : other.m_members)
        copied.emplace(entry.first, copyValueFor(entry.second));
    // A copy names the same parent as its source at first; cloneChild replaces it with the new
    // holder.
    CHIntent *const parent = other.m_parent;
    QString className = other.m_className;
    const bool activeRecord = other.m_activeRecord;
    QStringList uniqueMembers = other.m_uniqueMembers;

    if (clearFirst)
        clear();
    // An empty map takes the whole copy in one swap. Otherwise entries are assigned one by one,
    // without the kind check that storeValue makes.
    if (m_members.empty()) {
        m_members.swap(copied);
    } else {
        for (auto &entry : copied)
            m_members[entry.first] = std::move(entry.second);
    }
    m_parent = parent;
    m_className = std::move(className);
    m_activeRecord = activeRecord;
    m_uniqueMembers = std::move(uniqueMembers);
}

// Clones children for this object with their ids kept; other values are plain QVariant copies,
// whose lists share data until one side changes. A null child stays a null member, whereas
// cloneChildren leaves null entries out of a list.
QVariant CHIntent::copyValueFor(const QVariant &value)
{
    switch (kindOf(value)) {
    case HIntentMemberType::HINTENT: {
        const HSharedPtr &child = valueRef<HSharedPtr>(value);
        return QVariant::fromValue(child ? cloneChild(*child, false) : HSharedPtr());
    }
    case HIntentMemberType::HINTENTLIST:
        return QVariant::fromValue(cloneChildren(valueRef<HIntentList>(value), false));
    default:
        return value;
    }
}

// Gives up this object's share of its children, which live on if someone else holds them.
// m_activeRecord and m_uniqueMembers are left as they are.
void CHIntent::clear()
{
    m_members.clear();
    m_className.clear();
    m_parent = nullptr;
}

// ---- Member bookkeeping --------------------------------------------------------------------

const QVariant *CHIntent::find(const QString &name) const
{
    // An empty name cannot be a member, because the setters refuse it.
    if (name.isEmpty() || m_members.empty())
        return nullptr;
    const auto it = m_members.find(name);
    return it == m_members.end() ? nullptr : &it->second;
}

// Reuses the const lookup; casting const away is sound because this object is not const here.
QVariant *CHIntent::find(const QString &name)
{
    return const_cast<QVariant *>(static_cast<const CHIntent *>(this)->find(name));
}

bool CHIntent::hasMember(const QString &name) const
{
    return find(name) != nullptr;
}

// The pointer leads into the map and dangles once the member is removed, or the object is cleared
// or assigned to. Writing through it bypasses the kind checks of the setters.
QVariant *CHIntent::memberValue(const QString &name)
{
    return find(name);
}

const QVariant *CHIntent::memberValue(const QString &name) const
{
    return find(name);
}

// 0 is also QMetaType::UnknownType, so a missing member and one with an invalid value look alike;
// hasMember tells them apart.
int CHIntent::memberType(const QString &name) const
{
    const QVariant *value = find(name);
    return value ? value->userType() : 0;
}

HIntentMemberType CHIntent::memberKind(const QString &name) const
{
    const QVariant *value = find(name);
    return value ? kindOf(*value) : HIntentMemberType::INVALID;
}

// The names come in the map's bucket order, not in the order they were added.
QStringList CHIntent::memberNames() const
{
    QStringList names;
    names.reserve(int(m_members.size()));
    for (const auto &entry : m_members)
        names.append(entry.first);
    return names;
}

bool CHIntent::removeMember(const QString &name)
{
    if (name.isEmpty())
        return false;
    return m_members.erase(name) > 0;
}

// -1 means missing or not a list, which keeps it apart from an empty list's 0.
int CHIntent::listSize(const QString &name) const
{
    const QVariant *value = find(name);
    if (!value)
        return -1;
    switch (kindOf(*value)) {
    case HIntentMemberType::STRINGLIST:
        return valueRef<QStringList>(*value).size();
    case HIntentMemberType::INTLIST:
        return valueRef<IntList>(*value).size();
    case HIntentMemberType::DOUBLELIST:
        return valueRef<DoubleList>(*value).size();
    case HIntentMemberType::BOOLLIST:
        return valueRef<BoolList>(*value).size();
    case HIntentMemberType::HINTENTLIST:
        return valueRef<HIntentList>(*value).size();
    default:
        return -1;
    }
}

namespace {
// Checks the index through the read-only view, so a refused call does not detach the list.
template <typename List>
bool removeAt(QVariant &value, qint64 index)
{
    if (!validIndex(valueRef<List>(value), index))
        return false;
    valueMut<List>(value).removeAt(int(index));
    return true;
}
} // namespace

// Later elements move down: removing index 1 from {a, b, c} leaves c at index 1, so a loop that
// removes several should run from the end. A list that becomes empty remains a member.
bool CHIntent::removeListElementAt(const QString &name, qint64 index)
{
    QVariant *value = find(name);
    if (!value)
        return false;
    switch (kindOf(*value)) {
    case HIntentMemberType::STRINGLIST:
        return removeAt<QStringList>(*value, index);
    case HIntentMemberType::INTLIST:
        return removeAt<IntList>(*value, index);
    case HIntentMemberType::DOUBLELIST:
        return removeAt<DoubleList>(*value, index);
    case HIntentMemberType::BOOLLIST:
        return removeAt<BoolList>(*value, index);
    case HIntentMemberType::HINTENTLIST:
        return removeAt<HIntentList>(*value, index);
    default:
        return false;
    }
}

// ---- Member kinds ----------------------------------------------------------------------------

HIntentMemberType CHIntent::kindOf(const QVariant &value)
{
    return kindOfTypeId(value.userType());
}

// Qt's built-in types have constant ids and can be case labels; the child and list types get
// theirs at run time and are compared afterwards. QMetaType::Int is not among them, so a QVariant
// made from an int counts as INVALID: integers must be stored as qlonglong.
HIntentMemberType CHIntent::kindOfTypeId(int typeId)
{
    switch (typeId) {
    case QMetaType::UnknownType:
        return HIntentMemberType::INVALID;
    case QMetaType::LongLong:
        return HIntentMemberType::LONGLONG;
    case QMetaType::Bool:
        return HIntentMemberType::BOOL;
    case QMetaType::Double:
        return HIntentMemberType::DOUBLE;
    case QMetaType::QString:
        return HIntentMemberType::STRING;
    case QMetaType::QStringList:
        return HIntentMemberType::STRINGLIST;
    default:
        break;
    }
    const HIntentTypeIds &ids = memberTypeIds();
    if (typeId == ids.hSharedPtr)
        return HIntentMemberType::HINTENT;
    if (typeId == ids.hIntentList)
        return HIntentMemberType::HINTENTLIST;
    if (typeId == ids.intList)
        return HIntentMemberType::INTLIST;
    if (typeId == ids.doubleList)
        return HIntentMemberType::DOUBLELIST;
    if (typeId == ids.boolList)
        return HIntentMemberType::BOOLLIST;
    return HIntentMemberType::INVALID;
}

// The reverse of kindOfTypeId, with 0 for INVALID. The switch has no default label, so a compiler
// can warn when a new kind is not handled.
int CHIntent::typeIdOf(HIntentMemberType kind)
{
    const HIntentTypeIds &ids = memberTypeIds();
    switch (kind) {
    case HIntentMemberType::LONGLONG:
        return QMetaType::LongLong;
    case HIntentMemberType::BOOL:
        return QMetaType::Bool;
    case HIntentMemberType::DOUBLE:
        return QMetaType::Double;
    case HIntentMemberType::STRING:
        return QMetaType::QString;
    case HIntentMemberType::HINTENT:
        return ids.hSharedPtr;
    case HIntentMemberType::STRINGLIST:
        return QMetaType::QStringList;
    case HIntentMemberType::INTLIST:
        return ids.intList;
    case HIntentMemberType::DOUBLELIST:
        return ids.doubleList;
    case HIntentMemberType::BOOLLIST:
        return ids.boolList;
    case HIntentMemberType::HINTENTLIST:
        return ids.hIntentList;
    case HIntentMemberType::INVALID:
        break;
    }
    return 0;
}

namespace {
struct KindTag
{
    HIntentMemberType kind;
    const char *tag;
};
// Read in both directions, by kindTag and kindFromTag, so a kind turned into its tag comes back
// the same. INVALID has no entry, and its tag is a null QString. A new kind needs a row here, or
// its tag is lost.
const KindTag kKindTags[] = {
    {HIntentMemberType::LONGLONG, "LONGLONG"},     {HIntentMemberType::BOOL, "BOOL"},
    {HIntentMemberType::DOUBLE, "DOUBLE"},         {HIntentMemberType::STRING, "STRING"},
    {HIntentMemberType::HINTENT, "HINTENT"},       {HIntentMemberType::STRINGLIST, "STRINGLIST"},
    {HIntentMemberType::INTLIST, "INTLIST"},       {HIntentMemberType::DOUBLELIST, "DOUBLELIST"},
    {HIntentMemberType::BOOLLIST, "BOOLLIST"},     {HIntentMemberType::HINTENTLIST, "HINTENTLIST"},
};
} // namespace

QString CHIntent::kindTag(HIntentMemberType kind)
{
    for (const KindTag &entry : kKindTags) {
        if (entry.kind == kind)
            return QLatin1String(entry.tag);
    }
    return QString();
}

// The comparison is exact: "string" in lower case gives INVALID.
HIntentMemberType CHIntent::kindFromTag(const QString &tag)
{
    for (const KindTag &entry : kKindTags) {
        if (tag == QLatin1String(entry.tag))
            return entry.kind;
    }
    return HIntentMemberType::INVALID;
}

bool CHIntent::isListKind(HIntentMemberType kind)
{
    switch (kind) {
    case HIntentMemberType::STRINGLIST:
    case HIntentMemberType::INTLIST:
    case HIntentMemberType::DOUBLELIST:
    case HIntentMemberType::BOOLLIST:
    case HIntentMemberType::HINTENTLIST:
        return true;
    default:
        return false;
    }
}

// Decides which members the number, bool and string getters convert, and which ones
// changeMemberType and addUniqueMember accept. HINTENT is neither a scalar nor a list.
bool CHIntent::isScalarKind(HIntentMemberType kind)
{
    switch (kind) {
    case HIntentMemberType::LONGLONG:
    case HIntentMemberType::BOOL:
    case HIntentMemberType::DOUBLE:
    case HIntentMemberType::STRING:
        return true;
    default:
        return false;
    }
}

// ---- System members ---------------------------------------------------------------------------

bool CHIntent::isSystemMember(const QString &name)
{
    return name == QLatin1String(IdMember) || name == QLatin1String(AttachableIdMember)
        || name == QLatin1String(AttachableTypeMember) || name == QLatin1String(CreatedAtMember)
        || name == QLatin1String(UpdateAtMember);
}

// The order matters: initSystemMembers picks the names by position, 0 and 1 for the numbers and 2
// to 4 for the texts. isSystemMember has to name the same five.
const QStringList &CHIntent::systemMemberNames()
{
    static const QStringList names = {QLatin1String(IdMember), QLatin1String(AttachableIdMember),
                                      QLatin1String(AttachableTypeMember), QLatin1String(CreatedAtMember),
                                      QLatin1String(UpdateAtMember)};
    return names;
}

// Serves as the reset as well: cloneChild and resetIdsRecursively call it again to put back -1 and
// the empty texts.
void CHIntent::initSystemMembers()
{
    // The shared names: every object's members use the same strings.
    const QStringList &names = systemMemberNames();
    setInt(names.at(0), -1);
    setInt(names.at(1), -1);
    setString(names.at(2), QStringLiteral(""));
    setString(names.at(3), QStringLiteral(""));
    setString(names.at(4), QStringLiteral(""));
}

// The flag is what later id resets look at; an object without it keeps members of these names
// untouched.
void CHIntent::enableActiveRecord()
{
    initSystemMembers();
    m_activeRecord = true;
}

// m_activeRecord stays set, so a later id reset creates these members again.
void CHIntent::removeSystemMembers()
{
    for (const QString &name : systemMemberNames())
        m_members.erase(name);
}

// Descends through children whether or not they are active records, so a record below a plain
// object is still reached. The recursion ends only if no object is its own descendant.
void CHIntent::resetIdsRecursively()
{
    for (auto &entry : m_members) {
        QVariant &value = entry.second;
        switch (kindOf(value)) {
        case HIntentMemberType::HINTENT:
            if (const HSharedPtr &child = valueRef<HSharedPtr>(value))
                child->resetIdsRecursively();
            break;
        case HIntentMemberType::HINTENTLIST:
            for (const HSharedPtr &child : valueRef<HIntentList>(value)) {
                if (child)
                    child->resetIdsRecursively();
            }
            break;
        default:
            break;
        }
    }
    // Done after the loop, because initSystemMembers may insert members, which must not happen
    // while the map is being iterated.
    if (m_activeRecord)
        initSystemMembers();
}

// The member must already exist as a scalar. A name already listed gives false, and removing the
// member later does not take its name off the list.
bool CHIntent::addUniqueMember(const QString &name)
{
    if (!isScalarKind(memberKind(name)) || m_uniqueMembers.contains(name))
        return false;
    m_uniqueMembers.append(name);
    return true;
}

// Changes a member's kind, which the setters refuse to do, but only among the four scalar kinds.
// The conversion can lose data: a DOUBLE of 2.7 becomes LONGLONG 3, and changing back gives 3.0. A
// text that is no number becomes 0, and the result is still true.
bool CHIntent::changeMemberType(const QString &name, int typeId)
{
    QVariant *value = find(name);
    if (!value)
        return false;
    // Tested before the scalar check so that a list or child that already has the wanted type
    // counts as success.
    if (value->userType() == typeId)
        return true;
    if (!isScalarKind(kindOf(*value)))
        return false;
    switch (typeId) {
    case QMetaType::LongLong:
        *value = QVariant(convertToLongLong(*value));
        return true;
    case QMetaType::Bool:
        *value = QVariant(value->toBool());
        return true;
    case QMetaType::Double:
        *value = QVariant(value->toDouble());
        return true;
    case QMetaType::QString:
        *value = QVariant(value->toString());
        return true;
    default:
        return false;
    }
}

// For {"a", "b"} this takes the child a of this object, then the child b of that one. A step that
// is missing, null or not a child gives a null result, as does an empty path. The result is the
// held object itself, not a copy.
HSharedPtr CHIntent::getHIntentByPath(const QStringList &path) const
{
    if (path.isEmpty())
        return HSharedPtr();
    HSharedPtr current;
    const CHIntent *holder = this;
    for (const QString &name : path) {
        const QVariant *value = holder->find(name);
        if (!value || kindOf(*value) != HIntentMemberType::HINTENT)
            return HSharedPtr();
        current = valueRef<HSharedPtr>(*value);
        if (!current)
            return HSharedPtr();
        holder = current.data();
    }
    return current;
}

// True means that at least one member qualified for copying; the answers of the target's setters
// are not looked at, so it does not prove that each value was stored.
bool CHIntent::copyMembersTo(const HSharedPtr &target, const QStringList &excluded) const
{
    if (!target || m_members.empty())
        return false;
    // The values are taken first: writing into the target may release this object when
    // it is a child of the target.
    QList<QPair<QString, QVariant>> values;
    values.reserve(int(m_members.size()));
    for (const auto &entry : m_members) {
        const QString &name = entry.first;
        // The marker counts anywhere in the name, so "x__attr1" is left out just like "__attr".
        if (isSystemMember(name) || name.contains(QLatin1String("__attr")) || excluded.contains(name))
            continue;
        values.append(qMakePair(name, entry.second));
    }
    for (const auto &pair : values) {
        const QString &name = pair.first;
        const QVariant &value = pair.second;
        switch (kindOf(value)) {
        case HIntentMemberType::LONGLONG:
            target->setLongLong(name, value.toLongLong());
            break;
        case HIntentMemberType::BOOL:
            target->setBool(name, value.toBool());
            break;
        case HIntentMemberType::DOUBLE:
            target->setDouble(name, value.toDouble());
            break;
        case HIntentMemberType::STRING:
            target->setString(name, valueRef<QString>(value));
            break;
        case HIntentMemberType::STRINGLIST:
            target->setStringList(name, valueRef<QStringList>(value));
            break;
        case HIntentMemberType::INTLIST:
            target->setIntList(name, valueRef<IntList>(value));
            break;
        case HIntentMemberType::DOUBLELIST:
            target->setDoubleList(name, valueRef<DoubleList>(value));
            break;
        case HIntentMemberType::BOOLLIST:
            target->setBoolList(name, valueRef<BoolList>(value));
            break;
        case HIntentMemberType::HINTENT:
            target->setHIntent(name, valueRef<HSharedPtr>(value), true);
            break;
        case HIntentMemberType::HINTENTLIST:
            target->setHIntentList(name, valueRef<HIntentList>(value), true);
            break;
        case HIntentMemberType::INVALID:
            break;
        }
    }
    return !values.isEmpty();
}

// The source reference may be the very pointer held by a member of the target, and overwriting
// that member would otherwise release the object in the middle of its own copying.
bool CHIntent::copyMembers(const HSharedPtr &source, const HSharedPtr &target, const QStringList &excluded)
{
    if (!source)
        return false;
    // Keeps the source alive for the whole copy.
    const HSharedPtr keep = source;
    return keep->copyMembersTo(target, excluded);
}

// Turns a single value into a list of one under the same name: 5 becomes {5}, and a null child
// becomes an empty list. A member that is already a list gives false and stays unchanged.
bool CHIntent::convertToList(const QString &name)
{
    QVariant *value = find(name);
    if (!value)
        return false;
    switch (kindOf(*value)) {
    case HIntentMemberType::HINTENT: {
        // A copy of the pointer and not a reference, because removeMember destroys the QVariant it
        // comes from.
        const HSharedPtr child = valueRef<HSharedPtr>(*value);
        // The member has to go first: setHIntentListValue refuses a name that holds another kind.
        removeMember(name);
        HIntentList list;
        if (child)
            list.append(child);
        // The list receives a clone with its ids kept, so pointers to the former child no longer
        // lead to this object's member.
        return setHIntentListValue(name, list, false);
    }
    case HIntentMemberType::DOUBLE:
        *value = QVariant::fromValue(DoubleList{value->toDouble()});
        return true;
    case HIntentMemberType::STRING:
        *value = QVariant(QStringList{valueRef<QString>(*value)});
        return true;
    case HIntentMemberType::LONGLONG:
        *value = QVariant::fromValue(IntList{value->toLongLong()});
        return true;
    case HIntentMemberType::BOOL:
        *value = QVariant::fromValue(BoolList{value->toBool()});
        return true;
    default:
        return false;
    }
}

// ---- Typed getters ---------------------------------------------------------------------------

qlonglong CHIntent::getLongLongValue(const QString &name, bool *ok) const
{
    // Converts from any scalar: DOUBLE 2.7 gives 3, true gives 1 and the text "12" gives 12. ok
    // reports that a scalar member was found, not that its text was a number: "abc" gives 0 with
    // ok true.
    const QVariant *value = find(name);
    if (!value || !isScalarKind(kindOf(*value)))
        return failed(ok, LongLongFailure);
    return succeeded(ok, convertToLongLong(*value));
}

// Keeps the low 32 bits of the 64-bit value and does not limit it to the int range: 4294967297
// reads as 1 and 4294967295 as -1, both with ok true.
int CHIntent::getInt(const QString &name, bool *ok) const
{
    const QVariant *value = find(name);
    if (!value || !isScalarKind(kindOf(*value)))
        return failed(ok, IntFailure);
    const quint64 bits = static_cast<quint64>(convertToLongLong(*value));
    return succeeded(ok, static_cast<int>(static_cast<quint32>(bits)));
}

// A text is false when it is empty, "0" or "false", and true otherwise. Failure also returns
// false, so only ok tells the two apart.
bool CHIntent::getBoolValue(const QString &name, bool *ok) const
{
    const QVariant *value = find(name);
    if (!value || !isScalarKind(kindOf(*value)))
        return failed(ok, false);
    return succeeded(ok, value->toBool());
}

// Large integers can lose their last digits, since a double holds 53 bits: 9007199254740993 reads
// as 9007199254740992.
double CHIntent::getDoubleValue(const QString &name, bool *ok) const
{
    const QVariant *value = find(name);
    if (!value || !isScalarKind(kindOf(*value)))
        return failed(ok, DoubleFailure);
    return succeeded(ok, value->toDouble());
}

// A string list with exactly one element passes as that string; an empty or longer list fails, as
// do children and the other lists.
QString CHIntent::getStringValue(const QString &name, bool *ok) const
{
    const QVariant *value = find(name);
    if (!value)
        return failed(ok, QString());
    const HIntentMemberType kind = kindOf(*value);
    if (kind == HIntentMemberType::STRINGLIST) {
        const QStringList &list = valueRef<QStringList>(*value);
        if (list.size() != 1)
            return failed(ok, QString());
        return succeeded(ok, list.first());
    }
    if (!isScalarKind(kind))
        return failed(ok, QString());
    return succeeded(ok, value->toString());
}

namespace {
// The strict counterpart of the scalar getters: the member must have exactly the asked kind, and
// nothing is converted. Failure returns an empty T, which can also be a real value, so ok decides.
template <typename T>
T typedValue(const QVariant *value, HIntentMemberType kind, bool *ok)
{
    if (!value || CHIntent::kindOf(*value) != kind)
        return failed(ok, T());
    return succeeded(ok, valueRef<T>(*value));
}

// The caller hands in the failure value because it differs by element type. An element may happen
// to equal it, so ok is the sure sign.
template <typename T>
typename T::value_type listElement(const QVariant *value, HIntentMemberType kind, qint64 index, bool *ok,
                                   typename T::value_type failure)
{
    if (!value || CHIntent::kindOf(*value) != kind)
        return failed(ok, failure);
    const T &list = valueRef<T>(*value);
    if (!validIndex(list, index))
        return failed(ok, failure);
    return succeeded(ok, list.at(int(index)));
}
} // namespace

QStringList CHIntent::getStringListValue(const QString &name, bool *ok) const
{
    return typedValue<QStringList>(find(name), HIntentMemberType::STRINGLIST, ok);
}

IntList CHIntent::getIntListValue(const QString &name, bool *ok) const
{
    return typedValue<IntList>(find(name), HIntentMemberType::INTLIST, ok);
}

DoubleList CHIntent::getDoubleListValue(const QString &name, bool *ok) const
{
    return typedValue<DoubleList>(find(name), HIntentMemberType::DOUBLELIST, ok);
}

BoolList CHIntent::getBoolListValue(const QString &name, bool *ok) const
{
    return typedValue<BoolList>(find(name), HIntentMemberType::BOOLLIST, ok);
}

HIntentList CHIntent::getHIntentListValue(const QString &name, bool *ok) const
{
    return typedValue<HIntentList>(find(name), HIntentMemberType::HINTENTLIST, ok);
}

// Returns the held child itself, so changing it changes this object's member.
HSharedPtr CHIntent::getHIntentValue(const QString &name, bool *ok) const
{
    return typedValue<HSharedPtr>(find(name), HIntentMemberType::HINTENT, ok);
}

QString CHIntent::getStringListAt(const QString &name, qint64 index, bool *ok) const
{
    return listElement<QStringList>(find(name), HIntentMemberType::STRINGLIST, index, ok, QString());
}

qlonglong CHIntent::getIntListAt(const QString &name, qint64 index, bool *ok) const
{
    return listElement<IntList>(find(name), HIntentMemberType::INTLIST, index, ok, IntListElementFailure);
}

double CHIntent::getDoubleListAt(const QString &name, qint64 index, bool *ok) const
{
    return listElement<DoubleList>(find(name), HIntentMemberType::DOUBLELIST, index, ok, DoubleFailure);
}

bool CHIntent::getBoolListAt(const QString &name, qint64 index, bool *ok) const
{
    return listElement<BoolList>(find(name), HIntentMemberType::BOOLLIST, index, ok, false);
}

HSharedPtr CHIntent::getHIntentListAt(const QString &name, qint64 index, bool *ok) const
{
    return listElement<HIntentList>(find(name), HIntentMemberType::HINTENTLIST, index, ok, HSharedPtr());
}

// ---- Typed setters ---------------------------------------------------------------------------

bool CHIntent::storeValue(const QString &name, HIntentMemberType kind, QVariant &&value)
{
    if (name.isEmpty())
        return false;
    // One lookup finds or creates the entry. A new entry, told by slot.second, takes any kind; an
    // existing one must already have the kind being stored, so setting a bool on a STRING member
    // fails and keeps the text.
    const auto slot = m_members.try_emplace(name);
    QVariant &stored = slot.first->second;
    if (!slot.second && kindOf(stored) != kind)
        return false;
    // An existing value object stays; only its contents change.
    stored = std::move(value);
    return true;
}

// LONGLONG and DOUBLE members take each other's setters: the value is converted to the
// kind the member has (a double loses its fraction).
bool CHIntent::storeNumber(const QString &name, HIntentMemberType kind, qlonglong integer, double real)
{
    if (name.isEmpty())
        return false;
    const auto slot = m_members.try_emplace(name);
    QVariant &stored = slot.first->second;
    // A new member takes the kind of the setter called, and an existing one keeps its own. That is
    // why both forms of the number are passed in: 3 set on a DOUBLE member is stored as 3.0. Any
    // other kind is refused and left unchanged.
    const HIntentMemberType current = slot.second ? kind : kindOf(stored);
    if (current == HIntentMemberType::LONGLONG)
        stored = QVariant(integer);
    else if (current == HIntentMemberType::DOUBLE)
        stored = QVariant(real);
    else
        return false;
    return true;
}

bool CHIntent::setLongLongValue(const QString &name, qlonglong value)
{
    return storeNumber(name, HIntentMemberType::LONGLONG, value, double(value));
}

bool CHIntent::setIntValue(const QString &name, int value)
{
    return setLongLongValue(name, qlonglong(value));
}

// Cuts toward zero for a LONGLONG member, unlike the getters, which round: 2.7 written to a
// LONGLONG member is 2, while a DOUBLE member of 2.7 read as an integer is 3.
bool CHIntent::setDoubleValue(const QString &name, double value)
{
    return storeNumber(name, HIntentMemberType::DOUBLE, doubleToLongLong(value, true), value);
}

bool CHIntent::setBoolValue(const QString &name, bool value)
{
    return storeValue(name, HIntentMemberType::BOOL, QVariant(value));
}

bool CHIntent::setStringValue(const QString &name, const QString &value)
{
    return storeValue(name, HIntentMemberType::STRING, QVariant(value));
}

// A null pointer stores an empty text, so the member is still created.
bool CHIntent::setStringValue(const QString &name, const char *utf8)
{
    return setStringValue(name, utf8 ? QString::fromUtf8(utf8) : QStringLiteral(""));
}

// The size is passed along, so a zero byte inside the string does not cut it short.
bool CHIntent::setStringValue(const QString &name, const std::string &utf8)
{
    return setStringValue(name, QString::fromUtf8(utf8.data(), int(utf8.size())));
}

bool CHIntent::setStringListValue(const QString &name, const QStringList &value)
{
    return storeValue(name, HIntentMemberType::STRINGLIST, QVariant(value));
}

// QVariant has no constructor for this list type, so it goes in through fromValue, under the
// run-time id that kindOfTypeId compares with.
bool CHIntent::setIntListValue(const QString &name, const IntList &value)
{
    return storeValue(name, HIntentMemberType::INTLIST, QVariant::fromValue(value));
}

bool CHIntent::setDoubleListValue(const QString &name, const DoubleList &value)
{
    return storeValue(name, HIntentMemberType::DOUBLELIST, QVariant::fromValue(value));
}

bool CHIntent::setBoolListValue(const QString &name, const BoolList &value)
{
    return storeValue(name, HIntentMemberType::BOOLLIST, QVariant::fromValue(value));
}

// ---- Children --------------------------------------------------------------------------------

HSharedPtr CHIntent::cloneChild(const CHIntent &child, bool resetIds)
{
    HSharedPtr copy(child.clone());
    if (!copy)
        return copy;
    // Resets this one object only: records further down in the copy keep their ids, for which
    // resetIdsRecursively would be needed.
    if (resetIds && copy->m_activeRecord)
        copy->initSystemMembers();
    // The clone came with the source's parent, which must be replaced by the new holder.
    copy->m_parent = this;
    return copy;
}

// Null entries are left out, so the result can be shorter than the input and indexes can shift:
// from {a, null, b} the clone of b lands at index 1.
HIntentList CHIntent::cloneChildren(const HIntentList &children, bool resetIds)
{
    HIntentList copies;
    copies.reserve(children.size());
    for (const HSharedPtr &child : children) {
        if (!child)
            continue;
        if (HSharedPtr copy = cloneChild(*child, resetIds))
            copies.append(copy);
    }
    return copies;
}

bool CHIntent::setHIntentValue(const QString &name, const HSharedPtr &child, bool resetIds)
{
    return setHIntentFromPointer(name, child.data(), resetIds);
}

// The kind is checked before cloning, so a refused call copies nothing. The clone is complete
// before storeValue replaces the old child, so child may be the current member or this object
// itself.
bool CHIntent::setHIntentFromPointer(const QString &name, const CHIntent *child, bool resetIds)
{
    if (name.isEmpty() || !child)
        return false;
    const QVariant *stored = find(name);
    if (stored && kindOf(*stored) != HIntentMemberType::HINTENT)
        return false;
    HSharedPtr copy = cloneChild(*child, resetIds);
    if (!copy)
        return false;
    return storeValue(name, HIntentMemberType::HINTENT, QVariant::fromValue(copy));
}

// An empty list is stored too and creates the member, which the append methods need to find.
bool CHIntent::setHIntentListValue(const QString &name, const HIntentList &children, bool resetIds)
{
    if (name.isEmpty())
        return false;
    const QVariant *stored = find(name);
    if (stored && kindOf(*stored) != HIntentMemberType::HINTENTLIST)
        return false;
    return storeValue(name, HIntentMemberType::HINTENTLIST, QVariant::fromValue(cloneChildren(children, resetIds)));
}

// Stores the given pointer without cloning, so the caller and this object share one child. An
// object cannot adopt itself, since it would then keep itself alive. m_parent is set only after
// the checks, so a refused child is left unchanged; a child adopted by several holders names the
// latest.
bool CHIntent::adoptHIntent(const QString &name, const HSharedPtr &child)
{
    if (!child || child.data() == this)
        return false;
    const QVariant *stored = find(name);
    if (name.isEmpty() || (stored && kindOf(*stored) != HIntentMemberType::HINTENT))
        return false;
    child->m_parent = this;
    return storeValue(name, HIntentMemberType::HINTENT, QVariant::fromValue(child));
}

// Leaves an existing member alone whatever its kind and returns false, where setStringValue would
// overwrite a text.
bool CHIntent::insertNewString(const QString &name, const QString &value)
{
    if (name.isEmpty())
        return false;
    const auto slot = m_members.try_emplace(name);
    if (!slot.second)
        return false;
    slot.first->second = QVariant(value);
    return true;
}

// Adopts only under an unused name. When the name is taken, neither the old member nor the child's
// m_parent changes.
bool CHIntent::adoptNewHIntent(const QString &name, const HSharedPtr &child)
{
    if (!child || child.data() == this || name.isEmpty())
        return false;
    const auto slot = m_members.try_emplace(name);
    if (!slot.second)
        return false;
    child->m_parent = this;
    slot.first->second = QVariant::fromValue(child);
    return true;
}

// Null entries and this object itself are skipped while the rest is stored, so true does not mean
// that each entry was taken. The new list replaces the old one as a whole.
bool CHIntent::adoptHIntentList(const QString &name, const HIntentList &children)
{
    const QVariant *stored = find(name);
    if (name.isEmpty() || (stored && kindOf(*stored) != HIntentMemberType::HINTENTLIST))
        return false;
    HIntentList adopted;
    adopted.reserve(children.size());
    for (const HSharedPtr &child : children) {
        if (!child || child.data() == this)
            continue;
        child->m_parent = this;
        adopted.append(child);
    }
    return storeValue(name, HIntentMemberType::HINTENTLIST, QVariant::fromValue(adopted));
}

// Unlike appendToHIntentList, this puts the given object itself into the list, not a clone. The
// list must already exist.
bool CHIntent::appendAdoptedToHIntentList(const QString &name, const HSharedPtr &child)
{
    if (!child || child.data() == this)
        return false;
    QVariant *stored = find(name);
    if (!stored || kindOf(*stored) != HIntentMemberType::HINTENTLIST)
        return false;
    child->m_parent = this;
    valueMut<HIntentList>(*stored).append(child);
    return true;
}

// ---- Appending ---------------------------------------------------------------------------------

namespace {
// Never creates the member: a missing name gives false, so store an empty list with the matching
// setter first. The element is added in place, without copying the list out and back.
template <typename List>
bool appendTo(QVariant *stored, HIntentMemberType kind, const typename List::value_type &element)
{
    if (!stored || CHIntent::kindOf(*stored) != kind)
        return false;
    valueMut<List>(*stored).append(element);
    return true;
}
} // namespace

bool CHIntent::appendToStringList(const QString &name, const QString &value)
{
    return appendTo<QStringList>(find(name), HIntentMemberType::STRINGLIST, value);
}

bool CHIntent::appendToIntList(const QString &name, qlonglong value)
{
    return appendTo<IntList>(find(name), HIntentMemberType::INTLIST, value);
}

bool CHIntent::appendToDoubleList(const QString &name, double value)
{
    return appendTo<DoubleList>(find(name), HIntentMemberType::DOUBLELIST, value);
}

bool CHIntent::appendToBoolList(const QString &name, bool value)
{
    return appendTo<BoolList>(find(name), HIntentMemberType::BOOLLIST, value);
}

// A null pointer passes through data() as null and is refused by the overload below.
bool CHIntent::appendToHIntentList(const QString &name, const HSharedPtr &child, bool resetIds)
{
    return appendToHIntentList(name, child.data(), resetIds);
}

// Grows the existing list in place and does not create one. With resetIds, a cloned active record
// gets its system members reset, while the object passed in stays unchanged.
bool CHIntent::appendToHIntentList(const QString &name, const CHIntent *child, bool resetIds)
{
    if (!child)
        return false;
    QVariant *stored = find(name);
    if (!stored || kindOf(*stored) != HIntentMemberType::HINTENTLIST)
        return false;
    HSharedPtr copy = cloneChild(*child, resetIds);
    if (!copy)
        return false;
    // The clone is made before the list is touched: child may be one of its elements.
    valueMut<HIntentList>(*stored).append(copy);
    return true;
}
