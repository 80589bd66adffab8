// XML document form of CHIntent: the plain form (any XML document as an object tree, the
// form of the deployment engine's reports), the typed form (class name and member kinds
// recorded) and the class-guided reader of the plain form.
#include "hintent.h"
#include "numbertext.h"

#include <QFile>
#include <QFileInfo>
#include <QLatin1String>
#include <QMultiHash>
#include <QPair>
#include <QSet>
#include <QVarLengthArray>
#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <new>
#include <system_error>
#include <utility>

namespace {

const QLatin1String kAttrSuffix("__attr");
const QLatin1String kValueSuffix("__value");
const QLatin1String kAnonymous("anonymous");
const QLatin1String kTypedElement("CHIntent");
const QLatin1String kTypedClassAttribute("CType");
const QLatin1String kTypedMember("Member");
const QLatin1String kTypedNameAttribute("Name");
const QLatin1String kTypedTypeAttribute("Type");
const QLatin1String kNullClass("NULL");

// ---- Number texts ----------------------------------------------------------------------------

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// True for a decimal integer above 0; otherwise true exactly for "true" in any letter case.
bool textToBool(const QString &text)
{
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber, 10);
    if (isNumber)
        return number > 0;
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

template <typename T>
const T &stored(const QVariant &value)
{
    return *static_cast<const T *>(value.constData());
}

// ---- Reading helpers -------------------------------------------------------------------------

// `failed` is never null inside this file: the entry points supply one.
void setFailed(bool *failed)
{
    *failed = true;
}

// One token; true unless the reader stopped on an error or an invalid token.
bool advance(QXmlStreamReader &reader, bool *failed)
{
    if (reader.readNext() == QXmlStreamReader::Invalid || reader.hasError()) {
        setFailed(failed);
        return false;
    }
    return true;
}

// Reads on to the next start element (passing over the prolog: comments, processing
// instructions, a document type) and takes its name.
bool findStartElement(QXmlStreamReader &reader, QString &elementName, bool *failed)
{
    while (advance(reader, failed)) {
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            elementName = reader.name().toString();
            return true;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
            setFailed(failed);
            return false;
        default:
            break;
        }
    }
    return false;
}

// Stands on a start element at nesting depth `depth`; passes over it and everything in
// it, without recursion, and returns on its end tag.
bool skipElement(QXmlStreamReader &reader, int depth, bool *failed)
{
    if (depth > CHIntent::MaxXMLDepth) {
        setFailed(failed);
        return false;
    }
    int open = 1;
    while (open > 0) {
        if (!advance(reader, failed))
            return false;
        if (reader.isStartElement()) {
            if (depth + open > CHIntent::MaxXMLDepth) {
                setFailed(failed);
                return false;
            }
            ++open;
        } else if (reader.isEndElement()) {
            --open;
        }
    }
    return true;
}

// The character data directly inside the current element (child elements passed over);
// returns on the element's end tag.
QString readOwnText(QXmlStreamReader &reader, int depth, bool *failed)
{
    QString text;
    while (advance(reader, failed)) {
        if (reader.isCharacters())
            text.append(reader.text());
        else if (reader.isStartElement() && !skipElement(reader, depth + 1, failed))
            break;
        else if (reader.isEndElement())
            break;
    }
    return text;
}

// ---- Plain form and class-guided reader -------------------------------------------------------

// The member names of one read. Every distinct element name, and every attribute name with
// its "__attr" suffix, is made once and shared by all the objects that hold it, so that a
// report of many like elements keeps each name once instead of once per element.
class NameCache
{
public:
    QString element(const QStringRef &name)
    {
        const uint hash = qHash(name);
        for (auto it = m_elements.constFind(hash); it != m_elements.constEnd() && it.key() == hash; ++it) {
            if (*it == name)
                return *it;
        }
        return *m_elements.insert(hash, name.toString());
    }
    // The "__value" member name of an element's own text.
    QString value(const QString &elementName)
    {
        auto it = m_values.constFind(elementName);
        if (it == m_values.constEnd())
            it = m_values.insert(elementName, elementName + kValueSuffix);
        return *it;
    }
    QString attribute(const QStringRef &name)
    {
        const uint hash = qHash(name);
        for (auto it = m_attributes.constFind(hash); it != m_attributes.constEnd() && it.key() == hash; ++it) {
            if (it->first == name)
                return it->second;
        }
        const QString plain = name.toString();
        return m_attributes.insert(hash, qMakePair(plain, plain + kAttrSuffix))->second;
    }

    // A text an element keeps, as the read holds it: a short text seen before is the string
    // made the first time, shared (a report repeats its kinds, flags and versions, and the
    // blanks between the children of like elements); any other is given back as it is,
    // without spare room.
    QString text(QString &&text)
    {
        if (text.size() > kSharedTextLength) {
            text.squeeze();
            return std::move(text);
        }
        const uint hash = qHash(text);
        if (const QString *seen = sharedText(hash, QStringRef(&text)))
            return *seen;
        text.squeeze();
        if (m_texts.size() < kSharedTextLimit)
            m_texts.insert(hash, text);
        return std::move(text);
    }
    // The same for a piece of the reader's text, copied only when it is not shared.
    QString text(const QStringRef &piece)
    {
        if (piece.size() > kSharedTextLength)
            return QString(piece.unicode(), piece.size());
        const uint hash = qHash(piece);
        if (const QString *seen = sharedText(hash, piece))
            return *seen;
        const QString made(piece.unicode(), piece.size());
        if (m_texts.size() < kSharedTextLimit)
            m_texts.insert(hash, made);
        return made;
    }

    // The members the last object of an element name ended with, at most
    // kMemberCapacityLimit: like elements of a report have like members, so the next object
    // of the name takes their nodes in one block. 0 for a name not seen yet.
    std::size_t memberCapacity(const QString &elementName) const { return m_memberCounts.value(elementName); }
    void noteMembers(const QString &elementName, int count)
    {
        m_memberCounts.insert(elementName, std::size_t(qBound(0, count, kMemberCapacityLimit)));
    }

private:
    const QString *sharedText(uint hash, const QStringRef &text) const
    {
        for (auto it = m_texts.constFind(hash); it != m_texts.constEnd() && it.key() == hash; ++it) {
            if (*it == text)
                return &*it;
        }
        return nullptr;
    }

    // Texts up to this length are shared, and at most this many distinct ones per read.
    static constexpr int kSharedTextLength = 128;
    static constexpr int kSharedTextLimit = 1024;
    static constexpr int kMemberCapacityLimit = 16;

    QMultiHash<uint, QString> m_elements;
    QHash<QString, QString> m_values;
    QMultiHash<uint, QString> m_texts;
    // Attribute name and its member name.
    QMultiHash<uint, QPair<QString, QString>> m_attributes;
    QHash<QString, std::size_t> m_memberCounts;
};

enum class PlainMode
{
    Plain,   // plain objects, attributes read, every text piece joined
    ByClass, // registered classes, no attributes, last text piece, texts converted
};

// Gives an element to its parent under its name: repeated elements collect into lists,
// which grow in place; the element's object is adopted, not copied.
void mergeIntoParent(CHIntent &parent, const QString &name, const HSharedPtr &object, const QString &text,
                     PlainMode mode)
{
    if (object ? parent.adoptNewHIntent(name, object) : parent.insertNewString(name, text))
        return;
    QVariant *existing = parent.memberValue(name);
    if (!existing)
        return;
    switch (CHIntent::kindOf(*existing)) {
    case HIntentMemberType::STRING: {
        const QStringList list{stored<QString>(*existing), text};
        parent.removeMember(name);
        parent.setStringListValue(name, list);
        return;
    }
    case HIntentMemberType::STRINGLIST:
        parent.appendToStringList(name, text);
        return;
    case HIntentMemberType::HINTENT: {
        HIntentList list;
        if (const HSharedPtr &previous = stored<HSharedPtr>(*existing))
            list.append(previous);
        if (object)
            list.append(object);
        parent.removeMember(name);
        parent.adoptHIntentList(name, list);
        return;
    }
    case HIntentMemberType::HINTENTLIST:
        if (object)
            parent.appendAdoptedToHIntentList(name, object);
        return;
    default:
        break;
    }
    if (mode != PlainMode::ByClass)
        return;
    bool converts = false;
    switch (CHIntent::kindOf(*existing)) {
    case HIntentMemberType::BOOL:
        parent.setBoolValue(name, textToBool(text));
        break;
    case HIntentMemberType::DOUBLE: {
        const double value = text.toDouble(&converts);
        if (converts)
            parent.setDoubleValue(name, value);
        break;
    }
    case HIntentMemberType::LONGLONG: {
        const qlonglong value = text.toLongLong(&converts, 10);
        if (converts)
            parent.setLongLongValue(name, value);
        break;
    }
    case HIntentMemberType::INTLIST: {
        const qlonglong value = text.toLongLong(&converts, 10);
        if (converts)
            parent.appendToIntList(name, value);
        break;
    }
    case HIntentMemberType::DOUBLELIST: {
        const double value = text.toDouble(&converts);
        if (converts)
            parent.appendToDoubleList(name, value);
        break;
    }
    case HIntentMemberType::BOOLLIST:
        parent.appendToBoolList(name, textToBool(text));
        break;
    default:
        break;
    }
}

HSharedPtr makeElementObject(const QString &name, PlainMode mode, const NameCache &names)
{
    if (mode == PlainMode::ByClass)
        return CHIntent::createSharedObject(name, true);
    return HSharedPtr::create(name, names.memberCapacity(name));
}

// Whether the parent's member of that name is a text or a text list, which an element of
// the name adds its text to even when it is an object itself.
bool parentCollectsText(const HSharedPtr &parent, const QString &name)
{
    if (!parent)
        return false;
    const HIntentMemberType kind = parent->memberKind(name);
    return kind == HIntentMemberType::STRING || kind == HIntentMemberType::STRINGLIST;
}

// One element of the plain form at nesting depth `depth`. Recursion is bounded by the
// depth limit; a failure returns at once (the reader is then in its error state).
HSharedPtr readPlainElement(QXmlStreamReader &reader, QString &elementName, const HSharedPtr &parent,
                            bool *failed, int depth, PlainMode mode, NameCache &names)
{
    if (elementName.isEmpty() && !findStartElement(reader, elementName, failed))
        return HSharedPtr();
    if (depth > CHIntent::MaxXMLDepth) {
        setFailed(failed);
        return HSharedPtr();
    }
    // The attributes are taken out at once (member name and value): a copy of the reader's
    // list held while the children are read would make the reader copy it again.
    QVarLengthArray<QPair<QString, QString>, 4> attributes;
    if (mode == PlainMode::Plain) {
        const QXmlStreamAttributes all = reader.attributes();
        for (const QXmlStreamAttribute &attribute : all)
            attributes.append(qMakePair(names.attribute(attribute.name()), attribute.value().toString()));
    }
    // Once the element is an object (its first child element), its text is kept only for its
    // attributes' "__value" or for a parent member that collects texts; otherwise it is not
    // gathered any further.
    bool textForObject = true;
    QString text;
    // The text is already in the form the read keeps (shared when seen before).
    bool textKept = false;
    HSharedPtr object;
    for (;;) {
        if (!advance(reader, failed))
            return HSharedPtr();
        const QXmlStreamReader::TokenType token = reader.tokenType();
        if (token == QXmlStreamReader::StartElement) {
            if (!object) {
                if (!(object = makeElementObject(elementName, mode, names))) {
                    setFailed(failed);
                    return HSharedPtr();
                }
                textForObject =
                    mode == PlainMode::ByClass || !attributes.isEmpty() || parentCollectsText(parent, elementName);
            }
            QString childName = names.element(reader.name());
            readPlainElement(reader, childName, object, failed, depth + 1, mode, names);
            if (*failed)
                return HSharedPtr();
        } else if (token == QXmlStreamReader::Characters) {
            if (object && !textForObject)
                continue;
            if (mode == PlainMode::ByClass) {
                text = names.text(reader.text());
                textKept = true;
            } else if (!reader.text().isEmpty()) {
                // The first piece is taken as the read keeps it (most elements have only one):
                // a text seen before is shared, any other copied at its own size, never shared
                // with the reader's buffer.
                const QStringRef piece = reader.text();
                if (text.isEmpty()) {
                    text = names.text(piece);
                    textKept = true;
                } else {
                    text.append(piece);
                    textKept = false;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            break;
        } else if (token == QXmlStreamReader::EndDocument) {
            setFailed(failed);
            return HSharedPtr();
        }
    }
    if (!text.isEmpty() && !textKept)
        text = names.text(std::move(text));
    if (!attributes.isEmpty()) {
        if (!object)
            object = makeElementObject(elementName, mode, names);
        if (object) {
            for (const QPair<QString, QString> &attribute : attributes)
                object->setStringValue(attribute.first, attribute.second);
            if (!text.isEmpty())
                object->setStringValue(names.value(elementName), text);
        }
    }
    if (object && mode == PlainMode::Plain)
        names.noteMembers(elementName, object->memberCount());
    if (parent) {
        mergeIntoParent(*parent, elementName, object, text, mode);
    } else if (!object && !elementName.isEmpty() && !*failed) {
        object = HSharedPtr(new CHIntent(kAnonymous));
        object->setStringValue(elementName, text);
    }
    return object;
}

// ---- Typed form -------------------------------------------------------------------------------

HSharedPtr readTypedElement(QXmlStreamReader &reader, QString &elementName, bool *failed, int depth);

// The list elements of one Member element; only those named after the list's type count.
void readTypedList(QXmlStreamReader &reader, const QString &type, const QString &memberName,
                   const HSharedPtr &object, bool *failed, int depth)
{
    enum class Kind { Strings, Ints, Doubles, Bools, Children, None };
    Kind kind = Kind::None;
    QLatin1String elementTag("");
    if (type == QLatin1String("StringList")) {
        kind = Kind::Strings;
        elementTag = QLatin1String("string");
    } else if (type == QLatin1String("IntList")) {
        kind = Kind::Ints;
        elementTag = QLatin1String("qlonglong");
    } else if (type == QLatin1String("DoubleList")) {
        kind = Kind::Doubles;
        elementTag = QLatin1String("double");
    } else if (type == QLatin1String("BoolList")) {
        kind = Kind::Bools;
        elementTag = QLatin1String("bool");
    } else if (type == QLatin1String("HIntentList")) {
        kind = Kind::Children;
        elementTag = QLatin1String("chintent");
    }

    QStringList strings;
    IntList ints;
    DoubleList doubles;
    BoolList bools;
    HIntentList children;
    while (advance(reader, failed)) {
        if (reader.isEndElement())
            break;
        if (!reader.isStartElement())
            continue;
        QString name = reader.name().toString();
        if (kind == Kind::None || name.compare(elementTag, Qt::CaseInsensitive) != 0) {
            if (!skipElement(reader, depth + 1, failed))
                return;
            continue;
        }
        if (kind == Kind::Children) {
            const HSharedPtr child = readTypedElement(reader, name, failed, depth + 1);
            if (*failed)
                return;
            if (child)
                children.append(child);
            continue;
        }
        const QString text = readOwnText(reader, depth + 1, failed);
        if (*failed)
            return;
        bool converts = false;
        switch (kind) {
        case Kind::Strings:
            strings.append(text);
            break;
        case Kind::Ints: {
            const qlonglong value = text.toLongLong(&converts, 10);
            if (converts)
                ints.append(value);
            break;
        }
        case Kind::Doubles: {
            const double value = text.toDouble(&converts);
            if (converts)
                doubles.append(value);
            break;
        }
        case Kind::Bools:
            bools.append(textToBool(text));
            break;
        default:
            break;
        }
    }
    if (!object || *failed)
        return;
    switch (kind) {
    case Kind::Strings:
        object->setStringListValue(memberName, strings);
        break;
    case Kind::Ints:
        object->setIntListValue(memberName, ints);
        break;
    case Kind::Doubles:
        object->setDoubleListValue(memberName, doubles);
        break;
    case Kind::Bools:
        object->setBoolListValue(memberName, bools);
        break;
    case Kind::Children:
        object->adoptHIntentList(memberName, children);
        break;
    case Kind::None:
        break;
    }
}

// One Member element at depth `depth`; returns on its end tag.
void readTypedMember(QXmlStreamReader &reader, const HSharedPtr &object, bool *failed, int depth)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString name = attributes.value(kTypedNameAttribute).toString();
    const QString type = attributes.value(kTypedTypeAttribute).toString();

    if (type == QLatin1String("CHIntent")) {
        while (advance(reader, failed)) {
            if (reader.isEndElement())
                return;
            if (!reader.isStartElement())
                continue;
            QString childName = reader.name().toString();
            const HSharedPtr child = readTypedElement(reader, childName, failed, depth + 1);
            if (*failed)
                return;
            if (child && object)
                object->adoptHIntent(name, child);
        }
        return;
    }
    if (type == QLatin1String("StringList") || type == QLatin1String("IntList")
        || type == QLatin1String("DoubleList") || type == QLatin1String("BoolList")
        || type == QLatin1String("HIntentList")) {
        readTypedList(reader, type, name, object, failed, depth);
        return;
    }

    const QString text = readOwnText(reader, depth, failed);
    if (!object || *failed)
        return;
    bool converts = false;
    if (type == QLatin1String("LongLong")) {
        const qlonglong value = text.toLongLong(&converts, 10);
        if (converts)
            object->setLongLongValue(name, value);
    } else if (type == QLatin1String("Double")) {
        const double value = text.toDouble(&converts);
        if (converts)
            object->setDoubleValue(name, value);
    } else if (type == QLatin1String("Bool")) {
        object->setBoolValue(name, textToBool(text));
    } else if (type == QLatin1String("String")) {
        object->setStringValue(name, text);
    }
}

HSharedPtr readTypedElement(QXmlStreamReader &reader, QString &elementName, bool *failed, int depth)
{
    if (elementName.isEmpty() && !findStartElement(reader, elementName, failed))
        return HSharedPtr();
    if (depth > CHIntent::MaxXMLDepth) {
        setFailed(failed);
        return HSharedPtr();
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString className = attributes.hasAttribute(kTypedClassAttribute)
        ? attributes.value(kTypedClassAttribute).toString()
        : QString(kNullClass);
    HSharedPtr object;
    if (elementName == kTypedElement && className != kNullClass)
        object = CHIntent::createSharedObject(className, true);

    while (advance(reader, failed)) {
        if (reader.isEndElement())
            break;
        if (!reader.isStartElement())
            continue;
        if (reader.name() == kTypedMember)
            readTypedMember(reader, object, failed, depth + 1);
        else
            skipElement(reader, depth + 1, failed);
        if (*failed)
            break;
    }
    if (*failed)
        return HSharedPtr();
    return object;
}

// ---- Documents ----------------------------------------------------------------------------------

enum class ReaderForm
{
    Plain,
    Typed,
    ByClass,
};

HSharedPtr readDocument(QXmlStreamReader &reader, ReaderForm form)
{
    try {
        while (reader.tokenType() != QXmlStreamReader::StartDocument && !reader.atEnd() && !reader.hasError())
            reader.readNext();
        bool failed = false;
        QString elementName;
        HSharedPtr result;
        NameCache names;
        switch (form) {
        case ReaderForm::Plain:
            result = readPlainElement(reader, elementName, HSharedPtr(), &failed, 1, PlainMode::Plain, names);
            break;
        case ReaderForm::ByClass:
            result = readPlainElement(reader, elementName, HSharedPtr(), &failed, 1, PlainMode::ByClass, names);
            break;
        case ReaderForm::Typed:
            result = readTypedElement(reader, elementName, &failed, 1);
            break;
        }
        // The rest of the document must be well-formed too (only comments, processing
        // instructions and blanks may follow the root element).
        while (!failed && !reader.atEnd())
            advance(reader, &failed);
        if (failed || reader.hasError())
            return HSharedPtr();
        return result;
    } catch (const std::bad_alloc &) {
        return HSharedPtr();
    }
}

QString typedTypeName(HIntentMemberType kind)
{
    switch (kind) {
    case HIntentMemberType::LONGLONG:
        return QStringLiteral("LongLong");
    case HIntentMemberType::BOOL:
        return QStringLiteral("Bool");
    case HIntentMemberType::DOUBLE:
        return QStringLiteral("Double");
    case HIntentMemberType::STRING:
        return QStringLiteral("String");
    case HIntentMemberType::STRINGLIST:
        return QStringLiteral("StringList");
    case HIntentMemberType::INTLIST:
        return QStringLiteral("IntList");
    case HIntentMemberType::DOUBLELIST:
        return QStringLiteral("DoubleList");
    case HIntentMemberType::BOOLLIST:
        return QStringLiteral("BoolList");
    case HIntentMemberType::HINTENT:
        return QStringLiteral("CHIntent");
    case HIntentMemberType::HINTENTLIST:
        return QStringLiteral("HIntentList");
    case HIntentMemberType::INVALID:
        break;
    }
    return QString();
}

} // namespace

// ---- Writing ------------------------------------------------------------------------------------

QString CHIntent::toXML(bool plain) const
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (plain)
        writePlainXML(writer, QString());
    else
        writeTypedXML(writer);
    return text;
}

void CHIntent::writeAttributes(QXmlStreamWriter &writer) const
{
    forEachMember([&writer](const QString &name, const QVariant &value) {
        if (name.contains(kAttrSuffix))
            writer.writeAttribute(QString(name).remove(kAttrSuffix), value.toString());
    });
}

void CHIntent::writePlainXML(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeStartElement(elementName.isEmpty() ? className() : elementName);
    writeAttributes(writer);
    forEachMember([&writer](const QString &name, const QVariant &value) {
        if (isSystemMember(name) || name.contains(kAttrSuffix))
            return;
        switch (kindOf(value)) {
        case HIntentMemberType::LONGLONG:
            writer.writeTextElement(name, QString::number(value.toLongLong()));
            break;
        case HIntentMemberType::BOOL:
            writer.writeTextElement(name, boolText(value.toBool()));
            break;
        case HIntentMemberType::DOUBLE:
            writer.writeTextElement(name, documentDoubleText(value.toDouble()));
            break;
        case HIntentMemberType::STRING:
            if (name.contains(kValueSuffix))
                writer.writeCharacters(stored<QString>(value));
            else
                writer.writeTextElement(name, stored<QString>(value));
            break;
        case HIntentMemberType::STRINGLIST:
            for (const QString &element : stored<QStringList>(value)) {
                writer.writeStartElement(name);
                writer.writeCDATA(element);
                writer.writeEndElement();
            }
            break;
        case HIntentMemberType::INTLIST:
            for (const qlonglong element : stored<IntList>(value))
                writer.writeTextElement(name, QString::number(element));
            break;
        case HIntentMemberType::DOUBLELIST:
            for (const double element : stored<DoubleList>(value))
                writer.writeTextElement(name, documentDoubleText(element));
            break;
        case HIntentMemberType::BOOLLIST:
            for (const bool element : stored<BoolList>(value))
                writer.writeTextElement(name, boolText(element));
            break;
        case HIntentMemberType::HINTENT:
            if (const HSharedPtr &child = stored<HSharedPtr>(value))
                child->writePlainXML(writer, name);
            break;
        case HIntentMemberType::HINTENTLIST:
            for (const HSharedPtr &child : stored<HIntentList>(value)) {
                if (child)
                    child->writePlainXML(writer, name);
            }
            break;
        case HIntentMemberType::INVALID:
            break;
        }
    });
    writer.writeEndElement();
}

void CHIntent::writeTypedXML(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(kTypedElement);
    writer.writeAttribute(kTypedClassAttribute, className());
    forEachMember([&writer](const QString &name, const QVariant &value) {
        const HIntentMemberType kind = kindOf(value);
        if (kind == HIntentMemberType::INVALID)
            return;
        writer.writeStartElement(kTypedMember);
        writer.writeAttribute(kTypedNameAttribute, name);
        writer.writeAttribute(kTypedTypeAttribute, typedTypeName(kind));
        switch (kind) {
        case HIntentMemberType::LONGLONG:
            writer.writeCharacters(QString::number(value.toLongLong()));
            break;
        case HIntentMemberType::BOOL:
            writer.writeCharacters(value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
            break;
        case HIntentMemberType::DOUBLE:
            writer.writeCharacters(documentDoubleText(value.toDouble()));
            break;
        case HIntentMemberType::STRING:
            writer.writeCDATA(stored<QString>(value));
            break;
        case HIntentMemberType::STRINGLIST:
            for (const QString &element : stored<QStringList>(value)) {
                writer.writeStartElement(QStringLiteral("string"));
                writer.writeCDATA(element);
                writer.writeEndElement();
            }
            break;
        case HIntentMemberType::INTLIST:
            for (const qlonglong element : stored<IntList>(value))
                writer.writeTextElement(QStringLiteral("qlonglong"), QString::number(element));
            break;
        case HIntentMemberType::DOUBLELIST:
            for (const double element : stored<DoubleList>(value))
                writer.writeTextElement(QStringLiteral("double"), documentDoubleText(element));
            break;
        case HIntentMemberType::BOOLLIST:
            for (const bool element : stored<BoolList>(value))
                writer.writeTextElement(QStringLiteral("bool"), boolText(element));
            break;
        case HIntentMemberType::HINTENT:
            if (const HSharedPtr &child = stored<HSharedPtr>(value))
                child->writeTypedXML(writer);
            break;
        case HIntentMemberType::HINTENTLIST:
            for (const HSharedPtr &child : stored<HIntentList>(value)) {
                if (child)
                    child->writeTypedXML(writer);
            }
            break;
        case HIntentMemberType::INVALID:
            break;
        }
        writer.writeEndElement();
    });
    writer.writeEndElement();
}

// ---- Reading ------------------------------------------------------------------------------------

HSharedPtr CHIntent::loadFromXMLFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return HSharedPtr();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return HSharedPtr();
    QXmlStreamReader reader(&file);
    return fromXML(reader, true);
}

HSharedPtr CHIntent::fromXMLString(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return fromXML(reader, true);
}

HSharedPtr CHIntent::fromTypedXMLString(const QString &text)
{
    if (text.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return fromXML(reader, false);
}

HSharedPtr CHIntent::fromXMLStringByClass(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readDocument(reader, ReaderForm::ByClass);
}

HSharedPtr CHIntent::fromXML(QXmlStreamReader &reader, bool plain)
{
    return readDocument(reader, plain ? ReaderForm::Plain : ReaderForm::Typed);
}

HSharedPtr CHIntent::readPlainXMLElement(QXmlStreamReader &reader, QString &elementName, HSharedPtr parent,
                                         bool *failed)
{
    bool local = false;
    NameCache names;
    return readPlainElement(reader, elementName, parent, failed ? failed : &local, 1, PlainMode::Plain, names);
}

HSharedPtr CHIntent::readTypedXMLElement(QXmlStreamReader &reader, QString &elementName, bool *failed)
{
    bool local = false;
    return readTypedElement(reader, elementName, failed ? failed : &local, 1);
}

void CHIntent::readTypedXMLList(QXmlStreamReader &reader, QString type, QString elementName, QString memberName,
                                HSharedPtr object, bool *failed)
{
    Q_UNUSED(elementName);
    bool local = false;
    readTypedList(reader, type, memberName, object, failed ? failed : &local, 1);
}

HSharedPtr CHIntent::readXMLElementByClass(QXmlStreamReader &reader, QString &elementName, HSharedPtr parent,
                                           bool *failed)
{
    bool local = false;
    NameCache names;
    return readPlainElement(reader, elementName, parent, failed ? failed : &local, 1, PlainMode::ByClass, names);
}
