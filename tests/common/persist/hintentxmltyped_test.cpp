// The typed XML form and the class-guided reader of the plain form.
#include "hintent.h"
#include "hintentinheritor.h"
#include "hintentregistry.h"
#include "hintenttestclasses.h"
#include "hintentxmldump.h"

#include <gtest/gtest.h>

namespace {

// A registered class with a default member of every scalar and numeric list kind.
class CXmlTestSettings : public CHIntentInheritor
{
    // The defaults matter here for their kinds, which tell the class-guided reader what to turn
    // each text into. The empty lists serve this too: they hold no value but mark Flags, Ports and
    // Limits as lists of bools, integers and doubles.
    VEK_HINTENT_DATA_CLASS(CXmlTestSettings)
public:
    CXmlTestSettings()
    {
        setClassName(QStringLiteral("CXmlTestSettings"));
        setBool(QStringLiteral("Enabled"), false);
        setDouble(QStringLiteral("Ratio"), 0.5);
        setLongLong(QStringLiteral("Interval"), 60);
        setString(QStringLiteral("Mode"), "ondemand");
        setBoolList(QStringLiteral("Flags"), {});
        setIntList(QStringLiteral("Ports"), {});
        setDoubleList(QStringLiteral("Limits"), {});
    }
};

// The class-guided reader finds the class by the element name, so this name must equal the root
// element used in the tests below. Without the registration the casts to CXmlTestSettings would
// fail.
const CHIntentRegistrar<CXmlTestSettings> s_registerSettings(QStringLiteral("CXmlTestSettings"));

// The content goes in as raw XML, so callers can pass child elements, CDATA or escaped text, and
// must escape what is meant literally. All three values are filled in by one arg call, which does
// not look for place markers inside the inserted texts.
QString typedMember(const char *name, const char *type, const QString &content)
{
    return QStringLiteral("<Member Name=\"%1\" Type=\"%2\">%3</Member>")
        .arg(QString::fromLatin1(name), QString::fromLatin1(type), content);
}

QString typedObject(const char *className, const QString &members)
{
    return QStringLiteral("<CHIntent CType=\"%1\">%2</CHIntent>").arg(QString::fromLatin1(className), members);
}

// A refused text gives a null object, which dumps as "null", so refusals and trees can be compared
// in the same way.
std::string readTyped(const QString &text)
{
    return dumpTreeStd(CHIntent::fromTypedXMLString(text));
}

} // namespace

TEST(HIntentXmlTyped, WritesTheTypedForm)
{
    HSharedPtr object(new CHIntent("CFlag"));
    object->setBool("on", true);
    // The text starts with a line break and has no XML declaration. A single bool is written as
    // True or False, while the elements of a bool list are in small letters.
    EXPECT_EQ(object->toXML(false).toStdString(),
              "\n<CHIntent CType=\"CFlag\">\n  <Member Name=\"on\" Type=\"Bool\">True</Member>\n</CHIntent>");
    object->setBool("on", false);
    EXPECT_TRUE(object->toXML(false).contains(">False</Member>"));

    HSharedPtr lists(new CHIntent("CLists"));
    lists->setBoolList("b", {true, false});
    const QString text = lists->toXML(false);
    EXPECT_TRUE(text.contains("<Member Name=\"b\" Type=\"BoolList\">\n    <bool>true</bool>\n    <bool>false</bool>\n"
                              "  </Member>"))
        << text.toStdString();
}

// Writes one object holding the scalar, list and child kinds, reads it back and compares the
// dumps, which show kinds as well as values. A number that came back as text would therefore fail.
TEST(HIntentXmlTyped, EveryKindReadsBackAsWritten)
{
    HSharedPtr object(new CHIntent("CReport"));
    // This value does not fit in 32 bits, so a narrower conversion on either side would show.
    object->setLongLong("count", -5000000000LL);
    object->setBool("done", true);
    object->setDouble("ratio", 2.5);
    // The sequence ]]> ends a CDATA section, so it cannot be written into one unchanged.
    object->setString("note", "a <b> & ]]> c");
    object->setString("blank", "");
    // The empty text in the middle must keep its place: dropping it would leave two lines instead
    // of three.
    object->setStringList("lines", {"x", "", "<y>"});
    object->setIntList("ports", {80, -1});
    // The two values lie on either side of the point where the %g format changes to an exponent:
    // 0.0001 is written plainly, 1e-05 is not.
    object->setDoubleList("limits", {0.0001, 1e-05});
    object->setBoolList("flags", {false, true});
    // An empty list has no elements to show its presence, yet the member itself must survive the
    // round trip, or the dump would lack its name.
    object->setStringList("none", {});
    object->setHIntentList("empty", {}, false);
    HSharedPtr child(new CHIntent("CChild"));
    child->setString("name", "one");
    object->setHIntent("child", child, false);
    object->setHIntentList("children", {child, child}, false);
    // A registered child comes back as its own class, its defaults included.
    HSharedPtr options = CHIntent::createSharedObject("CTestOptions", false);
    options->setString("Action", "Always");
    object->setHIntent("options", options, false);

    const HSharedPtr back = CHIntent::fromTypedXMLString(object->toXML(false));
    EXPECT_EQ(dumpTreeStd(back), dumpTreeStd(object));
    ASSERT_TRUE(back);
    const HSharedPtr backOptions = back->getHIntent("options");
    // The dump shows only the class name, which a plain CHIntent can carry as well. The cast
    // proves that the registered C++ class was created.
    EXPECT_TRUE(dynamic_cast<CTestOptions *>(backOptions.data()));
    EXPECT_EQ(backOptions->parent(), back.data());
    // The system members are written and read back too.
    EXPECT_EQ(backOptions->getLongLong("h_id"), -1);
    EXPECT_TRUE(backOptions->hasMember("created_at"));
}

// A bool is true for the word true in any case or for a number above zero, so 12 is true while -1,
// yes and the empty text are false. A number that does not convert, an unknown type or a missing
// child leaves the member out altogether, giving C{}. In lists only the unusable elements are
// dropped: of 1, 2, x and a string element, i[1,2] remains. The empty String and StringList still
// give a member.
TEST(HIntentXmlTyped, ReadsMemberTexts)
{
    struct Row
    {
        const char *type;
        const char *text;
        const char *tree; // the object with the member "m"
    };
    const Row rows[] = {
        {"Bool", "True", "C{m=true}"},
        {"Bool", "TRUE", "C{m=true}"},
        {"Bool", "true", "C{m=true}"},
        {"Bool", "1", "C{m=true}"},
        {"Bool", "12", "C{m=true}"},
        {"Bool", "False", "C{m=false}"},
        {"Bool", "0", "C{m=false}"},
        {"Bool", "-1", "C{m=false}"},
        {"Bool", "yes", "C{m=false}"},
        {"Bool", "", "C{m=false}"},
        {"LongLong", "42", "C{m=42}"},
        {"LongLong", "-9000000000", "C{m=-9000000000}"},
        {"LongLong", "4.5", "C{}"},
        {"LongLong", "x", "C{}"},
        {"Double", "2.5", "C{m=2.5d}"},
        {"Double", "1e-05", "C{m=1.0000000000000001e-05d}"},
        {"Double", "two", "C{}"},
        {"String", "<![CDATA[a < b]]>", "C{m=\"a < b\"}"},
        {"String", "a &lt; b", "C{m=\"a < b\"}"},
        {"String", "", "C{m=\"\"}"},
        {"Unknown", "x", "C{}"},
        {"CHIntent", "", "C{}"},
        {"CHIntent", "<CHIntent CType=\"NULL\"/>", "C{}"},
        {"CHIntent", "<Other CType=\"D\"/>", "C{}"},
        {"CHIntent", "<CHIntent CType=\"D\"/>", "C{m=D{}}"},
        {"IntList", "<qlonglong>1</qlonglong><QLONGLONG>2</QLONGLONG><qlonglong>x</qlonglong><string>3</string>",
         "C{m=i[1,2]}"},
        {"StringList", "", "C{m=[]}"},
        {"StringList", "<string>a</string><other>b</other><string><![CDATA[c]]></string>", "C{m=[\"a\",\"c\"]}"},
        {"DoubleList", "<double>2.5</double><double>x</double>", "C{m=d[2.5]}"},
        {"BoolList", "<bool>true</bool><bool>TRUE</bool><bool>2</bool><bool>0</bool><bool>no</bool>",
         "C{m=b[true,true,true,false,false]}"},
        {"HIntentList", "<CHIntent CType=\"D\"/><string>x</string><CHIntent/><CHIntent CType=\"E\"/>",
         "C{m=[D{},E{}]}"},
    };
    for (const Row &row : rows) {
        // The row's text is placed in the document unescaped, so the CDATA and &lt; rows go
        // through the XML parser and must give the same text.
        const QString text = typedObject("C", typedMember("m", row.type, QString::fromUtf8(row.text)));
        EXPECT_EQ(readTyped(text), row.tree) << row.type << " " << row.text;
    }
}

TEST(HIntentXmlTyped, ObjectsOnlyFromClassElements)
{
    // C is not a registered class, yet it gives an object that carries the name. Registration only
    // adds the C++ type and the defaults.
    EXPECT_EQ(readTyped("<CHIntent CType=\"C\"/>"), "C{}");
    // No class, the class NULL, or another element: no object.
    EXPECT_EQ(readTyped("<CHIntent><Member Name=\"m\" Type=\"String\">x</Member></CHIntent>"), "null");
    EXPECT_EQ(readTyped("<CHIntent CType=\"NULL\"/>"), "null");
    EXPECT_EQ(readTyped("<Object CType=\"C\"/>"), "null");
    // Elements other than Member are passed over with all they hold.
    EXPECT_EQ(readTyped(typedObject("C", "<Note>" + typedMember("hidden", "String", "x") + "</Note>"
                                             + typedMember("m", "String", "y"))),
              "C{m=\"y\"}");
    // A registered class keeps the kinds of its defaults.
    EXPECT_EQ(readTyped(typedObject("CTestOptions", typedMember("Delay", "String", "soon")
                                                        + typedMember("Action", "String", "Always"))),
              "CTestOptions{Action=\"Always\",Delay=60,attachable_id=-1,attachable_type=\"\",created_at=\"\",h_id=-1,"
              "update_at=\"\"}");
}

TEST(HIntentXmlTyped, BlankAndBrokenTextsGiveNull)
{
    // Several of these are well formed up to the point where they break off. The last one even
    // holds a complete member, so an object that was already partly filled must be dropped, not
    // returned.
    for (const char *text : {"", " ", " \n\t ", "<CHIntent CType=\"C\">", "<CHIntent CType=\"C\"><Member",
                             "<CHIntent CType=\"C\"/><x/>", "<CHIntent CType=\"C\"><Member Name=\"a\" Type=\"String\">"
                                                            "<![CDATA[x]]></Member>"}) {
        EXPECT_FALSE(CHIntent::fromTypedXMLString(QString::fromUtf8(text))) << text;
    }
    EXPECT_FALSE(CHIntent::fromXMLString(QString()));
    EXPECT_FALSE(CHIntent::fromXMLStringByClass(QString()));
}

TEST(HIntentXmlTyped, NestingIsLimited)
{
    // Each nested object takes two levels: CHIntent, then Member.
    const auto chain = [](int objects) {
        // For n objects this gives n wrapped objects and one leaf, that is n + 1 objects on 2n + 1
        // element levels.
        QString text;
        for (int i = 0; i < objects; ++i)
            text += QStringLiteral("<CHIntent CType=\"C\"><Member Name=\"c\" Type=\"CHIntent\">");
        text += QStringLiteral("<CHIntent CType=\"Leaf\"/>");
        for (int i = 0; i < objects; ++i)
            text += QStringLiteral("</Member></CHIntent>");
        return text;
    };
    // The largest n for which 2n + 1 stays within the limit. Were the limit 256, n would be 127
    // with 255 levels, and one more object would make 257. The division rounds down, so this holds
    // for odd and even limits alike.
    const int withinLimit = (CHIntent::MaxXMLDepth - 1) / 2;
    const HSharedPtr deep = CHIntent::fromTypedXMLString(chain(withinLimit));
    ASSERT_TRUE(deep);
    int objects = 0;
    for (HSharedPtr step = deep; step; step = step->getHIntent("c"))
        ++objects;
    EXPECT_EQ(objects, withinLimit + 1);
    EXPECT_FALSE(CHIntent::fromTypedXMLString(chain(withinLimit + 1)));
    // This text is 100001 levels deep and must also come back as null, rather than use up the
    // stack.
    EXPECT_FALSE(CHIntent::fromTypedXMLString(chain(50000)));

    // Skipped elements count as well.
    QString skipped;
    // These elements alone just reach the limit; the CHIntent element around them adds the one
    // level that exceeds it.
    for (int i = 0; i < CHIntent::MaxXMLDepth; ++i)
        skipped += QStringLiteral("<x>");
    for (int i = 0; i < CHIntent::MaxXMLDepth; ++i)
        skipped += QStringLiteral("</x>");
    EXPECT_FALSE(CHIntent::fromTypedXMLString(typedObject("C", skipped)));
}

// Here the texts carry no type, so the default of the same name decides: Ratio becomes a double
// and Interval an integer. In the Ports list x is dropped and 80 and 443 stay.
TEST(HIntentXmlByClass, ConvertsTextsToTheKindsOfDefaults)
{
    const HSharedPtr read = CHIntent::fromXMLStringByClass(
        "<CXmlTestSettings kind=\"ignored\">"
        "<Flags>true</Flags><Flags>false</Flags><Flags>0</Flags><Flags>3</Flags><Flags>TRUE</Flags>"
        "<Enabled>1</Enabled><Ratio>2.25</Ratio><Interval>15</Interval>"
        "<Ports>80</Ports><Ports>x</Ports><Ports>443</Ports><Limits>1.5</Limits>"
        "<Extra>a<!-- cut -->b</Extra>"
        "</CXmlTestSettings>");
    ASSERT_TRUE(dynamic_cast<CXmlTestSettings *>(read.data()));
    EXPECT_EQ(read->getBoolList("Flags"), BoolList({true, false, false, true, true}));
    EXPECT_TRUE(read->getBool("Enabled"));
    // The kind is checked beside the value, because the member must stay a double and not turn
    // into the text "2.25".
    EXPECT_EQ(read->memberKind("Ratio"), HIntentMemberType::DOUBLE);
    EXPECT_EQ(read->getDouble("Ratio"), 2.25);
    EXPECT_EQ(read->memberKind("Interval"), HIntentMemberType::LONGLONG);
    EXPECT_EQ(read->getLongLong("Interval"), 15);
    EXPECT_EQ(read->getIntList("Ports"), IntList({80, 443}));
    // A single Limits element still gives a list, since the default is one. The plain reader,
    // which knows no defaults, would make it a text.
    EXPECT_EQ(read->getDoubleList("Limits"), DoubleList({1.5}));
    // Only the last text piece counts; attributes are not read.
    EXPECT_EQ(read->getString("Extra"), "b");
    EXPECT_FALSE(read->hasMember("kind__attr"));
    // Texts that do not convert leave the default.
    const HSharedPtr unconverted = CHIntent::fromXMLStringByClass(
        "<CXmlTestSettings><Ratio>half</Ratio><Interval>1.5</Interval><Enabled>yes</Enabled></CXmlTestSettings>");
    ASSERT_TRUE(unconverted);
    EXPECT_EQ(unconverted->getDouble("Ratio"), 0.5);
    EXPECT_EQ(unconverted->getLongLong("Interval"), 60);
    EXPECT_FALSE(unconverted->getBool("Enabled"));
}

TEST(HIntentXmlByClass, MakesRegisteredClassesAndNestsLikeThePlainReader)
{
    // The element name CTestOptions is also a registered class name, so that child starts with the
    // defaults Action and Delay, and only Delay is replaced. Wrapper is not registered and becomes
    // a plain object with that name.
    const HSharedPtr read = CHIntent::fromXMLStringByClass(
        "<Wrapper><CTestOptions><Delay>5</Delay></CTestOptions><a><a>x</a><b>y</b></a><c>z</c></Wrapper>");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->className(), "Wrapper");
    const HSharedPtr options = read->getHIntent("CTestOptions");
    ASSERT_TRUE(dynamic_cast<CTestOptions *>(options.data()));
    EXPECT_EQ(options->getLongLong("Delay"), 5);
    EXPECT_EQ(options->getString("Action"), "IfNeeded");
    // The inner a ends at its own end tag, so b still belongs to the outer a and c to the wrapper.
    EXPECT_EQ(dumpTreeStd(read->getHIntent("a")), "a{a=\"x\",b=\"y\"}");
    EXPECT_EQ(read->getString("c"), "z");
    // Outside CXmlTestSettings the name Interval has no default to give it a kind, so 7 stays a
    // text. As a root without children it becomes a member of an anonymous object, as in the plain
    // reader.
    EXPECT_EQ(dumpTreeStd(CHIntent::fromXMLStringByClass("<Interval>7</Interval>")), "anonymous{Interval=\"7\"}");
}
