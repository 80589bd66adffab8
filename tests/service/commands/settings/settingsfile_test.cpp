// The settings text file: the writer's entry form and the shared reader's rules, messages and
// all-or-nothing result.
#include "commandindex.h"
#include "exportconfigtest.h"
#include "settingsfilereader.h"
#include "settingsfilewriter.h"
#include "testroot.h"

namespace {

struct Entry
{
    QString name;
    int index;
    QString value;
};

std::vector<Entry> entries(const HIntentList &list)
{
    std::vector<Entry> out;
    for (const HSharedPtr &p : list)
        out.push_back({p->getString(QStringLiteral("parameter_name")), p->getInt(QStringLiteral("parameter_index")),
                       p->getString(QStringLiteral("parameter_value"))});
    return out;
}

// A list the reader must leave alone when it refuses a file.
HIntentList sentinelList()
{
    HSharedPtr p(new CHIntent());
    p->setString(QStringLiteral("parameter_name"), QStringLiteral("SENTINEL"));
    return HIntentList{p};
}

class SettingsFileTest : public VekTest
{
};

struct ReadCase
{
    const char *what;
    const char *text;
    bool ok;
    std::vector<Entry> expected;
    const char *logged;
};

TEST_F(SettingsFileTest, ReaderFollowsTheFileRules)
{
    const int mode = SetKey::Mode, saveLogs = SetKey::SaveLogs, message = SetKey::RebootMessage;
    const std::vector<ReadCase> cases = {
        {"empty file", "", true, {}, nullptr},
        {"comments and empty lines only", "# one\n\n// two\n   \n", true, {}, nullptr},
        {"comments between key and value", "[<MODE>]\n# note\n\n// x\nondemand\n", true,
         {{"MODE", mode, "ondemand"}}, nullptr},
        {"blanks inside the brackets, lower case", "[<  mode >]\nondemand\n", true, {{"MODE", mode, "ondemand"}},
         nullptr},
        {"CRLF line ends", "[<MODE>]\r\nondemand\r\n[<SAVELOGS>]\r\ntrue\r\n", true,
         {{"MODE", mode, "ondemand"}, {"SAVELOGS", saveLogs, "true"}}, nullptr},
        {"two keys in a row", "[<MODE>]\n[<SAVELOGS>]\ntrue\n", true, {{"SAVELOGS", saveLogs, "true"}}, nullptr},
        {"last key without value", "[<MODE>]\nondemand\n[<SAVELOGS>]\n", true, {{"MODE", mode, "ondemand"}}, nullptr},
        {"last line without line feed", "[<MODE>]\nondemand", true, {{"MODE", mode, "ondemand"}}, nullptr},
        {"value trimmed, inner blanks kept", "[<REBOOTMESSAGE>]\n  going  down \n", true,
         {{"REBOOTMESSAGE", message, "going  down"}}, nullptr},
        {"value beginning with # is a comment", "[<REBOOTMESSAGE>]\n#1 server\n", true, {}, nullptr},
        {"value in brackets is a key line", "[<REBOOTMESSAGE>]\n[<MODE>]\nondemand\n", true,
         {{"MODE", mode, "ondemand"}}, nullptr},
        {"blank key", "[<   >]\nx\n", false, {}, "Parameter name is an empty string; config file incorrect"},
        {"unknown key", "[<Nosuch>]\nx\n", false, {}, "Parameter name NOSUCH is invalid"},
        {"value first", "ondemand\n[<MODE>]\nondemand\n", false, {}, "Parameter followed by multiple values"},
        {"two values", "[<MODE>]\nondemand\nautostage\n", false, {}, "Parameter followed by multiple values"},
        {"refused value", "[<mode>]\nrefused\n", false, {}, "Parameter value refused for parameter MODE is invalid"},
        {"refusal after good entries", "[<MODE>]\nondemand\n[<SAVELOGS>]\nrefused\n", false, {},
         "Parameter value refused for parameter SAVELOGS is invalid"},
    };
    const CSettingsFileReader reader = setKeyReader();
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        root->writeFile(QStringLiteral("/in.dat"), QByteArray(c.text));
        HIntentList list = sentinelList();
        ASSERT_EQ(reader.readConfigFile(root->path(QStringLiteral("/in.dat")), list), c.ok);
        if (!c.ok) {
            // Nothing of a refused file reaches the caller.
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list.first()->getString(QStringLiteral("parameter_name")).toStdString(), "SENTINEL");
            EXPECT_TRUE(log->contains(QString::fromLatin1(c.logged))) << c.logged;
            continue;
        }
        const std::vector<Entry> got = entries(list);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name.toStdString(), c.expected[i].name.toStdString());
            EXPECT_EQ(got[i].index, c.expected[i].index);
            EXPECT_EQ(got[i].value.toStdString(), c.expected[i].value.toStdString());
        }
    }
}

TEST_F(SettingsFileTest, UnreadableFilesAreRefusedAndLeaveTheList)
{
    const CSettingsFileReader reader = setKeyReader();
    root->writeFile(QStringLiteral("/huge.dat"), QByteArray(int(CSettingsFileReader::MaxFileBytes) + 1, '#'));
    for (const QString &path : {root->path(QStringLiteral("/missing.dat")), root->path(QStringLiteral("/opt")),
                                root->path(QStringLiteral("/huge.dat"))}) {
        HIntentList list = sentinelList();
        EXPECT_FALSE(reader.readConfigFile(path, list)) << path.toStdString();
        EXPECT_EQ(list.size(), 1);
    }
    EXPECT_TRUE(log->contains(QStringLiteral("File read operation failed")));
}

TEST_F(SettingsFileTest, WriterKeepsEveryValueOnOneLine)
{
    CSettingsFileWriter writer;
    writer.appendBool(QStringLiteral("SAVELOGS"), true);
    writer.appendInteger(QStringLiteral("REBOOTDELAY"), -60);
    writer.appendText(QStringLiteral("REBOOTMESSAGE"), QStringLiteral("line one\r\nline two\rthree\n"));
    writer.appendText(QStringLiteral("VEKCOMPNAME"), QString());
    EXPECT_EQ(writer.text().toStdString(), "[<SAVELOGS>]\ntrue\n[<REBOOTDELAY>]\n-60\n"
                                           "[<REBOOTMESSAGE>]\nline one  line two three \n[<VEKCOMPNAME>]\n\n");

    HIntentList list;
    ASSERT_TRUE(setKeyReader().readConfigText(writer.text(), list));
    const std::vector<Entry> got = entries(list);
    // The empty value line is skipped, which drops its entry.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].value.toStdString(), "line one  line two three");
}

}  // namespace

TEST_F(SettingsFileTest, RefusedValueReachesTheLogWithoutItsCredentials)
{
    const CSettingsFileReader reader([](const QString &, int &setKey) { return (setKey = 1) > 0; },
                                     [](int, const QString &) { return false; });
    HIntentList list;
    EXPECT_FALSE(reader.readConfigText(QStringLiteral("[<BASELINEURI>]\nhttps://admin:s3cr3tpw@host/repo x\n"), list));
    EXPECT_TRUE(log->contains(QStringLiteral("for parameter BASELINEURI is invalid")));
    EXPECT_FALSE(log->contains(QStringLiteral("s3cr3tpw")));
}
