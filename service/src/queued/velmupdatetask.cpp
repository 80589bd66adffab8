/*
 * Reads items of a remote task queue and the repository components they name, through a REST
 * adapter, and flattens each JSON document into a record with its own key names. A task read
 * checks the URI, fetches and maps the item, then follows its component link, retrying that second
 * read with pauses. The same class patches queue items and passes component downloads to the
 * adapter. Item and component URIs must lie below their own collection before a read or patch is
 * sent. The adapter pointer is the state the methods share, and results are REST result codes in
 * which only Success means the output was filled.
 */
#include "velmupdatetask.h"

#include "componentvaluesets.h"
#include "constants.h"
#include "global.h"
#include "logger.h"
#include "moxadapter.h"
#include "restresultcode.h"

#include <climits>

namespace {

const int kComponentAttempts = 5;
const int kComponentPauseMs = 5000;
// Counted in UTF-8 bytes, not characters: 64 two-byte characters make 128 bytes and are refused.
const int kTaskFileNameMaxBytes = 127;

const QString kODataId = QStringLiteral("@odata.id");
const QString kUpdatableBy = QStringLiteral("UpdatableBy");

// The order matters: a state number is the position here plus one, and both conversions between
// text and number depend on it. The list has to stay in step with the UpdateTaskState values.
const QStringList &stateNames()
{
    static const QStringList names{QStringLiteral("Pending"), QStringLiteral("InProgress"),
                                   QStringLiteral("Complete"), QStringLiteral("Expired"),
                                   QStringLiteral("Exception")};
    return names;
}

// The field as non-empty text, or false.
bool textOf(const CHIntent &source, const QString &field, QString &text)
{
    // `text` is written only on success, so a caller's initial value survives a missing or empty
    // field.
    bool ok = false;
    const QString value = source.getString(field, &ok);
    if (!ok || value.isEmpty())
        return false;
    text = value;
    return true;
}

// Copies a field that holds non-empty text into `key`.
void copyText(const CHIntent &source, const QString &field, CHIntent &record, const QString &key)
{
    // A missing or empty field leaves `key` untouched in the record, so a reader can tell "not
    // supplied" from a value.
    QString text;
    if (textOf(source, field, text))
        record.setString(key, text);
}

// The field made a list (a single text counts as a one-element list), then copied when it is
// a non-empty text list.
QStringList listOf(CHIntent &source, const QString &field)
{
    // This changes `source` itself, which is why the mapping methods take their document by
    // non-const reference.
    source.convertToList(field);
    bool ok = false;
    const QStringList list = source.getStringList(field, &ok);
    return ok ? list : QStringList();
}

// Checks the stored type, not whether the value could be converted: a number sent as text, such as
// "30", does not count.
bool isIntegerField(const CHIntent &source, const QString &field)
{
    return source.memberKind(field) == HIntentMemberType::LONGLONG;
}

// A URI strictly below `collection` (ignoring case) that leaves the collection by no path
// step and carries nothing but a path.
bool isBelow(const QString &uri, const QString &collection)
{
    if (!uri.startsWith(collection, Qt::CaseInsensitive))
        return false;
    // What follows the collection prefix. If it is empty or a lone slash, the URI names the
    // collection itself and not an entry in it.
    const QStringRef rest = uri.midRef(collection.size());
    if (rest.isEmpty() || rest == QLatin1String("/"))
        return false;
    // The search covers the whole URI, so a ".." inside a longer name, as in "a..b", is refused
    // too.
    if (uri.contains(QLatin1String("..")) || uri.contains(QLatin1Char('?')) || uri.contains(QLatin1Char('#'))
        || uri.contains(QLatin1Char('\\')))
        return false;
    // Refuses control characters, the space and DEL.
    for (const QChar c : uri)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// The URI checks with the refusal logged.
bool acceptItemUri(const QString &uri)
{
    if (CVELMUpdateTask::isTaskItemUri(uri))
        return true;
    VEK_LOG(LogLevel::Error, QStringLiteral("Task URI [%1] is not an item of the task queue").arg(uri));
    return false;
}

bool acceptComponentUri(const QString &uri)
{
    if (CVELMUpdateTask::isRepositoryComponentUri(uri))
        return true;
    VEK_LOG(LogLevel::Error, QStringLiteral("Component URI [%1] is not an entry of the component repository").arg(uri));
    return false;
}

}  // namespace

// The adapter is borrowed: the caller keeps ownership, and it must be non-null and outlive this
// object, since the methods use it without a check.
CVELMUpdateTask::CVELMUpdateTask(CMOXAdapter *adapter) : m_adapter(adapter), m_ownsAdapter(false)
{
}

CVELMUpdateTask::~CVELMUpdateTask()
{
    if (m_ownsAdapter)
        delete m_adapter;
}

// Case is ignored, so "complete" at index 2 gives 3. Text that matches no name gives Unknown.
int CVELMUpdateTask::toUpdateTaskState(const QString &text)
{
    const QStringList &names = stateNames();
    for (int i = 0; i < names.size(); ++i)
        if (names.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i + 1;
    return UpdateTaskState::Unknown;
}

QString CVELMUpdateTask::updateTaskStateName(int state)
{
    // The range check keeps the index inside the list; a number outside it yields the text
    // "Unknown".
    if (state >= UpdateTaskState::Pending && state <= UpdateTaskState::Exception)
        return stateNames().at(state - 1);
    return QStringLiteral("Unknown");
}

int CVELMUpdateTask::toComponentActivates(const QString &text)
{
    return ComponentActivates::fromText(text);
}

int CVELMUpdateTask::toComponentCriticality(const QString &text)
{
    return ComponentCriticality::fromText(text);
}

bool CVELMUpdateTask::isTaskItemUri(const QString &uri)
{
    return isBelow(uri, TASK_QUEUE_URI);
}

bool CVELMUpdateTask::isRepositoryComponentUri(const QString &uri)
{
    return isBelow(uri, COMPONENT_REPOSITORY_URI);
}

bool CVELMUpdateTask::isTaskFileName(const QString &name)
{
    if (!CGlobal::isPlainFileName(name) || name.toUtf8().size() > kTaskFileNameMaxBytes)
        return false;
    // Only a name that begins with ".zip", having nothing before the extension, is refused here.
    // "a.zip" gives index 1 and a name without ".zip" gives -1, so both pass.
    return name.indexOf(QLatin1String(".zip")) != 0;
}

int CVELMUpdateTask::readResource(const QString &uri, HSharedPtr &document)
{
    QString etag;
    HSharedPtr read;
    const int result = m_adapter->getResource(uri, read, etag);
    if (result != RestResultCode::Success)
        return result;
    // A successful call that delivers no document becomes a Failure, so callers may dereference
    // `document` after Success without a null check.
    if (!read)
        return RestResultCode::Failure;
    document = read;
    return RestResultCode::Success;
}

void CVELMUpdateTask::mapUpdateTask(CHIntent &item, CHIntent &record)
{
    QString uri;
    // The prefix keeps task ids apart from component ids, which start with "C". The plain address
    // is stored separately under "uri".
    if (textOf(item, kODataId, uri))
        record.setString(QStringLiteral("id"), QStringLiteral("T") + uri);
    copyText(item, QStringLiteral("Name"), record, QStringLiteral("name"));
    copyText(item, QStringLiteral("Filename"), record, QStringLiteral("Filename"));

    const QString timeoutField = QStringLiteral("ExecutionTimeoutMinutes");
    const qlonglong timeout = isIntegerField(item, timeoutField) ? item.getLongLong(timeoutField) : 0;
    // A timeout that is missing, not an integer, zero, negative or above INT_MAX is stored as 0.
    // For instance, 2147483648 becomes 0 instead of being cut down to a wrong int.
    record.setInt(QStringLiteral("executiontimeoutminutes"), timeout > 0 && timeout <= INT_MAX ? int(timeout) : 0);

    QString state;
    // Unrecognised text is stored as Unknown, while a missing state leaves the key out.
    if (textOf(item, QStringLiteral("State"), state))
        record.setInt(QStringLiteral("state"), toUpdateTaskState(state));
    const QStringList updatableBy = listOf(item, kUpdatableBy);
    if (!updatableBy.isEmpty())
        record.setStringList(QStringLiteral("updatableby"), updatableBy);
    copyText(item, QStringLiteral("Command"), record, QStringLiteral("command"));
    if (!uri.isEmpty())
        record.setString(QStringLiteral("uri"), uri);
    copyText(item, QStringLiteral("Created"), record, QStringLiteral("date"));
    copyText(item, QStringLiteral("Modified"), record, QStringLiteral("modified"));
    // StartAfter goes into the record twice, here and under its own name further down; a change to
    // one copy should consider the other.
    copyText(item, QStringLiteral("StartAfter"), record, QStringLiteral("scheduledatetime"));
    copyText(item, QStringLiteral("ResultLog"), record, QStringLiteral("resultlog"));
    bool ok = false;
    const HSharedPtr result = item.getHIntent(QStringLiteral("Result"), &ok);
    if (ok && result)
        record.setHIntent(QStringLiteral("result"), result, false);
    copyText(item, QStringLiteral("CurrentTime"), record, QStringLiteral("CurrentTime"));
    copyText(item, QStringLiteral("StartAfter"), record, QStringLiteral("StartAfter"));
    copyText(item, QStringLiteral("Expire"), record, QStringLiteral("Expire"));
    // The wait of a Wait item, in decimal seconds.
    copyText(item, QStringLiteral("WaitTimeSeconds"), record, QStringLiteral("waittimeseconds"));
}

void CVELMUpdateTask::mapRepositoryComponent(CHIntent &entry, CHIntent &record)
{
    QString uri;
    if (textOf(entry, kODataId, uri))
        record.setString(QStringLiteral("id"), QStringLiteral("C") + uri);
    copyText(entry, QStringLiteral("Name"), record, QStringLiteral("name"));
    copyText(entry, QStringLiteral("Filename"), record, QStringLiteral("filename"));
    copyText(entry, QStringLiteral("Version"), record, QStringLiteral("version"));
    const QString lockedField = QStringLiteral("Locked");
    // Copied only when the document holds a real boolean; otherwise the key is left out and no
    // default is made up.
    if (entry.memberKind(lockedField) == HIntentMemberType::BOOL)
        record.setBool(QStringLiteral("locked"), entry.getBool(lockedField));
    copyText(entry, QStringLiteral("ComponentType"), record, QStringLiteral("componenttype"));
    copyText(entry, QStringLiteral("ComponentUri"), record, QStringLiteral("componenturi"));
    record.setInt(QStringLiteral("activates"), toComponentActivates(entry.getString(QStringLiteral("Activates"))));
    QStringList updatableBy = listOf(entry, kUpdatableBy);
    // Normalising comes before the emptiness test, so what is tested is the list that would be
    // stored.
    ComponentUpdatableBy::normalise(updatableBy);
    if (!updatableBy.isEmpty())
        record.setStringList(QStringLiteral("updatableby"), updatableBy);
    record.setInt(QStringLiteral("criticality"),
                  toComponentCriticality(entry.getString(QStringLiteral("Criticality"))));
    const QString sizeField = QStringLiteral("SizeBytes");
    // Kept as a 64-bit value, so sizes beyond the int range survive, unlike the task timeout.
    if (isIntegerField(entry, sizeField))
        record.setLongLong(QStringLiteral("sizebytes"), entry.getLongLong(sizeField));
    copyText(entry, QStringLiteral("DeviceClass"), record, QStringLiteral("deviceguid"));
    const QStringList targets = listOf(entry, QStringLiteral("Targets"));
    if (!targets.isEmpty())
        record.setStringList(QStringLiteral("targetguids"), targets);
    QString parameters;
    // The result is ignored on purpose of the default: `parameters` stays empty on failure, so
    // this key is always present, if need be as empty text.
    textOf(entry, QStringLiteral("ExecutionParameters"), parameters);
    record.setString(QStringLiteral("executionparameters"), parameters);
    copyText(entry, QStringLiteral("Configuration"), record, QStringLiteral("configuration"));
}

// The return value covers the whole operation, while `itemResult`, if given, receives the outcome
// of the item read alone. When the item is read but its component is not, `itemResult` holds
// Success, the return value is an error, and the record still carries the mapped task without
// "component".
int CVELMUpdateTask::getUpdateTask(const QString &itemUri, HSharedPtr &record, int *itemResult)
{
    // Replaced before any check, so the caller gets a non-null, possibly empty record even on
    // failure.
    record = HSharedPtr(new CHIntent());
    const auto itemRead = [itemResult](int code) {
        if (itemResult)
            *itemResult = code;
        return code;
    };
    if (!acceptItemUri(itemUri))
        return itemRead(RestResultCode::Failure);
    HSharedPtr item;
    const int read = readResource(itemUri, item);
    if (read != RestResultCode::Success)
        return itemRead(read);
    itemRead(read);
    VEK_LOG(LogLevel::Debug, QStringLiteral("Content of : %1").arg(itemUri));
    // Logged ahead of the mapping, which may turn UpdatableBy into a list inside the item, so the
    // log shows the document as it was read.
    VEK_LOG(LogLevel::Debug, QStringLiteral("%1").arg(item->toJSON()));
    mapUpdateTask(*item, *record);

    QString componentUri;
    // A task without a component link is complete at this point and counts as a success.
    if (!textOf(*item, QStringLiteral("Component"), componentUri))
        return RestResultCode::Success;
    // A URI that can never be read is not retried.
    if (!acceptComponentUri(componentUri))
        return RestResultCode::Failure;
    // One record can serve every attempt because getRepositoryComponent fills it only after a
    // successful read.
    const HSharedPtr component(new CHIntent());
    int result = RestResultCode::Failure;
    for (int attempt = 1;; ++attempt) {
        result = getRepositoryComponent(componentUri, component);
        if (result == RestResultCode::Success) {
            record->setHIntent(QStringLiteral("component"), component, false);
            break;
        }
        // Leaves before the pause, as no attempt would follow it. Five attempts therefore have
        // four pauses, 20 seconds in total, during which the caller waits.
        if (attempt == kComponentAttempts)
            break;
        CGlobal::sleepMilliseconds(kComponentPauseMs);
        // Written after the pause, so the total includes it: attempt 2 reports 2 * 5000 / 1000 =
        // 10 seconds.
        VEK_LOG(LogLevel::Error, QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                                     .arg(componentUri)
                                     .arg(attempt)
                                     .arg(attempt * kComponentPauseMs / 1000));
    }
    // After repeated failures this is the code of the last attempt.
    return result;
}

// `record` must be non-null. It is not cleared first, so keys already in it remain where the entry
// lacks the matching field.
int CVELMUpdateTask::getRepositoryComponent(const QString &componentUri, const HSharedPtr &record)
{
    if (!acceptComponentUri(componentUri))
        return RestResultCode::Failure;
    HSharedPtr entry;
    const int result = readResource(componentUri, entry);
    if (result != RestResultCode::Success)
        return result;
    mapRepositoryComponent(*entry, *record);
    return RestResultCode::Success;
}

int CVELMUpdateTask::updateTaskItem(const QString &itemUri, const HSharedPtr &body)
{
    if (!acceptItemUri(itemUri))
        return RestResultCode::Failure;
    // The etag stays local; callers receive only the adapter's result code.
    QString etag;
    return m_adapter->patchResource(body, itemUri, etag);
}

int CVELMUpdateTask::downloadComponent(const QString &component, const QString &destination, qint64 sizeBytes)
{
    // An empty source or destination fails before the adapter is called; the size is passed on
    // unchecked for the adapter to interpret.
    if (component.isEmpty() || destination.isEmpty())
        return RestResultCode::Failure;
    return m_adapter->downloadComponent(component, destination, sizeBytes);
}
