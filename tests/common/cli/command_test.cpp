/*
 * Checks how CCommand turns a command's text into parameters: which texts validateParameters
 * accepts, what then stands in the data object, and how validateSetValue judges and rewrites
 * single values and words its messages. The data object gains its command_name on acceptance, so
 * several tests use that member as the sign of success. Tests on the CommandTest fixture take
 * their files and log from VekTest; the key map and password masking tests need neither. The two
 * large tables run row by row and name the failing row.
 */
#include "command.h"
#include "consolecapture.h"
#include "global.h"
#include "testroot.h"

#include <QDir>

#include <cstdio>
#include <unistd.h>

namespace {

struct Param
{
    QString name;
    QString value;
    int index;
};

// A missing "parameters" object and an empty one both give an empty list, so a test that cares
// about the difference has to look at the object itself. The ok flag is required by the getters
// and not examined.
QList<Param> parametersOf(const HSharedPtr &data)
{
    QList<Param> out;
    bool ok = false;
    HSharedPtr params = data->getHIntent(QStringLiteral("parameters"), &ok);
    if (!params)
        return out;
    for (const HSharedPtr &p : params->getHIntentList(QStringLiteral("parameter"), &ok))
        out.append({p->getString("parameter_name", &ok), p->getString("parameter_value", &ok),
                    p->getInt("parameter_index", &ok)});
    return out;
}

}  // namespace

class CommandTest : public VekTest {};

TEST_F(CommandTest, DataObjectLayout)
{
    CCommand help(CommandIndex::Help, "HELP", "");
    // Validation has to come before the data object is read, since it is what fills in the name
    // and parameters.
    ASSERT_TRUE(help.validateParameters());
    HSharedPtr data = help.commandObject();
    bool ok = false;
    EXPECT_EQ(data->className(), "command");
    EXPECT_EQ(data->getString("command_name", &ok), "HELP");
    EXPECT_EQ(data->getInt("command_index", &ok), 1);
    HSharedPtr params = data->getHIntent("parameters", &ok);
    ASSERT_TRUE(params);
    // The container exists even without parameters; it just has no "parameter" member.
    EXPECT_FALSE(params->hasMember("parameter"));
    EXPECT_TRUE(parametersOf(data).isEmpty());

    CCommand set(CommandIndex::Set, "SET", "mode=autostage");
    ASSERT_TRUE(set.validateParameters());
    const QList<Param> p = parametersOf(set.commandObject());
    ASSERT_EQ(p.size(), 1);
    // The name is put in upper case while the value stays as typed. The index 2 is the key under
    // which SetValueRules checks mode values.
    EXPECT_EQ(p[0].name, "MODE");
    EXPECT_EQ(p[0].value, "autostage");
    EXPECT_EQ(p[0].index, 2);
}

TEST_F(CommandTest, ReinitDropsParametersWhileAHeldDataObjectKeepsThem)
{
    CCommand cmd(CommandIndex::Stage, "STAGE", "simulate=yes");
    ASSERT_TRUE(cmd.validateParameters());
    // Holds the object across init. The old name and parameter must survive in it, so init has to
    // start a new object instead of emptying this one.
    HSharedPtr held = cmd.commandObject();
    cmd.init(CommandIndex::Status, "STATUS", "");
    // After init and before validation there is no name yet, neither the old nor the new.
    EXPECT_FALSE(cmd.commandObject()->hasMember("command_name"));
    bool ok = false;
    EXPECT_FALSE(cmd.parameters()->hasMember("parameter"));
    EXPECT_EQ(held->getString("command_name", &ok), "STAGE");
    ASSERT_EQ(parametersOf(held).size(), 1);
    // A STAGE parameter carries -1, where MODE of SET carried 2 above.
    EXPECT_EQ(parametersOf(held)[0].index, -1);

    cmd.init(CommandIndex::Stage, "STAGE", "");
    // The same name twice gives two entries in the order added, not one overwritten value. The
    // toJson call between adding and reading must not change them.
    cmd.addParameter("A", "1");
    cmd.addParameter("A", "2");
    cmd.toJson();
    const QList<Param> twice = parametersOf(cmd.commandObject());
    ASSERT_EQ(twice.size(), 2);
    EXPECT_EQ(twice[0].value, "1");
    EXPECT_EQ(twice[1].value, "2");
}

TEST_F(CommandTest, ValidatorTable)
{
    // The rows depend on these: they pair an existing file and key directory with missing ones,
    // and use the file as an impossible parent directory.
    root->writeFile("/conf/settings.txt", "x");
    root->mkdir("/keys");
    const QString file = root->path("/conf/settings.txt");
    const QString keys = root->path("/keys");
    struct Row
    {
        int index;
        QString text;
        bool accepted;
        QStringList names;   // expected parameter names (when accepted)
        QStringList values;  // expected parameter values (when accepted)
    };
    // Some rows show rules that are easy to miss. "VELMPASSWORD=ab=cd" keeps just "ab", the piece
    // between the first two equals signs. "force=downgrade,all" shrinks to "ALL", and
    // "rebootallowed=yes" is stored as "True". For 16 the order counts: "other vekreturncode=3"
    // passes and "vekreturncode=3 other" does not. For 8 missing directories are accepted, unless
    // part of the path is a plain file.
    const QList<Row> rows = {
        {3, "", true, {}, {}},
        {3, "simulate", true, {"SIMULATE"}, {""}},
        {3, "simulate=yes", true, {"SIMULATE"}, {"yes"}},
        {4, "simulate force", false, {}, {}},
        {4, "VELMPASSWORD=ab=cd", true, {"VELMPASSWORD"}, {"ab"}},
        {2, "serversettings", true, {"SERVERSETTINGS"}, {""}},
        {1, "x", false, {}, {}},
        {6, "", false, {}, {}},
        {6, "REQUESTSTATUS=Staged", false, {}, {}},
        {6, "mode", false, {}, {}},
        {6, "REBOOTMESSAGE=Rebooting now", false, {}, {}},
        {6, "force=downgrade,all rebootallowed=yes", true, {"FORCE", "REBOOTALLOWED"}, {"ALL", "True"}},
        {7, file, true, {"FILENAME"}, {file}},
        {7, root->path("/conf/missing.txt"), false, {}, {}},
        {27, "", false, {}, {}},
        {8, "", true, {"FILENAME"}, {""}},
        {8, root->path("/export/new/out.json"), true, {"FILENAME"}, {root->path("/export/new/out.json")}},
        {8, root->path("/conf/settings.txt/sub/out.json"), false, {}, {}},
        {15, "", true, {}, {}},
        {15, "SHORT", true, {"SHORT"}, {""}},
        {15, "long", false, {}, {}},
        {20, "options=bios,localstorage", true, {"OPTIONS"}, {"bios,localstorage"}},
        {20, "options=raid", false, {}, {}},
        {20, "", false, {}, {}},
        {20, "stage=1 serversettings", true, {"STAGE", "SERVERSETTINGS"}, {"", ""}},
        {16, "vekreturncode=3", true, {"VEKRETURNCODE"}, {"3"}},
        {16, "", true, {}, {}},
        {16, "other vekreturncode=3", true, {"VEKRETURNCODE"}, {"3"}},
        {16, "vekreturncode=3 other", false, {}, {}},
        {16, "vekreturncode", false, {}, {}},
        {25, "vekreturncode=0", true, {"VEKRETURNCODE"}, {"0"}},
        {22, "dir=" + keys, true, {"IMPORTKEYS"}, {keys}},
        {22, "DIR=" + keys, true, {"IMPORTKEYS"}, {keys}},
        {22, "dir=" + root->path("/nokeys"), false, {}, {}},
        {22, "", false, {}, {}},
        {0, "", false, {}, {}},
        {18, "", false, {}, {}},
        {21, "", false, {}, {}},
        {24, "", false, {}, {}},
        {29, "", false, {}, {}},
        {-1, "", false, {}, {}},
        {9, "", true, {}, {}},
        {14, "VELMUSERNAME=root", true, {"VELMUSERNAME"}, {"root"}},
    };
    for (const Row &r : rows) {
        CCommand cmd(r.index, "WORD", r.text);
        const bool accepted = cmd.validateParameters();
        EXPECT_EQ(accepted, r.accepted) << r.index << " " << r.text.toStdString();
        // The name must be present exactly when the text was accepted, so a refused command leaves
        // no half-filled object.
        EXPECT_EQ(cmd.commandObject()->hasMember("command_name"), accepted) << r.text.toStdString();
        // A wrong verdict has been reported by now, and the lists carry expectations for accepted
        // rows alone.
        if (!accepted || !r.accepted)
            continue;
        const QList<Param> p = parametersOf(cmd.commandObject());
        QStringList names, values;
        for (const Param &x : p) {
            names << x.name;
            values << x.value;
        }
        EXPECT_EQ(names, r.names) << r.text.toStdString();
        EXPECT_EQ(values, r.values) << r.text.toStdString();
    }
    // Left behind by the accepted row for 8 with "/export/new/out.json": validation creates the
    // missing directories itself.
    EXPECT_TRUE(QDir(root->path("/export/new")).exists());
}

TEST_F(CommandTest, HypervisorSevenRefusesRegisterStartStop)
{
    // A global that other tests see as well. The checks below are EXPECT, not ASSERT, so a failure
    // still reaches the line that sets it back.
    g_isEsxi700 = true;
    // ValidatorTable accepts 9 with the same empty text, so there the flag alone makes the
    // difference.
    for (int index : {9, 13, 14}) {
        CCommand cmd(index, "WORD", "");
        EXPECT_FALSE(cmd.validateParameters()) << index;
    }
    // Shows that the flag does not block every command.
    CCommand status(2, "STATUS", "");
    EXPECT_TRUE(status.validateParameters());
    g_isEsxi700 = false;
}

TEST_F(CommandTest, SetPrintsTheRangeMessageAndRefuses)
{
    // The mode is valid and the interval is one below its minimum of 2, so a single bad option
    // must refuse the whole command.
    CCommand cmd(CommandIndex::Set, "SET", "mode=AutoDeploy pollingintervalinminutes=1");
    // Starts as the opposite of the expected result, so a call that never assigned it would fail
    // the test.
    bool accepted = true;
    const std::string shown = captureStdout([&] { accepted = cmd.validateParameters(); });
    EXPECT_FALSE(accepted);
    // The exact comparison also proves that the message is printed once and nothing else with it.
    EXPECT_EQ(shown, "Invalid options: Value given is out of range (2-1440)\n");
    EXPECT_FALSE(cmd.commandObject()->hasMember("command_name"));
}

TEST_F(CommandTest, SetValueRules)
{
    struct Row
    {
        int key;
        QString value;
        bool accepted;
        // The value is passed by reference and may be rewritten, so each row states what it must
        // hold after the call, refused or not.
        QString after;    // the value afterwards
        QString message;  // printed ("" for none)
    };
    const QString range = "Invalid options: Value given is out of range (%1-%2)\n";
    const QString tf = "Invalid options: Supported values are true or false\n";
    const QString force = "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None\n";
    // Ranges are tried at both ends and one step outside: 2 and 1440 pass for key 1, 1 and 1441 do
    // not; a message of 256 characters passes, 257 does not. Rewriting is selective: for key 23
    // "yes" becomes "True", but "true" keeps its case. A trailing comma spoils a force list. Key
    // 21 refuses "other" without printing anything, and the unknown key 99 accepts its value.
    const QList<Row> rows = {
        {1, "1", false, "1", range.arg(2).arg(1440)},
        {1, "1441", false, "1441", range.arg(2).arg(1440)},
        {1, "2", true, "2", ""},
        {1, "1440", true, "1440", ""},
        {1, "abc", false, "abc", range.arg(2).arg(1440)},
        {12, "0", true, "0", ""},
        {12, "10", true, "10", ""},
        {12, "11", false, "11", range.arg(0).arg(10)},
        {12, "-1", false, "-1", range.arg(0).arg(10)},
        {12, "abc", true, "abc", ""},
        {9, "59", false, "59", range.arg(60).arg(3600)},
        {9, "3601", false, "3601", range.arg(60).arg(3600)},
        {2, "autodeploy", true, "autodeploy", ""},
        {2, "AutoDeployReboot", true, "AutoDeployReboot", ""},
        {2, "auto", false, "auto", "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n"},
        {4, "firmware,software", true, "firmware,software", ""},
        {4, "downgrade,all", true, "ALL", ""},
        {4, "firmware,", false, "firmware,", force},
        {4, "", false, "", force},
        {6, "snmp,wbem", true, "snmp,wbem", ""},
        {6, "", false, "", "Invalid options: Supported values are SNMP, WOLK, WBEM, or None\n"},
        {7, "yes", true, "yes", ""},
        {7, "Never", true, "Never", ""},
        {7, "maybe", false, "maybe", "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded\n"},
        {8, QString(256, 'a'), true, QString(256, 'a'), ""},
        {8, QString(257, 'a'), false, QString(257, 'a'), "Invalid options: Maximum allowed length for rebootmessage is 256 characters\n"},
        {10, "none", true, "none", ""},
        {10, "NONE", true, "NONE", ""},
        {10, "HTTPS://host/a.ISO", true, "HTTPS://host/a.ISO", ""},
        {10, "ftp://host/a.iso", false, "ftp://host/a.iso", "Invalid options: Baselineuri value must start with http/https and end with .iso\n"},
        {10, "https://host/a.img", false, "https://host/a.img", "Invalid options: Baselineuri value must start with http/https and end with .iso\n"},
        {23, "yes", true, "True", ""},
        {23, "no", true, "False", ""},
        {23, "true", true, "true", ""},
        {23, "false", true, "false", ""},
        {23, "1", false, "1", tf},
        {5, "TRUE", true, "TRUE", ""},
        {24, "x", false, "x", tf},
        {21, "stagedinautomode", true, "stagedinautomode", ""},
        {21, "", true, "", ""},
        {21, "other", false, "other", ""},
        {3, "", false, "", "Invalid options: Staging directory path cannot be empty\n"},
        {19, "anything", true, "anything", ""},
        {99, "anything", true, "anything", ""},
    };
    for (const Row &r : rows) {
        // A copy, because the call may change it and the rows are const.
        QString value = r.value;
        // Preset to the wrong answer, so the verdict has to come from the call.
        bool accepted = !r.accepted;
        const std::string shown = captureStdout([&] { accepted = CCommand::validateSetValue(r.key, value, false); });
        EXPECT_EQ(accepted, r.accepted) << r.key << " " << r.value.toStdString();
        EXPECT_EQ(value, r.after) << r.key;
        EXPECT_EQ(shown, r.message.toStdString()) << r.key << " " << r.value.toStdString();
    }
}

TEST_F(CommandTest, SilentRefusalIsLoggedButNotPrinted)
{
    QString value = "maybe";
    bool accepted = true;
    // The last argument, true here and false in SetValueRules, keeps the message off standard
    // output; the log must receive it all the same.
    const std::string shown = captureStdout([&] { accepted = CCommand::validateSetValue(SetKey::Action, value, true); });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(shown, "");
    EXPECT_TRUE(log->contains("Supported values for rebootaction are Always, Never or IfNeeded"));
}

TEST(CommandKeys, KeyMaps)
{
    // The stale entry shows that the map is emptied before it is filled: left in, it would raise
    // the count beyond the 19 real keys.
    QHash<QString, int> commandLine{{"STALE", 99}}, internal;
    CCommand::buildSetKeyMap(commandLine, internal);
    EXPECT_EQ(commandLine.size(), 19);
    EXPECT_EQ(internal.size(), 10);
    // REQUESTSTATUS is known internally but not on the command line, in line with ValidatorTable,
    // where 6 refuses it.
    EXPECT_FALSE(commandLine.contains("REQUESTSTATUS"));
    EXPECT_EQ(internal.value("REQUESTSTATUS"), 19);
    EXPECT_EQ(commandLine.value("VELMCERTIFICATE"), 28);
    EXPECT_EQ(commandLine.value("INSTALLSTAGEOCCURREDMODE"), 21);
}

TEST(CommandMask, PasswordValuesAreMasked)
{
    // The mask covers everything up to the next space, including the second equals sign at which
    // the parameter parser would cut. The name matches in lower case too and keeps its spelling,
    // and the user name stays readable.
    EXPECT_EQ(CGlobal::maskCommandLineSecrets("-stage VELMUSERNAME=root velmpassword=s3cr=t! simulate"),
              "-stage VELMUSERNAME=root velmpassword=<********> simulate");
    // Each occurrence is masked, and a one-character password gets the same eight stars, so its
    // length does not show.
    EXPECT_EQ(CGlobal::maskCommandLineSecrets("VELMPASSWORD=a VELMPASSWORD=b"), "VELMPASSWORD=<********> VELMPASSWORD=<********>");
    EXPECT_EQ(CGlobal::maskCommandLineSecrets("-help"), "-help");
}
