/*
 * Runs the version and help executors inside a test root and compares their complete console
 * output and log entries with the expected text. The help tests place their own file where the
 * executor looks for it, which lets them cover a shipped, an oddly spaced, an absent and an empty
 * file. The last two tests run no command: they hold the shipped help text against the parser's
 * command words, the keys of the set command and the reboot delay constant. A command word, set
 * key or delay that changes in the code without the help text therefore fails here.
 */
#include "command.h"
#include "commandlineparser.h"
#include "consolecapture.h"
#include "executortest.h"
#include "helpcommandexecutor.h"
#include "logentries.h"
#include "logger.h"
#include "testroot.h"
#include "rebootcommandexecutor.h"
#include "versioncommandexecutor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString kHelpRel = QStringLiteral("/opt/vek/data/OnDemandHelp.txt");  // beside <root>/opt/vek/bin

// Reads the file from the source tree, not from the test root. A failed open is recorded but does
// not stop the caller, which then gets an empty array.
QByteArray shippedHelpText()
{
    QFile file(QStringLiteral(VEK_SOURCE_DIR "/data/OnDemandHelp.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

std::string line(const QString &text)
{
    return text.toStdString() + "\n";
}

// Runs `fn` with another working directory and restores the old one.
template <typename Fn>
void inDirectory(const QString &dir, Fn fn)
{
    // The working directory belongs to the whole process, so later tests would run in the wrong
    // place if it were not put back.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    fn();
    QDir::setCurrent(saved);
}

}  // namespace

class VersionHelpCommandTest : public VekTest {};

TEST_F(VersionHelpCommandTest, VersionPrintsTheCopyrightAndTheVersionLineAndLogsBoth)
{
    LogEntryReader reader(log);
    CVersionCommandExecutor executor(false, false, fakeMetadataInterface(), false);
    int result = -1;
    const std::string out = captureStdout([&] { result = executor.execute(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, line(CVersionCommandExecutor::copyrightLine()) + "Integrated Tessara Tools version 4.6.0.\n");
    EXPECT_EQ(reader.next(), (QList<LogEntry>{{LogLevel::Info, CVersionCommandExecutor::copyrightLine()},
                                             {LogLevel::Info, "Integrated Tessara Tools version 4.6.0."}}));
    EXPECT_TRUE(executor.isCommandAllowed());

    // The copyright line: one line naming the maker and a year.
    const QString copyright = CVersionCommandExecutor::copyrightLine();
    EXPECT_FALSE(copyright.contains('\n'));
    EXPECT_TRUE(copyright.contains("Tessara"));
    EXPECT_TRUE(copyright.contains(QRegularExpression("\\b20[0-9]{2}\\b")));
}

TEST_F(VersionHelpCommandTest, ShortVersionPrintsOnlyTheVersionText)
{
    CVersionCommandExecutor executor(false, false, fakeMetadataInterface(), true);
    int result = -1;
    EXPECT_EQ(captureStdout([&] { result = executor.execute(); }), "4.6.0.\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LogEntryReader(log).next(), (QList<LogEntry>{{LogLevel::Info, "4.6.0."}}));
}

TEST_F(VersionHelpCommandTest, HelpPrintsTheShippedFileUnchangedFromAnyWorkingDirectoryWithoutLoggingIt)
{
    const QByteArray text = shippedHelpText();
    // An empty file would make the comparison below pass without showing that any text was
    // printed.
    ASSERT_FALSE(text.isEmpty());
    root->writeFile(kHelpRel, text);
    root->mkdir("/elsewhere");
    CHelpCommandExecutor executor(false, false, fakeMetadataInterface());
    int result = -1;
    std::string out;
    // The directory has no data directory beside it, so a lookup relative to the working directory
    // would fail here.
    inDirectory(root->path("/elsewhere"), [&] { out = captureStdout([&] { result = executor.execute(); }); });
    EXPECT_EQ(result, 0);
    // One line break follows the file's content, whether or not the file already ends with one.
    EXPECT_EQ(out, line(CVersionCommandExecutor::copyrightLine()) + text.toStdString() + "\n");
    EXPECT_EQ(LogEntryReader(log).next(), (QList<LogEntry>{{LogLevel::Info, CVersionCommandExecutor::copyrightLine()}}));
    EXPECT_FALSE(log->contains("Usage"));
    EXPECT_TRUE(executor.isCommandAllowed());
}

TEST_F(VersionHelpCommandTest, HelpKeepsLinesBlankLinesAndIndentation)
{
    // Holds leading and double spaces, a tab, a line of blanks only and no final line break, so
    // any trimming, joining or re-wrapping shows up in the comparison.
    const QByteArray text = "  first   line\n\n\tindented\n   \nlast";
    root->writeFile(kHelpRel, text);
    CHelpCommandExecutor executor(false, false, fakeMetadataInterface());
    const std::string out = captureStdout([&] { EXPECT_EQ(executor.execute(), 0); });
    EXPECT_EQ(out, line(CVersionCommandExecutor::copyrightLine()) + text.toStdString() + "\n");
}

TEST_F(VersionHelpCommandTest, HelpWithoutItsFileFailsAndWithAnEmptyFileSucceeds)
{
    CHelpCommandExecutor executor(false, false, fakeMetadataInterface());
    LogEntryReader reader(log);
    int result = -1;
    std::string out = captureStdout([&] { result = executor.execute(); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, line(CVersionCommandExecutor::copyrightLine()) + "Failed to read the ../data/OnDemandHelp.txt content\n");
    EXPECT_EQ(reader.next(), (QList<LogEntry>{{LogLevel::Info, CVersionCommandExecutor::copyrightLine()},
                                             {LogLevel::Info, "Failed to read the ../data/OnDemandHelp.txt content"}}));

    // A file in the working directory's ../data does not count.
    root->writeFile("/work/data/OnDemandHelp.txt", "wrong place");
    // Seen from /work/bin, "../data/OnDemandHelp.txt" is the file just written, so result 1 proves
    // that the path in the message is not resolved against the working directory.
    root->mkdir("/work/bin");
    inDirectory(root->path("/work/bin"), [&] { captureStdout([&] { result = executor.execute(); }); });
    EXPECT_EQ(result, 1);

    root->writeFile(kHelpRel, QByteArray());
    out = captureStdout([&] { result = executor.execute(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, line(CVersionCommandExecutor::copyrightLine()));
}

TEST_F(VersionHelpCommandTest, TheHelpTextNamesEveryCommandWordAndParameterThatIsAccepted)
{
    const QString text = QString::fromUtf8(shippedHelpText());
    // Matches a word only when no letter touches it, so "short" is not found inside "shortly". The
    // rule also holds after an equals sign: "dir=<path>" counts as naming "dir=", while "dir=path"
    // does not.
    auto named = [&](const QString &word) {
        return text.contains(QRegularExpression(QStringLiteral("(^|[^A-Za-z])%1([^A-Za-z]|$)")
                                                    .arg(QRegularExpression::escape(word)),
                                                QRegularExpression::CaseInsensitiveOption));
    };
    CCommandLineParser parser;
    for (const QString &word : parser.commandMap().keys())
        EXPECT_TRUE(named(word)) << word.toStdString();
    QHash<QString, int> setKeys, internalKeys;
    // Fills two maps, one with the keys a user may set and one with the internal keys. The first
    // must appear in the help and the second must not.
    CCommand::buildSetKeyMap(setKeys, internalKeys);
    for (const QString &key : setKeys.keys())
        EXPECT_TRUE(named(key + "=")) << key.toStdString();
    // Kept by hand, so a new parameter of this kind needs an entry here to be checked.
    for (const char *key : {"serversettings", "VELMUSERNAME=", "VELMPASSWORD=", "VELMCERTIFICATE=", "simulate",
                            "noautoverify", "offlinehighsecurity", "force", "short", "vekreturncode=", "options=",
                            "BIOS", "LOCALSTORAGE", "stage", "dir="})
        EXPECT_TRUE(named(key)) << key;
    // Internal keys are not offered to the user.
    for (const QString &key : internalKeys.keys())
        EXPECT_FALSE(named(key + "=")) << key.toStdString();
}

namespace {

// The help's REBOOTDELAY entry says what the setting does: it is kept for the central manager,
// while the agent's own restart request asks for the fixed delay of the reboot command.
TEST(HelpTextSettingsTest, RebootDelayNamesTheFixedDelayOfTheAgentsRestartRequest)
{
    const QString help = QString::fromUtf8(shippedHelpText());
    const int at = help.indexOf(QStringLiteral("REBOOTDELAY=<seconds>"));
    ASSERT_GE(at, 0);
    // The entry is taken to run up to the next key. If REBOOTALLOWED no longer follows REBOOTDELAY
    // in the help, the check below stops the test before it cuts out the wrong text.
    const int next = help.indexOf(QStringLiteral("REBOOTALLOWED="), at);
    ASSERT_GT(next, at);
    // Folds line breaks and indentation into single spaces, so the phrases are found wherever the
    // help wraps its lines.
    const QString entry = help.mid(at, next - at).simplified();
    EXPECT_TRUE(entry.contains(QStringLiteral("60 to 3600"))) << entry.toStdString();
    // The number comes from the constant, so changing the delay in the code requires the same
    // change in the help.
    EXPECT_TRUE(entry.contains(QStringLiteral("always asks for a restart in %1 seconds")
                                   .arg(CRebootCommandExecutor::REBOOT_DELAY_SECONDS)))
        << entry.toStdString();
    EXPECT_FALSE(entry.contains(QStringLiteral("wait before a restart"))) << entry.toStdString();
}

}  // namespace
