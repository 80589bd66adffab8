#pragma once
// CHIntent: every persisted object is one of these, a class name plus named members. A
// member holds one value of a HIntentMemberType kind (scalar, text, list, child, child list);
// data classes add no fields, everything goes through the typed accessors by member name.
//
// Children live in HSharedPtr. Setting a child stores a clone whose parent is the holder;
// getting one returns the stored child, shared, not a copy. adopt* keeps a newly built child
// as it is, which is what the document and row readers want (no second clone).
//
// JSON, XML and database operations are members too, in their own sections and sources.
#include <QHash>
#include <QList>
#include <QVector>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "memberarena.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

class CHIntent;

// Forward declarations for the document and database sections.
namespace Json {
class Value;
}
class QXmlStreamReader;
class QXmlStreamWriter;
class CDBConnection;
class CDBStatement;

using HSharedPtr = QSharedPointer<CHIntent>;
using HIntentList = QVector<HSharedPtr>;
using IntList = QList<qlonglong>;
using DoubleList = QList<double>;
using BoolList = QList<bool>;

// The ten member kinds, spelled by their tags; INVALID stands for "no member" (or a value
// of no kind).
enum class HIntentMemberType : int {
    INVALID = 0,
    LONGLONG,
    BOOL,
    DOUBLE,
    STRING,
    HINTENT,
    STRINGLIST,
    INTLIST,
    DOUBLELIST,
    BOOLLIST,
    HINTENTLIST,
};

// Qt type ids of the five member value types registered by name ("HSharedPtr",
// "HIntentList", "IntList", "DoubleList", "BoolList").
struct HIntentTypeIds
{
    int hSharedPtr = 0;
    int hIntentList = 0;
    int intList = 0;
    int doubleList = 0;
    int boolList = 0;
};

// The member map's hash. Deliberately not noexcept: the standard library then keeps each
// node's hash beside it, so that copying a map (every object the loaders make is a copy of
// one made by its class's constructor) and comparing names on lookup do not hash a member
// name again. The map's order does not depend on it.
struct CHIntentNameHash
{
    std::size_t operator()(const QString &name) const { return qHash(name); }
};

class CHIntent
{
public:
    // Failure values of the typed getters (returned with ok false).
    static constexpr qlonglong LongLongFailure = -3276890;
    static constexpr int IntFailure = -3276890;
    static constexpr double DoubleFailure = -65335.0;
    static constexpr qlonglong IntListElementFailure = -32768;

    // The five system members of an active record.
    static constexpr const char *IdMember = "h_id";
    static constexpr const char *AttachableIdMember = "attachable_id";
    static constexpr const char *AttachableTypeMember = "attachable_type";
    static constexpr const char *CreatedAtMember = "created_at";
    static constexpr const char *UpdateAtMember = "update_at";

    // ---- Construction, copying and identity -------------------------------------------
    CHIntent();
    explicit CHIntent(const QString &className);
    // An object about to take about memberCapacity members: their nodes come from one block
    // (memberarena.h), members beyond it are allocated one by one as usual.
    CHIntent(const QString &className, std::size_t memberCapacity);
    CHIntent(const CHIntent &other);
    // A new plain object ("CHIntent") made that way, in one allocation with its reference count.
    static HSharedPtr makePlain(std::size_t memberCapacity);

    // clear, then copyFrom(other); assigning an object to itself leaves it unchanged.
    virtual CHIntent &operator=(const CHIntent &other);
    virtual ~CHIntent();
    // A new deep copy of this object as its own class; the caller owns it.
    virtual CHIntent *clone() const;
    // Fresh default instance of this object's class, owned by the caller.
    virtual CHIntent *create() const;
    // A new object of the same class holding this object's members as they are, in the same
    // member order: values shared, children not cloned (they still belong to this object,
    // and whoever holds the copy must replace them before changing them). Null when the
    // class cannot make one: only CHIntent itself and the classes declared with
    // VEK_HINTENT_DATA_CLASS can. The object and its reference count are one allocation.
    // The loaders use it to copy the object a class's constructor made once, instead of
    // running the constructor for every row.
    virtual HSharedPtr shareMembers() const;

    // ---- Database entry points (hintentsave.cpp, hintentremove.cpp) -------------------
    // Each call takes one pooled connection and does all its work, children included, in
    // one transaction of its own; on failure everything is rolled back and the system
    // members of the whole tree are what they were before the call.
    //
    // Inserts this object (a row of its class's table), every child it holds and their
    // link rows; an object that already has a row is written through update(true). The
    // top-level attachable values are stored in "attachable_id" and "attachable_type".
    // The row id; 0 on failure.
    virtual int save(int attachableId, const QString &attachableType);
    // write: rewrites this object's row and those of its children, inserts and links new
    // children and deletes the rows of children no longer held (with their descendants);
    // an object without a row is inserted as a top-level object. !write: reloads the
    // object from its row; an object without a row is left alone (0). The row id; 0 on
    // failure or when there is nothing to do.
    virtual int update(bool write);
    // Deletes this object's row, those of every child held or recorded for it (with their
    // descendants), its link rows and the link row in its holder's link table; every
    // object of the tree then carries the system members of a never-saved object.
    virtual bool remove();

    // Hooks that nothing calls and no class overrides.
    virtual void noOpHook() {}
    virtual void noOpHookForMember(const QString &) {}
    virtual void noOpHookForValue(const QVariant &) {}
    virtual bool trueHook() const { return true; }
    virtual bool trueHookForMember(const QString &) const { return true; }

    // Deep copy of other into this object: parent, class name, active-record flag and
    // unique members are taken over; every member of other replaces the one of the same
    // name here (children cloned, re-parented to this object). Nothing is reset.
    void copyFrom(const CHIntent &other);
    // Removes every member, empties the class name and the parent; the active-record flag
    // and the unique members stay.
    void clear();

    QString className() const { return m_className; }
    void setClassName(const QString &className) { m_className = className; }
    CHIntent *parent() const { return m_parent; }
    void setParent(CHIntent *parent) { m_parent = parent; }
    bool isActiveRecord() const { return m_activeRecord; }

    // ---- Member bookkeeping -----------------------------------------------------------
    bool hasMember(const QString &name) const;
    // The stored value, owned by this object; null for an empty name or an absent member.
    // Valid until the member is removed, converted, cleared or the object destroyed.
    QVariant *memberValue(const QString &name);
    const QVariant *memberValue(const QString &name) const;
    // Qt type id of the stored value; 0 when absent.
    int memberType(const QString &name) const;
    HIntentMemberType memberKind(const QString &name) const;
    // Every member name once, in the map's own (meaningless) order.
    QStringList memberNames() const;
    int memberCount() const { return int(m_members.size()); }
    bool hasMembers() const { return !m_members.empty(); }
    // Visits every member as visit(const QString &name, const QVariant &value), in map
    // order, without a second lookup per member.
    template <typename Visit>
    void forEachMember(Visit &&visit) const
    {
        for (const auto &entry : m_members)
            visit(entry.first, entry.second);
    }
    // The same with the values writable (visit(const QString &name, QVariant &value)); the
    // visit must not add or remove members.
    template <typename Visit>
    void forEachMember(Visit &&visit)
    {
        for (auto &entry : m_members)
            visit(entry.first, entry.second);
    }
    bool removeMember(const QString &name);
    // Elements of a list member; -1 when absent or not a list.
    int listSize(const QString &name) const;
    bool removeListElementAt(const QString &name, qint64 index);

    // ---- Member kinds ------------------------------------------------------------------
    static HIntentMemberType kindOf(const QVariant &value);
    static HIntentMemberType kindOfTypeId(int typeId);
    // Qt type id of a kind; 0 for INVALID.
    static int typeIdOf(HIntentMemberType kind);
    // "LONGLONG" ... "HINTENTLIST"; empty for INVALID.
    static QString kindTag(HIntentMemberType kind);
    // The kind a tag spells, compared exactly; INVALID for any other text.
    static HIntentMemberType kindFromTag(const QString &tag);
    static bool isListKind(HIntentMemberType kind);
    static bool isScalarKind(HIntentMemberType kind);
    // Registers the five member value types with Qt (idempotent) and returns their ids.
    static const HIntentTypeIds &registerMemberTypes();
    static const HIntentTypeIds &memberTypeIds() { return registerMemberTypes(); }

    // ---- System members of an active record -----------------------------------------
    static bool isSystemMember(const QString &name);
    static const QStringList &systemMemberNames();
    // h_id and attachable_id -1, attachable_type, created_at and update_at "".
    void initSystemMembers();
    // initSystemMembers, then the object is an active record.
    void enableActiveRecord();
    void removeSystemMembers();
    // Depth first: every child in the tree, then this object, runs initSystemMembers
    // when it is an active record.
    void resetIdsRecursively();

    bool addUniqueMember(const QString &name);
    QStringList uniqueMembers() const { return m_uniqueMembers; }
    // Converts a LONGLONG, BOOL, DOUBLE or STRING member to one of those four (typeId is
    // the Qt type id of the target kind).
    bool changeMemberType(const QString &name, int typeId);
    // Walks HINTENT members by name; null for an empty path or a missing step.
    HSharedPtr getHIntentByPath(const QStringList &path) const;
    // Member-wise copy into target, without the system members, "__attr" members and the
    // excluded names; children copied with their ids reset. True when a member was copied.
    bool copyMembersTo(const HSharedPtr &target, const QStringList &excluded = QStringList()) const;
    static bool copyMembers(const HSharedPtr &source, const HSharedPtr &target,
                            const QStringList &excluded = QStringList());
    // A scalar or child member becomes a one-element list member.
    bool convertToList(const QString &name);

    // ---- Typed getters -----------------------------------------------------------------
    // ok (may be null) is true when the value came from the member, false when the
    // failure value was returned. The ...Value forms are the core forms of the same.
    qlonglong getLongLongValue(const QString &name, bool *ok = nullptr) const;
    bool getBoolValue(const QString &name, bool *ok = nullptr) const;
    double getDoubleValue(const QString &name, bool *ok = nullptr) const;
    QString getStringValue(const QString &name, bool *ok = nullptr) const;
    QStringList getStringListValue(const QString &name, bool *ok = nullptr) const;
    IntList getIntListValue(const QString &name, bool *ok = nullptr) const;
    DoubleList getDoubleListValue(const QString &name, bool *ok = nullptr) const;
    BoolList getBoolListValue(const QString &name, bool *ok = nullptr) const;
    HIntentList getHIntentListValue(const QString &name, bool *ok = nullptr) const;
    HSharedPtr getHIntentValue(const QString &name, bool *ok = nullptr) const;

    qlonglong getLongLong(const QString &name, bool *ok = nullptr) const { return getLongLongValue(name, ok); }
    // The low 32 bits of getLongLong.
    int getInt(const QString &name, bool *ok = nullptr) const;
    bool getBool(const QString &name, bool *ok = nullptr) const { return getBoolValue(name, ok); }
    double getDouble(const QString &name, bool *ok = nullptr) const { return getDoubleValue(name, ok); }
    QString getString(const QString &name, bool *ok = nullptr) const { return getStringValue(name, ok); }
    QStringList getStringList(const QString &name, bool *ok = nullptr) const { return getStringListValue(name, ok); }
    IntList getIntList(const QString &name, bool *ok = nullptr) const { return getIntListValue(name, ok); }
    DoubleList getDoubleList(const QString &name, bool *ok = nullptr) const { return getDoubleListValue(name, ok); }
    BoolList getBoolList(const QString &name, bool *ok = nullptr) const { return getBoolListValue(name, ok); }
    HIntentList getHIntentList(const QString &name, bool *ok = nullptr) const { return getHIntentListValue(name, ok); }
    HSharedPtr getHIntent(const QString &name, bool *ok = nullptr) const { return getHIntentValue(name, ok); }

    // Element access; index valid when 0 <= index < size.
    QString getStringListAt(const QString &name, qint64 index, bool *ok = nullptr) const;
    qlonglong getIntListAt(const QString &name, qint64 index, bool *ok = nullptr) const;
    double getDoubleListAt(const QString &name, qint64 index, bool *ok = nullptr) const;
    bool getBoolListAt(const QString &name, qint64 index, bool *ok = nullptr) const;
    HSharedPtr getHIntentListAt(const QString &name, qint64 index, bool *ok = nullptr) const;

    // ---- Typed setters -----------------------------------------------------------------
    // Empty name: false. A member of the setter's kind: replaced, true. A member of
    // another kind: refused, false (except that LONGLONG and DOUBLE take each other's
    // setters, converted). No member: added, true.
    bool setLongLongValue(const QString &name, qlonglong value);
    bool setIntValue(const QString &name, int value);
    bool setDoubleValue(const QString &name, double value);
    bool setBoolValue(const QString &name, bool value);
    bool setStringValue(const QString &name, const QString &value);
    bool setStringValue(const QString &name, const char *utf8);
    bool setStringValue(const QString &name, const std::string &utf8);
    bool setStringListValue(const QString &name, const QStringList &value);
    bool setIntListValue(const QString &name, const IntList &value);
    bool setDoubleListValue(const QString &name, const DoubleList &value);
    bool setBoolListValue(const QString &name, const BoolList &value);
    // Stores a clone of child (null refused), its ids reset first when resetIds is true
    // and it is an active record.
    bool setHIntentValue(const QString &name, const HSharedPtr &child, bool resetIds);
    // Stores clones of the non-null children, in order.
    bool setHIntentListValue(const QString &name, const HIntentList &children, bool resetIds);

    bool setLongLong(const QString &name, qlonglong value) { return setLongLongValue(name, value); }
    bool setInt(const QString &name, int value) { return setIntValue(name, value); }
    bool setDouble(const QString &name, double value) { return setDoubleValue(name, value); }
    bool setBool(const QString &name, bool value) { return setBoolValue(name, value); }
    bool setString(const QString &name, const QString &value) { return setStringValue(name, value); }
    bool setString(const QString &name, const char *utf8) { return setStringValue(name, utf8); }
    bool setString(const QString &name, const std::string &utf8) { return setStringValue(name, utf8); }
    bool setStringList(const QString &name, const QStringList &value) { return setStringListValue(name, value); }
    bool setIntList(const QString &name, const IntList &value) { return setIntListValue(name, value); }
    bool setDoubleList(const QString &name, const DoubleList &value) { return setDoubleListValue(name, value); }
    bool setBoolList(const QString &name, const BoolList &value) { return setBoolListValue(name, value); }
    bool setHIntent(const QString &name, const HSharedPtr &child, bool resetIds)
    {
        return setHIntentValue(name, child, resetIds);
    }
    bool setHIntentFromPointer(const QString &name, const CHIntent *child, bool resetIds);
    bool setHIntentList(const QString &name, const HIntentList &children, bool resetIds)
    {
        return setHIntentListValue(name, children, resetIds);
    }

    // Adopting freshly built children: the object itself is stored (no clone, no reset),
    // its parent set to this object, under the setter rule. For children that nothing
    // else holds, such as those a reader has just built. This object itself is refused.
    bool adoptHIntent(const QString &name, const HSharedPtr &child);
    bool adoptHIntentList(const QString &name, const HIntentList &children);
    bool appendAdoptedToHIntentList(const QString &name, const HSharedPtr &child);
    // A first member of the name, for a reader that sees each name once in most objects:
    // stored only when the object has no member of that name yet (one lookup); false,
    // nothing changed, when it has one, the name is empty or the child is refused.
    bool insertNewString(const QString &name, const QString &value);
    bool adoptNewHIntent(const QString &name, const HSharedPtr &child);

    // ---- Appending to an existing list member (never creates it) -----------------------
    bool appendToStringList(const QString &name, const QString &value);
    bool appendToIntList(const QString &name, qlonglong value);
    bool appendToDoubleList(const QString &name, double value);
    bool appendToBoolList(const QString &name, bool value);
    bool appendToHIntentList(const QString &name, const HSharedPtr &child, bool resetIds);
    bool appendToHIntentList(const QString &name, const CHIntent *child, bool resetIds);

    // ---- Class registry (hintentregistry.cpp) -----------------------------------------
    // The first registration of a name stays; later ones are ignored. A null prototype is
    // ignored.
    static void registerClass(const QString &className, const HSharedPtr &prototype);
    static bool isRegistered(const QString &className);
    // Shared, not copied; null when not registered.
    static HSharedPtr registeredPrototype(const QString &className);
    // Registered names, in the registry's own order.
    static QStringList registeredClassNames();
    // A new default object of the registered class (class name set to className), or,
    // with allowUnregistered, a plain object of that class name; otherwise null. The
    // caller owns it.
    static CHIntent *createObject(const QString &className, bool allowUnregistered);
    static HSharedPtr createSharedObject(const QString &className, bool allowUnregistered);

    // ---- JSON document form -------------------------------------------------------------
    // (declared here, defined in hintentjson.cpp)
    //
    // The text is compact JSON: one object, pairs in member-map order, no blanks outside
    // strings. Names and texts are escaped alike (\\ \" \n \r \t \b \f, any other
    // character below 0x20 as \u00XX; nothing else). System members are never written.
    // LONGLONG in decimal, BOOL true/false, DOUBLE in C's "%g" form (six significant
    // digits; a non-finite value as null), a STRING equal to "null" in any case as null,
    // lists as arrays, children as nested objects. The same text is the REST body format.
    //
    // Reading maps null to STRING "null", whole numbers in the signed 32-bit range to
    // LONGLONG, above it up to the unsigned 32-bit limit to LONGLONG, every other number to
    // DOUBLE, strings to STRING, booleans to BOOL, objects to children whose class is the
    // member name, and arrays by the majority rule: more objects than texts gives an
    // HINTENTLIST of the objects, otherwise a STRINGLIST of the texts (strings, "true" and
    // "false", numbers as their decimal or shortest round-trip text; nulls and nested arrays
    // count for neither). Input nested deeper than MaxJSONDepth does not load. No reader
    // lets an exception out.
    //
    // Documents live in the data directory as <name>.json; names must match
    // ^[A-Za-z][A-Za-z0-9_]*$ (others are refused with an ERROR line).

    // The fixed data directory of the local documents (used through the path seam).
    static constexpr const char *JSONDataDirectory = "/opt/vek/vital/";
    // Deepest nesting of objects and arrays that the readers accept.
    static constexpr int MaxJSONDepth = 256;

    // The document text of this object, children included.
    QString toJSON() const;
    // The text escaped as a JSON string body (without the enclosing quotes).
    static QString escapeJSONString(const QString &text);

    // Writes object->toJSON() as <data directory>/<name>.json: a temporary file beside it,
    // mode 0600, flushed to disk and renamed over the document, so a failed or interrupted
    // write leaves the old document whole. Logs "Writing to Metadata in File: %1" first.
    // *ok (must not be null) is true only when the new document is in place. The data
    // directory is not created; group and other access to it are removed.
    static void writeToJSONFile(const HSharedPtr &object, const QString &name, bool *ok);
    // The object (class "anonymous") read from <data directory>/<name>.json, or null.
    // *ok (must not be null) is true exactly when an object is returned. Missing or empty
    // file: null, nothing logged. A document that does not parse cleanly, or that holds
    // invalid UTF-8 (read as U+FFFD), is logged at ERROR and copied aside (CDamagedCopies:
    // <name>.json.bad, else <name>.json.bad.<n>); what the parser read before the fault is
    // still returned when it forms an object (a cut-off document reads in part).
    static HSharedPtr loadFromJSONFile(const QString &name, bool *ok);
    // What the loader found wrong with a document.
    struct JSONDocumentDamage
    {
        bool readInPart = false;  // it did not parse whole: members after the fault are missing
        bool invalidUtf8 = false; // invalid UTF-8 sequences were read as U+FFFD
        QString keptCopy;         // the copy of the damaged file; empty when none is kept
        bool any() const { return readInPart || invalidUtf8; }
    };
    // The same, also telling what was damaged (damage may be null).
    static HSharedPtr loadFromJSONFile(const QString &name, bool *ok, JSONDocumentDamage *damage);
    // Removes <data directory>/<name>.json (never following a link). True when it is gone
    // afterwards, also when it did not exist; false for a refused name.
    static bool removeJSONFile(const QString &name);
    // The resolved path of the document of that name (no check of the name).
    static QString jsonFilePath(const QString &name);
    static bool isValidJSONDocumentName(const QString &name);

    // The object (class "anonymous") of a JSON text, or null: for an empty text, a text that
    // does not parse, a top-level value that is not an object and for "{}".
    static HSharedPtr fromJSONString(const QString &text);
    // The same for UTF-8 bytes (a REST body as received).
    static HSharedPtr fromJSONUtf8(const QByteArray &utf8);
    // The object built from a JSON object value, of class "anonymous" or of className
    // (a registered class gives its default object, which the members then update); null
    // for a value that is not an object.
    static HSharedPtr fromJSONValue(const Json::Value &value);
    static HSharedPtr fromJSONValue(const Json::Value &value, const QString &className);

    // ---- XML document form --------------------------------------------------------------
    // (declared here, defined in hintentxml.cpp)
    //
    // Plain form: an element with attributes or child elements is an object of the
    // element's class; attribute A is the STRING member "A__attr"; the text of an element
    // with attributes is the member "<element>__value"; a leaf element is a STRING member;
    // repeated elements of one name collect into a STRINGLIST or HINTENTLIST; a leaf root
    // gives an object of class "anonymous". Typed form: "CHIntent" elements with a "CType"
    // attribute holding one "Member" element (attributes "Name" and "Type") per member.
    //
    // The readers never throw and never resolve external entities. A document that is not
    // well-formed (cut short, empty, trailing content) or that nests elements deeper than
    // MaxXMLDepth gives null as a whole. `failed` is shared by one recursion and set when
    // the reader stops on an error; a null `failed` is allowed.
    static constexpr int MaxXMLDepth = 512;

    // The plain form when plain is true, the typed form otherwise; auto-formatted with an
    // indent of 2, without XML declaration.
    QString toXML(bool plain) const;
    // The object as the element elementName (its class name when empty), children
    // included; system and "__attr" members are not written as elements.
    void writePlainXML(QXmlStreamWriter &writer, const QString &elementName) const;
    // The attributes of the object's element from its "__attr" members.
    void writeAttributes(QXmlStreamWriter &writer) const;
    void writeTypedXML(QXmlStreamWriter &writer) const;

    // Null for an empty path, a missing or unreadable file and a document that does not
    // read. The path is used as given.
    static HSharedPtr loadFromXMLFile(const QString &path);
    static HSharedPtr fromXMLString(const QString &text);
    static HSharedPtr fromTypedXMLString(const QString &text);
    // Plain form with registered classes made with their defaults and element texts
    // converted to the kinds of the parent's existing members.
    static HSharedPtr fromXMLStringByClass(const QString &text);
    static HSharedPtr fromXML(QXmlStreamReader &reader, bool plain);
    // Element readers. An empty elementName reads on to the next start element and takes
    // its name; otherwise the reader stands on that element's start tag. They return on
    // the element's own end tag; with a parent the element attaches itself to it.
    static HSharedPtr readPlainXMLElement(QXmlStreamReader &reader, QString &elementName, HSharedPtr parent,
                                          bool *failed);
    static HSharedPtr readTypedXMLElement(QXmlStreamReader &reader, QString &elementName, bool *failed);
    // The list elements of one typed "Member" element; sets the list of `type` on object.
    static void readTypedXMLList(QXmlStreamReader &reader, QString type, QString elementName, QString memberName,
                                 HSharedPtr object, bool *failed);
    static HSharedPtr readXMLElementByClass(QXmlStreamReader &reader, QString &elementName, HSharedPtr parent,
                                            bool *failed);

    // ---- Database: tables and statements ----------------------------------------------
    // (defined in hintentschema.cpp)
    // Each active-record class has a table of its own name with a column per member, called
    // member + "_h_" + kind tag ("h_id_h_LONGLONG"), and a link table class + "_polymorphic"
    // (h_id, parent_id, child_id, child_type, child_name) holding its children. Names always
    // go through quotedIdentifier; values are bound or passed through sqlStringLiteral.
    // Diagnostics go to stdout.
    static constexpr const char *ColumnTagSeparator = "_h_";
    static constexpr const char *LinkTableSuffix = "_polymorphic";

    // upgradeTable results.
    enum TableState : int { TableMissing = 0, TableUpgradeFailed = 1, TableUpToDate = 2 };

    // "name" with every inner double quote doubled: an SQL identifier whatever it holds.
    static QString quotedIdentifier(const QString &name);
    // 'value' with every inner single quote doubled.
    static QString sqlStringLiteral(const QString &value);
    // className + "_polymorphic".
    static QString linkTableName(const QString &className);

    // member + "_h_" + tag of the value's kind (the member's own value when none is given);
    // empty when there is no value or it is of no kind.
    QString columnName(const QString &member, const QVariant *value = nullptr) const;
    // The column's SQL type ("INTEGER", "INTEGER PRIMARY KEY AUTOINCREMENT" for "h_id",
    // "VARCHAR(6)", "DOUBLE", "TEXT"), with " NOT NULL" for a unique member; empty for no kind.
    QString sqlType(const QString &member, const QVariant *value = nullptr) const;
    // Qt type id of the kind a tag spells (0 for none); the tag is trimmed in place and
    // compared in upper case.
    static int typeFromTag(QString &tag);

    // Creates or widens the tables of every registered active-record class, each class in
    // a transaction of its own; a failed class is printed and the next one tried.
    static void createTablesForRegisteredClasses();
    // Creates this class's table, link table and indexes, or widens an existing table with
    // columns for new members (DEFAULT 0), in one transaction on a pooled connection.
    bool createTable() const;
    // Compares the existing table with this object's members and adds what is missing
    // (inside the caller's transaction): TableMissing, TableUpgradeFailed or TableUpToDate.
    int upgradeTable(const QSharedPointer<CDBConnection> &connection) const;

    // Transactions and single statements on a connection; a failure is printed with this
    // object's class name ("%s Error %d :: %s").
    bool beginOrCommit(const QSharedPointer<CDBConnection> &connection, bool begin) const;
    bool rollback(const QSharedPointer<CDBConnection> &connection) const;
    // Prepares, executes and releases one statement; with rollbackOnError a failure is
    // followed by "ROLLBACK".
    bool executeSQL(const QSharedPointer<CDBConnection> &connection, const QString &sql,
                    bool rollbackOnError) const;
    // Whether the query returned a row; ok (may be null) whether it ran. On a pooled
    // connection.
    static bool executeExistsQuery(const QString &sql, bool *ok);
    // The database's tables (SQLite's own included).
    static QStringList tableNames();
    // Drops each table in turn; true when all were dropped (an empty list: true).
    static bool dropTable(const QStringList &tables);
    // Debug listing of the class registry: key=class name per line.
    static void printRegisteredClasses();

    // ---- Database: saving -------------------------------------------------------------
    // (defined in hintentsave.cpp)
    // One row per object in its class's table, "h_id" from the table's key; one link row
    // per held child in the holder's link table (parent_id, child_id, child_type,
    // child_name = the holding member). Values are bound as positional parameters: BOOL
    // "TRUE"/"FALSE", lists as their elements joined with ListSeparator (numbers in
    // decimal, doubles in six significant digits, bools as 1/0), an HINTENT column the
    // child's class name, an HINTENTLIST column the first element's class name.
    // "created_at" and "update_at" are local times "MMM-dd-yyyy hh:mm:ss:zzz ap".
    static constexpr const char *ListSeparator = "|$|";

    // Compares this object (and every child) with the prototype registered for its class:
    // class name, member names, children of one dynamic class per list, and no text list
    // element holding ListSeparator. Findings are printed; true when it may be saved.
    bool validateForSave() const;
    // The part of validateForSave for one registered member, value its value here (null when
    // absent): present, its children valid, a list of children of one class, no text list
    // element holding ListSeparator.
    bool validateMemberForSave(const QString &name, const QVariant *value) const;
    // Inserts this object's row and then its children with their link rows; sets
    // "attachable_id", "attachable_type", "created_at", "update_at" and "h_id". With
    // ownTransaction the insert runs in a transaction of its own (rolled back on
    // failure); otherwise inside the caller's. The new row id; 0 on failure.
    int insertRow(const QSharedPointer<CDBConnection> &connection, int attachableId,
                  const QString &attachableType, bool ownTransaction);
    // Attaches child to the parent row: a new child is inserted, one with a row is
    // rewritten; then the link row goes into parentClass's link table. Inside the caller's
    // transaction. False for a null child or any failure.
    bool insertLinkRows(const QSharedPointer<CDBConnection> &connection, const HSharedPtr &child,
                        const QString &parentClass, int parentId, const QString &memberName);
    // The row synchroniser. write: rewrites this object's row (an UPDATE that changes no
    // row fails) and reconciles its children with the recorded link rows; !write: reads
    // the object back from its row (readRow). The "h_id" read on entry; 0 on failure.
    // ownTransaction: the write runs in a transaction of its own (not used for reading).
    int syncRow(const QSharedPointer<CDBConnection> &connection, bool write, bool ownTransaction);
    // Binds the member's value (value, or the member's own when null) to the parameter at
    // parameterIndex in its column form (above). False when the value has no column form
    // or the bind fails.
    bool bindMemberValue(const QString &memberName, int parameterIndex, CDBStatement *statement,
                         const QVariant *value) const;
    // The key of a link row: child class + "_h_" + holding member, trimmed.
    static QString linkKey(const QString &childClass, const QString &memberName);

    // ---- Database: removing -----------------------------------------------------------
    // (defined in hintentremove.cpp)
    // Only registered active-record classes name tables here: a class name read from a
    // link row or an attachable type that is none refuses the deletion.

    // Deletes this object's rows and everything below it (see remove) on the caller's
    // connection; with ownTransaction in a transaction of its own. Every object deleted
    // gets its system members reset.
    bool deleteRecursive(const QSharedPointer<CDBConnection> &connection, bool ownTransaction);
    // Deletes the recorded child childId of childClass with its recorded descendants, and
    // the link rows of parentClass's link table with that parent and child id (child_type
    // and childName are not compared). Inside the caller's transaction; changes nothing in
    // memory. This object gives only the class name printed with failures. Recorded
    // descendants nested deeper than 64 levels refuse the deletion; a (class, id) met again
    // below itself (a cycle of link rows) is not descended into twice.
    bool deleteRow(const QSharedPointer<CDBConnection> &connection, int childId, const QString &childClass,
                   const QString &childName, int parentId, const QString &parentClass) const;
    // Called on the prototype of a class: deletes every object a SELECT over its table
    // names (columns h_id_h_LONGLONG and optionally attachable_id_h_LONGLONG and
    // attachable_type_h_STRING, for the holders' link rows), in one transaction. False
    // when the SELECT fails or names no row (then no transaction is begun).
    bool deleteQueryResults(const QSharedPointer<CDBConnection> &connection, const QString &selectSql) const;
    // Delete the objects of a registered class whose member equals value (all pairs for the
    // lists; pairs with an empty value are left out), at most 9999, lowest ids first.
    // False for an unregistered class, an empty member or value, empty or unequal lists.
    static bool removeWhere(const QString &className, const QString &member, const QString &value);
    static bool removeWhere(const QString &className, const QStringList &members, const QStringList &values);
    // Deletes every object of a registered class.
    static bool removeAll(const QString &className);
    // Deletes the objects of prototype's class that the SELECT names (deleteQueryResults on
    // a pooled connection). False for an empty text or a connection that is not open.
    static bool removeByQuery(const HSharedPtr &prototype, const QString &sql);

    // ---- Database: loading and finders ------------------------------------------------
    // (defined in hintentload.cpp)
    // Objects are read back from their class's row and their link rows, children and their
    // children included. A column member + "_h_" + tag sets the member of that name when the
    // object has one (other columns are skipped): BOOL is true only for the text "TRUE";
    // lists are their elements joined with "|$|" (empty parts kept, an empty text an empty
    // list; numbers that do not convert read as 0, BOOLLIST elements non-zero as true); an
    // HINTENT column names the child's class; an HINTENTLIST column empties the list, whose
    // children then come from the link rows in the order of those rows.
    //
    // Objects are only ever made from registered classes, and a class named by a link row
    // must be a registered active record. A tree nested deeper than MaxLoadDepth, or one that
    // names one (class, id) twice, is not read further (the read gives 0, the loaders ok
    // false): a damaged database with a link cycle loads without running away.
    //
    // ok: false when the call was refused or a statement failed, true when the statement
    // ran, also when it found nothing. Values enter SQL text only as sqlStringLiteral, ids
    // as bound parameters; table and column names come from registered classes and their
    // members, as quoted identifiers. Diagnostics are printed on the standard output.
    static constexpr int MaxLoadDepth = 64;
    // Child id -> child class + "_h_" + holding member (trimmed); one entry per link row.
    using ChildLinkMap = QMultiHash<int, QString>;

    // The read direction of the row synchroniser: this object's row (by its "h_id") and
    // its link rows become members and children, recursively, on the caller's connection.
    // The "h_id" as read on entry; 0 when the row is missing, a statement failed, a list
    // child's class is refused or the tree runs past its bounds (what was read stays).
    int readRow(const QSharedPointer<CDBConnection> &connection);
    // The link rows of parentId in className's link table (only memberName's when it is not
    // empty); rows with child id 0 or an empty class or member are left out. No statement
    // runs for an empty class name or a parentId below 1.
    ChildLinkMap loadChildLinks(const QSharedPointer<CDBConnection> &connection, const QString &memberName,
                                const QString &className, int parentId) const;

    // sql selects ids in its first column. The first row's id is loaded into target (null
    // when no row; a failed statement: null with ok false).
    static HSharedPtr loadFromQuery(HSharedPtr target, const QString &sql, bool *ok);
    // An object of className per row, in row order.
    static HIntentList loadListFromQuery(const QString &sql, const QString &className, bool *ok);

    // Finders over one registered class. The single finders give the matching object with
    // the lowest id; member and value must be non-empty, the lists non-empty and of one
    // length (a pair with an empty value is left out). offset rows are skipped and at most
    // limit returned, ordered by the orderBy member's column ("h_id" when it is no member).
    static HSharedPtr findByMember(const QString &className, bool *ok, const QString &member, const QString &value);
    static HSharedPtr findByMembers(const QString &className, bool *ok, const QStringList &members,
                                    const QStringList &values);
    static HIntentList findAllByMember(const QString &className, bool *ok, const QString &member, const QString &value,
                                       int offset, int limit, const QString &orderBy, bool ascending);
    static HIntentList findAllByMembers(const QString &className, bool *ok, const QStringList &members,
                                        const QStringList &values, int offset, int limit, const QString &orderBy,
                                        bool ascending);
    static HIntentList findAll(const QString &className, bool *ok, int offset, int limit, const QString &orderBy,
                               bool ascending);
    // The first of up to 9999 objects by id.
    static HSharedPtr findFirst(const QString &className, bool *ok);
    static bool exists(const QString &className, bool *ok, const QString &member, const QString &value);
    static bool exists(const QString &className, bool *ok, const QStringList &members, const QStringList &values);
    // Rows of the class's table; -1 for an unregistered class or a failed statement.
    static int count(const QString &className);

    // SELECT texts of ids (with withAttachable also attachable_type and attachable_id) of
    // this object's class where the member equals the value; empty when this object has no
    // such member. LIMIT is " LIMIT <limit> " with offset 0, else " LIMIT <offset> , <limit>".
    QString buildIdQuery(const QString &member, const QString &value, int offset, int limit, const QString &orderBy,
                         bool ascending, bool withAttachable) const;
    // The same for all pairs, joined by " AND "; pairs with an unknown member or an empty
    // value are left out. Empty for empty or unequal lists, and when no pair is left.
    QString buildMemberQuery(const QStringList &members, const QStringList &values, int offset, int limit,
                             const QString &orderBy, bool ascending, bool withAttachable) const;
    // " ORDER BY <column> ASC|DESC"; an empty or unknown orderBy becomes "h_id" (in place).
    QString orderByClause(QString &orderBy, bool ascending) const;

    // ---- Database: queries by condition -----------------------------------------------
    // (defined in hintentcondition.cpp)
    // A condition (CConditionParser's language) names members of the class on its left
    // side and as identifier operands. Columns and the table enter the SQL text as quoted
    // identifiers, values ({...}) only as SQL string literals; a condition that does not
    // parse or names a member the class does not have is refused (empty text or result,
    // ok false).
    //
    // "SELECT h_id_h_LONGLONG FROM <class> WHERE <condition>", then orderByClause and
    // " LIMIT <limit> " (offset 0) or " LIMIT <offset> , <limit>"; empty when refused.
    QString buildConditionQuery(const QString &condition, int offset, int limit, const QString &orderBy,
                                bool ascending) const;
    // The matching object with the lowest id.
    static HSharedPtr findByCondition(const QString &className, bool *ok, const QString &condition);
    static HIntentList findAllByCondition(const QString &className, bool *ok, const QString &condition, int offset,
                                          int limit, const QString &orderBy, bool ascending);

    // Turns a CConditionParser::parse token text into SQL appended to sql. "AND", "OR", "("
    // and ")" get a blank each side; a comparison becomes left, operator and right side
    // separated by single blanks. resolve maps each identifier to an SQL expression
    // (typically a quoted column; returning empty rejects it); values become SQL string
    // literals with "%20" back to a space. Returns false if any comparison was rejected.
    static bool appendConditionSql(QString &sql, const QString &tokens,
                                   const std::function<QString(const QString &)> &resolve);

    // ---- Database: query over several classes -----------------------------------------
    // (defined in hintentquery.cpp)
    // Qualified names are a class name, "." and a member name of that class; a qualified
    // column is the class name, "." and the member's column. Only registered active-record
    // classes and their members name tables and columns, always as quoted identifiers.
    //
    // One SELECT over the classes of fields, each field one of:
    //   Class.member          the member's column, named "member" in the result;
    //   Class.member(alias)   the same, named alias (letters, digits and "_", without "_h_"
    //                         or "___"; any other alias refuses the query);
    //   Class.*               every member of the class, system members included.
    // Blanks in a field are ignored. The id column of every field class is selected as well
    // (to load the children of its row) and left out of the results unless a field names it.
    // condition (CConditionParser's language) and groupBy name qualified names; a condition
    // may name classes that no field names, which join the FROM list once each. Values reach
    // the SQL text only as string literals. distinct adds DISTINCT; offset rows are skipped;
    // limit -1 means no limit.
    //
    // Every row becomes a plain object of class "CHIntent" whose members are the selected
    // values, HINTENT and HINTENTLIST members filled with the children recorded in the link
    // rows of the row's objects. ok (may be null): false with an empty list when the query is
    // refused or a statement fails; true when it ran, also when it found nothing. Refusals are
    // printed on the standard output.
    static HIntentList query(const QStringList &fields, bool *ok, const QString &condition, const QString &groupBy,
                             bool distinct, int offset, int limit);
    // "Class.column" (or "Class.*" for a star) of a qualified name; empty when the text is
    // not two parts around one ".", the class is unregistered or no active record, or the
    // member is not the class's (the last three printed).
    static QString qualifiedColumn(const QString &qualifiedName);
    // Appends className + "." + member for every member of the class's prototype, system
    // members included, in member-map order. False (printed, nothing appended) for an
    // unregistered class or one that is no active record.
    static bool appendQualifiedMembers(const QString &className, QStringList &list);

protected:
    // The constructor of shareMembers (public for the shared pointer's own allocation; the
    // tag is this class's and its data classes' alone).
    struct SharedMembersTag
    {
    };

public:
    CHIntent(const CHIntent &other, SharedMembersTag);

private:
    using MemberMap = std::unordered_map<QString, QVariant, CHIntentNameHash, std::equal_to<QString>,
                                         memberarena::Allocator<std::pair<const QString, QVariant>>>;

    // The setter rule (steps 1 to 4) for a value of the given kind.
    bool storeValue(const QString &name, HIntentMemberType kind, QVariant &&value);
    // The same for a number, with the LONGLONG/DOUBLE cross-conversion.
    bool storeNumber(const QString &name, HIntentMemberType kind, qlonglong integer, double real);
    // A clone of child, reset when asked and it is an active record, parented here.
    HSharedPtr cloneChild(const CHIntent &child, bool resetIds);
    HIntentList cloneChildren(const HIntentList &children, bool resetIds);
    // A deep copy of a stored value for this object (children cloned and parented here).
    QVariant copyValueFor(const QVariant &value);
    void assignFrom(const CHIntent &other, bool clearFirst);
    const QVariant *find(const QString &name) const;
    QVariant *find(const QString &name);

    // Member values, one node (and so one stable address) per member.
    MemberMap m_members;
    // Not owning; the object that holds this one as a child.
    CHIntent *m_parent = nullptr;
    QString m_className;
    bool m_activeRecord = false;
    QStringList m_uniqueMembers;
};

Q_DECLARE_METATYPE(HSharedPtr)
