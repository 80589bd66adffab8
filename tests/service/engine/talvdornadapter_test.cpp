/*
 * Stages an engine tree with a chosen version text, builds an adapter on it and checks the code
 * that the version query returns together with the version it keeps. The query checks the staged
 * files, runs the engine with "-v", cuts the version out of its output and admits or refuses it,
 * on a supported platform also by the controller's security state. Expected codes are 0 for
 * admitted, 49 for a refused text, 108 for a refusing or unreadable state, 73 for changed files,
 * and 101 or 46 for a newer or older engine that hangs. The last test calls the text functions
 * directly, without an engine.
 */
#ifdef VEK_TESTBED
// The engine version query through the stand-in engine, with the application's own metadata
// interface and REST adapter against the controller simulator: the staged-engine check that
// comes first, the admission rules and the controller's security state.
#include "dornenginefixture.h"
#include "globals.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThread>

#include <csignal>

class TalvDornVersionTest : public DornEngineTest
{
protected:
    // Any number is passed on to the simulator unchecked, which lets a test set a state that the
    // adapter cannot read.
    void securityState(int state)
    {
        sim("{\"cmd\":\"controller\",\"generation\":5,\"securityState\":" + std::to_string(state) + "}");
    }
};

TEST_F(TalvDornVersionTest, VersionTextsAndTheirAdmission)
{
    struct Case { const char *text; int result; const char *version; };
    // Case and the amount of white space in the product name do not matter, but the number must
    // follow the name directly. 7.4 is the lowest version admitted. A bare 8 passes but has no
    // minor part, so the kept version is empty; a bare 7 is refused, since nothing shows that it
    // reaches 7.4.
    const Case cases[] = {
        {"Tessara Manager 8.2.0", 0, "8.2"},
        {"tessara   MANAGER 8.1\n", 0, "8.1"},
        {"Tessara Manager 7.4.0", 0, "7.4"},
        {"Tessara Manager 7.3.1", 49, ""},
        {"Tessara Manager 8", 0, ""},
        {"Tessara Manager 7", 49, ""},
        {"Tessara Manager beta 8.2", 49, ""},
        {"Engine version: 8.2.0", 49, ""},
        {"", 49, ""},
    };
    for (const Case &c : cases) {
        stageEngine(Generation::Newer, QString::fromLatin1(c.text));
        auto a = adapter(Generation::Newer);
        EXPECT_EQ(a->getDORNVersion(), c.result) << c.text;
        EXPECT_EQ(a->dornVersion(), QString::fromLatin1(c.version)) << c.text;
        // Verification concerns the staged files alone, so it holds for the refused version texts
        // too.
        EXPECT_TRUE(a->isEngineVerified());
    }
    // The log has the full number, while dornVersion keeps only major and minor.
    EXPECT_TRUE(logText().contains("DORN version : 8.2.0"));
    // The engine ran with "-v" alone in its "x64" folder, reading nothing.
    const QJsonObject run = engine.run(1);
    EXPECT_EQ(run.value("arguments").toArray(), QJsonArray({"-v"}));
    // Canonical paths are compared so that links or different spellings of the same folder do not
    // matter.
    EXPECT_EQ(QDir(run.value("workingDirectory").toString()).canonicalPath(),
              QDir(stage() + "/x64").canonicalPath());
    EXPECT_EQ(run.value("generation").toString(), QStringLiteral("newer"));
}

TEST_F(TalvDornVersionTest, SecurityStateOnASupportedPlatform)
{
    g_isSupportedPlatform = true;
    struct Case { const char *text; int state; int result; };
    // State 4 refuses 8.0.5 but not 8.1.0, and a bare 8 is treated like 8.0. 7.3.0 gets 49 even in
    // state 3, which lets 8.0.5 pass: no state helps a version below 7.4.
    const Case cases[] = {
        {"Tessara Manager 8.0.5", 4, 108},
        {"Tessara Manager 8.0.5", 3, 0},
        {"Tessara Manager 8.1.0", 4, 0},
        {"Tessara Manager 8", 4, 108},
        {"Tessara Manager 7.4.2", 5, 108},
        {"Tessara Manager 7.3.0", 3, 49},
    };
    for (const Case &c : cases) {
        securityState(c.state);
        stageEngine(Generation::Newer, QString::fromLatin1(c.text));
        EXPECT_EQ(adapter(Generation::Newer)->getDORNVersion(), c.result) << c.text << " state " << c.state;
    }
    // Off a supported platform the state is not asked: a bare 8 passes.
    g_isSupportedPlatform = false;
    // The same state and text gave 108 above, so the platform flag alone makes the difference.
    securityState(4);
    stageEngine(Generation::Newer, QStringLiteral("Tessara Manager 8"));
    EXPECT_EQ(adapter(Generation::Newer)->getDORNVersion(), 0);
}

TEST_F(TalvDornVersionTest, UnreadableSecurityStateRefusesOnlyAVersionThatNeedsIt)
{
    g_isSupportedPlatform = true;
    securityState(9);
    stageEngine(Generation::Newer, QStringLiteral("Tessara Manager 8.0.5"));
    auto a = adapter(Generation::Newer);
    EXPECT_EQ(a->getDORNVersion(), 108);
    // The version is kept even though the state refuses it, unlike a failed file check, which
    // leaves it empty.
    EXPECT_EQ(a->dornVersion(), QStringLiteral("8.0"));
    EXPECT_TRUE(logText().contains("[ERROR]") && logText().contains("Unable to read the Velm security state"));

    // 8.1 and later are allowed in every state: the unreadable state does not matter.
    stageEngine(Generation::Newer, QStringLiteral("Tessara Manager 8.1.0"));
    EXPECT_EQ(adapter(Generation::Newer)->getDORNVersion(), 0);
}

TEST_F(TalvDornVersionTest, OlderEngineRunsUnderItsOwnName)
{
    stageEngine(Generation::Older, QStringLiteral("Tessara Manager 7.6.1"));
    auto a = adapter(Generation::Older);
    EXPECT_EQ(a->getDORNVersion(), 0);
    EXPECT_EQ(a->dornVersion(), QStringLiteral("7.6"));
    // Comparing the whole list also shows that the engine was started just once.
    EXPECT_EQ(engine.calls(), QStringList{QStringLiteral("talvdorn_bin_x64 -v")});
    EXPECT_EQ(engine.run(1).value("generation").toString(), QStringLiteral("older"));
}

TEST_F(TalvDornVersionTest, OneChangedEngineByteStartsNothing)
{
    for (Generation generation : {Generation::Newer, Generation::Older}) {
        stageEngine(generation);
        const QString executable = stage() + "/x64/" + DornSimFixture::executableName(generation);
        QFile file(executable);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(200);
        char byte = 0;
        file.getChar(&byte);
        // Reading the byte moved the position to 201. Without this second seek the write would
        // land on the next byte, and could even leave the file unchanged if that byte already had
        // the new value.
        file.seek(200);
        file.putChar(static_cast<char>(byte ^ 0x01));
        // Closing flushes the buffered byte to disk before the adapter reads the file.
        file.close();
        auto a = adapter(generation);
        EXPECT_EQ(a->getDORNVersion(), 73);
        EXPECT_FALSE(a->isEngineVerified());
        EXPECT_TRUE(a->dornVersion().isEmpty());
        // The calls are not cleared between the generations, so the second pass also confirms that
        // the first started nothing.
        EXPECT_TRUE(engine.calls().isEmpty());
    }
}

TEST_F(TalvDornVersionTest, AHangingEngineEndsWithItsGroupAtTheLimit)
{
    for (Generation generation : {Generation::Newer, Generation::Older}) {
        stageEngine(generation);
        // The previous generation's log and run records go, so that run 1 below is the run of this
        // pass.
        QFile::remove(root->path("/testbed/dorn.log"));
        QDir(root->path("/testbed/dorn")).removeRecursively();
        QJsonObject version{{"hang", true}, {"spawnChild", true}};
        engine.writeScenario({{QStringLiteral("version"), version}});
        auto a = adapter(generation);
        // Installed only after staging and building the adapter, so the measured time is the
        // query's own. Each reading adds 25 seconds, which reaches the limit without really
        // waiting that long.
        stepping = std::make_unique<SteppingClock>(25000);
        CClock::install(stepping.get());
        // The qualified call bypasses the stepping override, so taking the time does not itself
        // move the clock on.
        const qint64 start = stepping->CVirtualClock::monotonicMs();
        EXPECT_EQ(a->getDORNVersion(), generation == Generation::Newer ? 101 : 46);
        const qint64 waited = stepping->CVirtualClock::monotonicMs() - start;
        // The fixture's clock goes back in before the stepping one is destroyed, so no destroyed
        // clock stays installed.
        CClock::install(&virtualClock);
        stepping.reset();
        EXPECT_GE(waited, CTALVDORNAdapter::kVersionQueryTimeLimitMs);
        // Time moves in jumps of 25000 ms, so the limit is overshot rather than hit; up to four
        // jumps, 100000 ms, are accepted.
        EXPECT_LE(waited, CTALVDORNAdapter::kVersionQueryTimeLimitMs + 4 * 25000);
        EXPECT_TRUE(a->dornVersion().isEmpty());
        const QJsonObject run = engine.run(1);
        // Without a record the pid would read as 0 and the check below would say nothing about the
        // engine.
        ASSERT_FALSE(run.isEmpty());
        EXPECT_TRUE(processGone(run.value("pid").toVariant().toLongLong()));
        ASSERT_TRUE(run.contains("childPid"));
        // The engine's child must be gone as well: ending only the process that the adapter
        // started is not enough.
        EXPECT_TRUE(processGone(run.value("childPid").toVariant().toLongLong()));
    }
}

TEST_F(TalvDornVersionTest, VersionTextParse)
{
    // A tab or a line break between the words counts as white space, text before the name is
    // skipped, and the rest is returned trimmed but otherwise whole.
    EXPECT_EQ(CTALVDORNAdapter::versionTextOf("  Tessara\tManager \n 8.2.0 build 7 "), QStringLiteral("8.2.0 build 7"));
    EXPECT_EQ(CTALVDORNAdapter::versionTextOf("x Tessara Manager 8.1"), QStringLiteral("8.1"));
    EXPECT_TRUE(CTALVDORNAdapter::versionTextOf("Tessara Manage 8.1").isEmpty());
    QString version = QStringLiteral("kept");
    // The second part of "9..1" is empty, so "9." is stored; major 9 is admitted without a minor.
    // "7.x" needs a readable minor, is refused, and leaves the caller's string alone.
    EXPECT_EQ(CTALVDORNAdapter::admitVersionText(QStringLiteral("9..1"), version), 0);
    EXPECT_EQ(version, QStringLiteral("9."));
    version = QStringLiteral("kept");
    EXPECT_EQ(CTALVDORNAdapter::admitVersionText(QStringLiteral("7.x"), version), 49);
    EXPECT_EQ(version, QStringLiteral("kept"));
}

#endif  // VEK_TESTBED
