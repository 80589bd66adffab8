// The settings text file: the writer's entry form and the shared reader's rules, messages and
// all-or-nothing result.
#include "commandindex.h"
#include "exportconfigtest.h"
#include "settingsfilereader.h"
#include "settingsfilewriter.h"
#include "testroot.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(SettingsFileTest, AFileTheAdministratorNamedIsReadOnlyWhenItIsARegularFileNoOneElseCanChange)
{
    // A local user: an existing unprivileged account.
    constexpr uid_t kLocalUser = 65534;
    const CSettingsFileReader reader = setKeyReader();
    const QByteArray text = "[<MODE>]\nautostage\n";
    root->writeFile(QStringLiteral("/roots.cfg"), text, 0600);
    const auto file = [&](int mode, uid_t owner) {
        return [=](const QString &at) {
            root->writeFile(at.mid(root->path().size()), text, mode);
            ASSERT_EQ(::chown(QFile::encodeName(at).constData(), owner, owner), 0);
        };
    };
    struct Row
    {
        const char *what;
        std::function<void(const QString &at)> plant;
        const char *asRoot;    // the refusal when only root's file is taken; nullptr: read
        const char *asAnyone;  // the refusal when any regular file is taken
    };
    const Row rows[] = {
        {"root's 0600 file", file(0600, 0), nullptr, nullptr},
        {"root's 0644 file", file(0644, 0), nullptr, nullptr},
        {"root's file open to all", file(0666, 0),
         "is not read: it is owned by root (uid 0) with mode 0666; it must be root's and not writable by group or "
         "others",
         nullptr},
        {"root's file its group may write", file(0620, 0), "is not read: it is owned by root (uid 0) with mode 0620",
         nullptr},
        {"a user's file", file(0644, kLocalUser), "is not read: it is owned by nobody (uid 65534) with mode 0644",
         nullptr},
        {"a user's link to root's file",
         [&](const QString &at) {
             ASSERT_EQ(::symlink(QFile::encodeName(root->path(QStringLiteral("/roots.cfg"))).constData(),
                                 QFile::encodeName(at).constData()),
                       0);
             ::lchown(QFile::encodeName(at).constData(), kLocalUser, kLocalUser);
         },
         "is a symbolic link; it is not read", "is a symbolic link; it is not read"},
        {"a second name of root's file",
         [&](const QString &at) {
             ASSERT_EQ(::link(QFile::encodeName(root->path(QStringLiteral("/roots.cfg"))).constData(),
                              QFile::encodeName(at).constData()),
                       0);
         },
         "is not read: it has 2 names; root's file must have one", nullptr},
        {"a pipe", [](const QString &at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0); },
         "is a pipe, not a regular file; it is not read", "is a pipe, not a regular file; it is not read"},
        {"a directory", [](const QString &at) { ASSERT_TRUE(QDir().mkpath(at)); },
         "is a directory, not a regular file; it is not read", "is a directory, not a regular file; it is not read"},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const QString at = root->path(QStringLiteral("/in%1.cfg").arg(++n));
        r.plant(at);
        for (const auto owner : {CGlobal::NamedFileOwner::Root, CGlobal::NamedFileOwner::Anyone}) {
            const char *refused = owner == CGlobal::NamedFileOwner::Root ? r.asRoot : r.asAnyone;
            HIntentList list = sentinelList();
            QString refusal;
            const bool read = reader.readConfigFile(at, list, owner, refusal);
            EXPECT_EQ(read, refused == nullptr);
            if (refused) {
                EXPECT_TRUE(refusal.startsWith(at + QLatin1Char(' ') + QLatin1String(refused))) << refusal.toStdString();
                EXPECT_EQ(list.size(), 1);
            } else {
                EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
                ASSERT_EQ(list.size(), 1);
                EXPECT_EQ(list.first()->getString(QStringLiteral("parameter_value")), QStringLiteral("autostage"));
            }
        }
    }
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
