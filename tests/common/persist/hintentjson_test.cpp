// The JSON text form: what toJSON writes, what fromJSONString and fromJSONValue read.
#include "cvekrebootoptions.h"
#include "cvekschedule.h"
#include "hintent.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <QStringList>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

std::string str(const QString &text)
{
    return text.toStdString();
}

// The document of an object holding the one member that `set` adds.
QString textOf(const std::function<void(CHIntent &)> &set)
{
    // The class name "T" turns up in no expected document: toJSON writes members, not the name of
    // the class.
    CHIntent object(QStringLiteral("T"));
    set(object);
    return object.toJSON();
}

// Parses with plain jsoncpp, to compare documents whose member order is not fixed.
Json::Value parsed(const QString &text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    // The reader gets raw pointers into this array, so it has to stay alive as a named local until
    // parse returns.
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // An ASSERT macro would not compile here, since it returns void from the function. After a
    // failed parse the caller's comparison still runs, on whatever value was left.
    EXPECT_TRUE(reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors))
        << str(text) << errors;
    return value;
}

// The text is UTF-8 and ends at its first NUL, so tests about embedded NUL or broken bytes call
// the CHIntent readers directly. A null result means the text gave no object.
HSharedPtr read(const char *text)
{
    return CHIntent::fromJSONString(QString::fromUtf8(text));
}

// One row of the writing table: `set` fills a fresh object, `expected` is the whole document it
// must give, and `what` names the row in a failure.
struct WriteCase
{
    const char *what;
    std::function<void(CHIntent &)> set;
    const char *expected;
};

// Being at namespace scope, the name can be used in the lambdas of the tables without a capture.
const QString v = QStringLiteral("v");

} // namespace

TEST(HIntentJsonText, EachKindIsWrittenCompactly)
{
    // The "child" row captures this by reference. That holds because textOf calls the setter at
    // once, while the test body is still running.
    HSharedPtr child(new CHIntent(QStringLiteral("C")));
    child->setString(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
    // The setter decides whether quotes are written: the text "42" stays quoted while the number
    // 60 does not. The exception is the text null, in either letter case tried here, which becomes
    // a bare null. The "%1" row makes sure a value is not taken for a QString::arg placeholder
    // while the document is put together.
    const WriteCase cases[] = {
        {"longlong", [](CHIntent &o) { o.setLongLong(v, 60); }, R"({"v":60})"},
        {"negative", [](CHIntent &o) { o.setLongLong(v, -5000000000LL); }, R"({"v":-5000000000})"},
        {"bool", [](CHIntent &o) { o.setBool(v, false); }, R"({"v":false})"},
        {"string", [](CHIntent &o) { o.setString(v, QStringLiteral("IfNeeded")); }, R"({"v":"IfNeeded"})"},
        {"null text", [](CHIntent &o) { o.setString(v, QStringLiteral("NULL")); }, R"({"v":null})"},
        {"nUlL text", [](CHIntent &o) { o.setString(v, QStringLiteral("nUlL")); }, R"({"v":null})"},
        {"number text", [](CHIntent &o) { o.setString(v, QStringLiteral("42")); }, R"({"v":"42"})"},
        {"placeholder", [](CHIntent &o) { o.setString(v, QStringLiteral("%1")); }, R"({"v":"%1"})"},
        {"slash and non-ASCII", [](CHIntent &o) { o.setString(v, QStringLiteral("a/\u00e9")); }, "{\"v\":\"a/\xc3\xa9\"}"},
        {"string list", [](CHIntent &o) { o.setStringList(v, {QStringLiteral("a"), QStringLiteral("b")}); }, R"({"v":["a","b"]})"},
        {"int list", [](CHIntent &o) { o.setIntList(v, {1, -2, 3}); }, R"({"v":[1,-2,3]})"},
        {"double list", [](CHIntent &o) { o.setDoubleList(v, {2.5, 600.0}); }, R"({"v":[2.5,600]})"},
        {"bool list", [](CHIntent &o) { o.setBoolList(v, {true, false}); }, R"({"v":[true,false]})"},
        {"empty string list", [](CHIntent &o) { o.setStringList(v, {}); }, R"({"v":[]})"},
        {"empty int list", [](CHIntent &o) { o.setIntList(v, {}); }, R"({"v":[]})"},
        {"empty object list", [](CHIntent &o) { o.setHIntentList(v, {}, true); }, R"({"v":[]})"},
        {"child", [&](CHIntent &o) { o.setHIntent(v, child, true); }, R"({"v":{"Action":"IfNeeded"}})"},
        {"children", [](CHIntent &o) {
             // Two objects without members; inside a list each is still written as {} and not
             // dropped.
             o.setHIntentList(v, {HSharedPtr(new CHIntent), HSharedPtr(new CHIntent)}, true);
         }, R"({"v":[{},{}]})"},
        {"name with a quote", [](CHIntent &o) { o.setLongLong(QStringLiteral("a\"b\n"), 1); }, R"({"a\"b\n":1})"},
    };
    // The comparison is on exact text, so stray whitespace fails as well. That works because each
    // object has a single member and order cannot matter.
    for (const WriteCase &c : cases)
        EXPECT_EQ(str(textOf(c.set)), c.expected) << c.what;
}

TEST(HIntentJsonText, DoublesFollowTheGeneralSixDigitForm)
{
    // Six significant digits are kept and trailing zeros dropped. 123456 still fits as it is,
    // while 1234567 needs a seventh digit and becomes 1.23457e+06. On the small side 0.0001 stays
    // plain and 0.00001 turns into 1e-05.
    const struct
    {
        double value;
        const char *text;
    } cases[] = {
        {5.0, "5"},          {600.0, "600"},        {2.5, "2.5"},     {0.0001, "0.0001"},
        {0.00001, "1e-05"},  {123456.0, "123456"},  {1234567.0, "1.23457e+06"},
        {-65335.0, "-65335"}, {1e100, "1e+100"},    {-0.5, "-0.5"},
        // JSON has no spelling for these; null keeps the document readable.
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(textOf([&](CHIntent &o) { o.setDouble(v, c.value); })), std::string("{\"v\":") + c.text + "}")
            << c.value;
}

TEST(HIntentJsonText, EscapesQuotesBackslashesAndEveryControlCharacter)
{
    // Three characters go in and six come out, a backslash put before each with the newline turned
    // into the letter n. The result carries no surrounding quotes; those belong to whoever writes
    // the string.
    const QString quoteBackslashNewline = QStringLiteral("\"\\\n");
    EXPECT_EQ(str(CHIntent::escapeJSONString(quoteBackslashNewline)), "\\\"\\\\\\n");
    EXPECT_EQ(str(CHIntent::escapeJSONString(QStringLiteral("\r\t\b\f"))), "\\r\\t\\b\\f");
    QString controls;
    controls += QChar(0);
    controls += QChar(0x01);
    controls += QChar(0x1f);
    controls += QChar(0x7f);
    EXPECT_EQ(str(CHIntent::escapeJSONString(controls)), "\\u0000\\u0001\\u001f\x7f");
    EXPECT_EQ(str(CHIntent::escapeJSONString(QStringLiteral("plain %1 /"))), "plain %1 /");
}

TEST(HIntentJsonText, SystemMembersAreLeftOutAtEveryLevel)
{
    CHIntent empty;
    EXPECT_EQ(str(empty.toJSON()), "{}");

    CHIntent record;
    // Turning the object into an active record must not show in its document, which stays the same
    // as that of the plain empty object above.
    record.enableActiveRecord();
    EXPECT_EQ(str(record.toJSON()), "{}");

    // The same child is attached both as a single member and as a list element, so both ways of
    // writing a nested object are checked for leaving system members out.
    HSharedPtr child(new CHIntent(QStringLiteral("C")));
    child->enableActiveRecord();
    child->setLongLong(QStringLiteral("x"), 1);
    record.setHIntent(QStringLiteral("c"), child, true);
    record.setHIntentList(QStringLiteral("l"), {child}, true);
    EXPECT_EQ(parsed(record.toJSON()), parsed(QStringLiteral(R"({"c":{"x":1},"l":[{"x":1}]})")));
}

TEST(HIntentJsonText, TheRebootOptionsDocumentRoundTrips)
{
    // Nothing is set, so the example below also pins the default values of the options.
    const CVEKRebootOptions options;
    const QString text = options.toJSON();
    const QString example = QStringLiteral(R"({"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"Rebooting this server"})");
    // Comparing parsed values ignores whitespace and member order. Equal length on top of that
    // shows the text is as compact as the example, whatever order the members came in.
    EXPECT_EQ(text.size(), example.size()) << str(text);
    EXPECT_EQ(parsed(text), parsed(example));

    const HSharedPtr back = CHIntent::fromJSONString(text);
    ASSERT_TRUE(back);
    // The text does not carry the class, so what comes back is a generic object and not a
    // CVEKRebootOptions.
    EXPECT_EQ(str(back->className()), "anonymous");
    // Exactly the three written members: reading adds no system members to the count.
    EXPECT_EQ(back->memberCount(), 3);
    EXPECT_EQ(str(back->getString(QStringLiteral("Action"))), "IfNeeded");
    EXPECT_EQ(back->memberKind(QStringLiteral("DelaySeconds")), HIntentMemberType::LONGLONG);
    EXPECT_EQ(back->getLongLong(QStringLiteral("DelaySeconds")), 60);
    EXPECT_EQ(str(back->getString(QStringLiteral("RebootMessage"))), "Rebooting this server");
    // Only lengths are compared, because the members may be written in a different order the
    // second time.
    EXPECT_EQ(str(back->toJSON()).size(), str(text).size());
}

// A round trip keeps values better than kinds. The reader sees only text, so a double 5.0 written
// as 5 returns as LONGLONG, and 1234567.0 written as 1.23457e+06 returns as 1234570. Lists of
// bools, ints or doubles return as string lists, and an empty list no longer tells what it held.
TEST(HIntentJsonText, ValuesReadBackAsTheReaderMapsThem)
{
    // Integers from -2147483648 to 4294967295 read back as LONGLONG. One below the lower end, or
    // 5000000000 above the upper, gives DOUBLE, yet getLongLong still returns the exact number.
    const struct
    {
        std::function<void(CHIntent &)> set;
        HIntentMemberType kind;
        std::function<void(const CHIntent &)> check;
    } cases[] = {
        {[](CHIntent &o) { o.setLongLong(v, -2147483648LL); }, HIntentMemberType::LONGLONG,
         [](const CHIntent &o) { EXPECT_EQ(o.getLongLong(v), -2147483648LL); }},
        {[](CHIntent &o) { o.setLongLong(v, 4294967295LL); }, HIntentMemberType::LONGLONG,
         [](const CHIntent &o) { EXPECT_EQ(o.getLongLong(v), 4294967295LL); }},
        {[](CHIntent &o) { o.setLongLong(v, 5000000000LL); }, HIntentMemberType::DOUBLE,
         [](const CHIntent &o) { EXPECT_EQ(o.getLongLong(v), 5000000000LL); }},
        {[](CHIntent &o) { o.setLongLong(v, -2147483649LL); }, HIntentMemberType::DOUBLE,
         [](const CHIntent &o) { EXPECT_EQ(o.getLongLong(v), -2147483649LL); }},
        {[](CHIntent &o) { o.setDouble(v, 5.0); }, HIntentMemberType::LONGLONG,
         [](const CHIntent &o) { EXPECT_EQ(o.getLongLong(v), 5); }},
        {[](CHIntent &o) { o.setDouble(v, 1234567.0); }, HIntentMemberType::DOUBLE,
         [](const CHIntent &o) { EXPECT_EQ(o.getDouble(v), 1234570.0); }},
        {[](CHIntent &o) { o.setDouble(v, 2.5); }, HIntentMemberType::DOUBLE,
         [](const CHIntent &o) { EXPECT_EQ(o.getDouble(v), 2.5); }},
        {[](CHIntent &o) { o.setBool(v, true); }, HIntentMemberType::BOOL,
         [](const CHIntent &o) { EXPECT_TRUE(o.getBool(v)); }},
        {[](CHIntent &o) { o.setString(v, QStringLiteral("NULL")); }, HIntentMemberType::STRING,
         [](const CHIntent &o) { EXPECT_EQ(str(o.getString(v)), "null"); }},
        {[](CHIntent &o) { o.setString(v, QStringLiteral("true")); }, HIntentMemberType::STRING,
         [](const CHIntent &o) { EXPECT_EQ(str(o.getString(v)), "true"); }},
        {[](CHIntent &o) { o.setString(v, QStringLiteral("\"\\\n%1\u00e9")); }, HIntentMemberType::STRING,
         [](const CHIntent &o) { EXPECT_EQ(o.getString(v), QStringLiteral("\"\\\n%1\u00e9")); }},
        {[](CHIntent &o) { o.setBoolList(v, {true, false}); }, HIntentMemberType::STRINGLIST,
         [](const CHIntent &o) { EXPECT_EQ(o.getStringList(v), QStringList({"true", "false"})); }},
        {[](CHIntent &o) { o.setIntList(v, {1, -2}); }, HIntentMemberType::STRINGLIST,
         [](const CHIntent &o) { EXPECT_EQ(o.getStringList(v), QStringList({"1", "-2"})); }},
        {[](CHIntent &o) { o.setDoubleList(v, {2.5, 0.00001}); }, HIntentMemberType::STRINGLIST,
         [](const CHIntent &o) { EXPECT_EQ(o.getStringList(v), QStringList({"2.5", "1e-05"})); }},
        {[](CHIntent &o) { o.setHIntentList(v, {}, true); }, HIntentMemberType::STRINGLIST,
         [](const CHIntent &o) { EXPECT_EQ(o.listSize(v), 0); }},
        {[](CHIntent &o) { o.setIntList(v, {}); }, HIntentMemberType::STRINGLIST,
         [](const CHIntent &o) { EXPECT_EQ(o.listSize(v), 0); }},
    };
    int index = 0;
    for (const auto &c : cases) {
        CHIntent object;
        object.setLongLong(QStringLiteral("keep"), 1); // "{}" alone would read as nothing
        c.set(object);
        const HSharedPtr back = CHIntent::fromJSONString(object.toJSON());
        // Stops the test before `back` is dereferenced; the index is the only label a row has.
        ASSERT_TRUE(back) << index;
        EXPECT_EQ(back->memberKind(v), c.kind) << index << " " << str(object.toJSON());
        c.check(*back);
        ++index;
    }
}

TEST(HIntentJsonText, AStringHoldingNulRoundTrips)
{
    // Twelve characters in all: six, the NUL, then five. Text cut at the NUL would come back as
    // "before".
    QString text = QStringLiteral("before");
    text += QChar(0);
    text += QStringLiteral("after");
    CHIntent object;
    object.setString(v, text);
    const QString json = object.toJSON();
    // The NUL may appear only as its six-character escape, never as a raw character in the
    // document.
    EXPECT_FALSE(json.contains(QChar(0)));
    EXPECT_TRUE(json.contains(QStringLiteral("before\\u0000after")));
    const HSharedPtr back = CHIntent::fromJSONString(json);
    ASSERT_TRUE(back);
    // Compared as QString, which looks at the full length and so also at what follows the NUL.
    EXPECT_EQ(back->getString(v), text);
}

TEST(HIntentJsonText, ANameHoldingNulStaysApartFromItsPrefix)
{
    // "big\u0000x" and "big" are two members; a name cut at the NUL would merge them.
    const HSharedPtr read = CHIntent::fromJSONString(QStringLiteral(R"({"big\u0000x":1,"big":2})"));
    // This local hides the helper of the same name. The raw literal leaves the escape undecoded,
    // so it is the JSON reader that turns it into a NUL.
    ASSERT_TRUE(read);
    QString withNul = QStringLiteral("big");
    withNul += QChar(0);
    withNul += QLatin1Char('x');
    EXPECT_EQ(read->memberCount(), 2);
    EXPECT_EQ(read->getInt(withNul), 1);
    EXPECT_EQ(read->getInt(QStringLiteral("big")), 2);
}

// Member names are kept from one read to the next; each name still gets its own value, also
// past the number of names kept, for long names, and for names alike in all but one byte.
TEST(HIntentJsonText, EveryMemberNameKeepsItsOwnValueAcrossReads)
{
    // With the names added below the list comes to 5030 distinct entries.
    QStringList names;
    for (int i = 0; i < 5000; ++i)
        names << QStringLiteral("member%1").arg(i);
    // Lengths sit on and around 8 and 96, and each gives three names. For 7 they are nnnnnnn,
    // nnnnnnm and mnnnnnm, so neighbours differ only in their last or only in their first
    // character.
    for (int length : {1, 7, 8, 9, 16, 95, 96, 97, 300}) {
        QString name(length, QLatin1Char('n'));
        names << name;
        name[length - 1] = QLatin1Char('m');
        names << name;
        name[0] = QLatin1Char('m');
        names << name;
    }
    // The first pair has the same letters in another order; the second differs only in a non-ASCII
    // first letter.
    names << QStringLiteral("ab") << QStringLiteral("ba") << QStringLiteral("\u00fcber") << QStringLiteral("uber");
    // Length 1 produces "m" twice. A repeated name would spoil both the member count and the value
    // expected for its first position.
    names.removeDuplicates();
    // The expected value moves by one each round: member0 holds 0, then 1, then 2. A value carried
    // over from an earlier read would therefore be noticed.
    for (int read = 0; read < 3; ++read) {
        SCOPED_TRACE(read);
        QString text = QStringLiteral("{");
        // The comma and the name are filled in by one arg call, the number by a second one. The
        // names go in unescaped, which is fine only as long as none holds a quote, backslash,
        // control character or percent sign.
        for (int i = 0; i < names.size(); ++i)
            text += QStringLiteral("%1\"%2\":%3").arg(i ? QStringLiteral(",") : QString(), names.at(i)).arg(i + read);
        text += QLatin1Char('}');
        const HSharedPtr o = CHIntent::fromJSONString(text);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->memberCount(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            bool ok = false;
            // ASSERT ends the test at the first wrong name; with EXPECT a broken lookup could
            // report thousands of them.
            ASSERT_EQ(o->getInt(names.at(i), &ok), i + read) << str(names.at(i));
            EXPECT_TRUE(ok);
        }
    }
}

TEST(HIntentJsonText, NamesHoldingQuotesAndControlsRoundTrip)
{
    // Names need the same escaping as string values. This one has quotes, a backslash and, as its
    // last character, the control 0x01.
    const QString name = QStringLiteral("say \"hi\"\\\x01");
    CHIntent object;
    object.setString(name, QStringLiteral("x"));
    const HSharedPtr back = CHIntent::fromJSONString(object.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->memberNames(), QStringList{name});
}

TEST(HIntentJsonText, TextsThatGiveNoObject)
{
    // The top level must be an object with at least one member, so {} gives nothing, just like an
    // array or a scalar. Trailing commas, in objects and in arrays, make the whole text
    // unreadable.
    const char *texts[] = {"", "{}", " {} ", "[{\"a\":1}]", "5", "\"a\"", "null", "\n", "not json",
                           "{\"a\":1", "{\"a\":1,}", "{\"a\":[1,]}", "{\"a\" 1}"};
    for (const char *text : texts)
        EXPECT_FALSE(read(text)) << text;
}

TEST(HIntentJsonText, ScalarValuesMapToKinds)
{
    // Comments before and after the object are accepted. The numbers straddle the LONGLONG limit:
    // 4294967295 is inside, 4294967296 is not. A decimal point or exponent makes a DOUBLE even of
    // a whole value, as with 5.0 and 1e3.
    const HSharedPtr o = read(R"(/* a comment */ {"n":null,"i":-7,"lo":-2147483648,"hi":2147483648,
        "u":4294967295,"over":4294967296,"huge":18446744073709551615,"d":2.5,"whole":5.0,"e":1e3,
        "s":"t\u00e9xt","b":true} // trailing comment)");
    ASSERT_TRUE(o);
    EXPECT_EQ(str(o->className()), "anonymous");
    const struct
    {
        const char *name;
        HIntentMemberType kind;
    } kinds[] = {
        {"n", HIntentMemberType::STRING},      {"i", HIntentMemberType::LONGLONG},
        {"lo", HIntentMemberType::LONGLONG},   {"hi", HIntentMemberType::LONGLONG},
        {"u", HIntentMemberType::LONGLONG},    {"over", HIntentMemberType::DOUBLE},
        {"huge", HIntentMemberType::DOUBLE},   {"d", HIntentMemberType::DOUBLE},
        {"whole", HIntentMemberType::DOUBLE},  {"e", HIntentMemberType::DOUBLE},
        {"s", HIntentMemberType::STRING},      {"b", HIntentMemberType::BOOL},
    };
    for (const auto &k : kinds)
        EXPECT_EQ(o->memberKind(QString::fromLatin1(k.name)), k.kind) << k.name;
    // JSON null becomes the string "null", the same text that toJSON writes as a bare null, so it
    // survives a round trip.
    EXPECT_EQ(str(o->getString(QStringLiteral("n"))), "null");
    EXPECT_EQ(o->getLongLong(QStringLiteral("hi")), 2147483648LL);
    EXPECT_EQ(o->getLongLong(QStringLiteral("u")), 4294967295LL);
    EXPECT_EQ(o->getString(QStringLiteral("s")), QStringLiteral("t\u00e9xt"));
}

TEST(HIntentJsonText, ArraysFollowTheMajorityRule)
{
    // Objects are counted against scalars, and the losing side is dropped. Two objects and one
    // string give an object list of 2; one of each is a tie, which goes to the strings and leaves
    // a list of 1. Nulls count for neither side, so [null] ends as an empty string list.
    const struct
    {
        const char *array;
        HIntentMemberType kind;
        int size;
        // Looked at only for string lists; rows that give objects leave it empty.
        QStringList texts;
    } cases[] = {
        {R"([{"x":1},{"x":2},"s"])", HIntentMemberType::HINTENTLIST, 2, {}},
        {R"([{"x":1},"s"])", HIntentMemberType::STRINGLIST, 1, {"s"}},
        {R"([{},{},"a","b"])", HIntentMemberType::STRINGLIST, 2, {"a", "b"}},
        {R"([null,{},null])", HIntentMemberType::HINTENTLIST, 1, {}},
        {R"([null])", HIntentMemberType::STRINGLIST, 0, {}},
        {R"([])", HIntentMemberType::STRINGLIST, 0, {}},
        {R"([true,false,"x"])", HIntentMemberType::STRINGLIST, 3, {"true", "false", "x"}},
        // Numbers contribute their text; nested arrays count for neither side.
        {R"([1,-2,2.5,1e-05,0.1,18446744073709551615])", HIntentMemberType::STRINGLIST, 6,
         {"1", "-2", "2.5", "1e-05", "0.1", "18446744073709551615"}},
        {R"([[1,2],"a",[{"x":1}]])", HIntentMemberType::STRINGLIST, 1, {"a"}},
        {R"([[{}],{}])", HIntentMemberType::HINTENTLIST, 1, {}},
    };
    for (const auto &c : cases) {
        const HSharedPtr o = CHIntent::fromJSONString(QStringLiteral("{\"Component\":%1}").arg(QLatin1String(c.array)));
        ASSERT_TRUE(o) << c.array;
        const QString name = QStringLiteral("Component");
        EXPECT_EQ(o->memberKind(name), c.kind) << c.array;
        EXPECT_EQ(o->listSize(name), c.size) << c.array;
        if (c.kind == HIntentMemberType::STRINGLIST) {
            EXPECT_EQ(o->getStringList(name), c.texts) << c.array;
        } else {
            // The elements take the array's member name as their class. The size check above has
            // already made sure this loop has something to visit.
            for (const HSharedPtr &child : o->getHIntentList(name))
                EXPECT_EQ(str(child->className()), "Component");
        }
    }
}

TEST(HIntentJsonText, NestedObjectsTakeTheirMemberNameAsClass)
{
    const HSharedPtr o = read(R"({"Schedule":{"DateTime":"now","Inner":{"x":{}}}})");
    ASSERT_TRUE(o);
    const HSharedPtr schedule = o->getHIntent(QStringLiteral("Schedule"));
    ASSERT_TRUE(schedule);
    EXPECT_EQ(str(schedule->className()), "Schedule");
    // The parent is compared as a raw pointer to the outer object, which `o` keeps alive for the
    // whole test.
    EXPECT_EQ(schedule->parent(), o.data());
    EXPECT_FALSE(schedule->hasMember(QLatin1String(CHIntent::IdMember)));
    EXPECT_EQ(str(schedule->getString(QStringLiteral("DateTime"))), "now");
    const HSharedPtr inner = schedule->getHIntent(QStringLiteral("Inner"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(str(inner->className()), "Inner");
    const HSharedPtr empty = inner->getHIntent(QStringLiteral("x"));
    ASSERT_TRUE(empty);
    // An empty object nested in another is kept as an object, whereas {} as the whole text gives
    // none.
    EXPECT_EQ(empty->memberCount(), 0);
}

TEST(HIntentJsonText, ARegisteredClassNameGivesItsDefaultObjectUpdated)
{
    // Built directly as a jsoncpp value, so only the mapping to an object is exercised and not the
    // parsing of text.
    Json::Value value(Json::objectValue);
    value["DateTime"] = "2024-01-01T00:00:00";
    value["Recurrence"] = 2.5;      // stays LONGLONG, converted
    value["ScheduleType"] = 7;      // a STRING member refuses a number
    value["Extra"] = true;
    // The members of the registered default object keep their kinds. Recurrence is LONGLONG, so
    // 2.5 is stored as 2; ScheduleType refuses 7 and keeps its empty default; Extra is not refused
    // but ends up as a bool member.
    const HSharedPtr o = CHIntent::fromJSONValue(value, QStringLiteral("CVEKSchedule"));
    ASSERT_TRUE(o);
    EXPECT_NE(dynamic_cast<CVEKSchedule *>(o.data()), nullptr);
    EXPECT_EQ(str(o->getString(QStringLiteral("DateTime"))), "2024-01-01T00:00:00");
    EXPECT_EQ(o->memberKind(QStringLiteral("Recurrence")), HIntentMemberType::LONGLONG);
    EXPECT_EQ(o->getLongLong(QStringLiteral("Recurrence")), 2);
    EXPECT_EQ(o->memberKind(QStringLiteral("ScheduleType")), HIntentMemberType::STRING);
    EXPECT_EQ(str(o->getString(QStringLiteral("ScheduleType"))), "");
    EXPECT_TRUE(o->getBool(QStringLiteral("Extra")));
    // The value holds no id, so the default object's -1 is still there.
    EXPECT_EQ(o->getLongLong(QLatin1String(CHIntent::IdMember)), -1);

    // Arrays and null give no object. An empty object does give one here, unlike the text {}
    // passed to fromJSONString.
    EXPECT_FALSE(CHIntent::fromJSONValue(Json::Value(Json::arrayValue)));
    EXPECT_FALSE(CHIntent::fromJSONValue(Json::Value()));
    const HSharedPtr empty = CHIntent::fromJSONValue(Json::Value(Json::objectValue));
    ASSERT_TRUE(empty);
    EXPECT_EQ(str(empty->className()), "anonymous");
}

TEST(HIntentJsonText, DeepNestingIsRefusedWithoutCrashing)
{
    // Wraps a 1 in `depth` pairs inside one outer object: depth 2 with brackets gives {"a":[[1]]}.
    auto nested = [](int depth, const char *open, const char *close) {
        std::string text = "{\"a\":";
        for (int i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (int i = 0; i < depth; ++i)
            text += close;
        return text + "}";
    };
    // The temporary string lives until the end of the full expression, so the pointer from c_str()
    // stays valid while read runs.
    EXPECT_TRUE(read(nested(100, "{\"a\":", "}").c_str()));
    // Just past the limit the whole text is refused; no partly filled object comes back.
    EXPECT_FALSE(read(nested(CHIntent::MaxJSONDepth + 10, "{\"a\":", "}").c_str()));
    // Arrays must be bounded as well as objects. At this depth a reader recursing once per level
    // could exhaust the stack.
    EXPECT_FALSE(read(nested(100000, "[", "]").c_str()));
    const HSharedPtr arrays = read(nested(100, "[", "]").c_str());
    ASSERT_TRUE(arrays);
    // The outermost array contains only another array, and nested arrays count for neither side,
    // so the list is empty although the text was accepted.
    EXPECT_EQ(arrays->listSize(QStringLiteral("a")), 0);
}

TEST(HIntentJsonText, BrokenUtf8IsReadWithoutFailing)
{
    // 0xff and 0xfe never occur in valid UTF-8, and 0xc3 announces a second byte that is missing.
    // The reader must not take the closing quote for that byte, or the name would run on.
    // fromJSONUtf8 receives the bytes as they are, while a detour through QString would already
    // have replaced them.
    const QByteArray bytes("{\"a\":\"\xff\xfe\",\"\xc3\":1}");
    const HSharedPtr o = CHIntent::fromJSONUtf8(bytes);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->memberCount(), 2);
    // Whatever the broken bytes turned into, writing the object again must give a document that
    // can be read.
    EXPECT_TRUE(CHIntent::fromJSONString(o->toJSON()));
}
