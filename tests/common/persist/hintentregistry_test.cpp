/*
 * Checks how CHIntent makes objects from class names, which Qt type ids its member values use, and
 * how a single member turns into a list. Prototypes are registered under a name, some before main
 * and some by the tests, and new objects are created from them. The registry belongs to the whole
 * process and keeps what a test adds. CreateObjectByName expects "ctestrecord" to be unknown and
 * TheFirstRegistrationStays registers it, so within one process they must run in the order written
 * here.
 */
#include "hintentregistry.h"
#include "hintenttestclasses.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QSequentialIterable>

#include <memory>

TEST(HIntentRegistry, CreateObjectByName)
{
    // expectedClass is the name the object reports, and registeredType says whether its C++ type
    // is really CTestRecord. The two differ for an unregistered name that is allowed.
    struct Row
    {
        const char *name;
        bool allowUnregistered;
        const char *expectedClass; // null: no object
        bool registeredType;
    };
    // Names are matched with their case. An unknown name gives no object, unless unregistered
    // names are allowed: then it gives a plain object that carries the requested name.
    const Row rows[] = {
        {"CTestRecord", false, "CTestRecord", true},
        {"CTestRecord", true, "CTestRecord", true},
        {"ctestrecord", false, nullptr, false},
        {"ctestrecord", true, "ctestrecord", false},
        {"Unknown", false, nullptr, false},
        {"Unknown", true, "Unknown", false},
        {"", false, nullptr, false},
    };
    for (const Row &row : rows) {
        // createObject() returns a raw pointer that the caller has to delete.
        std::unique_ptr<CHIntent> object(CHIntent::createObject(row.name, row.allowUnregistered));
        // Compares null with null, so a row without an expected class passes when no object comes
        // back, and the loop then moves on.
        ASSERT_EQ(object != nullptr, row.expectedClass != nullptr) << row.name;
        if (!object)
            continue;
        EXPECT_EQ(object->className(), row.expectedClass) << row.name;
        // className() is just a stored text, so the cast is what proves the C++ type.
        EXPECT_EQ(dynamic_cast<CTestRecord *>(object.get()) != nullptr, row.registeredType) << row.name;
        if (row.registeredType) {
            // A new default object with its defaults and system members.
            EXPECT_TRUE(object->isActiveRecord());
            EXPECT_EQ(object->getLongLong("h_id"), -1);
            EXPECT_EQ(object->getString("Title"), "record");
            // The caller gets an object of its own. Handing out the prototype would let changes
            // leak into later objects, and the unique_ptr would delete it.
            EXPECT_NE(object.get(), CHIntent::registeredPrototype(row.name).data());
        } else {
            EXPECT_FALSE(object->isActiveRecord());
            EXPECT_EQ(object->memberCount(), 0);
        }
    }
    // Creating objects under an unregistered name, as the rows above did, must not register that
    // name.
    EXPECT_FALSE(CHIntent::isRegistered("ctestrecord"));
    EXPECT_FALSE(CHIntent::registeredPrototype("ctestrecord"));
    EXPECT_TRUE(CHIntent::isRegistered("CTestRecord"));

    // The shared variant follows the same lookup and returns a null pointer for an unknown name.
    const HSharedPtr shared = CHIntent::createSharedObject("CTestItem", false);
    ASSERT_TRUE(shared);
    EXPECT_NE(dynamic_cast<CTestItem *>(shared.data()), nullptr);
    EXPECT_FALSE(CHIntent::createSharedObject("Unknown", false));

    // A registered class that is not an active record.
    std::unique_ptr<CHIntent> note(CHIntent::createObject("CTestNote", false));
    ASSERT_NE(dynamic_cast<CTestNote *>(note.get()), nullptr);
    EXPECT_FALSE(note->isActiveRecord());
    // h_id is one of the system members of active records, so a class that is not one lacks it.
    EXPECT_FALSE(note->hasMember("h_id"));
}

TEST(HIntentRegistry, TheFirstRegistrationStays)
{
    // Registered twice before main: first as CTestRecord, then as CTestNote.
    const HSharedPtr first = CHIntent::registeredPrototype("CTestRecord");
    ASSERT_NE(dynamic_cast<CTestRecord *>(first.data()), nullptr);

    // Neither another prototype nor a null one may displace the first. The pointer comparison
    // shows that the very same object is still registered.
    CHIntent::registerClass("CTestRecord", HSharedPtr(new CTestItem));
    CHIntent::registerClass("CTestRecord", HSharedPtr());
    EXPECT_EQ(CHIntent::registeredPrototype("CTestRecord").data(), first.data());

    // A null prototype is ignored for a free name too, so the name stays unregistered.
    CHIntent::registerClass("NullPrototype", HSharedPtr());
    EXPECT_FALSE(CHIntent::isRegistered("NullPrototype"));

    // Registering under a name that differs only in case adds a class of its own.
    CHIntent::registerClass("ctestrecord", HSharedPtr(new CTestItem));
    std::unique_ptr<CHIntent> lower(CHIntent::createObject("ctestrecord", false));
    EXPECT_NE(dynamic_cast<CTestItem *>(lower.get()), nullptr);
    // The object reports the name it was registered under and not that of its C++ class,
    // CTestItem.
    EXPECT_EQ(lower->className(), "ctestrecord");
    EXPECT_NE(dynamic_cast<CTestRecord *>(CHIntent::registeredPrototype("CTestRecord").data()), nullptr);

    QStringList names = CHIntent::registeredClassNames();
    // Four registrations were tried under this name, two before main and two above, yet it is
    // listed once.
    EXPECT_EQ(names.count("CTestRecord"), 1);
    EXPECT_TRUE(names.contains("CTestOptions"));
    EXPECT_TRUE(names.contains("CTestNote"));
}

TEST(HIntentRegistry, ThePrototypeOutlivesItsRegistrar)
{
    // Made with new so that the test decides when the registrar goes away.
    auto *registrar = new CHIntentRegistrar<CTestOptions>(QStringLiteral("LateOptions"));
    // A weak pointer watches the prototype without keeping it alive. If it is still set after the
    // delete, the registry must hold a strong reference.
    const QWeakPointer<CHIntent> own = registrar->prototype();
    EXPECT_EQ(CHIntent::registeredPrototype("LateOptions").data(), registrar->prototype().data());
    delete registrar;
    EXPECT_FALSE(own.isNull());
    std::unique_ptr<CHIntent> object(CHIntent::createObject("LateOptions", false));
    ASSERT_NE(dynamic_cast<CTestOptions *>(object.get()), nullptr);
    EXPECT_EQ(object->className(), "LateOptions");
    EXPECT_EQ(object->getString("Action"), "IfNeeded");

    // A registrar for a name taken already keeps its own prototype only.
    auto *second = new CHIntentRegistrar<CTestNote>(QStringLiteral("LateOptions"));
    const QWeakPointer<CHIntent> ignored = second->prototype();
    delete second;
    // The name was taken, so the registry did not keep this prototype. Its registrar held the last
    // reference, and the prototype went away with it.
    EXPECT_TRUE(ignored.isNull());
    EXPECT_EQ(CHIntent::registeredPrototype("LateOptions").data(), own.toStrongRef().data());
}

TEST(HIntentRegistry, MemberValueTypesAreKnownToQt)
{
    // Each id is compared with two sources: the lookup by name, which works only if the type was
    // registered under exactly that text, and the id that Qt gives the C++ type.
    const HIntentTypeIds &ids = CHIntent::memberTypeIds();
    struct Row
    {
        const char *name;
        int id;
        int expected;
    };
    const Row rows[] = {
        {"HSharedPtr", ids.hSharedPtr, qMetaTypeId<HSharedPtr>()},
        {"HIntentList", ids.hIntentList, qMetaTypeId<HIntentList>()},
        {"IntList", ids.intList, qMetaTypeId<IntList>()},
        {"DoubleList", ids.doubleList, qMetaTypeId<DoubleList>()},
        {"BoolList", ids.boolList, qMetaTypeId<BoolList>()},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(QMetaType::type(row.name), row.id) << row.name;
        EXPECT_EQ(row.id, row.expected) << row.name;
        // Ids from QMetaType::User upwards belong to types that the program registers; smaller
        // ones are Qt's built-in types.
        EXPECT_GE(row.id, int(QMetaType::User)) << row.name;
    }
    // Registering again gives the same ids.
    const HIntentTypeIds &again = CHIntent::registerMemberTypes();
    EXPECT_EQ(again.intList, ids.intList);
    EXPECT_EQ(qRegisterMetaType<IntList>("IntList"), ids.intList);

    // The list types iterate as sequences.
    CHIntent o;
    o.setIntList("il", {1, -2});
    o.setDoubleList("dl", {0.5});
    o.setBoolList("bl", {true, false});
    o.setHIntentList("hl", {HSharedPtr(new CTestItem), HSharedPtr(new CTestItem)}, false);
    // first is the text of the first element. It stays empty for "hl", whose elements are objects
    // and are compared by pointer instead.
    const struct
    {
        const char *name;
        int size;
        QString first;
    } lists[] = {{"il", 2, "1"}, {"dl", 1, "0.5"}, {"bl", 2, "true"}, {"hl", 2, ""}};
    for (const auto &list : lists) {
        const QVariant *value = o.memberValue(list.name);
        ASSERT_TRUE(value->canConvert<QVariantList>()) << list.name;
        // Walks the stored list through Qt's generic interface, without naming its element type.
        const QSequentialIterable iterable = value->value<QSequentialIterable>();
        EXPECT_EQ(iterable.size(), list.size) << list.name;
        if (QString(list.name) != "hl")
            EXPECT_EQ(iterable.at(0).toString(), list.first) << list.name;
        else
            EXPECT_EQ(iterable.at(1).value<HSharedPtr>().data(), o.getHIntentListAt("hl", 1).data());
    }
}

TEST(HIntentRegistry, ConvertToList)
{
    CHIntent holder("Holder");
    HSharedPtr child(new CTestOptions);
    child->setLongLong("h_id", 5);
    holder.setHIntent("h", child, false);
    // Read back from the holder, so the later comparison is with the object that the member held
    // before the conversion.
    const HSharedPtr before = holder.getHIntent("h");
    holder.setString("s", "a");
    holder.setLongLong("ll", 3);
    holder.setDouble("d", 1.5);
    holder.setBool("b", true);
    holder.setIntList("il", {1});
    holder.setStringList("sl", {"x"});
    holder.setHIntentList("hl", {}, false);

    struct Row
    {
        const char *name;
        bool result;
        HIntentMemberType kind;
    };
    // A single value becomes a list of one, and a long long becomes an INTLIST. Members that are
    // lists already, even an empty one, give false and keep their kind. An absent name gives false
    // and is not created.
    const Row rows[] = {
        {"s", true, HIntentMemberType::STRINGLIST},    {"ll", true, HIntentMemberType::INTLIST},
        {"d", true, HIntentMemberType::DOUBLELIST},    {"b", true, HIntentMemberType::BOOLLIST},
        {"h", true, HIntentMemberType::HINTENTLIST},   {"il", false, HIntentMemberType::INTLIST},
        {"sl", false, HIntentMemberType::STRINGLIST},  {"hl", false, HIntentMemberType::HINTENTLIST},
        {"absent", false, HIntentMemberType::INVALID},
    };
    // Converting changes the holder, so each name may appear in just one row: a second try on "s"
    // would find a list and give false.
    for (const Row &row : rows) {
        EXPECT_EQ(holder.convertToList(row.name), row.result) << row.name;
        EXPECT_EQ(holder.memberKind(row.name), row.kind) << row.name;
    }
    EXPECT_EQ(holder.getStringList("s"), QStringList({"a"}));
    EXPECT_EQ(holder.getIntList("ll"), IntList({3}));
    EXPECT_EQ(holder.getDoubleList("d"), DoubleList({1.5}));
    EXPECT_EQ(holder.getBoolList("b"), BoolList({true}));
    EXPECT_EQ(holder.getIntList("il"), IntList({1}));
    EXPECT_EQ(holder.getStringList("sl"), QStringList({"x"}));
    EXPECT_FALSE(holder.hasMember("absent"));

    // The child becomes a new object that keeps its ids, parented to the holder.
    ASSERT_EQ(holder.listSize("h"), 1);
    const HSharedPtr element = holder.getHIntentListAt("h", 0);
    EXPECT_NE(element.data(), before.data());
    // The new object keeps the class of the child and is not reduced to a plain CHIntent.
    EXPECT_NE(dynamic_cast<CTestOptions *>(element.data()), nullptr);
    EXPECT_EQ(element->getLongLong("h_id"), 5);
    EXPECT_EQ(element->parent(), &holder);
    EXPECT_EQ(element->getString("Action"), "IfNeeded");
}
