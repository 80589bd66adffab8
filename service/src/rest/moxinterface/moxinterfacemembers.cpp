// CMOXInterface: typed reads and writes of one member of a cached controller namespace.
#include "moxinterface.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>

#include <stdexcept>

#include "moxadapter.h"
#include "restresultcode.h"

namespace {

// Reads and writes single members of namespaces that are first loaded into a cache through
// readNamespace. The scalar getters share readScalar, which returns a fallback when the load fails
// but throws std::runtime_error, raised here, when the loaded data lacks the member or holds
// another type. The setters share writeMember, which changes the cached object, sends it through
// sendMember and restores the old object if the send fails. mergeHIntent works the other way
// round, sending a small patch first and then updating the cache. The caller's etag travels
// through the load and on to the send.
[[noreturn]] void raise(const QString &text) { throw std::runtime_error(text.toStdString()); }

// The fields of `patch` merged into `target`, objects field by field.
void mergeFields(QJsonObject &target, const QJsonObject &patch)
{
    // With target {"a":{"x":1,"y":2}} and patch {"a":{"y":3}} the result is {"a":{"x":1,"y":3}}.
    // Only when both sides hold an object does the merge go deeper; arrays, scalars and nulls
    // replace the old value whole.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().isObject() && target.value(it.key()).isObject()) {
            // QJsonObject hands out values as copies, so the merged child must be inserted again
            // to take effect.
            QJsonObject child = target.value(it.key()).toObject();
            mergeFields(child, it.value().toObject());
            target.insert(it.key(), child);
        } else {
            target.insert(it.key(), it.value());
        }
    }
}

// Goes through the text form; text that does not parse to a JSON object yields an empty object.
QJsonObject asJson(const CHIntent &object)
{
    return QJsonDocument::fromJson(object.toJSON().toUtf8()).object();
}

}  // namespace

// Returns no value: it only throws when the member is absent or its stored type differs from the
// expected one.
void CMOXInterface::readField(const CHIntent &object, const QString &member, int expectedType)
{
    if (!object.hasMember(member))
        raise(QStringLiteral("Field %1 is missing while reading from Velm").arg(member));
    if (object.memberType(member) != expectedType)
        raise(QStringLiteral("Type mismatch when reading field %1 from Velm").arg(member));
}

// Callers meet two kinds of failure: a namespace that cannot be loaded quietly gives the fallback,
// while a loaded one with a missing, mistyped or unreadable member throws. A returned fallback
// therefore cannot be told from a real value that equals it.
template <typename T, typename Get>
T CMOXInterface::readScalar(const QString &key, const QString &member, QString &etag, int expectedType, T fallback,
                            Get get)
{
    if (readNamespace(key, etag, false) != RestResultCode::Success)
        return fallback;
    const CHIntent object = getCachedNamespace(key);
    readField(object, member, expectedType);
    // The getter reports conversion through this flag, a second check after the type test.
    bool ok = false;
    const T value = get(object, &ok);
    if (!ok)
        raise(QStringLiteral("Unable to read %1 from %2 name space").arg(member, key));
    return value;
}

// The member must be held as a 64-bit integer type although the result is an int; a member held as
// a double is refused with an exception.
int CMOXInterface::getInteger(const QString &key, const QString &member, QString &etag)
{
    return readScalar<int>(key, member, etag, QMetaType::LongLong, 0,
                           [&](const CHIntent &o, bool *ok) { return o.getInt(member, ok); });
}

QString CMOXInterface::getString(const QString &key, const QString &member, QString &etag)
{
    return readScalar<QString>(key, member, etag, QMetaType::QString, QString(),
                               [&](const CHIntent &o, bool *ok) { return o.getString(member, ok); });
}

double CMOXInterface::getDouble(const QString &key, const QString &member, QString &etag)
{
    return readScalar<double>(key, member, etag, QMetaType::Double, 0.0,
                              [&](const CHIntent &o, bool *ok) { return o.getDouble(member, ok); });
}

bool CMOXInterface::getBool(const QString &key, const QString &member, QString &etag)
{
    return readScalar<bool>(key, member, etag, QMetaType::Bool, false,
                            [&](const CHIntent &o, bool *ok) { return o.getBool(member, ok); });
}

// Skips readField, so unlike the scalar getters this adds no exception of its own for an absent or
// mistyped member. A failed load gives a null pointer, which callers must test.
HSharedPtr CMOXInterface::getHIntent(const QString &key, const QString &member, QString &etag)
{
    if (readNamespace(key, etag, false) != RestResultCode::Success)
        return HSharedPtr();
    return getCachedNamespace(key).getHIntent(member);
}

// A failed load gives an empty list, which looks the same as a member holding an empty list.
HIntentList CMOXInterface::getHIntentList(const QString &key, const QString &member, QString &etag)
{
    if (readNamespace(key, etag, false) != RestResultCode::Success)
        return HIntentList();
    return getCachedNamespace(key).getHIntentList(member);
}

QStringList CMOXInterface::getStringList(const QString &key, const QString &member, QString &etag)
{
    if (readNamespace(key, etag, false) != RestResultCode::Success)
        return QStringList();
    return getCachedNamespace(key).getStringList(member);
}

// Chooses the adapter call by key, with exact case. What goes out is the cached namespace object,
// not a separate value, so the new value must already be stored in it.
int CMOXInterface::sendMember(const QString &key, const QString &member, int kind, QString &etag)
{
    // The kind arrives as a plain int and must be one of the PatchValueKind values.
    const auto patchKind = static_cast<PatchValueKind>(kind);
    if (key == QLatin1String("TALVVEK"))
        return m_adapter->patchVEKNamespaceMember(m_agentNS, member, patchKind, etag);
    if (key == QLatin1String("Settings"))
        return m_adapter->patchVEKSettingsMember(m_settingsNS, member, patchKind, etag);
    // This namespace is put as a whole; member and kind play no part.
    if (key == QLatin1String("SystemInventory"))
        return m_adapter->putSystemInventory(m_systemInventoryNS, etag);
    if (key == QLatin1String("TalvServerSettings"))
        return m_adapter->patchBaselineSettingsMember(m_serverSettingsNS, member, patchKind, etag);
    if (key == QLatin1String("pltasksettings"))
        return m_adapter->patchPLTaskSettings(m_plTaskSettingsNS, etag);
    // Every key not named above is sent as task settings, so a new namespace needs its own branch
    // before this line.
    return m_adapter->patchVEKTaskSettingsMember(m_taskSettingsNS, member, patchKind, etag);
}

// Common path of the setters. unchanged tells whether the cached object already holds the value,
// and store puts it in. Success can also mean that nothing was sent, because the value was the
// same or the key has no cached object.
template <typename Unchanged, typename Store>
int CMOXInterface::writeMember(const QString &key, const QString &member, int kind, QString &etag,
                               Unchanged unchanged, Store store)
{
    const int rc = readNamespace(key, etag, false);
    if (rc != RestResultCode::Success)
        return rc;
    // The update task queue is deliberately treated like a key without a cached object, so nothing
    // is written for it.
    CHIntent *cached = key == QLatin1String("updatetaskqueue") ? nullptr : cachedObject(key);
    if (!cached)
        return RestResultCode::Success;
    if (unchanged(*cached))
        return RestResultCode::Success;
    // The cache keeps the new value only when the controller took it.
    const CHIntent previous(*cached);
    if (!store(*cached))
        return RestResultCode::Failure;
    // Runs after store because sendMember passes on the cached namespaces; sending earlier would
    // transmit the old value.
    const int sent = sendMember(key, member, kind, etag);
    if (sent != RestResultCode::Success)
        *cached = previous;
    return sent;
}

// An unreadable member counts as an empty string, so setting an empty string on an absent member
// sends nothing and does not create it.
int CMOXInterface::setString(const QString &key, const QString &member, const QString &value, QString &etag)
{
    return writeMember(
        key, member, PatchString, etag,
        [&](const CHIntent &o) {
            bool ok = false;
            const QString current = o.getString(member, &ok);
            return (ok ? current : QString()) == value;
        },
        [&](CHIntent &o) { return o.setString(member, value); });
}

// An unreadable member counts as 0: writing 0 to an absent member is skipped, writing 5 is sent.
int CMOXInterface::setInteger(const QString &key, const QString &member, int value, QString &etag)
{
    return writeMember(
        key, member, PatchInt, etag,
        [&](const CHIntent &o) {
            bool ok = false;
            const int current = o.getInt(member, &ok);
            return (ok ? current : 0) == value;
        },
        [&](CHIntent &o) { return o.setInt(member, value); });
}

// NaN is unequal even to itself, so a NaN value is not skipped and is sent each time.
int CMOXInterface::setNumber(const QString &key, const QString &member, double value, QString &etag)
{
    return writeMember(
        key, member, PatchDouble, etag,
        [&](const CHIntent &o) {
            bool ok = false;
            const double current = o.getDouble(member, &ok);
            // Exact equality: only the very value already held is skipped.
            return (ok ? current : 0.0) == value;
        },
        [&](CHIntent &o) { return o.setDouble(member, value); });
}

// An unreadable member counts as false, so false on an absent member sends nothing while true is
// sent.
int CMOXInterface::setBool(const QString &key, const QString &member, bool value, QString &etag)
{
    return writeMember(
        key, member, PatchBool, etag,
        [&](const CHIntent &o) {
            bool ok = false;
            const bool current = o.getBool(member, &ok);
            return (ok && current) == value;
        },
        [&](CHIntent &o) { return o.setBool(member, value); });
}

// Objects are not compared with the cached one, so each call sends, even with an equal value.
int CMOXInterface::setHIntent(const QString &key, const QString &member, const HSharedPtr &value, QString &etag)
{
    return writeMember(
        key, member, PatchObject, etag, [](const CHIntent &) { return false; },
        [&](CHIntent &o) { return o.setHIntent(member, value, true); });
}

// Changes just the given fields of an object member and keeps its other fields. Only the two
// namespaces whose member patch call is used below are accepted; another key, null fields or a
// missing adapter gives Failure before anything is read.
int CMOXInterface::mergeHIntent(const QString &key, const QString &member, const HSharedPtr &fields, QString &etag)
{
    if (!m_adapter || !fields || (key != QLatin1String("TALVVEK") && key != QLatin1String("Settings")))
        return RestResultCode::Failure;
    const int rc = readNamespace(key, etag, false);
    if (rc != RestResultCode::Success)
        return rc;
    CHIntent *cached = cachedObject(key);
    // Holds nothing but the member with the given fields, so the controller is not sent the rest
    // of the cached namespace.
    CHIntent patch;
    patch.setHIntent(member, fields, true);
    const int sent = key == QLatin1String("TALVVEK")
                         ? m_adapter->patchVEKNamespaceMember(patch, member, PatchObject, etag)
                         : m_adapter->patchVEKSettingsMember(patch, member, PatchObject, etag);
    // The cache has not been touched yet, so a refused patch needs no restoring, unlike in
    // writeMember.
    if (sent != RestResultCode::Success)
        return sent;
    const HSharedPtr current = cached->getHIntent(member);
    // Without a cached object the merge starts from an empty one, and the member becomes just the
    // given fields.
    QJsonObject merged = current ? asJson(*current) : QJsonObject();
    mergeFields(merged, asJson(*fields));
    if (const HSharedPtr value =
            CHIntent::fromJSONString(QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact))))
        cached->setHIntent(member, value, true);
    return sent;
}

// As with setHIntent, lists are sent on each call without a comparison.
int CMOXInterface::setHIntentList(const QString &key, const QString &member, const HIntentList &value,
                                  QString &etag)
{
    return writeMember(
        key, member, PatchObjectList, etag, [](const CHIntent &) { return false; },
        [&](CHIntent &o) { return o.setHIntentList(member, value, true); });
}
