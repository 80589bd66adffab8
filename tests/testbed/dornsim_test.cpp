// The deployment engine's stand-in: the formats it reads and writes, its exit codes and faults.
#include "dornsim_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QXmlStreamReader>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QStringList StageArgs(const QString &staging)
{
    return {QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"),
            staging + QStringLiteral("/stageinputfile.txt")};
}

// Reads to the end of the document or to the first error, where atEnd() also turns true. Empty
// data counts as not well-formed, because the reader reports a premature end.
bool wellFormed(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    while (!r.atEnd())
        r.readNext();
    return !r.hasError();
}

// A file that cannot be opened gives the same empty result as an empty file. The wait for the
// child process in the hang test relies on this when the /proc entry has gone.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns bare names, newest first, so callers put the directory in front and take first() as the
// file of the latest run. The pattern covers generated names as well as the scripted "_fixed" one.
QStringList executionDetailsFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("DORN_Execution_Details*.xml")}, QDir::Files,
                               QDir::Time);
}

} // namespace

TEST_F(DornSimTest, VersionQueryPrintsTheScriptedTextAndReadsNoInput)
{
    // Nothing is scripted yet, so this run shows the default text and exit code 0.
    EngineResult r = runEngine(Generation::Newer, {QStringLiteral("-v")}, QByteArray());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QByteArray("Tessara Manager 8.2.0\n"));

    sim->writeScenario(QJsonObject{{"version", QJsonObject{{"text", "tessara manager 8.1"}, {"exit", 3}}}});
    r = runEngine(Generation::Older, {QStringLiteral("-v")}, QByteArray());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, QByteArray("tessara manager 8.1\n"));

    // Calls are listed in run order, by program name without its directory, and the name tells the
    // generations apart.
    EXPECT_EQ(sim->calls(), QStringList({"dorn_bin_x64 -v", "talvdorn_bin_x64 -v"}));
    const QJsonObject rec = sim->run(2);
    EXPECT_EQ(rec.value("generation").toString(), "older");
    EXPECT_EQ(rec.value("operation").toString(), "version");
    // runEngine leaves standard input open without sending anything, so an engine that waited for
    // a key here would run into the time limit instead of exiting.
    EXPECT_FALSE(rec.contains("stdin"));
    EXPECT_EQ(rec.value("workingDirectory").toString(), staging + "/x64");
}

TEST_F(DornSimTest, RefusesToRunWithoutTestRoot)
{
    // The empty value replaces the one inherited from the test's environment. The refusal has its
    // own exit code, 2, prints nothing and leaves no recorded call.
    EngineResult r = runEngine(Generation::Newer, {QStringLiteral("-v")}, QByteArray(),
                               {{"VEK_TEST_ROOT", ""}});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(sim->calls().isEmpty());
}

TEST_F(DornSimTest, ArgumentListsOutsideTheKnownOnesExit254)
{
    const QString in = staging + "/stageinputfile.txt";
    // Both the choice and the order of options count. "-overridedb" is accepted before
    // "-inputfileenc" in the stage tests but refused after the file name here, and two options
    // that are each accepted alone may be refused as a pair.
    const QList<QStringList> lists = {
        {},
        {"-x"},
        {"-v", "-v"},
        {"-inputfileenc"},
        {"-inputfileenc", in, "extra"},
        {"-overridedb", "-ignore_warnings", "-inputfileenc", in},
        {"-inputfileenc", in, "-overridedb"},
        {"-tpmbypass", "-ignore_tpm", "-inputfileenc", in},
    };
    for (const QStringList &args : lists) {
        // The input file is not written in this test and no key is sent, so the 254 has to come
        // from the arguments alone.
        const EngineResult r = runEngine(Generation::Newer, args, QByteArray());
        EXPECT_EQ(r.exitCode, 254) << args.join(' ').toStdString();
    }
    // Refused calls are still recorded, one per list, but they leave no execution details file.
    // That sets them apart from start-up errors, which exit with 255 and do write one.
    EXPECT_EQ(sim->calls().size(), lists.size());
    EXPECT_TRUE(executionDetailsFiles(sim->executionDetailsDirectory()).isEmpty());
}

TEST_F(DornSimTest, NewerStageDecryptsChecksAndWritesProgressAndCombinedReport)
{
    // The character 0xe9 is a single byte in Latin-1. Finding the password unchanged in the record
    // shows that the text is encrypted and read back in that encoding.
    const QString password = QStringLiteral("p") + QChar(0xe9) + QStringLiteral("ss");
    // newerStageText() ends without a line feed, so each addition starts with one. The text must
    // not end with one either, as the "final line feed" case further down shows.
    const QString text = newerStageText() +
                         "\nFORCEALL=YES\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\n"
                         "VELM_USERNAME=root\nVELM_PASSWORD=" + password + "\n[END]";
    const QByteArray key = writeInput("stageinputfile.txt", text);
    // "-tpmbypass" goes in front of "-overridedb", and DORN_ROOT names the same directory as
    // SOURCEPATH; a stage with another value or none ends in error 1006.
    const EngineResult r = runEngine(Generation::Newer, QStringList{"-tpmbypass"} + StageArgs(staging), key,
                                     {{"DORN_ROOT", QFile::encodeName(source)}});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);

    const QJsonObject rec = sim->run(1);
    EXPECT_EQ(rec.value("operation").toString(), "stage");
    // The record holds the key line without its line feed, so it is added again before comparing.
    EXPECT_EQ(rec.value("stdin").toObject().value("line").toString().toLatin1() + '\n', key);
    const QJsonObject input = rec.value("input").toObject();
    EXPECT_EQ(input.value("text").toString(), text);
    EXPECT_TRUE(input.value("credentials").toBool());
    EXPECT_EQ(input.value("keys").toObject().value("VELM_PASSWORD").toString(), password);
    EXPECT_EQ(rec.value("environment").toObject().value("DORN_ROOT").toString(), source);

    // Progress: one file of this run, renamed into place, its last step written.
    const QString dir = sim->executionDetailsDirectory();
    const QStringList files = executionDetailsFiles(dir);
    ASSERT_EQ(files.size(), 1);
    // Hidden files are counted too, so a temporary file left over from the renaming would make
    // this fail.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1);
    const QByteArray details = readAll(dir + "/" + files.first());
    EXPECT_TRUE(wellFormed(details));
    EXPECT_TRUE(details.contains("<startuperror>false</startuperror>"));
    EXPECT_TRUE(details.contains("<name>localhost</name>"));
    EXPECT_TRUE(details.contains("<status_code>DORN.Inventory.InventoryCompleted</status_code>"));

    // The default combined report in REPORTDIR, the debug log in DEBUGLOGDIR.
    const QByteArray report = readAll(staging + "/DORN_Combined_Report_localhost.xml");
    EXPECT_TRUE(wellFormed(report));
    // Only the exact opening tag is counted, so neither closing tags nor longer element names add
    // to the eight.
    EXPECT_EQ(report.count("<component>"), 3 + 4 + 1);
    EXPECT_TRUE(report.contains("<name>Integrated Tessara Tools</name>"));
    EXPECT_TRUE(report.contains("<has_failed_dependencies>true</has_failed_dependencies>"));
    EXPECT_EQ(QDir(staging + "/dorndebuglogdir").entryList(QDir::Files).size(), 1);
}

TEST_F(DornSimTest, OlderDeployAndNewerVerifyWriteTheirReports)
{
    // The older engine takes this two-line text, while the newer one refuses the same form for a
    // stage with error 1005.
    QByteArray key = writeInput("deployinputfile.txt", "SILENT=YES\nSOURCEPATH=" + staging);
    EngineResult r = runEngine(Generation::Older,
                               {"-ignore_warnings", "-inputfileenc", staging + "/deployinputfile.txt"}, key);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(sim->run(1).value("operation").toString(), "deploy");
    // No DORN_ROOT is passed, so the recorded environment is empty. The deploy and the verify
    // below both succeed without it, unlike a stage.
    EXPECT_TRUE(sim->run(1).value("environment").toObject().isEmpty());
    const QByteArray details = readAll(sim->installDetailsPath(Generation::Older));
    EXPECT_TRUE(wellFormed(details));
    EXPECT_TRUE(details.contains("<NodeReturnCode>0</NodeReturnCode>"));
    EXPECT_EQ(details.count("<Component>"), 2);
    // Each generation has its own install details path, so the older deploy must leave the newer
    // one's path empty.
    EXPECT_FALSE(QFile::exists(sim->installDetailsPath(Generation::Newer)));
    EXPECT_TRUE(QDir(staging).entryList({"*Combined_Report*"}).isEmpty());

    // Replacing the source path turns SOURCEPATH into the staging directory. The other lines stay
    // as they are, since they do not contain the source path.
    const QString verifyText = newerStageText().replace(source, staging) + "\nSOFTWAREONLY=YES";
    key = writeInput("verifyinputfile.txt", verifyText);
    r = runEngine(Generation::Newer, {"-inputfileenc", staging + "/verifyinputfile.txt"}, key);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(sim->run(2).value("operation").toString(), "verify");
    const QByteArray report = readAll(staging + "/DORN_Combined_Report_localhost.xml");
    EXPECT_TRUE(wellFormed(report));
    // With nothing scripted and no catalogue written, a verify reports nothing left to install.
    EXPECT_FALSE(report.contains("needs_install"));
}

// Every failing key, file, text or root variable ends in a start-up error file and 255.
TEST_F(DornSimTest, StartupErrorsWriteTheExecutionDetailsFileAndExit255)
{
    // A fixed key lets the table spell out key lines that relate to it: the upper-case case is the
    // same 16 bytes in other letters, so only its spelling can be refused.
    const QByteArray fixedKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    struct Case
    {
        const char *what;
        QString text;
        QByteArray stdinData;  // empty: the key the file was written with
        QByteArray fileSuffix; // appended to the encrypted file
        // "src" stands for this test's source directory, an empty value leaves DORN_ROOT unset,
        // and anything else is passed on as it is.
        QByteArray root;
        const char *code;
    };
    // The codes follow the stage that fails: 1002 for the form of the key line, 1004 when the file
    // does not decrypt, 1005 when the decrypted text is not accepted, and 1006 for the root
    // variable. The two length cases test the padding: 16 characters give p = 0 and a 32-byte
    // plain text, 20 give p = 12 and 48 bytes, and both must reach 1005 with the text intact.
    const QList<Case> cases = {
        {"wrong key", newerStageText(), "ffeeddccbbaa99887766554433221100\n", "", "src", "1004"},
        {"upper-case key", newerStageText(), "00112233445566778899AABBCCDDEEFF\n", "", "src", "1002"},
        {"short key", newerStageText(), "0011\n", "", "src", "1002"},
        {"line feed after the digits", newerStageText(), "", "\n", "src", "1004"},
        {"older text for the newer engine", "SILENT=YES\nSOURCEPATH=" + source, "", "", "src", "1005"},
        {"final line feed", newerStageText() + "\n", "", "", "src", "1005"},
        {"blank before =", newerStageText().replace("SILENT=YES", "SILENT =YES"), "", "", "src", "1005"},
        {"options out of order", newerStageText() + "\nREWRITE=YES\nFORCEALL=YES", "", "", "src", "1005"},
        {"16 characters (no padding)", "ABCDEFGHIJKLMNOP", "", "", "src", "1005"},
        {"20 characters (12 bytes of padding)", "ABCDEFGHIJKLMNOPQRST", "", "", "src", "1005"},
        {"root variable differs", newerStageText(), "", "", "/elsewhere", "1006"},
        {"no root variable", newerStageText(), "", "", "", "1006"},
    };
    // Each case runs the engine once, so the counter, raised before use, is the number of that
    // case's record.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray key = writeInput("stageinputfile.txt", c.text, fixedKey);
        QFile f(staging + "/stageinputfile.txt");
        // writeInput has closed its file by now, so the suffix lands right after the last
        // hexadecimal digit. An empty suffix leaves the file unchanged.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(c.fileSuffix);
        f.close();
        QMap<QByteArray, QByteArray> env;
        if (!c.root.isEmpty())
            env.insert("DORN_ROOT", c.root == "src" ? QFile::encodeName(source) : c.root);
        const EngineResult r = runEngine(Generation::Newer, StageArgs(staging),
                                         c.stdinData.isEmpty() ? key : c.stdinData, env);
        EXPECT_EQ(r.exitCode, 255);
        const QJsonObject rec = sim->run(++n);
        EXPECT_EQ(rec.value("startupError").toObject().value("code").toString(), c.code);
        // Code 1005 comes after decryption, so the record must hold the exact text, without
        // padding, even though the engine refuses it.
        if (QByteArray(c.code) == "1005") {
            EXPECT_EQ(rec.value("input").toObject().value("text").toString(), c.text);
        }
        const QString dir = sim->executionDetailsDirectory();
        const QStringList files = executionDetailsFiles(dir);
        ASSERT_FALSE(files.isEmpty());
        // Files from earlier cases stay in the directory; the newest-first order makes first() the
        // one to check here.
        const QByteArray details = readAll(dir + "/" + files.first());
        EXPECT_TRUE(details.contains("<startuperror>true</startuperror>"));
        EXPECT_TRUE(details.contains(QByteArray("<errorcode>") + c.code + "</errorcode>"));
        // A start-up error ends the run before any combined report is written.
        EXPECT_FALSE(QFile::exists(staging + "/DORN_Combined_Report_localhost.xml"));
    }
}

TEST_F(DornSimTest, ScriptedStepsFixedFileNameAndTruncatedLastFile)
{
    // The first step carries a baseline status and the second does not, while the second adds a
    // delay, an error code and a second node. The checks below use these differences to tell which
    // step wrote the file.
    const QJsonArray steps = {
        QJsonObject{{"node", QJsonObject{{"statusCode", "DORN.Deploy.ComponentStarted"},
                                         {"statusArgs", QJsonArray{"BIOS", "1"}}}},
                    {"baselineStatusCode", "DORN.Baseline.Running"}},
        QJsonObject{{"delayMs", 300},
                    {"node", QJsonObject{{"statusCode", "DORN.Deploy.DeploymentCompleted"},
                                         {"errorCode", "E42"}}},
                    {"secondNode", QJsonObject{{"name", "peer"}, {"statusCode", "X.Y"}}}},
    };
    // Deploy and verify share one file name, so the second run replaces the first run's file
    // instead of adding another.
    sim->writeScenario(QJsonObject{
        {"deploy", QJsonObject{{"steps", steps}, {"fileName", "DORN_Execution_Details_fixed.xml"},
                               {"exit", 1}}},
        {"verify", QJsonObject{{"steps", QJsonArray{QJsonObject{{"truncated", true},
                                                                 {"baselineStatusCode", "B.C"}}}},
                               {"fileName", "DORN_Execution_Details_fixed.xml"}}}});
    const QString dir = sim->executionDetailsDirectory();
    // The debug-log directory is used as given; it lies inside the root.
    QByteArray key = writeInput("deployinputfile.txt", "DEBUGLOGDIR=" + staging + "/dbg\nSILENT=YES\nSOURCEPATH=" + staging);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    EngineResult r = runEngine(Generation::Newer, {"-inputfileenc", staging + "/deployinputfile.txt"}, key);
    EXPECT_EQ(r.exitCode, 1);
    // The second step waits 300 ms before it is written, so the whole run cannot be shorter than
    // that.
    EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - before, 300);
    QByteArray details = readAll(dir + "/DORN_Execution_Details_fixed.xml");
    EXPECT_TRUE(wellFormed(details));
    EXPECT_TRUE(details.contains("<status_code>DORN.Deploy.DeploymentCompleted</status_code>"));
    EXPECT_TRUE(details.contains("<code>E42</code>"));
    EXPECT_TRUE(details.contains("<name>peer</name>"));
    // The baseline status belonged to the first step only. Its absence shows that a step writes a
    // complete new file and does not merge with the one before.
    EXPECT_FALSE(details.contains("baselineresults"));
    const QDateTime firstMtime = QFileInfo(dir + "/DORN_Execution_Details_fixed.xml").lastModified();
    EXPECT_GE(firstMtime.toMSecsSinceEpoch(), before);

    key = writeInput("verifyinputfile.txt", newerStageText());
    r = runEngine(Generation::Newer, {"-inputfileenc", staging + "/verifyinputfile.txt"}, key);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(executionDetailsFiles(dir), QStringList{"DORN_Execution_Details_fixed.xml"});
    details = readAll(dir + "/DORN_Execution_Details_fixed.xml");
    // The truncated file is the outcome wanted here: the engine still exits with 0, so the exit
    // code gives no hint that its last progress file is cut short.
    EXPECT_FALSE(wellFormed(details));
    // The name is the same in both runs, so only the later time stamp shows that the file is new.
    EXPECT_GT(QFileInfo(dir + "/DORN_Execution_Details_fixed.xml").lastModified(), firstMtime);
}

TEST_F(DornSimTest, AnInPlaceStepRewritesTheFileWithinTheSameTimeStamp)
{
    // The delay of 1100 ms is longer than a second, so without special care the rewrite would get
    // a different time stamp even in whole seconds.
    sim->writeScenario(QJsonObject{{"stage", QJsonObject{{"fileName", "DORN_Execution_Details_fixed.xml"},
        {"steps", QJsonArray{QJsonObject{{"node", QJsonObject{{"statusCode", "A.First"}}}},
                             QJsonObject{{"delayMs", 1100}, {"inPlace", true},
                                         {"node", QJsonObject{{"statusCode", "A.Final"}}}}}}}}});
    const QString dir = sim->executionDetailsDirectory();
    const QString file = dir + "/DORN_Execution_Details_fixed.xml";
    const QByteArray key = writeInput("stageinputfile.txt", newerStageText());
    // Watch the file from beside the engine: its inode and time stamp before and after the rewrite.
    struct stat first {};
    bool sawFirst = false;
    // The watcher starts before the engine and looks every 5 ms, up to 200 times, for the first
    // step's text. It takes the inode and time stamp only once that text is there, so they belong
    // to the first version of the file.
    std::thread watcher([&] {
        for (int i = 0; i < 200 && !sawFirst; ++i) {
            if (readAll(file).contains("A.First") && ::stat(QFile::encodeName(file).constData(), &first) == 0)
                sawFirst = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    runEngine(Generation::Newer, StageArgs(staging), key, {{"DORN_ROOT", QFile::encodeName(source)}});
    // The join comes before any assertion: a failed ASSERT would leave the function while the
    // thread could still run, and `first` and `sawFirst` may be read only after the thread has
    // ended.
    watcher.join();
    ASSERT_TRUE(sawFirst);
    struct stat last {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &last), 0);
    EXPECT_TRUE(readAll(file).contains("<status_code>A.Final</status_code>"));
    EXPECT_EQ(last.st_ino, first.st_ino) << "rewritten in place, not renamed";
    // Seconds and nanoseconds must both match. A reader that compares only name and time stamp
    // cannot see this change; it has to look at the content.
    EXPECT_EQ(last.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(last.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(executionDetailsFiles(dir), QStringList{"DORN_Execution_Details_fixed.xml"});
}

TEST_F(DornSimTest, ScriptedProgressArgumentsJoinWithCommas)
{
    // The arguments "x" and "2" must come out as the single text "x,2", without a blank after the
    // comma.
    sim->writeScenario(QJsonObject{{"stage", QJsonObject{{"steps", QJsonArray{QJsonObject{
        {"node", QJsonObject{{"statusCode", "A.B"}, {"statusArgs", QJsonArray{"x", "2"}}}}}}}}}});
    const QByteArray key = writeInput("stageinputfile.txt", newerStageText());
    runEngine(Generation::Newer, StageArgs(staging), key, {{"DORN_ROOT", QFile::encodeName(source)}});
    const QString dir = sim->executionDetailsDirectory();
    // value(0) gives an empty name when there is no file, so the check below fails in the normal
    // way instead of reading past the end of the list.
    const QByteArray details = readAll(dir + "/" + executionDetailsFiles(dir).value(0));
    EXPECT_TRUE(details.contains("<status_args>x,2</status_args>"));
}

TEST_F(DornSimTest, CombinedReportFaultsAndScriptedContent)
{
    const QString prefix = staging + "/DORN_Combined_Report_localhost";
    struct Case
    {
        const char *fault;
        QStringList present;
        QStringList absent;
    };
    // Each fault changes only the report, and the engine exits with 0 in all five cases. With
    // "none" there is no report, with "fallback" it lies under the root's tmp directory instead of
    // REPORTDIR, and with "extras" other files and two directories lie beside it.
    const QList<Case> cases = {
        {"none", {}, {prefix + ".xml"}},
        {"two", {prefix + ".xml", prefix + "_2.xml"}, {}},
        {"extras", {prefix + ".xml", prefix + ".csv", prefix + "/part1.txt",
                    staging + "/DORN_Combined_Report_xml_parts/part1.txt"}, {}},
        {"fallback", {root->path("/tmp/TALVDORN/localhost/DORN_Combined_Report_localhost.xml")},
         {prefix + ".xml"}},
        {"malformed", {prefix + ".xml"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        // Reports left by one case would spoil the next: "extras" writes the .xml file that
        // "fallback" expects to be absent. Removing staging also removes the engine, so it is
        // installed again before the run.
        QDir(staging).removeRecursively();
        QDir(root->path("/tmp")).removeRecursively();
        sim->install(staging, Generation::Newer);
        sim->writeScenario(QJsonObject{{"stage", QJsonObject{{"reportFault", c.fault}}}});
        const QByteArray key = writeInput("stageinputfile.txt", newerStageText());
        EXPECT_EQ(runEngine(Generation::Newer, StageArgs(staging), key,
                            {{"DORN_ROOT", QFile::encodeName(source)}}).exitCode, 0);
        for (const QString &p : c.present)
            EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
        for (const QString &p : c.absent)
            EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
        // The file's existence was checked just above, so a failed parse here means bad content
        // and not a missing file.
        if (QByteArray(c.fault) == "malformed") {
            EXPECT_FALSE(wellFormed(readAll(prefix + ".xml")));
        }
    }

    // Scripted: a SATA driver by its index, a signature failure, flags as given.
    sim->writeScenario(QJsonObject{{"verify", QJsonObject{{"report", QJsonObject{
        {"needsInstall", QJsonArray{QJsonObject{{"sata", 3}}}},
        {"hasFailedDependencies", "TRUE"},
        {"failedDependencies", QJsonArray{QJsonObject{{"filename", "f.zip"}, {"signatureFailure", true}}}}}}}}});
    const QByteArray key = writeInput("verifyinputfile.txt", newerStageText());
    EXPECT_EQ(runEngine(Generation::Newer, {"-inputfileenc", staging + "/verifyinputfile.txt"}, key).exitCode, 0);
    const QString report = QString::fromUtf8(readAll(prefix + ".xml"));
    // The scripted index counts from zero, so 3 selects the fourth of the twelve names.
    EXPECT_TRUE(report.contains("<filename>" + DornSimFixture::sataDriverFileNames().at(3) + "</filename>"));
    // The closing tag is left out of the match, so more text may follow the reason.
    EXPECT_TRUE(report.contains("<failed_dependency>" + DornSimFixture::signatureFailureReason()));
    // The scripted flag keeps its capitals, whereas the default report has "true" in lower case.
    EXPECT_TRUE(report.contains("<has_failed_dependencies>TRUE</has_failed_dependencies>"));
    EXPECT_EQ(DornSimFixture::sataDriverFileNames().size(), 12);
}

TEST_F(DornSimTest, InstallDetailsScriptedCopiedAndLeftBehindByACrash)
{
    const QString path = sim->installDetailsPath(Generation::Newer);
    const QString text = "DEBUGLOGDIR=" + staging + "/dbg\nSILENT=YES\nSOURCEPATH=" + staging;
    const QStringList args = {"-inputfileenc", staging + "/deployinputfile.txt"};

    sim->writeScenario(QJsonObject{{"deploy", QJsonObject{
        {"installDetailsFault", "crash"},
        {"installDetails", QJsonObject{{"NodeReturnCode", -3}, {"IsInstallerSuccess", "false"},
                                       {"components", QJsonArray{QJsonObject{{"ComponentName", "a.zip"},
                                                                             {"ResultCode", 1}}}}}}}}});
    // writeInput runs as part of the call, so each run gets a freshly written file together with
    // its matching key.
    EngineResult r = runEngine(Generation::Newer, args, writeInput("deployinputfile.txt", text));
    EXPECT_FALSE(r.exited);
    // The engine dies from a signal, so there is no exit code to go by, yet the install details it
    // wrote before the crash are complete enough for the checks below.
    EXPECT_EQ(r.signal, SIGSEGV);
    QByteArray details = readAll(path);
    EXPECT_TRUE(details.contains("<NodeReturnCode>-3</NodeReturnCode>"));
    // The line breaks and indentation are part of the match, so this fixes the layout of the file
    // as well as its elements.
    EXPECT_TRUE(details.contains("<ComponentResults>\n        <Component>\n            <ComponentName>a.zip"));
    EXPECT_TRUE(details.contains("<ResultCode>1</ResultCode>"));

    root->writeFile("/fixtures/details.xml", "<r><NodeReturnCode>3</NodeReturnCode></r>");
    sim->writeScenario(QJsonObject{{"deploy", QJsonObject{{"installDetailsFile", root->path("/fixtures/details.xml")},
                                                         {"exit", 3}}}});
    r = runEngine(Generation::Newer, args, writeInput("deployinputfile.txt", text));
    EXPECT_EQ(r.exitCode, 3);
    // The named file is copied byte for byte over the one the crash left at the same path. The
    // exit code comes from its own scenario entry.
    EXPECT_EQ(readAll(path), QByteArray("<r><NodeReturnCode>3</NodeReturnCode></r>"));

    for (const char *fault : {"malformed", "none"}) {
        // Without this, the file from the run before would still be there and "none" could not
        // show that nothing is written.
        QFile::remove(path);
        sim->writeScenario(QJsonObject{{"deploy", QJsonObject{{"installDetailsFault", fault}}}});
        r = runEngine(Generation::Newer, args, writeInput("deployinputfile.txt", text));
        EXPECT_EQ(r.exitCode, 0);
        // "malformed" must leave a file and "none" must not, though both runs exit with 0.
        EXPECT_EQ(QFile::exists(path), QByteArray(fault) == "malformed");
        if (QFile::exists(path)) {
            EXPECT_FALSE(wellFormed(readAll(path)));
        }
    }
}

TEST_F(DornSimTest, SignalAndDelayFaults)
{
    sim->writeScenario(QJsonObject{{"version", QJsonObject{{"signal", SIGTERM}, {"delayMs", 200}}}});
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const EngineResult r = runEngine(Generation::Newer, {"-v"}, QByteArray());
    // The measured time also includes starting the process, so only the lower bound of 200 ms can
    // be checked.
    EXPECT_GE(QDateTime::currentMSecsSinceEpoch() - before, 200);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGTERM);
    // The version text arrives in full although the process ends by a signal, so output alone does
    // not prove a normal exit.
    EXPECT_EQ(r.out, QByteArray("Tessara Manager 8.2.0\n"));
}

// A hanging engine with a sleeping child: killing the group at the limit leaves no process.
TEST_F(DornSimTest, HangWithChildEndsWithItsProcessGroup)
{
    sim->writeScenario(QJsonObject{{"version", QJsonObject{{"hang", true}, {"spawnChild", true}}}});
    // The limit of 1500 ms replaces the default of 20 seconds, as this run can end only by being
    // killed.
    const EngineResult r = runEngine(Generation::Newer, {"-v"}, QByteArray(), {}, 1500);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    const QJsonObject rec = sim->run(1);
    EXPECT_TRUE(rec.value("hang").toBool());
    const pid_t child = static_cast<pid_t>(rec.value("childPid").toInt());
    // A missing childPid reads as 0, so this stops the test before it looks up a meaningless
    // process.
    ASSERT_GT(child, 0);
    // The child was in the engine's group; it is gone (or a zombie awaiting its new parent).
    bool gone = false;
    // The child belongs to the engine, not to this test, so waitpid cannot be used on it. Its
    // /proc entry is polled instead, for up to 100 times 20 ms, about two seconds.
    for (int i = 0; i < 100 && !gone; ++i) {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(child));
        // In /proc stat the state letter follows the command name in brackets, so ") Z " marks a
        // zombie. An empty read means the entry is gone.
        gone = stat.isEmpty() || stat.contains(") Z ");
        if (!gone)
            ::usleep(20000);
    }
    EXPECT_TRUE(gone);
}

TEST_F(DornSimTest, GatherlogsModes)
{
    const QString dir = root->path("/opt/vek/bin");
    const QString script = sim->installGatherlogs(dir);
    struct Case
    {
        const char *mode;
        QByteArray out;
        int exit;
        const char *archive;
    };
    // Exit code, printed name and archive vary independently: "exit3" fails but still makes the
    // archive, "silent" makes it without printing its name, and "twice" prints the name two times
    // for one archive.
    const QList<Case> cases = {
        {"", "DORN_VEK_Logs_localhost.tar.gz\n", 0, "DORN_VEK_Logs_localhost.tar.gz"},
        {"zip", "DORN_VEK_Logs_localhost.zip\n", 0, "DORN_VEK_Logs_localhost.zip"},
        {"old", "TALVDORN_Logs_localhost.tar.gz\n", 0, "TALVDORN_Logs_localhost.tar.gz"},
        {"exit3", "DORN_VEK_Logs_localhost.tar.gz\n", 3, "DORN_VEK_Logs_localhost.tar.gz"},
        {"silent", "", 0, "DORN_VEK_Logs_localhost.tar.gz"},
        {"twice", "DORN_VEK_Logs_localhost.tar.gz\nDORN_VEK_Logs_localhost.tar.gz\n", 0,
         "DORN_VEK_Logs_localhost.tar.gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The directory is emptied for each case so that the count of two files below holds. The
        // script goes with it and has to be installed again.
        QDir(dir).removeRecursively();
        sim->installGatherlogs(dir);
        // The empty mode is the first case and sets nothing, so the default is checked before any
        // mode has been chosen.
        if (*c.mode)
            sim->setGatherlogsMode(c.mode);
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(script, {"--debuglogdir", root->path("/opt/vek/tmp/dorn"), "-veklogs"});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), c.exit);
        EXPECT_EQ(p.readAllStandardOutput(), c.out);
        EXPECT_TRUE(QFileInfo(dir + "/" + c.archive).isFile());
        EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2); // the script and the archive
    }
    // The call list keeps growing although the script's directory is removed for each case, so it
    // must hold one entry per case.
    EXPECT_EQ(sim->gatherlogsCalls().size(), cases.size());
    EXPECT_EQ(sim->gatherlogsCalls().first(), "--debuglogdir " + root->path("/opt/vek/tmp/dorn") + " -veklogs");
    EXPECT_TRUE(QDir(root->path("/testbed")).entryList({"gatherlogs.work.*"}, QDir::AllEntries).isEmpty());

    sim->setGatherlogsMode("hang");
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(script, QStringList());
    ASSERT_TRUE(p.waitForStarted());
    // Still running after 500 ms is the expected result; the test then has to kill the script
    // itself.
    EXPECT_FALSE(p.waitForFinished(500));
    p.kill();
    EXPECT_TRUE(p.waitForFinished(5000));
}

// With a catalogue in the source's bundle description and nothing scripted: a stage lists what
// differs from the installed versions, a deploy installs it (a reboot-requiring package stays
// pending), a verify lists the pending package until a reboot is played, then nothing.
TEST_F(DornSimTest, CatalogueAgainstTheInstalledVersionsThroughDeployAndReboot)
{
    // The lambda returns nothing because ASSERT_TRUE can be used only in a void function. Its
    // return on failure leaves just the lambda.
    const auto file = [this](const QString &name, const QByteArray &content) {
        QFile f(source + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    // Six packages, of which a stage should list only two. BIOS goes from 1.0 to 2.0 and NIC is
    // not installed at all, while Same is already at 1.0, Absent has no file in the source, the
    // agent is at its release, and the last path leads out of the source directory.
    file("bp001.xml", "<?xml version=\"1.0\"?><SoftwareBundle><version value=\"26.01\"/>"
                      "<Package path=\"Bios_A01.rpm\" name=\"BIOS\" version=\"2.0\" rebootRequired=\"true\"/>"
                      "<Package path=\"Nic_A01.rpm\" name=\"NIC\" version=\"3.1\" type=\"Driver\"/>"
                      "<Package path=\"Same_A01.rpm\" name=\"Same\" version=\"1.0\"/>"
                      "<Package path=\"Absent_A01.rpm\" name=\"Absent\" version=\"9.0\"/>"
                      "<Package path=\"vek-4.6.0-1.linux.rpm\" version=\"4.6.0\"/>"
                      "<Package path=\"../outside.rpm\" version=\"1.0\"/>"
                      "</SoftwareBundle>");
    for (const char *name : {"Bios_A01.rpm", "Nic_A01.rpm", "Same_A01.rpm", "vek-4.6.0-1.linux.rpm"})
        file(name, "package");
    // NIC is left out on purpose, to cover a package that has no installed version.
    sim->writeInstalled(QJsonObject{{"BIOS", QJsonObject{{"version", "1.0"}}},
                                    {"Same", QJsonObject{{"version", "1.0"}}}});
    const QString report = staging + "/DORN_Combined_Report_localhost.xml";
    // Runs a stage or a verify and returns the file names its report lists as needing
    // installation. Both use the same text and differ in the input file's name and the arguments.
    // The report path is the same each time, so readAll(report) after a call shows that call's
    // report.
    const auto needsInstall = [&](const QString &operation) {
        const QByteArray key = writeInput(operation + "inputfile.txt", newerStageText());
        const QStringList args = operation == "stage"
                                     ? StageArgs(staging)
                                     : QStringList{"-inputfileenc", staging + "/verifyinputfile.txt"};
        EXPECT_EQ(runEngine(Generation::Newer, args, key, {{"DORN_ROOT", QFile::encodeName(source)}}).exitCode, 0);
        QStringList names;
        QXmlStreamReader xml(readAll(report));
        bool inNeeds = false;
        while (!xml.atEnd()) {
            xml.readNext();
            // The flag turns on at the opening tag and off at the closing one, so a filename
            // elsewhere in the report is not collected.
            if (xml.name() == QLatin1String("needs_install"))
                inNeeds = xml.isStartElement();
            else if (inNeeds && xml.isStartElement() && xml.name() == QLatin1String("filename"))
                names << xml.readElementText();
        }
        return names;
    };
    EXPECT_EQ(needsInstall("stage"), QStringList({"Bios_A01.rpm", "Nic_A01.rpm"}));
    EXPECT_TRUE(readAll(report).contains("<installedversion>1.0</installedversion>"));
    EXPECT_FALSE(readAll(report).contains("Tessara Tools")) << "the agent at its release";

    const QString deployText = "SILENT=YES\nSOURCEPATH=" + source;
    QByteArray key = writeInput("deployinputfile.txt", deployText);
    const QStringList deployArgs{"-ignore_warnings", "-inputfileenc", staging + "/deployinputfile.txt"};
    // The deploy worked, but exit code 1 signals that BIOS still needs a reboot, so a non-zero
    // code here is not a failure.
    EXPECT_EQ(runEngine(Generation::Older, deployArgs, key).exitCode, 1) << "a reboot is needed";
    const QByteArray details = readAll(sim->installDetailsPath(Generation::Older));
    EXPECT_EQ(details.count("<Component>"), 2);
    EXPECT_TRUE(details.contains("<PreviousVersion>1.0</PreviousVersion>"));
    const QJsonObject installed = sim->installed();
    // NIC needs no reboot and is at 3.1 at once. BIOS keeps version 1.0 and holds 2.0 as pending
    // until playReboot().
    EXPECT_EQ(installed.value("NIC").toObject().value("version").toString(), "3.1");
    EXPECT_EQ(installed.value("BIOS").toObject().value("version").toString(), "1.0");
    EXPECT_EQ(installed.value("BIOS").toObject().value("pending").toString(), "2.0");

    EXPECT_EQ(needsInstall("verify"), QStringList({"Bios_A01.rpm"})) << "pending until the reboot";
    key = writeInput("deployinputfile.txt", deployText);
    // The pending BIOS is still listed by a verify, but a second deploy has nothing to do for it
    // and returns 3 instead of 1.
    EXPECT_EQ(runEngine(Generation::Older, deployArgs, key).exitCode, 3) << "nothing more to deploy";
    sim->playReboot();
    EXPECT_TRUE(needsInstall("verify").isEmpty());
    EXPECT_EQ(sim->installed().value("BIOS").toObject().value("version").toString(), "2.0");
    // The reboot moves the pending version into place and removes the entry, so a later run no
    // longer sees BIOS as unfinished.
    EXPECT_FALSE(sim->installed().value("BIOS").toObject().contains("pending"));

    // A newer agent package in the image is listed under the agent's name.
    QJsonObject olderAgent = sim->installed();
    olderAgent.insert("Integrated Tessara Tools", QJsonObject{{"version", "4.5.0"}});
    sim->writeInstalled(olderAgent);
    EXPECT_EQ(needsInstall("stage"), QStringList({"vek-4.6.0-1.linux.rpm"}));
    EXPECT_TRUE(readAll(report).contains("<name>Integrated Tessara Tools</name>"));
}
