/*
 * Pins down how CHIntent, a container of named and typed members that may hold child objects,
 * behaves through its public calls. The helpers at the top turn stored values and lists into text,
 * so that tables of cases can check many kinds with one string comparison, and everyKind builds
 * the sample object shared by several tests. Clones are told from shared children by comparing
 * addresses. CTestItem::copies is a static counter, so a test that counts copies sets it to zero
 * just before the step it measures.
 */
#include "hintent.h"
#include "hintenttestclasses.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QWeakPointer>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A null entry is written as "null" instead of being dereferenced. Two items give
// "[CTestItem,CTestItem]" and an empty list gives "[]", so length, order and class can be checked
// in one comparison.
QString classList(const HIntentList &list)
{
    QStringList names;
    for (const HSharedPtr &child : list)
        names.append(child ? child->className() : QStringLiteral("null"));
    return "[" + names.join(",") + "]";
}

// Going through QVariant lets one template serve integers, doubles and bools: {1, -2} gives
// "[1,-2]" and {true, false} gives "[true,false]".
template <typename List>
QString numberList(const List &list)
{
    QStringList texts;
    for (const auto &element : list)
        texts.append(QVariant(element).toString());
    return "[" + texts.join(",") + "]";
}

// A readable form of a stored value, by kind.
QString show(const QVariant *value)
{
    // memberValue returns a null pointer for a missing member. The word "absent" keeps that case
    // apart from a stored empty string, which shows as "".
    if (!value)
        return "absent";
    switch (CHIntent::kindOf(*value)) {
    case HIntentMemberType::STRINGLIST:
        return "[" + value->toStringList().join(",") + "]";
    case HIntentMemberType::INTLIST:
        return numberList(value->value<IntList>());
    case HIntentMemberType::DOUBLELIST:
        return numberList(value->value<DoubleList>());
    case HIntentMemberType::BOOLLIST:
        return numberList(value->value<BoolList>());
    case HIntentMemberType::HINTENT: {
        const HSharedPtr child = value->value<HSharedPtr>();
        // The name is part of the text so that two children of one class differ, as in
        // "CTestItem@a" and "CTestItem@b". SetterRule depends on this to notice a replaced child.
        return child ? child->className() + "@" + child->getString("Name") : QStringLiteral("null");
    }
    case HIntentMemberType::HINTENTLIST:
        // Shows the classes only, so two lists of the same length and classes look equal. A test
        // that must see a list change has to use lists of different length, as SetterRule does.
        return classList(value->value<HIntentList>());
    default:
        return value->toString();
    }
}

// The default id of -1 is also what a reset writes. Tests that need to see whether a reset took
// place therefore pass another id, such as 12.
HSharedPtr item(const QString &name, qlonglong id = -1)
{
    HSharedPtr child(new CTestItem);
    child->setString("Name", name);
    child->setLongLong("h_id", id);
    return child;
}

// One member of every kind, and a few texts and lists the getters treat specially.
CHIntent everyKind()
{
    CHIntent o("Sample");
    o.setLongLong("ll", 7);
    // 2^32 + 5 is 4294967301, whose low 32 bits are 5. It shows whether a getter returns the full
    // value or only the int part.
    o.setLongLong("big", (qlonglong(1) << 32) + 5);
    o.setBool("b", true);
    o.setDouble("d", 2.5);
    o.setString("s42", "42");
    o.setString("abc", "abc");
    // The capital F is deliberate: the text must still read as the bool false, while getString
    // returns it with its spelling unchanged.
    o.setString("sfalse", "False");
    o.setHIntent("h", HSharedPtr(new CTestOptions), false);
    o.setStringList("sl1", {"x"});
    o.setStringList("sl2", {"x", "y"});
    o.setIntList("il", {1, -2});
    o.setDoubleList("dl", {1.5});
    o.setBoolList("bl", {true, false});
    o.setHIntentList("hl", {HSharedPtr(new CTestItem)}, false);
    return o;
}

} // namespace

// Checks eleven getters against sixteen member names, including an absent and an empty one. The
// getter list, the failure texts and the columns of a row are joined by position alone, so a
// getter that is added or moved must be added or moved in all three.
TEST(HIntent, EveryGetterAgainstEveryKind)
{
    using Getter = std::function<QString(const CHIntent &, const QString &, bool *)>;
    const auto yes = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    const std::vector<std::pair<const char *, Getter>> getters = {
        {"getLongLong", [](auto &o, auto &n, bool *ok) { return QString::number(o.getLongLong(n, ok)); }},
        {"getInt", [](auto &o, auto &n, bool *ok) { return QString::number(o.getInt(n, ok)); }},
        {"getBool", [&](auto &o, auto &n, bool *ok) { return yes(o.getBool(n, ok)); }},
        {"getDouble", [](auto &o, auto &n, bool *ok) { return QString::number(o.getDouble(n, ok), 'g', 12); }},
        {"getString",
         [](auto &o, auto &n, bool *ok) {
             const QString s = o.getString(n, ok);
             // A null QString compares equal to an empty one, so it gets a text of its own. The
             // failure value of getString is the null string.
             return s.isNull() ? QStringLiteral("<null>") : s;
         }},
        {"getStringList", [](auto &o, auto &n, bool *ok) { return "[" + o.getStringList(n, ok).join(",") + "]"; }},
        {"getIntList", [](auto &o, auto &n, bool *ok) { return numberList(o.getIntList(n, ok)); }},
        {"getDoubleList", [](auto &o, auto &n, bool *ok) { return numberList(o.getDoubleList(n, ok)); }},
        {"getBoolList", [](auto &o, auto &n, bool *ok) { return numberList(o.getBoolList(n, ok)); }},
        {"getHIntentList", [](auto &o, auto &n, bool *ok) { return classList(o.getHIntentList(n, ok)); }},
        {"getHIntent",
         [](auto &o, auto &n, bool *ok) {
             const HSharedPtr child = o.getHIntent(n, ok);
             return child ? child->className() : QStringLiteral("null");
         }},
    };
    // What each getter gives with ok false.
    const char *failures[] = {"-3276890", "-3276890", "false", "-65335", "<null>", "[]",
                              "[]",       "[]",       "[]",    "[]",     "null"};
    // Marks a cell where the getter must set ok to false and return its own entry from failures.
    const char *F = nullptr;
    struct Row
    {
        const char *member;
        const char *expected[11];
    };
    // Here ok tells whether the member's kind is accepted, not whether its text could be parsed:
    // "abc" read as a number gives 0 with ok true. A string list reads as a string only when it
    // has exactly one element, so sl1 gives "x" while sl2 fails. The value 4294967301 comes back
    // from getInt as 5, its low 32 bits, again with ok true.
    const Row rows[] = {
        {"ll", {"7", "7", "true", "7", "7", F, F, F, F, F, F}},
        {"big", {"4294967301", "5", "true", "4294967301", "4294967301", F, F, F, F, F, F}},
        {"b", {"1", "1", "true", "1", "true", F, F, F, F, F, F}},
        // QVariant rounds a double to an integer.
        {"d", {"3", "3", "true", "2.5", "2.5", F, F, F, F, F, F}},
        {"s42", {"42", "42", "true", "42", "42", F, F, F, F, F, F}},
        {"abc", {"0", "0", "true", "0", "abc", F, F, F, F, F, F}},
        {"sfalse", {"0", "0", "false", "0", "False", F, F, F, F, F, F}},
        {"h", {F, F, F, F, F, F, F, F, F, F, "CTestOptions"}},
        {"sl1", {F, F, F, F, "x", "[x]", F, F, F, F, F}},
        {"sl2", {F, F, F, F, F, "[x,y]", F, F, F, F, F}},
        {"il", {F, F, F, F, F, F, "[1,-2]", F, F, F, F}},
        {"dl", {F, F, F, F, F, F, F, "[1.5]", F, F, F}},
        {"bl", {F, F, F, F, F, F, F, F, "[true,false]", F, F}},
        {"hl", {F, F, F, F, F, F, F, F, F, "[CTestItem]", F}},
        {"absent", {F, F, F, F, F, F, F, F, F, F, F}},
        {"", {F, F, F, F, F, F, F, F, F, F, F}},
    };
    const CHIntent o = everyKind();
    for (const Row &row : rows) {
        for (size_t g = 0; g < getters.size(); ++g) {
            const bool expectOk = row.expected[g] != nullptr;
            // Starts as the opposite of the expected result, so a getter that leaves ok untouched
            // fails the check.
            bool ok = !expectOk;
            const QString got = getters[g].second(o, QString::fromLatin1(row.member), &ok);
            EXPECT_EQ(ok, expectOk) << getters[g].first << "(" << row.member << ")";
            EXPECT_EQ(got.toStdString(), std::string(expectOk ? row.expected[g] : failures[g]))
                << getters[g].first << "(" << row.member << ")";
        }
    }
}

// Reads single list elements by index. A wrong kind, an absent member and an index outside the
// list all have to end the same way: ok false and a fixed value for the element type.
TEST(HIntent, ElementAccess)
{
    const CHIntent o = everyKind();
    struct Row
    {
        const char *member;
        qint64 index;
        bool ok;
        QString value;
    };
    using At = std::function<QString(const QString &, qint64, bool *)>;
    // The index 2^32 would become 0, a valid position, if it were cut to 32 bits, so that row
    // shows that the range is checked on the full 64-bit value. For bools the failure value equals
    // a stored false, both shown as "0", and only ok tells them apart. The last element function
    // also covers a single child "h", which does not count as a list of one.
    const std::vector<std::pair<At, std::vector<Row>>> cases = {
        {[&](auto &n, qint64 i, bool *ok) { return o.getStringListAt(n, i, ok); },
         {{"sl2", 1, true, "y"}, {"sl2", 2, false, ""}, {"sl2", -1, false, ""}, {"il", 0, false, ""}}},
        {[&](auto &n, qint64 i, bool *ok) { return QString::number(o.getIntListAt(n, i, ok)); },
         {{"il", 1, true, "-2"}, {"il", -1, false, "-32768"}, {"il", 2, false, "-32768"},
          {"il", qint64(1) << 32, false, "-32768"}, {"dl", 0, false, "-32768"}, {"absent", 0, false, "-32768"}}},
        {[&](auto &n, qint64 i, bool *ok) { return QString::number(o.getDoubleListAt(n, i, ok)); },
         {{"dl", 0, true, "1.5"}, {"dl", 1, false, "-65335"}, {"il", 0, false, "-65335"}}},
        {[&](auto &n, qint64 i, bool *ok) { return QString::number(o.getBoolListAt(n, i, ok)); },
         {{"bl", 0, true, "1"}, {"bl", 1, true, "0"}, {"bl", 2, false, "0"}, {"sl1", 0, false, "0"}}},
        {[&](auto &n, qint64 i, bool *ok) {
             const HSharedPtr c = o.getHIntentListAt(n, i, ok);
             return c ? c->className() : QStringLiteral("null");
         },
         {{"hl", 0, true, "CTestItem"}, {"hl", 1, false, "null"}, {"hl", -1, false, "null"}, {"h", 0, false, "null"}}},
    };
    for (const auto &c : cases) {
        for (const Row &row : c.second) {
            bool ok = !row.ok;
            EXPECT_EQ(c.first(row.member, row.index, &ok), row.value) << row.member << " " << row.index;
            EXPECT_EQ(ok, row.ok) << row.member << " " << row.index;
        }
    }
    // The child in a list is the stored one, shared.
    EXPECT_EQ(o.getHIntentListAt("hl", 0).data(), o.getHIntentList("hl").first().data());
}

// Puts each setter through the same four rules on a fresh object. The numbers in the comments
// below name the rules, not the order: rule 4 runs before rule 2, because a member has to be added
// before it can be replaced. The flag named second picks between two different values, which makes
// a replacement visible.
TEST(HIntent, SetterRule)
{
    const HSharedPtr a = item("a");
    const HSharedPtr b = item("b");
    struct Setter
    {
        HIntentMemberType kind;
        std::function<bool(CHIntent &, const QString &, bool second)> set;
    };
    // Some kinds appear twice because two setters lead to them: setInt stores a LONGLONG, and
    // setHIntentFromPointer stores the same kind as setHIntent.
    const std::vector<Setter> setters = {
        {HIntentMemberType::LONGLONG, [](auto &o, auto &n, bool s) { return o.setLongLong(n, s ? 6 : 5); }},
        {HIntentMemberType::LONGLONG, [](auto &o, auto &n, bool s) { return o.setInt(n, s ? -6 : 5); }},
        {HIntentMemberType::DOUBLE, [](auto &o, auto &n, bool s) { return o.setDouble(n, s ? 3.5 : 2.5); }},
        {HIntentMemberType::BOOL, [](auto &o, auto &n, bool s) { return o.setBool(n, !s); }},
        {HIntentMemberType::STRING, [](auto &o, auto &n, bool s) { return o.setString(n, s ? "two" : "one"); }},
        {HIntentMemberType::STRINGLIST,
         [](auto &o, auto &n, bool s) { return o.setStringList(n, s ? QStringList{"b"} : QStringList{"a"}); }},
        {HIntentMemberType::INTLIST, [](auto &o, auto &n, bool s) { return o.setIntList(n, {s ? 2 : 1}); }},
        {HIntentMemberType::DOUBLELIST, [](auto &o, auto &n, bool s) { return o.setDoubleList(n, {s ? 2.5 : 1.5}); }},
        {HIntentMemberType::BOOLLIST, [](auto &o, auto &n, bool s) { return o.setBoolList(n, {s}); }},
        {HIntentMemberType::HINTENT, [&](auto &o, auto &n, bool s) { return o.setHIntent(n, s ? b : a, true); }},
        {HIntentMemberType::HINTENT,
         [&](auto &o, auto &n, bool s) { return o.setHIntentFromPointer(n, (s ? b : a).data(), true); }},
        {HIntentMemberType::HINTENTLIST,
         [&](auto &o, auto &n, bool s) { return o.setHIntentList(n, s ? HIntentList{a, b} : HIntentList{a}, true); }},
    };
    for (size_t i = 0; i < setters.size(); ++i) {
        const Setter &setter = setters[i];
        CHIntent o;
        // 1. An empty or null name is refused.
        EXPECT_FALSE(setter.set(o, QString(), false)) << i;
        EXPECT_FALSE(setter.set(o, QStringLiteral(""), false)) << i;
        EXPECT_EQ(o.memberCount(), 0) << i;
        // 4. An absent member is added with the setter's kind.
        EXPECT_TRUE(setter.set(o, "m", false)) << i;
        EXPECT_EQ(o.memberKind("m"), setter.kind) << i;
        // 2. The same kind: replaced in the same stored value object.
        const QVariant *stored = o.memberValue("m");
        // Taken as text before the second call, because that call overwrites the value behind the
        // stored pointer.
        const QString first = show(stored);
        EXPECT_TRUE(setter.set(o, "m", true)) << i;
        // An unchanged address means that a pointer obtained earlier from memberValue stays usable
        // after a replacement and then shows the new value.
        EXPECT_EQ(o.memberValue("m"), stored) << i;
        EXPECT_NE(show(stored), first) << i;
        // 3. Another kind: refused, the member unchanged.
        const bool toString = setter.kind == HIntentMemberType::STRING;
        // The blocking member has to be of a kind the setter cannot convert into. A string serves
        // for the other setters, while setString itself needs a number. A DOUBLE or LONGLONG
        // member would not do for the numeric setters, as those two kinds accept each other's
        // values.
        toString ? o.setLongLong("other", 9) : o.setString("other", "keep");
        EXPECT_FALSE(setter.set(o, "other", false)) << i;
        EXPECT_EQ(show(o.memberValue("other")), toString ? "9" : "keep") << i;
        EXPECT_EQ(o.memberCount(), 2) << i;
    }
}

// The member keeps the kind it was created with and the incoming number is converted to fit. This
// is the one exception to the rule that a setter refuses a member of another kind.
TEST(HIntent, NumbersCrossBetweenLongLongAndDouble)
{
    CHIntent o;
    o.setDouble("d", 1.0);
    o.setLongLong("ll", 1);
    EXPECT_TRUE(o.setLongLong("d", 5));
    EXPECT_EQ(o.memberKind("d"), HIntentMemberType::DOUBLE);
    EXPECT_EQ(o.getDouble("d"), 5.0);
    EXPECT_TRUE(o.setInt("d", -7));
    EXPECT_EQ(o.getDouble("d"), -7.0);
    // Writing a double into a LONGLONG member cuts towards zero, so 2.9 becomes 2 and -2.9 becomes
    // -2. Reading a DOUBLE member through getLongLong rounds instead: 2.5 reads as 3. The two
    // directions must not be merged into one conversion.
    EXPECT_TRUE(o.setDouble("ll", 2.9));
    EXPECT_EQ(o.memberKind("ll"), HIntentMemberType::LONGLONG);
    EXPECT_EQ(o.getLongLong("ll"), 2);
    EXPECT_TRUE(o.setDouble("ll", -2.9));
    EXPECT_EQ(o.getLongLong("ll"), -2);
    // Out of range of a 64-bit integer: saturated, not undefined.
    EXPECT_TRUE(o.setDouble("ll", 1e30));
    EXPECT_EQ(o.getLongLong("ll"), std::numeric_limits<qlonglong>::max());
    // Now the member is new and therefore a DOUBLE, so the limit is applied on reading. The getter
    // still reports ok as true, and a caller cannot tell a saturated result from a stored minimum.
    o.setDouble("huge", -1e30);
    bool ok = false;
    EXPECT_EQ(o.getLongLong("huge", &ok), std::numeric_limits<qlonglong>::min());
    EXPECT_TRUE(ok);
    // NaN has no integer counterpart and becomes 0 both ways, whether converted while reading a
    // DOUBLE member or while writing into a LONGLONG one.
    o.setDouble("nan", std::nan(""));
    EXPECT_EQ(o.getLongLong("nan"), 0);
    EXPECT_TRUE(o.setDouble("ll", std::nan("")));
    EXPECT_EQ(o.getLongLong("ll"), 0);
    // Other kinds still refuse.
    o.setBool("b", true);
    EXPECT_FALSE(o.setLongLong("b", 1));
    EXPECT_FALSE(o.setDouble("b", 1));
    EXPECT_EQ(o.memberKind("b"), HIntentMemberType::BOOL);
    // A 64-bit value keeps its full width.
    o.setLongLong("wide", std::numeric_limits<qlonglong>::min());
    EXPECT_EQ(o.getLongLong("wide"), std::numeric_limits<qlonglong>::min());
}

TEST(HIntent, StringSetterForms)
{
    CHIntent o;
    // The cast selects the const char pointer form of setString. A null pointer is stored as an
    // empty string, not refused, so the member exists afterwards with kind STRING.
    EXPECT_TRUE(o.setString("null", static_cast<const char *>(nullptr)));
    EXPECT_EQ(o.memberKind("null"), HIntentMemberType::STRING);
    EXPECT_TRUE(o.getString("null").isEmpty());
    EXPECT_TRUE(o.setString("utf8", "gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(o.getString("utf8"), QString::fromUtf8("grüß"));
    // The explicit length of 5 counts a, the zero byte, b and the two bytes of é. It carries the
    // text past the embedded zero, where a plain C string would end after one character.
    EXPECT_TRUE(o.setString("std", std::string("a\0b\xc3\xa9", 5)));
    EXPECT_EQ(o.getString("std"), QString::fromUtf8("a\0b\xc3\xa9", 5));
    // A placeholder pattern must come back as typed, without being treated as a format.
    EXPECT_TRUE(o.setString("qt", QStringLiteral("%1")));
    EXPECT_EQ(o.getString("qt"), "%1");
}

TEST(HIntent, AppendsNeedAnExistingListOfTheirKind)
{
    CHIntent o;
    // An append never creates its list. The call fails and leaves no member behind, so callers
    // have to set a list first, even if it is empty.
    EXPECT_FALSE(o.appendToIntList("il", 1));
    EXPECT_FALSE(o.hasMember("il"));
    o.setIntList("il", {});
    o.setStringList("sl", {"a"});
    o.setDoubleList("dl", {});
    o.setBoolList("bl", {});
    o.setHIntentList("hl", {}, true);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(o.appendToIntList("il", i));
    EXPECT_TRUE(o.appendToStringList("sl", "b"));
    EXPECT_TRUE(o.appendToDoubleList("dl", 0.5));
    EXPECT_TRUE(o.appendToBoolList("bl", true));
    EXPECT_FALSE(o.appendToIntList("sl", 1));
    EXPECT_FALSE(o.appendToStringList("il", "x"));
    EXPECT_FALSE(o.appendToDoubleList("bl", 1));
    EXPECT_FALSE(o.appendToBoolList("dl", true));
    EXPECT_EQ(o.getIntList("il"), IntList({0, 1, 2}));
    EXPECT_EQ(o.getStringList("sl"), QStringList({"a", "b"}));
    EXPECT_EQ(o.getDoubleList("dl"), DoubleList({0.5}));
    EXPECT_EQ(o.getBoolList("bl"), BoolList({true}));

    // Children are appended as clones, reset when asked, parented to the holder.
    const HSharedPtr saved = item("saved", 12);
    // The first append asks for a reset and the second does not, so the same source with id 12
    // yields children with ids -1 and 12. The source itself keeps 12, because only the clone is
    // reset.
    EXPECT_TRUE(o.appendToHIntentList("hl", saved, true));
    EXPECT_TRUE(o.appendToHIntentList("hl", saved.data(), false));
    EXPECT_FALSE(o.appendToHIntentList("hl", HSharedPtr(), true));
    // The cast selects the raw pointer form, so that both ways of passing a null child are
    // covered.
    EXPECT_FALSE(o.appendToHIntentList("hl", static_cast<const CHIntent *>(nullptr), true));
    EXPECT_FALSE(o.appendToHIntentList("il", saved, true));
    EXPECT_FALSE(o.appendToHIntentList("none", saved, true));
    const HIntentList children = o.getHIntentList("hl");
    // An ASSERT, because the lines below index both elements and would read outside a shorter
    // list.
    ASSERT_EQ(children.size(), 2);
    EXPECT_NE(children[0].data(), saved.data());
    EXPECT_EQ(children[0]->getLongLong("h_id"), -1);
    EXPECT_EQ(children[1]->getLongLong("h_id"), 12);
    EXPECT_EQ(children[0]->parent(), &o);
    EXPECT_EQ(children[0]->getString("Name"), "saved");
    EXPECT_EQ(saved->getLongLong("h_id"), 12);
}

TEST(HIntent, ListSizeAndElementRemoval)
{
    CHIntent o = everyKind();
    o.setIntList("one", {4});
    o.setIntList("empty", {});
    struct Row
    {
        const char *member;
        int size;
    };
    // -1 stands for "not a list", whether the member is absent or of another kind, and 0 for a
    // list that is there but empty. A caller that only tests for a nonzero size would take -1 for
    // a filled list.
    const Row sizes[] = {{"sl2", 2}, {"il", 2}, {"dl", 1}, {"bl", 2}, {"hl", 1}, {"empty", 0},
                         {"abc", -1}, {"ll", -1}, {"h", -1}, {"absent", -1}};
    for (const Row &row : sizes)
        EXPECT_EQ(o.listSize(row.member), row.size) << row.member;

    // With one element, index 1 is the first position past the end.
    EXPECT_FALSE(o.removeListElementAt("one", 1));
    EXPECT_FALSE(o.removeListElementAt("one", -1));
    EXPECT_FALSE(o.removeListElementAt("abc", 0));
    EXPECT_FALSE(o.removeListElementAt("absent", 0));
    EXPECT_EQ(o.getString("abc"), "abc");
    EXPECT_TRUE(o.removeListElementAt("one", 0));
    // Taking out the last element leaves an empty list of the same kind. The member does not
    // disappear, so later appends still work.
    EXPECT_EQ(o.memberKind("one"), HIntentMemberType::INTLIST);
    EXPECT_EQ(o.listSize("one"), 0);
    EXPECT_TRUE(o.removeListElementAt("sl2", 0));
    EXPECT_EQ(o.getStringList("sl2"), QStringList({"y"}));
    EXPECT_TRUE(o.removeListElementAt("bl", 1));
    EXPECT_EQ(o.getBoolList("bl"), BoolList({true}));
    EXPECT_TRUE(o.removeListElementAt("dl", 0));
    EXPECT_EQ(o.listSize("dl"), 0);

    // Removing a child releases the holder's reference only.
    HSharedPtr child = o.getHIntentListAt("hl", 0);
    const QWeakPointer<CHIntent> weak = child;
    EXPECT_TRUE(o.removeListElementAt("hl", 0));
    EXPECT_EQ(o.listSize("hl"), 0);
    // The local pointer still holds the child after the holder has let go. Once it is reset as
    // well, the weak pointer turns null, which shows that no further reference was kept.
    EXPECT_FALSE(weak.isNull());
    child.reset();
    EXPECT_TRUE(weak.isNull());
}

// Looks at a fresh object first, to fix the defaults: type 0 and a null value for an unknown name,
// no parent and no active-record flag. The rest checks the types, names and addresses of stored
// members.
TEST(HIntent, MemberBookkeeping)
{
    CHIntent fresh;
    EXPECT_EQ(fresh.className(), "CHIntent");
    EXPECT_TRUE(fresh.memberNames().isEmpty());
    EXPECT_EQ(fresh.memberType("x"), 0);
    EXPECT_EQ(fresh.memberValue("x"), nullptr);
    EXPECT_FALSE(fresh.isActiveRecord());
    EXPECT_EQ(fresh.parent(), nullptr);

    CHIntent o = everyKind();
    EXPECT_EQ(o.memberType("ll"), int(QMetaType::LongLong));
    EXPECT_EQ(o.memberType("b"), int(QMetaType::Bool));
    EXPECT_EQ(o.memberType("d"), int(QMetaType::Double));
    EXPECT_EQ(o.memberType("abc"), int(QMetaType::QString));
    EXPECT_EQ(o.memberType("sl1"), int(QMetaType::QStringList));
    // The list and child types are compared with the ids from memberTypeIds and not with
    // constants, because Qt hands out ids for custom types at run time.
    EXPECT_EQ(o.memberType("h"), CHIntent::memberTypeIds().hSharedPtr);
    EXPECT_EQ(o.memberType("il"), CHIntent::memberTypeIds().intList);
    EXPECT_EQ(o.memberType("dl"), CHIntent::memberTypeIds().doubleList);
    EXPECT_EQ(o.memberType("bl"), CHIntent::memberTypeIds().boolList);
    EXPECT_EQ(o.memberType("hl"), CHIntent::memberTypeIds().hIntentList);
    EXPECT_EQ(o.memberValue(""), nullptr);

    QStringList names = o.memberNames();
    // Sorted so that the comparison does not depend on the order in which memberNames returns
    // them.
    names.sort();
    EXPECT_EQ(names, QStringList({"abc", "b", "big", "bl", "d", "dl", "h", "hl", "il", "ll", "s42", "sfalse",
                                  "sl1", "sl2"}));
    int visited = 0;
    o.forEachMember([&](const QString &name, const QVariant &value) {
        ++visited;
        // Comparing addresses shows that the visitor gets the stored value itself and not a copy.
        EXPECT_EQ(&value, o.memberValue(name));
    });
    EXPECT_EQ(visited, names.size());

    // A stored value keeps its address while other members come and go.
    const QVariant *stored = o.memberValue("ll");
    // A thousand additions and five hundred removals would make a container that moves its
    // elements give itself away. Code that keeps a pointer from memberValue relies on it surviving
    // such changes to other members.
    for (int i = 0; i < 1000; ++i)
        o.setInt(QString("n%1").arg(i), i);
    for (int i = 0; i < 500; ++i)
        o.removeMember(QString("n%1").arg(i));
    EXPECT_EQ(o.memberValue("ll"), stored);
    EXPECT_EQ(stored->toLongLong(), 7);

    // Names compare case-sensitively.
    EXPECT_FALSE(o.hasMember("LL"));
    EXPECT_TRUE(o.removeMember("ll"));
    EXPECT_FALSE(o.removeMember("ll"));
    EXPECT_FALSE(o.hasMember("ll"));
}

TEST(HIntent, StoredChildrenAreClonesReadBackShared)
{
    CHIntent holder("Holder");
    const HSharedPtr x = item("x");
    EXPECT_TRUE(holder.setHIntent("child", x, false));
    // Both null forms are refused, and the child stored a line earlier stays in place, as the
    // reads below show.
    EXPECT_FALSE(holder.setHIntent("child", HSharedPtr(), false));
    EXPECT_FALSE(holder.setHIntentFromPointer("child", nullptr, false));
    x->setString("Name", "changed after storing");
    HSharedPtr stored = holder.getHIntent("child");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored.data(), x.data());
    EXPECT_EQ(stored->parent(), &holder);
    EXPECT_EQ(stored->getString("Name"), "x");
    // The clone has the dynamic class of the original, not just a copy of its members in a base
    // object.
    EXPECT_NE(dynamic_cast<CTestItem *>(stored.data()), nullptr);
    stored->setString("Name", "changed through the getter");
    EXPECT_EQ(holder.getHIntent("child")->getString("Name"), "changed through the getter");
    EXPECT_EQ(holder.getHIntentByPath({"child"}).data(), stored.data());

    // A replaced child lives on only as long as someone else holds it.
    const QWeakPointer<CHIntent> weak = stored;
    // The old child is still held by the local pointer while the holder switches to "y", so its
    // name can still be read. When that pointer is reset, the old child must be gone, which proves
    // that the holder kept nothing.
    EXPECT_TRUE(holder.setHIntent("child", item("y"), false));
    EXPECT_EQ(stored->getString("Name"), "changed through the getter");
    stored.reset();
    EXPECT_TRUE(weak.isNull());

    // A child may be stored into its own holder again; the holder may store itself.
    EXPECT_TRUE(holder.setHIntentFromPointer("again", holder.getHIntent("child").data(), false));
    // The clone is taken before the new member is added. It therefore contains "child" but no
    // "self", which keeps the stored tree finite and free of a reference cycle.
    EXPECT_TRUE(holder.setHIntentFromPointer("self", &holder, false));
    EXPECT_EQ(holder.getHIntentByPath({"self", "child"})->getString("Name"), "y");
    EXPECT_FALSE(holder.getHIntentByPath({"self"})->hasMember("self"));
}

TEST(HIntent, SetHIntentListDropsNullsAndStoresClonesInOrder)
{
    CHIntent holder("Holder");
    const HSharedPtr a = item("a");
    const HSharedPtr b = item("b");
    // The null entry is left out and the rest move up: b goes in at index 2 and is found at index
    // 1. Positions in the stored list need not match those in the list passed in.
    EXPECT_TRUE(holder.setHIntentList("list", {a, HSharedPtr(), b}, false));
    a->setString("Name", "changed");
    const HIntentList stored = holder.getHIntentList("list");
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0]->getString("Name"), "a");
    EXPECT_EQ(stored[1]->getString("Name"), "b");
    EXPECT_NE(stored[0].data(), a.data());
    EXPECT_NE(stored[1].data(), b.data());
    EXPECT_EQ(stored[0]->parent(), &holder);
    EXPECT_EQ(stored[1]->parent(), &holder);
    stored[1]->setString("Name", "through the getter");
    EXPECT_EQ(holder.getHIntentListAt("list", 1)->getString("Name"), "through the getter");
    EXPECT_TRUE(holder.setHIntentList("empty", {}, false));
    EXPECT_EQ(holder.listSize("empty"), 0);
}

// Builds a record with ids 3 to 7 spread over the tree, clones it, and then checks class, ids,
// parents and addresses level by level.
TEST(HIntent, CloneIsDeepAndKeepsIds)
{
    CTestRecord record;
    record.setLongLong("h_id", 3);
    record.getHIntent("Options")->setLongLong("h_id", 4);
    CTestItem::copies = 0;
    record.setHIntentList("Items", {item("i1", 5), item("i2", 6), item("i3", 7)}, false);
    // Storing three items costs one copy each. A higher number would mean that the setter clones
    // more than once.
    EXPECT_EQ(CTestItem::copies, 3);

    CTestItem::copies = 0;
    // clone returns a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<CHIntent> copy(record.clone());
    // Each node of the tree is copied once.
    EXPECT_EQ(CTestItem::copies, 3);
    ASSERT_NE(dynamic_cast<CTestRecord *>(copy.get()), nullptr);
    EXPECT_EQ(copy->className(), "CTestRecord");
    EXPECT_TRUE(copy->isActiveRecord());
    EXPECT_EQ(copy->getLongLong("h_id"), 3);
    const HSharedPtr options = copy->getHIntent("Options");
    ASSERT_TRUE(options);
    EXPECT_NE(options.data(), record.getHIntent("Options").data());
    EXPECT_NE(dynamic_cast<CTestOptions *>(options.data()), nullptr);
    EXPECT_EQ(options->parent(), copy.get());
    EXPECT_EQ(options->getLongLong("h_id"), 4);
    EXPECT_EQ(options->getString("Action"), "IfNeeded");
    const HIntentList items = copy->getHIntentList("Items");
    ASSERT_EQ(items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(items[i].data(), record.getHIntentListAt("Items", i).data());
        EXPECT_EQ(items[i]->parent(), copy.get());
        // The ids 5, 6 and 7 also prove that the order of the list is kept.
        EXPECT_EQ(items[i]->getLongLong("h_id"), 5 + i);
    }
    // A change in the copy's child must not reach the original's, which a shallow copy would
    // allow.
    options->setString("Action", "Never");
    EXPECT_EQ(record.getHIntent("Options")->getString("Action"), "IfNeeded");

    // The copy has the same parent as the original.
    CHIntent holder;
    holder.setHIntent("r", HSharedPtr(new CTestRecord), false);
    // Having the same parent does not mean being owned by it. The holder does not list this copy
    // among its members, and the unique_ptr is what frees it.
    std::unique_ptr<CHIntent> childCopy(holder.getHIntent("r")->clone());
    EXPECT_EQ(childCopy->parent(), &holder);

    // Copy construction and create.
    CTestRecord constructed(record);
    EXPECT_EQ(constructed.getHIntentList("Items").size(), 3);
    // create makes a new object of the same class in its initial state: the three items and the id
    // 3 are not carried over. A plain CHIntent likewise starts again with the default class name
    // and not with "Plain".
    std::unique_ptr<CHIntent> made(record.create());
    EXPECT_NE(dynamic_cast<CTestRecord *>(made.get()), nullptr);
    EXPECT_EQ(made->listSize("Items"), 0);
    EXPECT_EQ(made->getLongLong("h_id"), -1);
    std::unique_ptr<CHIntent> plain(CHIntent("Plain").create());
    EXPECT_EQ(plain->className(), "CHIntent");
}

// Assignment makes the target equal to the source and drops members found only in the target.
// copyFrom keeps those and overwrites the members both sides have.
TEST(HIntent, AssignmentReplacesEverythingAndCopyFromMerges)
{
    CTestRecord source;
    source.setHIntentList("Items", {item("i1")}, false);
    source.addUniqueMember("Title");

    CHIntent target("Target");
    target.setString("onlyHere", "x");
    CTestItem::copies = 0;
    target = source;
    EXPECT_EQ(CTestItem::copies, 1);
    EXPECT_FALSE(target.hasMember("onlyHere"));
    // The class name is ordinary data and is taken over, although target remains a plain CHIntent
    // as a C++ object. The name alone does not say which class an object really has.
    EXPECT_EQ(target.className(), "CTestRecord");
    EXPECT_TRUE(target.isActiveRecord());
    EXPECT_EQ(target.uniqueMembers(), QStringList({"Title"}));
    EXPECT_EQ(target.getHIntentListAt("Items", 0)->parent(), &target);
    EXPECT_NE(target.getHIntent("Options").data(), source.getHIntent("Options").data());

    CTestRecord typed;
    typed.setString("Title", "old");
    typed = source;
    EXPECT_EQ(typed.getHIntentListAt("Items", 0)->parent(), &typed);
    EXPECT_EQ(typed.uniqueMembers(), QStringList({"Title"}));

    CHIntent &self = target;
    // Assigned through an alias. An assignment that cleared the target before reading the source
    // would lose the item here.
    target = self;
    EXPECT_EQ(target.getHIntentListAt("Items", 0)->getString("Name"), "i1");

    CHIntent merged("Merged");
    merged.setString("onlyHere", "x");
    merged.setString("Title", "old");
    merged.copyFrom(source);
    EXPECT_EQ(merged.getString("onlyHere"), "x");
    // "record" is the title CTestRecord starts with, and it replaces "old". The class name is
    // taken from the source as well, so a merge also changes what the object calls itself.
    EXPECT_EQ(merged.getString("Title"), "record");
    EXPECT_EQ(merged.className(), "CTestRecord");
    EXPECT_EQ(merged.getHIntent("Options")->parent(), &merged);
}

TEST(HIntent, AssigningFromOwnChildIsSafe)
{
    // The holder is the only owner of the child it is assigned from.
    CTestRecord record;
    record.getHIntent("Options")->setString("Action", "Always");
    // The temporary shared pointer ends with this statement, so the reference lives only as long
    // as the record keeps the child. Assigning the child drops that member, which means the source
    // has to be copied or held before the old members are released.
    CHIntent &child = *record.getHIntent("Options");
    record = child;
    EXPECT_EQ(record.className(), "CTestOptions");
    EXPECT_EQ(record.getString("Action"), "Always");
    EXPECT_FALSE(record.hasMember("Options"));

    CHIntent outer("Outer");
    CHIntent inner("Inner");
    inner.setString("Title", "inner");
    outer.setHIntentFromPointer("Title", &inner, false);
    CHIntent &stored = *outer.getHIntent("Title");
    // The member being overwritten is the one that owns the source: "Title" is a child object
    // before the call and the string "inner" after it. copyFrom thus may change the kind of a
    // member, which setString would refuse to do here.
    outer.copyFrom(stored);
    EXPECT_EQ(outer.getString("Title"), "inner");
}

TEST(HIntent, ClearKeepsFlagAndUniqueMembers)
{
    CTestRecord record;
    record.addUniqueMember("Title");
    CHIntent holder;
    record.setParent(&holder);
    // The class name becomes empty and does not fall back to "CHIntent", and the parent pointer is
    // dropped. What describes the record as a table entry, the flag and the unique members, stays.
    record.clear();
    EXPECT_EQ(record.memberCount(), 0);
    EXPECT_TRUE(record.className().isEmpty());
    EXPECT_EQ(record.parent(), nullptr);
    EXPECT_TRUE(record.isActiveRecord());
    EXPECT_EQ(record.uniqueMembers(), QStringList({"Title"}));
}

TEST(HIntent, ResetOnStoreAndRecursively)
{
    HSharedPtr child(new CTestRecord);
    child->setLongLong("h_id", 12);
    child->getHIntent("Options")->setLongLong("h_id", 13);
    child->setHIntentList("Items", {item("i", 14)}, false);

    CTestRecord holder;
    holder.setLongLong("h_id", 11);
    // The reset reaches the stored clone only, not what lies below it: id 12 becomes -1 while 13
    // and 14 stay. Clearing a whole tree takes resetIdsRecursively.
    EXPECT_TRUE(holder.setHIntent("Child", child, true));
    const HSharedPtr stored = holder.getHIntent("Child");
    EXPECT_EQ(stored->getLongLong("h_id"), -1);
    EXPECT_EQ(stored->getLongLong("attachable_id"), -1);
    EXPECT_EQ(stored->getHIntent("Options")->getLongLong("h_id"), 13);
    EXPECT_EQ(stored->getHIntentListAt("Items", 0)->getLongLong("h_id"), 14);
    EXPECT_EQ(child->getLongLong("h_id"), 12);

    // A child that is not an active record is not reset.
    HSharedPtr note(new CTestNote);
    note->setLongLong("h_id", 21);
    holder.setHIntent("Note", note, true);
    EXPECT_EQ(holder.getHIntent("Note")->getLongLong("h_id"), 21);

    // Gives the child an id again, so that the recursive reset has something to change at this
    // level too.
    holder.getHIntent("Child")->setLongLong("h_id", 15);
    holder.resetIdsRecursively();
    EXPECT_EQ(holder.getLongLong("h_id"), -1);
    EXPECT_EQ(holder.getHIntentByPath({"Child"})->getLongLong("h_id"), -1);
    EXPECT_EQ(holder.getHIntentByPath({"Child", "Options"})->getLongLong("h_id"), -1);
    EXPECT_EQ(stored->getHIntentListAt("Items", 0)->getLongLong("h_id"), -1);
    // The recursion also leaves a child alone when it is not an active record, so the note keeps
    // its 21.
    EXPECT_EQ(holder.getHIntent("Note")->getLongLong("h_id"), 21);
}

TEST(HIntent, SystemMembers)
{
    CHIntent o("Plain");
    // Set beforehand to show that enableActiveRecord overwrites an existing id: 7 becomes -1.
    o.setLongLong("h_id", 7);
    o.enableActiveRecord();
    EXPECT_TRUE(o.isActiveRecord());
    EXPECT_EQ(o.getLongLong("h_id"), -1);
    EXPECT_EQ(o.getLongLong("attachable_id"), -1);
    for (const char *name : {"attachable_type", "created_at", "update_at"}) {
        EXPECT_EQ(o.memberKind(name), HIntentMemberType::STRING) << name;
        EXPECT_TRUE(o.getString(name).isEmpty()) << name;
    }
    // h_id, attachable_id and the three texts above; no others are added.
    EXPECT_EQ(o.memberCount(), 5);

    CHIntent textId;
    // The setter rule applies to system members as well. A string called h_id does not take the
    // number -1, so "seven" survives and the object ends up with a text id.
    textId.setString("h_id", "seven");
    textId.enableActiveRecord();
    EXPECT_EQ(textId.getString("h_id"), "seven");

    o.setString("keep", "x");
    o.removeSystemMembers();
    EXPECT_EQ(o.memberNames(), QStringList({"keep"}));
    // The flag is independent of the members: it stays set when they are removed, so it does not
    // prove that an id exists.
    EXPECT_TRUE(o.isActiveRecord());

    EXPECT_TRUE(CHIntent::isSystemMember("update_at"));
    // Only the exact spelling "update_at" counts as a system member, and case matters too. A
    // member named updated_at is treated as ordinary data.
    EXPECT_FALSE(CHIntent::isSystemMember("updated_at"));
    EXPECT_FALSE(CHIntent::isSystemMember("H_ID"));
}

TEST(HIntent, WalkingAPath)
{
    CTestRecord record;
    HSharedPtr inner(new CTestRecord);
    inner->getHIntent("Options")->setString("Action", "deep");
    record.setHIntent("Inner", inner, false);
    struct Row
    {
        QStringList path;
        const char *found;
    };
    // A null in the second column means that the walk must find nothing. That holds for an empty
    // path, for a missing step, and for a step that is a string or a list instead of a single
    // child. Each step must be a child object, the last one included, so a path cannot end at a
    // text such as "Action".
    const Row rows[] = {
        {{}, nullptr},
        {{"Options"}, "IfNeeded"},
        {{"Inner", "Options"}, "deep"},
        {{"Inner", "Title"}, nullptr},
        {{"Inner", "Missing"}, nullptr},
        {{"Items"}, nullptr},
        {{"Title", "Options"}, nullptr},
        {{"Inner", "Options", "Action"}, nullptr},
    };
    for (const Row &row : rows) {
        const HSharedPtr found = record.getHIntentByPath(row.path);
        EXPECT_EQ(bool(found), row.found != nullptr) << row.path.join("/").toStdString();
        // Guards against a null pointer after a mismatch that the line above has already reported.
        if (found && row.found) {
            EXPECT_EQ(found->getString("Action"), row.found);
        }
    }
    // Shared, not copied.
    EXPECT_EQ(record.getHIntentByPath({"Inner", "Options"}).data(),
              record.getHIntent("Inner")->getHIntent("Options").data());
}

// Converts a member in place to another type id. Each row starts from a new object, and the last
// one leaves it empty to cover an absent member.
TEST(HIntent, ChangeMemberType)
{
    struct Row
    {
        std::function<void(CHIntent &)> make;
        int typeId;
        bool result;
        QString after;
        HIntentMemberType kind;
    };
    const auto strOne = [](CHIntent &o) { o.setString("m", "1"); };
    const auto real = [](CHIntent &o) { o.setDouble("m", 2.5); };
    const auto list = [](CHIntent &o) { o.setIntList("m", {1}); };
    // The four scalar kinds convert into one another, and 2.5 becomes 3 as it does when read by
    // getLongLong. Lists cannot be converted, nor can a scalar be turned into a list. Int is
    // refused although setInt exists, because integers are kept as LongLong. After a refusal both
    // value and kind are as before.
    const Row rows[] = {
        {strOne, QMetaType::Bool, true, "true", HIntentMemberType::BOOL},
        {strOne, QMetaType::LongLong, true, "1", HIntentMemberType::LONGLONG},
        {strOne, QMetaType::QString, true, "1", HIntentMemberType::STRING},
        {real, QMetaType::QString, true, "2.5", HIntentMemberType::STRING},
        {real, QMetaType::LongLong, true, "3", HIntentMemberType::LONGLONG},
        {[](CHIntent &o) { o.setBool("m", true); }, QMetaType::Double, true, "1", HIntentMemberType::DOUBLE},
        {[](CHIntent &o) { o.setLongLong("m", 0); }, QMetaType::Bool, true, "false", HIntentMemberType::BOOL},
        {real, QMetaType::QStringList, false, "2.5", HIntentMemberType::DOUBLE},
        {real, QMetaType::Int, false, "2.5", HIntentMemberType::DOUBLE},
        {list, QMetaType::QString, false, "[1]", HIntentMemberType::INTLIST},
        {list, QMetaType::LongLong, false, "[1]", HIntentMemberType::INTLIST},
        {[](CHIntent &) {}, QMetaType::Bool, false, "absent", HIntentMemberType::INVALID},
    };
    int i = 0;
    for (const Row &row : rows) {
        CHIntent o;
        row.make(o);
        // The counter i identifies the row in failure messages, since the rows carry no name.
        EXPECT_EQ(o.changeMemberType("m", row.typeId), row.result) << i;
        EXPECT_EQ(show(o.memberValue("m")), row.after) << i;
        EXPECT_EQ(o.memberKind("m"), row.kind) << i;
        ++i;
    }
    CHIntent o;
    o.setHIntent("h", item("x"), false);
    EXPECT_FALSE(o.changeMemberType("h", QMetaType::QString));
}

TEST(HIntent, UniqueMembers)
{
    CHIntent o = everyKind();
    struct Row
    {
        const char *name;
        bool result;
    };
    // The rows run in order on one object, so the second "abc" fails because the first was
    // accepted. "ABC" fails because no member has that spelling. Scalars qualify; lists and child
    // objects do not.
    const Row rows[] = {{"ll", true}, {"b", true}, {"d", true}, {"abc", true}, {"abc", false}, {"ABC", false},
                        {"absent", false}, {"sl1", false}, {"il", false}, {"h", false}, {"hl", false}};
    for (const Row &row : rows)
        EXPECT_EQ(o.addUniqueMember(row.name), row.result) << row.name;
    // The order in which the names were added is kept, and refused names leave no trace.
    EXPECT_EQ(o.uniqueMembers(), QStringList({"ll", "b", "d", "abc"}));
}

TEST(HIntent, CopyMembers)
{
    HSharedPtr source(new CTestRecord);
    source->setLongLong("h_id", 9);
    source->setLongLong("wide", qlonglong(1) << 40);
    source->setString("version__attr", "1.0");
    source->setString("Skipped", "no");
    source->setBoolList("flags", {true});
    source->getHIntent("Options")->setLongLong("h_id", 10);
    source->setHIntentList("Items", {item("i", 11)}, false);

    HSharedPtr target(new CHIntent("Target"));
    target->setLongLong("h_id", 99);
    target->setLongLong("Title", 5);
    // Several members are held back for different reasons. h_id is a system member, so the target
    // keeps 99; version__attr ends in __attr; Skipped is on the list passed in. Title is a string
    // in the source but a number in the target, so the setter rule refuses it and 5 stays. The
    // result is still true, because other members were copied.
    EXPECT_TRUE(CHIntent::copyMembers(source, target, {"Skipped"}));
    QStringList names = target->memberNames();
    names.sort();
    EXPECT_EQ(names, QStringList({"Items", "Options", "Title", "flags", "h_id", "wide"}));
    EXPECT_EQ(target->getLongLong("h_id"), 99);
    EXPECT_EQ(target->getLongLong("Title"), 5);
    EXPECT_EQ(target->getLongLong("wide"), qlonglong(1) << 40);
    EXPECT_EQ(target->getBoolList("flags"), BoolList({true}));
    const HSharedPtr options = target->getHIntent("Options");
    EXPECT_NE(options.data(), source->getHIntent("Options").data());
    // Children arrive as reset clones: ids 10 and 11 become -1 in the target, while the source
    // keeps its own.
    EXPECT_EQ(options->getLongLong("h_id"), -1);
    EXPECT_EQ(options->parent(), target.data());
    EXPECT_EQ(target->getHIntentListAt("Items", 0)->getLongLong("h_id"), -1);
    EXPECT_EQ(source->getHIntentListAt("Items", 0)->getLongLong("h_id"), 11);

    HSharedPtr onlySkipped(new CHIntent);
    onlySkipped->enableActiveRecord();
    onlySkipped->setString("x__attr", "a");
    onlySkipped->setString("gone", "b");
    // After the system members, the __attr name and the listed name are left out, nothing remains
    // to copy. The result is then false, the same as for a null or empty source.
    EXPECT_FALSE(onlySkipped->copyMembersTo(target, {"gone"}));
    EXPECT_FALSE(CHIntent::copyMembers(source, HSharedPtr(), {}));
    EXPECT_FALSE(CHIntent::copyMembers(HSharedPtr(), target, {}));
    EXPECT_FALSE(CHIntent::copyMembers(HSharedPtr(new CHIntent), target, {}));

    // Copying into an object that holds the source as its only owner.
    HSharedPtr outer(new CHIntent("Outer"));
    outer->setHIntent("Options", item("held"), false);
    CHIntent *held = outer->getHIntent("Options").data();
    HSharedPtr nested(new CHIntent("Nested"));
    nested->setString("Name", "nested");
    held->setHIntent("Options", nested, false);
    // Replacing outer's "Options" releases held while its own copyMembersTo is still running. The
    // method therefore must not depend on its object after that point, and the test does not touch
    // held again.
    EXPECT_TRUE(held->copyMembersTo(outer));
    EXPECT_EQ(outer->getHIntent("Options")->getString("Name"), "nested");
}

TEST(HIntent, AdoptingStoresTheObjectItself)
{
    CHIntent holder("Holder");
    const HSharedPtr fresh = item("fresh", 8);
    CTestItem::copies = 0;
    // Adopting takes the passed object as it is, without a clone and without a reset, so the id
    // stays 8. The caller's pointer and the holder then share one object, and a change through
    // either is seen by both.
    EXPECT_TRUE(holder.adoptHIntent("child", fresh));
    EXPECT_EQ(holder.getHIntent("child").data(), fresh.data());
    EXPECT_EQ(fresh->parent(), &holder);
    EXPECT_EQ(fresh->getLongLong("h_id"), 8);

    const HSharedPtr a = item("a");
    const HSharedPtr b = item("b");
    // Null entries are dropped here too, so b sits at index 1. The appended "c" brings the list to
    // three, and the copy counter must still be 0 after all of it.
    EXPECT_TRUE(holder.adoptHIntentList("list", {a, HSharedPtr(), b}));
    EXPECT_TRUE(holder.appendAdoptedToHIntentList("list", item("c")));
    EXPECT_EQ(CTestItem::copies, 0);
    EXPECT_EQ(classList(holder.getHIntentList("list")), "[CTestItem,CTestItem,CTestItem]");
    EXPECT_EQ(holder.getHIntentListAt("list", 1).data(), b.data());
    EXPECT_EQ(b->parent(), &holder);

    // The setter rule holds; the holder itself is refused.
    holder.setString("text", "x");
    EXPECT_FALSE(holder.adoptHIntent("text", item("d")));
    EXPECT_FALSE(holder.adoptHIntentList("text", {item("d")}));
    EXPECT_FALSE(holder.appendAdoptedToHIntentList("text", item("d")));
    EXPECT_FALSE(holder.appendAdoptedToHIntentList("absent", item("d")));
    EXPECT_FALSE(holder.adoptHIntent("", item("d")));
    EXPECT_FALSE(holder.adoptHIntent("child2", HSharedPtr()));
    HSharedPtr self(new CHIntent("Self"));
    // An object that held a shared pointer to itself would never be freed. setHIntentFromPointer
    // can accept its own holder because it stores a clone; adopting makes none and has to refuse.
    EXPECT_FALSE(self->adoptHIntent("me", self));
    EXPECT_FALSE(self->hasMember("me"));
}

TEST(HIntent, KindTagsAndTypeIds)
{
    const HIntentMemberType kinds[] = {
        HIntentMemberType::LONGLONG,   HIntentMemberType::BOOL,       HIntentMemberType::DOUBLE,
        HIntentMemberType::STRING,     HIntentMemberType::HINTENT,    HIntentMemberType::STRINGLIST,
        HIntentMemberType::INTLIST,    HIntentMemberType::DOUBLELIST, HIntentMemberType::BOOLLIST,
        HIntentMemberType::HINTENTLIST};
    const char *tags[] = {"LONGLONG", "BOOL",    "DOUBLE",     "STRING",   "HINTENT",
                          "STRINGLIST", "INTLIST", "DOUBLELIST", "BOOLLIST", "HINTENTLIST"};
    QSet<int> ids;
    // Goes from kind to tag and back, and from kind to type id and back, so the two mappings have
    // to be inverses of each other.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CHIntent::kindTag(kinds[i]), tags[i]);
        EXPECT_EQ(CHIntent::kindFromTag(tags[i]), kinds[i]);
        const int id = CHIntent::typeIdOf(kinds[i]);
        EXPECT_NE(id, 0) << tags[i];
        EXPECT_EQ(CHIntent::kindOfTypeId(id), kinds[i]) << tags[i];
        ids.insert(id);
    }
    // A set drops duplicates, so a size of 10 means that no two kinds share a type id.
    EXPECT_EQ(ids.size(), 10);
    // Tags are matched with their case, so "bool" is unknown. An unknown tag or type id maps to
    // INVALID, which in turn has an empty tag and the id 0.
    EXPECT_EQ(CHIntent::kindFromTag("bool"), HIntentMemberType::INVALID);
    EXPECT_EQ(CHIntent::kindFromTag("TEXT"), HIntentMemberType::INVALID);
    EXPECT_TRUE(CHIntent::kindTag(HIntentMemberType::INVALID).isEmpty());
    EXPECT_EQ(CHIntent::typeIdOf(HIntentMemberType::INVALID), 0);
    EXPECT_EQ(CHIntent::kindOfTypeId(QMetaType::Int), HIntentMemberType::INVALID);
    EXPECT_EQ(CHIntent::kindOfTypeId(0), HIntentMemberType::INVALID);
}

TEST(HIntent, ShareMembersCopiesInTheSameOrderWithTheChildrenShared)
{
    CTestRecord record;
    record.setString("Title", "shared");
    const HSharedPtr copy = record.shareMembers();
    ASSERT_NE(dynamic_cast<CTestRecord *>(copy.data()), nullptr);
    EXPECT_EQ(copy->className(), record.className());
    EXPECT_TRUE(copy->isActiveRecord());
    EXPECT_EQ(copy->memberNames(), record.memberNames());
    EXPECT_EQ(copy->getString("Title"), "shared");
    // The same address on both sides: unlike clone, shareMembers does not copy children. A change
    // made inside a child through the copy is therefore visible in the original as well.
    EXPECT_EQ(copy->getHIntent("Options").data(), record.getHIntent("Options").data());
    EXPECT_EQ(copy->parent(), nullptr);
    // The copy's values are its own.
    copy->setString("Title", "copy");
    EXPECT_EQ(record.getString("Title"), "shared");

    CHIntent plain("Plain");
    plain.setInt("n", 1);
    // For a plain CHIntent the class name "Plain" is carried over, which create would not do.
    const HSharedPtr plainCopy = plain.shareMembers();
    ASSERT_TRUE(plainCopy);
    EXPECT_EQ(plainCopy->className(), "Plain");
    EXPECT_EQ(plainCopy->getInt("n"), 1);
    // A class without its own form (or one derived from a data class without it) makes none.
    EXPECT_TRUE(CTestItem().shareMembers().isNull());
}
