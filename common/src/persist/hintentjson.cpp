// The JSON document form of CHIntent: the compact writer, the reader over jsoncpp and the
// local documents in the data directory.
#include "hintent.h"
#include "damagedcopies.h"
#include "numbertext.h"

#include "global.h"
#include "logger.h"
#include "systempath.h"

#include <json/reader.h>
#include <json/value.h>

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QLatin1String>
#include <QLocale>
#include <QSaveFile>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString &anonymousClassName()
{
    static const QString name = QStringLiteral("anonymous");
    return name;
}

template <typename T>
const T &valueRef(const QVariant &value)
{
    return *static_cast<const T *>(value.constData());
}

// ---- Writing ------------------------------------------------------------------------------

void appendEscaped(QString &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QChar *chars = text.constData();
    const int size = text.size();
    int plainFrom = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = chars[i].unicode();
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(chars + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf]};
            out += QLatin1String(escape, 6);
            break;
        }
        }
    }
    out.append(chars + plainFrom, size - plainFrom);
}

void appendQuoted(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    appendEscaped(out, text);
    out += QLatin1Char('"');
}

void appendLongLong(QString &out, qlonglong value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out += QLatin1String(buffer, int(end - buffer));
}

// C's "%g": six significant digits, in the C locale whatever the process's locale is. A
// value JSON cannot hold (infinity, NaN) is written as null, so the document stays readable.
void appendDouble(QString &out, double value)
{
    if (!std::isfinite(value)) {
        out += QLatin1String("null");
        return;
    }
    out += documentDoubleText(value);
}

bool isNullText(const QString &text)
{
    return text.size() == 4 && text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}

void appendObject(QString &out, const CHIntent &object);

template <typename List, typename AppendElement>
void appendList(QString &out, const List &list, AppendElement appendElement)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const auto &element : list) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendElement(element);
    }
    out += QLatin1Char(']');
}

void appendChild(QString &out, const HSharedPtr &child)
{
    if (child)
        appendObject(out, *child);
    else
        out += QLatin1String("null");
}

void appendValue(QString &out, HIntentMemberType kind, const QVariant &value)
{
    switch (kind) {
    case HIntentMemberType::LONGLONG:
        appendLongLong(out, valueRef<qlonglong>(value));
        break;
    case HIntentMemberType::BOOL:
        out += valueRef<bool>(value) ? QLatin1String("true") : QLatin1String("false");
        break;
    case HIntentMemberType::DOUBLE:
        appendDouble(out, valueRef<double>(value));
        break;
    case HIntentMemberType::STRING: {
        const QString &text = valueRef<QString>(value);
        if (isNullText(text))
            out += QLatin1String("null");
        else
            appendQuoted(out, text);
        break;
    }
    case HIntentMemberType::HINTENT:
        appendChild(out, valueRef<HSharedPtr>(value));
        break;
    case HIntentMemberType::STRINGLIST:
        appendList(out, valueRef<QStringList>(value), [&out](const QString &e) { appendQuoted(out, e); });
        break;
    case HIntentMemberType::INTLIST:
        appendList(out, valueRef<IntList>(value), [&out](qlonglong e) { appendLongLong(out, e); });
        break;
    case HIntentMemberType::DOUBLELIST:
        appendList(out, valueRef<DoubleList>(value), [&out](double e) { appendDouble(out, e); });
        break;
    case HIntentMemberType::BOOLLIST:
        appendList(out, valueRef<BoolList>(value),
                   [&out](bool e) { out += e ? QLatin1String("true") : QLatin1String("false"); });
        break;
    case HIntentMemberType::HINTENTLIST:
        appendList(out, valueRef<HIntentList>(value), [&out](const HSharedPtr &e) { appendChild(out, e); });
        break;
    case HIntentMemberType::INVALID:
        break;
    }
}

void appendObject(QString &out, const CHIntent &object)
{
    out += QLatin1Char('{');
    bool first = true;
    object.forEachMember([&](const QString &name, const QVariant &value) {
        if (CHIntent::isSystemMember(name))
            return;
        const HIntentMemberType kind = CHIntent::kindOf(value);
        if (kind == HIntentMemberType::INVALID)
            return;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendQuoted(out, name);
        out += QLatin1Char(':');
        appendValue(out, kind, value);
    });
    out += QLatin1Char('}');
}

// ---- Reading ------------------------------------------------------------------------------

enum class ParseOutcome { Clean, Faulty, Failed };

// One reader per thread: a jsoncpp reader keeps parse state and must not be shared. The
// language is that of the old Json::Reader: comments allowed, any value at the top.
Json::CharReader &jsonReader()
{
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["allowComments"] = true;
        builder["strictRoot"] = false;
        builder["allowTrailingCommas"] = false;
        builder["stackLimit"] = CHIntent::MaxJSONDepth;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    return *reader;
}

// Clean: parsed whole. Faulty: a syntax error; `root` holds what was read before it.
// Failed: the parser gave up (nesting too deep, no memory); `root` is null.
ParseOutcome parseJSON(const QByteArray &bytes, Json::Value &root, QString *error)
{
    std::string errors;
    try {
        if (jsonReader().parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &errors))
            return ParseOutcome::Clean;
        if (error)
            *error = QString::fromStdString(errors).simplified();
        return ParseOutcome::Faulty;
    } catch (const std::exception &e) {
        root = Json::Value();
        if (error)
            *error = QString::fromUtf8(e.what()).simplified();
    } catch (...) {
        root = Json::Value();
        if (error)
            *error = QStringLiteral("the parser failed");
    }
    return ParseOutcome::Failed;
}

QString jsonText(const Json::Value &value)
{
    const char *begin = nullptr;
    const char *end = nullptr;
    if (!value.getString(&begin, &end) || !begin)
        return QString();
    return QString::fromUtf8(begin, int(end - begin));
}

// The text an array element contributes, or a null string when it contributes none.
QString elementText(const Json::Value &element)
{
    switch (element.type()) {
    case Json::stringValue:
        return jsonText(element);
    case Json::booleanValue:
        return element.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::intValue:
        return QString::number(qlonglong(element.asLargestInt()));
    case Json::uintValue:
        return QString::number(qulonglong(element.asLargestUInt()));
    case Json::realValue:
        return QString::number(element.asDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return QString();
    }
}

HSharedPtr buildObject(const Json::Value &value, const QString &className, int depth);

// The member names of the documents read in one thread, each distinct name made once and
// shared by every object that holds it: the records of a list repeat the same names, and the
// agent reads the same documents again and again. Open addressing over a power-of-two table;
// bounded, so that a document of ever new names cannot make it grow without end: past
// MaxNames names, and for a name longer than MaxNameBytes, a name is made afresh.
class JsonNames
{
public:
    static constexpr int MaxNames = 2048;
    static constexpr int MaxNameBytes = 96;

    static JsonNames &forThisThread()
    {
        thread_local JsonNames names;
        return names;
    }

    QString name(const char *begin, const char *end)
    {
        const int size = int(end - begin);
        if (size > MaxNameBytes)
            return QString::fromUtf8(begin, size);
        const uint hash = hashOf(begin, std::size_t(size));
        std::size_t index = hash & m_mask;
        for (;; index = (index + 1) & m_mask) {
            Slot &slot = m_slots[index];
            if (!slot.used)
                break;
            if (slot.hash == hash && slot.bytes.size() == std::size_t(size)
                && std::memcmp(slot.bytes.data(), begin, std::size_t(size)) == 0)
                return slot.name;
        }
        // With its length: a name may hold a NUL.
        QString made = QString::fromUtf8(begin, size);
        if (m_used >= MaxNames)
            return made;
        Slot &slot = m_slots[index];
        slot.used = true;
        slot.hash = hash;
        slot.bytes.assign(begin, std::size_t(size));
        slot.name = made;
        // At most half full, so that every probe ends soon at a free slot.
        if (++m_used * 2 > int(m_slots.size()))
            grow();
        return made;
    }

private:
    // Eight bytes at a time: names are short, and the table needs no strong hash (its probes
    // compare the bytes).
    static uint hashOf(const char *bytes, std::size_t size)
    {
        std::uint64_t hash = size * 0x9E3779B97F4A7C15ULL;
        std::uint64_t word = 0;
        for (; size >= 8; bytes += 8, size -= 8) {
            std::memcpy(&word, bytes, 8);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
        }
        if (size > 0) {
            word = 0;
            std::memcpy(&word, bytes, size);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
        }
        return uint(hash ^ (hash >> 32));
    }

    struct Slot
    {
        bool used = false;
        uint hash = 0;
        std::string bytes;
        QString name;
    };

    void grow()
    {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        m_mask = m_slots.size() - 1;
        for (Slot &slot : old) {
            if (!slot.used)
                continue;
            std::size_t index = slot.hash & m_mask;
            while (m_slots[index].used)
                index = (index + 1) & m_mask;
            m_slots[index] = std::move(slot);
        }
    }

    std::vector<Slot> m_slots = std::vector<Slot>(64);
    std::size_t m_mask = 63;
    int m_used = 0;
};

HSharedPtr buildObjectWith(const Json::Value &value, const QString &className, bool registered, int depth,
                           JsonNames &names);

void setIntegral(CHIntent &object, const QString &name, qlonglong value)
{
    if (value >= INT32_MIN && value <= INT32_MAX)
        object.setIntValue(name, int(value));
    else if (value > INT32_MAX && value <= qlonglong(UINT32_MAX))
        object.setLongLongValue(name, value);
    else
        object.setDoubleValue(name, double(value));
}

void setArray(CHIntent &object, const QString &name, const Json::Value &array, int depth, JsonNames &names)
{
    HIntentList children;
    QStringList texts;
    if (!array.empty()) {
        if (array[Json::ArrayIndex(0)].isObject())
            children.reserve(int(array.size()));
        else
            texts.reserve(int(array.size()));
    }
    // Every object of the list is of the class the list's name gives.
    const bool registered = CHIntent::isRegistered(name);
    for (const Json::Value &element : array) {
        if (element.isObject()) {
            if (HSharedPtr child = buildObjectWith(element, name, registered, depth + 1, names))
                children.append(child);
            continue;
        }
        const QString text = elementText(element);
        if (!text.isNull())
            texts.append(text);
    }
    if (children.size() > texts.size())
        object.adoptHIntentList(name, children);
    else
        object.setStringListValue(name, texts);
}

void setMember(CHIntent &object, const QString &name, const Json::Value &value, int depth, JsonNames &names)
{
    switch (value.type()) {
    case Json::nullValue:
        object.setStringValue(name, QStringLiteral("null"));
        break;
    case Json::intValue:
        setIntegral(object, name, qlonglong(value.asLargestInt()));
        break;
    case Json::uintValue: {
        const Json::LargestUInt u = value.asLargestUInt();
        if (u <= Json::LargestUInt(INT64_MAX))
            setIntegral(object, name, qlonglong(u));
        else
            object.setDoubleValue(name, double(u));
        break;
    }
    case Json::realValue:
        object.setDoubleValue(name, value.asDouble());
        break;
    case Json::stringValue:
        object.setStringValue(name, jsonText(value));
        break;
    case Json::booleanValue:
        object.setBoolValue(name, value.asBool());
        break;
    case Json::objectValue:
        if (HSharedPtr child = buildObjectWith(value, name, CHIntent::isRegistered(name), depth + 1, names))
            object.adoptHIntent(name, child);
        break;
    case Json::arrayValue:
        if (depth < CHIntent::MaxJSONDepth)
            setArray(object, name, value, depth, names);
        break;
    }
}

// The object of a JSON object: of the registered class className, or a plain object of
// that name (one allocation with its reference count).
HSharedPtr buildObjectWith(const Json::Value &value, const QString &className, bool registered, int depth,
                           JsonNames &names)
{
    if (!value.isObject() || depth > CHIntent::MaxJSONDepth)
        return HSharedPtr();
    HSharedPtr object = registered ? CHIntent::createSharedObject(className, true) : HSharedPtr::create(className);
    if (!object)
        return object;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const char *end = nullptr;
        const char *begin = it.memberName(&end);
        const QString name = begin ? names.name(begin, end) : QString();
        setMember(*object, name, *it, depth, names);
    }
    return object;
}

HSharedPtr buildObject(const Json::Value &value, const QString &className, int depth)
{
    return buildObjectWith(value, className, CHIntent::isRegistered(className), depth, JsonNames::forThisThread());
}

// ---- Files --------------------------------------------------------------------------------

// The data directory keeps documents that hold credentials: no access for group or others.
void restrictDirectory(const QString &directory)
{
    const QByteArray path = QFile::encodeName(directory);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) == 0)
        return;
    if (::chmod(path.constData(), 0700) != 0)
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to restrict access to the directory %1").arg(directory));
}

// Whether the file at path is already a regular owner-only file of this user holding exactly
// these bytes: writing it again would change nothing. A rewrite is left out only then: every
// byte is compared through the descriptor that was checked, the file is no link and no one
// else may read it, and the documents are written only by writeFileSafely, whose commit
// flushed those bytes to disk. Nothing reads a document's time or inode. The open does not
// wait: something else at the path (a FIFO) is found out by fstat and replaced by the write.
bool holdsAlready(const QString &path, const QByteArray &bytes)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0
                && st.st_size == bytes.size();
    if (same) {
        QByteArray held(bytes.size(), Qt::Uninitialized);
        qint64 got = 0;
        while (got < held.size()) {
            const ssize_t n = ::read(fd, held.data() + got, static_cast<size_t>(held.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        same = got == held.size() && held == bytes;
    }
    ::close(fd);
    return same;
}

// Writes the bytes as the file at path: a temporary file beside it (mode 0600), flushed to
// disk, renamed over the old file. The old file stays whole when any step fails.
bool writeFileSafely(const QString &path, const QByteArray &bytes, QString *error)
{
    restrictDirectory(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // flush() reports a failed write of the buffered bytes; commit() alone would not (it
    // renames a cut-off file when only the flush at commit time fails, as on a full disk).
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool checkedName(const QString &name, const char *operation)
{
    if (CHIntent::isValidJSONDocumentName(name))
        return true;
    VEK_LOG(LogLevel::Error,
            QStringLiteral("Refused to %1 the document \"%2\": a document name is a letter followed by "
                           "letters, digits or underscores")
                .arg(QLatin1String(operation), name));
    return false;
}

// A copy of the damaged document's bytes beside it (an earlier copy of the same bytes
// serves); the copy's path, or an empty text when none could be kept.
QString keepDamagedCopy(const QString &path, const QByteArray &bytes)
{
    QString copy = CDamagedCopies::copyHolding(path, bytes);
    if (!copy.isEmpty())
        return copy;
    copy = CDamagedCopies::pathForNewCopy(path);
    QString error = QStringLiteral("no free name for it");
    if (copy.isEmpty() || !writeFileSafely(copy, bytes, &error)) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to keep a copy of the damaged document %1: %2").arg(path, error));
        return QString();
    }
    return copy;
}

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        // Eight bytes of ASCII at a time.
        std::uint64_t word;
        if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= extra || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= extra; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += extra + 1;
    }
    return true;
}

} // namespace

// ---- CHIntent: text -------------------------------------------------------------------------

QString CHIntent::toJSON() const
{
    QString out;
    out.reserve(256);
    appendObject(out, *this);
    return out;
}

QString CHIntent::escapeJSONString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

HSharedPtr CHIntent::fromJSONString(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    return fromJSONUtf8(text.toUtf8());
}

HSharedPtr CHIntent::fromJSONUtf8(const QByteArray &utf8)
{
    if (utf8.isEmpty())
        return HSharedPtr();
    try {
        Json::Value root;
        if (parseJSON(utf8, root, nullptr) != ParseOutcome::Clean || !root.isObject() || root.empty())
            return HSharedPtr();
        return buildObject(root, anonymousClassName(), 1);
    } catch (...) {
        return HSharedPtr();
    }
}

HSharedPtr CHIntent::fromJSONValue(const Json::Value &value)
{
    return fromJSONValue(value, anonymousClassName());
}

HSharedPtr CHIntent::fromJSONValue(const Json::Value &value, const QString &className)
{
    try {
        return buildObject(value, className, 1);
    } catch (...) {
        return HSharedPtr();
    }
}

// ---- CHIntent: documents --------------------------------------------------------------------

bool CHIntent::isValidJSONDocumentName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '_'))))
            return false;
    }
    return true;
}

QString CHIntent::jsonFilePath(const QString &name)
{
    return sysPath(QLatin1String(JSONDataDirectory)) + name + QStringLiteral(".json");
}

void CHIntent::writeToJSONFile(const HSharedPtr &object, const QString &name, bool *ok)
{
    bool written = false;
    try {
        if (checkedName(name, "write")) {
            const QString path = jsonFilePath(name);
            VEK_LOG(LogLevel::Info, QStringLiteral("Writing to Metadata in File: %1").arg(path));
            QString error = QStringLiteral("no object");
            if (object) {
                const QByteArray bytes = object->toJSON().toUtf8();
                if (holdsAlready(path, bytes)) {
                    restrictDirectory(QFileInfo(path).path());
                    written = true;
                } else {
                    written = writeFileSafely(path, bytes, &error);
                }
            }
            if (!written)
                VEK_LOG(LogLevel::Error, QStringLiteral("Unable to write the document %1: %2").arg(path, error));
        }
    } catch (...) {
        written = false;
    }
    if (ok)
        *ok = written;
}

HSharedPtr CHIntent::loadFromJSONFile(const QString &name, bool *ok)
{
    return loadFromJSONFile(name, ok, nullptr);
}

HSharedPtr CHIntent::loadFromJSONFile(const QString &name, bool *ok, JSONDocumentDamage *damage)
{
    HSharedPtr result;
    JSONDocumentDamage found;
    try {
        if (checkedName(name, "load")) {
            const QString path = jsonFilePath(name);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // A document not written yet is no error.
                if (file.exists())
                    VEK_LOG(LogLevel::Error,
                            QStringLiteral("Unable to read the document %1: %2").arg(path, file.errorString()));
            } else {
                const QByteArray bytes = file.readAll();
                file.close();
                if (!bytes.isEmpty()) {
                    Json::Value root;
                    QString error;
                    const ParseOutcome outcome = parseJSON(bytes, root, &error);
                    if (root.isObject())
                        result = buildObject(root, anonymousClassName(), 1);
                    const bool broken = outcome != ParseOutcome::Clean || !root.isObject();
                    found.readInPart = broken && result;
                    found.invalidUtf8 = !isValidUtf8(bytes);
                    if (broken || found.invalidUtf8) {
                        found.keptCopy = keepDamagedCopy(path, bytes);
                        const QString kept = found.keptCopy.isEmpty()
                                                 ? QStringLiteral("no copy of it is kept")
                                                 : QStringLiteral("a copy is kept as %1").arg(found.keptCopy);
                        if (outcome == ParseOutcome::Clean && !root.isObject())
                            error = QStringLiteral("it does not hold a JSON object");
                        if (broken)
                            VEK_LOG(LogLevel::Error,
                                    QStringLiteral("The document %1 is damaged (%2); %3 read from it, %4")
                                        .arg(path, error,
                                             result ? QStringLiteral("the part before the fault is")
                                                    : QStringLiteral("nothing is"),
                                             kept));
                        if (found.invalidUtf8)
                            VEK_LOG(LogLevel::Error,
                                    QStringLiteral("The document %1 holds invalid UTF-8 (read as U+FFFD); %2").arg(path, kept));
                    }
                }
            }
        }
    } catch (...) {
        result.reset();
    }
    if (ok)
        *ok = !result.isNull();
    if (damage)
        *damage = found;
    return result;
}

bool CHIntent::removeJSONFile(const QString &name)
{
    if (!checkedName(name, "remove"))
        return false;
    return CGlobal::deleteFile(jsonFilePath(name));
}
