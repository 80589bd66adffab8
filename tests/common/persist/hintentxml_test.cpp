// The plain XML form: reading any document into an object tree, writing a tree back, and
// the limits of the reader (malformed documents, nesting depth, entities).
#include "hintent.h"
#include "hintentxmldump.h"
#include "testroot.h"
#include "xmlreportgenerator.h"

#include <gtest/gtest.h>

#include <QFile>

#include <iterator>

#include <malloc.h>

namespace {

const QString kFixtures = QStringLiteral(VEK_SOURCE_DIR "/tests/common/persist/fixtures/xml/");

std::string readPlain(const char *xml)
{
    return dumpTreeStd(CHIntent::fromXMLString(QString::fromUtf8(xml)));
}

// Elements <e> nested `depth` levels deep, the innermost holding a leaf.
QString nested(int depth)
{
    QString text;
    for (int i = 0; i < depth - 1; ++i)
        text += QStringLiteral("<e>");
    text += QStringLiteral("<leaf>x</leaf>");
    for (int i = 0; i < depth - 1; ++i)
        text += QStringLiteral("</e>");
    return text;
}

HSharedPtr child(const HSharedPtr &object, const QString &name)
{
    return object ? object->getHIntent(name) : HSharedPtr();
}

} // namespace

TEST(HIntentXmlPlain, ReadsElementsAttributesAndRepeats)
{
    struct Row
    {
        const char *xml;
        const char *tree;
    };
    const Row rows[] = {
        // A root with an attribute and no content.
        {"<version value=\"1.0\"/>", "version{value__attr=\"1.0\"}"},
        // One repeated element is a child, two are a list.
        {"<noderesults><node><name>localhost</name><code>0</code></node></noderesults>",
         "noderesults{node=node{code=\"0\",name=\"localhost\"}}"},
        {"<noderesults><node><name>a</name><code>0</code></node><node><name>b</name><code>1</code></node>"
         "</noderesults>",
         "noderesults{node=[node{code=\"0\",name=\"a\"},node{code=\"1\",name=\"b\"}]}"},
        // Repeated leaves collect into a text list, in document order.
        {"<r><item>a</item><item>b</item></r>", "r{item=[\"a\",\"b\"]}"},
        {"<r><item>a</item><item>b</item><item>c</item></r>", "r{item=[\"a\",\"b\",\"c\"]}"},
        // Texts are kept as they stand; an empty leaf is an empty text.
        {"<r><t> x </t><u/><v></v></r>", "r{t=\" x \",u=\"\",v=\"\"}"},
        // The text of an element is kept only when it has attributes.
        {"<r>\n  <n id=\"7\">\n    <c>1</c>\n  </n>\n</r>", "r{n=n{c=\"1\",id__attr=\"7\",n__value=\"\n    \n  \"}}"},
        {"<r>\n  <n>\n    <c>1</c>\n  </n>\n</r>", "r{n=n{c=\"1\"}}"},
        {"<n id=\"7\" kind=\"x\">text</n>", "n{id__attr=\"7\",kind__attr=\"x\",n__value=\"text\"}"},
        {"<r><n id=\"7\"></n></r>", "r{n=n{id__attr=\"7\"}}"},
        // An element inside one of the same name is its child; the outer one ends at its
        // own end tag.
        {"<r><a><a>x</a><b>y</b></a><c>z</c></r>", "r{a=a{a=\"x\",b=\"y\"},c=\"z\"}"},
        {"<a><a><a>deep</a></a><b>1</b></a>", "a{a=a{a=\"deep\"},b=\"1\"}"},
        // A leaf root gives an anonymous object.
        {"<version>1.0</version>", "anonymous{version=\"1.0\"}"},
        {"<empty/>", "anonymous{empty=\"\"}"},
        // CDATA and escaped text read alike; text pieces are joined.
        {"<r><a><![CDATA[1 < 2 & 3]]></a><b>1 &lt; 2 &amp; 3</b></r>",
         "r{a=\"1 < 2 & 3\",b=\"1 < 2 & 3\"}"},
        {"<r k=\"1\">x<![CDATA[<y>]]>&#x7a;<c/></r>", "r{c=\"\",k__attr=\"1\",r__value=\"x<y>z\"}"},
        // A child after a text of the same name joins the text list with its own text; a
        // leaf after a child of the same name leaves a list of the child alone.
        {"<r><n>t</n><n k=\"v\">u</n></r>", "r{n=[\"t\",\"u\"]}"},
        {"<r><n><c/></n><n>t</n></r>", "r{n=[n{c=\"\"}]}"},
        // Prolog, comments and processing instructions are passed over; names are local.
        {"<?xml version=\"1.0\"?><!-- c --><?pi x?><r><!-- in --><a>1</a><?pi y?></r><!-- after -->",
         "r{a=\"1\"}"},
        {"<x:r xmlns:x=\"urn:a\" x:k=\"v\"><x:a>1</x:a></x:r>", "r{a=\"1\",k__attr=\"v\"}"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(readPlain(row.xml), row.tree) << row.xml;
}

TEST(HIntentXmlPlain, RepeatedChildrenAreListedInDocumentOrder)
{
    const int count = 3000;
    const HSharedPtr report = CHIntent::fromXMLString(QString::fromUtf8(makeComponentReport(count, 6)));
    ASSERT_TRUE(report);
    const HSharedPtr list =
        report->getHIntentByPath({"updatetobeappliedreport", "system", "needs_install", "componentlist"});
    ASSERT_TRUE(list);
    const HIntentList components = list->getHIntentList("Component");
    ASSERT_EQ(components.size(), count);
    for (int i = 0; i < components.size(); ++i) {
        const HSharedPtr &component = components.at(i);
        EXPECT_EQ(component->className(), "Component");
        EXPECT_EQ(component->getString("id__attr"), QString::number(i));
        EXPECT_EQ(component->getString("filename"), QStringLiteral("component-%1.zip").arg(i));
        EXPECT_EQ(component->parent(), list.data());
    }
}

TEST(HIntentXmlPlain, DocumentsThatDoNotReadGiveNull)
{
    const char *const texts[] = {
        "",
        "   ",
        "\n",
        "not xml",
        "<r>",
        "<r><a>1</a>",          // cut short inside an element
        "<r><a>1</a></r",       // cut short inside the end tag
        "<r></s>",
        "<r/><s/>",             // a second root
        "<r><a>1</a></r>tail",  // text after the root
        "<r>&undeclared;</r>",
        "<r a=\"1\" a=\"2\"/>",
        "<p:r/>",               // undeclared prefix
    };
    for (const char *text : texts) {
        EXPECT_FALSE(CHIntent::fromXMLString(QString::fromUtf8(text))) << text;
        EXPECT_FALSE(CHIntent::fromXMLStringByClass(QString::fromUtf8(text))) << text;
    }
}

TEST(HIntentXmlPlain, NestingIsLimited)
{
    const HSharedPtr deepest = CHIntent::fromXMLString(nested(CHIntent::MaxXMLDepth));
    ASSERT_TRUE(deepest);
    HSharedPtr step = deepest;
    int levels = 1;
    while (HSharedPtr next = child(step, "e")) {
        step = next;
        ++levels;
    }
    EXPECT_EQ(levels, CHIntent::MaxXMLDepth - 1);
    EXPECT_EQ(step->getString("leaf"), "x");

    for (const int depth : {CHIntent::MaxXMLDepth + 1, 100000}) {
        EXPECT_FALSE(CHIntent::fromXMLString(nested(depth))) << depth;
        EXPECT_FALSE(CHIntent::fromXMLStringByClass(nested(depth))) << depth;
    }
    // Deep elements in a later branch count as well.
    const QString late = QStringLiteral("<r><a>1</a>") + nested(CHIntent::MaxXMLDepth) + QStringLiteral("</r>");
    EXPECT_FALSE(CHIntent::fromXMLString(late));
}

class HIntentXmlFile : public VekTest
{
};

TEST_F(HIntentXmlFile, EntitiesAreNotResolvedFromOutside)
{
    root->writeFile("/secret.txt", "SECRET-CONTENT");
    const QString external = QStringLiteral("<!DOCTYPE r [<!ENTITY x SYSTEM \"file://%1\">]><r><a>&x;</a></r>")
                                 .arg(root->path("/secret.txt"));
    const HSharedPtr read = CHIntent::fromXMLString(external);
    EXPECT_FALSE(dumpTree(read).contains("SECRET")) << dumpTreeStd(read);

    // An internal entity is expanded; an expansion that explodes is refused.
    EXPECT_EQ(readPlain("<!DOCTYPE r [<!ENTITY w \"word\">]><r><a>&w;</a></r>"), "r{a=\"word\"}");
    QString laughs = QStringLiteral("<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">");
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">").arg(i).arg(i - 1);
    laughs += QStringLiteral("]><r><a>&l9;</a></r>");
    EXPECT_FALSE(CHIntent::fromXMLString(laughs));
}

TEST_F(HIntentXmlFile, LoadsAnEngineReport)
{
    const HSharedPtr report = CHIntent::loadFromXMLFile(kFixtures + "combined_report.xml");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->className(), "combinedreport");
    EXPECT_EQ(dumpTreeStd(report->getHIntent("version")), "version{value__attr=\"1.0\"}");

    const HSharedPtr system = report->getHIntentByPath({"updatetobeappliedreport", "system"});
    ASSERT_TRUE(system);
    EXPECT_EQ(system->getString("name__attr"), "localhost");
    EXPECT_EQ(system->getString("has_failed_dependencies"), "1");
    const HIntentList components = child(system, "needs_install")->getHIntentList("component");
    ASSERT_EQ(components.size(), 2);
    EXPECT_EQ(dumpTreeStd(components.at(1)),
              "component{filename=\"raid-drv-7.3.zip\",installedversion=\"\",name=\"RAID & storage driver\","
              "reboot_required=\"false\",typeofcomponent=\"\",version=\"7.3\"}");

    // A single repeated element is a child until the reader of the report lists it.
    const HSharedPtr failedSystem = report->getHIntentByPath({"faileddependencyreport", "system"});
    ASSERT_TRUE(failedSystem);
    EXPECT_EQ(failedSystem->memberKind("component"), HIntentMemberType::HINTENT);
    ASSERT_TRUE(failedSystem->convertToList("component"));
    const HSharedPtr failed = failedSystem->getHIntentListAt("component", 0);
    ASSERT_TRUE(failed);
    EXPECT_EQ(child(failed, "failed_dependencies_list")->getString("failed_dependency"),
              "Requires NIC firmware >= 2.1.0");

    EXPECT_EQ(dumpTreeStd(CHIntent::loadFromXMLFile(kFixtures + "execution_details.xml")),
              "executiondetails{baselinestatus=baselinestatus{baselinestatus__value=\"Up to date\",code__attr=\"3\"},"
              "noderesults=noderesults{node=node{code=\"0\",name=\"localhost\"}}}");
}

TEST_F(HIntentXmlFile, FilesThatDoNotLoadGiveNull)
{
    QFile fixture(kFixtures + "combined_report.xml");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray whole = fixture.readAll();
    // Cut off inside an element, after the root's start tag, and after the declaration.
    for (const int length : {int(whole.size()) - 30, 200, 40}) {
        root->writeFile("/cut.xml", whole.left(length));
        EXPECT_FALSE(CHIntent::loadFromXMLFile(root->path("/cut.xml"))) << length;
    }
    root->writeFile("/empty.xml", "");
    EXPECT_FALSE(CHIntent::loadFromXMLFile(root->path("/empty.xml")));
    EXPECT_FALSE(CHIntent::loadFromXMLFile(root->path("/missing.xml")));
    EXPECT_FALSE(CHIntent::loadFromXMLFile(QString()));
    EXPECT_FALSE(CHIntent::loadFromXMLFile(root->path("/opt/vek")));

    root->writeFile("/whole.xml", whole);
    EXPECT_TRUE(CHIntent::loadFromXMLFile(root->path("/whole.xml")));
}

TEST(HIntentXmlPlain, WritesTheComponentMapAndReadsItBack)
{
    HSharedPtr map(new CHIntent("ComponentMap"));
    HIntentList components;
    for (const char *name : {"nic", "raid"}) {
        HSharedPtr component(new CHIntent("CComponentEntry"));
        component->setString("ComponentFile", QStringLiteral("%1.zip").arg(name));
        component->setString("ComponentName", QString::fromLatin1(name));
        components.append(component);
    }
    ASSERT_TRUE(map->setHIntentList("Component", components, false));

    QString expected = QStringLiteral("\n<ComponentMap>");
    for (const HSharedPtr &component : map->getHIntentList("Component")) {
        expected += QStringLiteral("\n  <Component>");
        for (const QString &member : component->memberNames())
            expected += QStringLiteral("\n    <%1>%2</%1>").arg(member, component->getString(member));
        expected += QStringLiteral("\n  </Component>");
    }
    expected += QStringLiteral("\n</ComponentMap>");
    const QString text = map->toXML(true);
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    EXPECT_FALSE(text.contains("<?xml"));

    const HSharedPtr back = CHIntent::fromXMLString(text);
    // Children are read back under the element's name, not their former class.
    EXPECT_EQ(dumpTreeStd(back), "ComponentMap{Component=[Component{ComponentFile=\"nic.zip\",ComponentName=\"nic\"},"
                                 "Component{ComponentFile=\"raid.zip\",ComponentName=\"raid\"}]}");
}

TEST(HIntentXmlPlain, WritesEveryKind)
{
    HSharedPtr object(new CHIntent("Report"));
    object->enableActiveRecord();
    object->setLongLong("count", -5);
    object->setBool("done", true);
    object->setString("note", "1 < 2 & \"q\"");
    object->setStringList("line", {"a<b", "]]>"});
    object->setIntList("n", {1, -2});
    object->setDoubleList("d", {2.5, 1234567.0});
    object->setBoolList("b", {true, false});
    object->setStringList("nothing", {});
    object->setString("kind__attr", "full");
    HSharedPtr options(new CHIntent("COptions"));
    options->setString("Action", "IfNeeded");
    object->setHIntent("Options", options, false);

    const QString text = object->toXML(true);
    const char *const fragments[] = {
        "<Report kind=\"full\">",
        "<count>-5</count>",
        "<done>true</done>",
        "<note>1 &lt; 2 &amp; &quot;q&quot;</note>",
        "<line><![CDATA[a<b]]></line>",
        "<line><![CDATA[]]]]><![CDATA[>]]></line>",
        "<n>1</n>",
        "<n>-2</n>",
        "<d>2.5</d>",
        "<d>1.23457e+06</d>",
        "<b>true</b>",
        "<b>false</b>",
        "<Options>\n    <Action>IfNeeded</Action>\n  </Options>",
    };
    for (const char *fragment : fragments)
        EXPECT_TRUE(text.contains(QString::fromUtf8(fragment))) << fragment << "\n" << text.toStdString();
    for (const char *absent : {"h_id", "attachable", "created_at", "update_at", "nothing", "kind__attr", "COptions"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(absent))) << absent << "\n" << text.toStdString();

    // The text and the CDATA forms read back as the same texts.
    const HSharedPtr back = CHIntent::fromXMLString(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getString("note"), "1 < 2 & \"q\"");
    EXPECT_EQ(back->getStringList("line"), QStringList({"a<b", "]]>"}));
    EXPECT_EQ(back->getString("kind__attr"), "full");
}

TEST(HIntentXmlPlain, WritesDoublesWithSixSignificantDigits)
{
    struct Row
    {
        double value;
        const char *text;
    };
    const Row rows[] = {
        {5.0, "5"},           {600.0, "600"},     {2.5, "2.5"},           {0.0001, "0.0001"},
        {0.00001, "1e-05"},   {123456.0, "123456"}, {1234567.0, "1.23457e+06"}, {-65335.0, "-65335"},
        {999999.5, "1e+06"},  {1e100, "1e+100"},  {0.1, "0.1"},           {-0.0, "-0"},
    };
    for (const Row &row : rows) {
        HSharedPtr object(new CHIntent("r"));
        object->setDouble("v", row.value);
        EXPECT_EQ(object->toXML(true).toStdString(), std::string("\n<r>\n  <v>") + row.text + "</v>\n</r>")
            << row.text;
    }
}

TEST(HIntentXmlPlain, WritesValueTextAndAttributes)
{
    const HSharedPtr read = CHIntent::fromXMLString("<baselinestatus code=\"3\">Up to date</baselinestatus>");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toXML(true).toStdString(), "\n<baselinestatus code=\"3\">Up to date</baselinestatus>");
    EXPECT_EQ(dumpTree(CHIntent::fromXMLString(read->toXML(true))), dumpTree(read));
}

TEST(HIntentXmlPlain, RepeatedShortTextsOfOneReadShareOneString)
{
    const QString longText(200, QLatin1Char('x'));
    const HSharedPtr read = CHIntent::fromXMLString(
        "<r><c id=\"1\"><kind>Driver</kind><note>" + longText + "</note></c><c id=\"2\"><kind>Driver</kind><note>"
        + longText + "</note></c></r>");
    ASSERT_TRUE(read);
    const HIntentList list = read->getHIntentList("c");
    ASSERT_EQ(list.size(), 2);
    const QString first = list.at(0)->getString("kind");
    const QString second = list.at(1)->getString("kind");
    EXPECT_EQ(first, "Driver");
    EXPECT_EQ(second, "Driver");
    EXPECT_EQ(first.constData(), second.constData());
    EXPECT_EQ(list.at(0)->getString("note"), longText);
    EXPECT_EQ(list.at(1)->getString("note"), longText);
    // A shared text changed in one object stays as it was in the other.
    list.at(0)->setString("kind", "Firmware");
    EXPECT_EQ(list.at(1)->getString("kind"), "Driver");
}

TEST(HIntentXmlPlain, LikeElementsWithOtherMemberCountsReadWhole)
{
    // Each <c> takes as many member nodes in one block as the <c> before it ended with; fewer,
    // more and far more members (beyond the block's bound) than that must all read whole.
    const int counts[] = {2, 5, 1, 40, 3, 40, 40};
    QString xml = QStringLiteral("<r>");
    for (const int count : counts) {
        xml += QStringLiteral("<c>");
        for (int m = 0; m < count; ++m)
            xml += QStringLiteral("<m%1>v%1</m%1>").arg(m);
        xml += QStringLiteral("</c>");
    }
    xml += QStringLiteral("</r>");
    const HSharedPtr read = CHIntent::fromXMLString(xml);
    ASSERT_TRUE(read);
    const HIntentList list = read->getHIntentList("c");
    ASSERT_EQ(list.size(), int(std::size(counts)));
    for (int i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list.at(i)->memberCount(), counts[i]) << "element " << i;
        for (int m = 0; m < counts[i]; ++m)
            EXPECT_EQ(list.at(i)->getString(QStringLiteral("m%1").arg(m)), QStringLiteral("v%1").arg(m));
    }
    // Members added and removed after the read.
    list.at(3)->setString("extra", "x");
    list.at(3)->removeMember("m0");
    EXPECT_EQ(list.at(3)->memberCount(), 40);
    EXPECT_EQ(list.at(3)->getString("extra"), "x");
}

TEST(HIntentXmlPlain, ASmallElementAfterALargeOneOfItsNameReservesABoundedBlock)
{
    // Large and small elements taking turns. A small one named like the large one before it
    // reserves a bounded block, so the tree holds about as much as when the small ones have
    // a name of their own (unbounded, each would reserve the large one's 2 000 nodes).
    const auto document = [](const QString &small) {
        QString xml = QStringLiteral("<r>");
        for (int i = 0; i < 50; ++i) {
            xml += QStringLiteral("<c>");
            for (int m = 0; m < 2000; ++m)
                xml += QStringLiteral("<m%1>v</m%1>").arg(m);
            xml += QStringLiteral("</c><%1><m>v</m></%1>").arg(small);
        }
        return xml + QStringLiteral("</r>");
    };
    // The bytes a read's tree holds: from the heap and mapped on their own.
    const auto treeBytes = [](const QString &xml) {
        const auto inUse = [] {
            const struct mallinfo2 info = mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const std::size_t before = inUse();
        const HSharedPtr read = CHIntent::fromXMLString(xml);
        const std::size_t after = inUse();
        EXPECT_TRUE(read);
        return after > before ? after - before : std::size_t(0);
    };
    const std::size_t ownName = treeBytes(document(QStringLiteral("d")));
    const std::size_t sameName = treeBytes(document(QStringLiteral("c")));
    if (ownName == 0)
        GTEST_SKIP() << "glibc's count does not see this build's allocator";
    EXPECT_LT(double(sameName), 1.25 * double(ownName)) << sameName << " against " << ownName;
}

TEST(HIntentXmlPlain, ATextJoinedFromPiecesLeavesTheSharedFirstPieceAsItWas)
{
    const HSharedPtr read =
        CHIntent::fromXMLString("<r><x>ab</x><y>ab<![CDATA[cd]]>ef</y><z>ab</z><w>abcdef</w></r>");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getString("x"), "ab");
    EXPECT_EQ(read->getString("y"), "abcdef");
    EXPECT_EQ(read->getString("z"), "ab");
    EXPECT_EQ(read->getString("w"), "abcdef");
    EXPECT_EQ(read->getString("x").constData(), read->getString("z").constData());
    EXPECT_EQ(read->getString("y").constData(), read->getString("w").constData());
}
