// CONFIGURE's script of one task against the controller simulator, real gpg and the
// interpreter's stand-in: chunks joined in the order of their numbers, a stale script that
// never runs, signatures that are bad or by a key off the signer list, the exit-code tables,
// the time limit, and every state change in both task-settings namespaces.
#include "configuretest.h"

#ifdef VEK_TESTBED

#include "clock.h"
#include "configurecommandexecutor.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Once a stand-in has started (it wrote `marker`), monotonic time runs 10,000 times faster
// than real time: the script's 75 minutes pass in less than half a second, while the runs
// before it keep their real time.
class FastClock : public CClock
{
public:
    // The timer starts with the object, so a FastClock is built just before the run it measures.
    explicit FastClock(const QString &marker) : m_marker(marker) { m_timer.start(); }
    qint64 monotonicMs() override
    {
        // The factor applies to the whole time since construction, so the clock jumps when the
        // marker appears: at 200 ms it reads 200 before and 2,000,000 after. It moves only forward
        // as long as the marker stays; deleting the marker during a run would turn it back. The 75
        // minutes are 4,500,000 ms, reached after 450 ms.
        const qint64 elapsed = m_timer.elapsed();
        return QFile::exists(m_marker) ? elapsed * 10000 : elapsed;
    }
    QDateTime now() override { return QDateTime::currentDateTime(); }
    // Returns at once, so a caller that waits by sleeping in a loop polls without a pause until
    // the clock reading passes its limit.
    void sleepMs(int) override {}

private:
    QString m_marker;
    QElapsedTimer m_timer;
};

// Adds a trusted signing key to the simulator fixture, along with helpers that place one task and
// check how it ended.
class ConfigureScriptTest : public ConfigureSimTest
{
protected:
    // A failed ASSERT in the base SetUp leaves only that function, so the fatal failure is tested
    // here before a key is made on a fixture that is half set up.
    void SetUp() override
    {
        ConfigureSimTest::SetUp();
        if (HasFatalFailure())
            return;
        trustedKey();
    }
    // One pending task of `type` whose script is `stem` in the BLOB namespace "tmp".
    void oneTask(const char *type, const char *programName)
    {
        Json::Value tasks(Json::arrayValue);
        tasks.append(task(type, 1, "Pending", programName));
        putTasks(tasks);
    }
    // A bios run that fails with `message` shown and recorded, the interpreter never started.
    void expectFailedBiosRun(const char *message)
    {
        // Besides the result, the message must be printed and stored in the task, and the
        // interpreter's call list must be empty. That list is what separates a script that was
        // refused from one that ran and failed.
        EXPECT_EQ(runAfresh({"options=bios"}), 1);
        EXPECT_TRUE(output.contains(QLatin1String(message))) << output.toStdString();
        expectTask("Failed", message);
        EXPECT_TRUE(interpreterCalls().isEmpty());
    }
    // Checks the single task in the agent's list and in the central one. A wrong size leaves this
    // helper only; the calling test goes on with its remaining checks.
    void expectTask(const char *state, const char *message)
    {
        for (const Json::Value &tasks : {agentTasks(), centralTasks()}) {
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_EQ(tasks[0]["Properties"]["TaskResults"]["TaskState"].asString(), state);
            EXPECT_EQ(tasks[0]["Properties"]["TaskResults"]["MessageID"].asString(), message);
        }
    }
};

}  // namespace

TEST_F(ConfigureScriptTest, ChunksAreJoinedInTheOrderOfTheirNumbersVerifiedAndRun)
{
    // Stored as 10, 2, 1. Sorting the names as text would give 1, 10, 2 and join "exit 0" before
    // "# two", which no longer matches the signature made over one + two + ten. A wrong order
    // therefore fails the run as well as the comparison of the joined file.
    const QByteArray one("# one\n"), two("# two\n"), ten("exit 0\n");
    putBlob("biosActuatorZIP10", ten);
    putBlob("biosActuatorZIP2", two);
    putBlob("biosActuatorZIP1", one);
    putBlob("localStorageActuatorZIP1", "exit 9\n");  // another kind: never read
    putBlob("biosActuatorZIP.sig", "not a chunk");
    // The signature covers the joined script, not the single chunks, so it can be checked only
    // after all of them have been put together.
    signScript(QStringLiteral("biosActuatorZIP"), one + two + ten);
    oneTask("bios", "/tmp/biosActuatorZIP");
    EXPECT_EQ(run({"options=bios"}), 0) << output.toStdString();
    expectTask("Activated", "Success");
    // The directory ends with a slash. The interpreter's log shows it without one, followed by a
    // blank and the full path of the script, hence the dir.left below.
    const QString dir = configurationDirectory();
    QFile joined(dir + QStringLiteral("biosActuatorZIP"));
    ASSERT_TRUE(joined.open(QIODevice::ReadOnly));
    EXPECT_EQ(joined.readAll(), one + two + ten);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("localStorageActuatorZIP1")));
    // Comparing with a list of one entry also proves that the interpreter was started exactly
    // once.
    EXPECT_EQ(interpreterCalls(), QStringList{dir.left(dir.size() - 1) + QLatin1Char(' ') + dir +
                                              QStringLiteral("biosActuatorZIP")});
    // The script's output goes nowhere.
    EXPECT_FALSE(output.contains(QLatin1String("script output")));
    EXPECT_FALSE(log->contains(QLatin1String("script output")));
    EXPECT_TRUE(log->contains(QLatin1String("The exitCode for the configure process is 0")));
}

TEST_F(ConfigureScriptTest, AStaleScriptNeverRuns)
{
    // The old script is signed correctly, so its signature check would succeed. Only its removal
    // before the new script is fetched keeps it from running when the fetch fails.
    const QByteArray stale("exit 0\n");
    signScript(QStringLiteral("biosActuatorZIP"), stale);
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        const char *message;
    };
    // The rows build on each other and must keep their order. The first needs a store without a
    // chunk, the fault set by the second stays until the third clears it, and the third also
    // empties the store. There the new text "exit 3" meets the signature of "exit 0" and is
    // refused.
    const std::vector<Row> rows = {
        {"no chunk in the store", [] {}, "ScriptReadFromBlobFailed"},
        {"the chunk's read fails",
         [this, stale] {
             putBlob("biosActuatorZIP", stale);
             sim(R"({"cmd":"blobFault","kind":"status","operation":3,"status":202,"count":10})");
         },
         "ScriptReadFromBlobFailed"},
        {"one chunk under another name",
         [this] {
             sim(R"({"cmd":"blobClearFaults"})");
             sim(R"({"cmd":"blobs","clear":true})");
             putBlob("biosActuatorZIP1", "exit 3\n");
         },
         "SignatureValidationFailed"},
    };
    // The old file is written again for each row, since the run before has deleted it. writeFile
    // takes a path below the test root, so the root's own prefix is cut off the configuration
    // directory first.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A script of an earlier run, verified then, lies in the configuration directory.
        root->writeFile(configurationDirectory().mid(root->path().size()) + QStringLiteral("biosActuatorZIP"), stale);
        row.arrange();
        oneTask("bios", "/tmp/biosActuatorZIP");
        expectFailedBiosRun(row.message);
        // The file must be gone, not merely unused, or a later run could find it again.
        EXPECT_FALSE(QFile::exists(configurationDirectory() + QStringLiteral("biosActuatorZIP")));
    }
}

TEST_F(ConfigureScriptTest, BadSignaturesAndSignersOffTheListAreRefused)
{
    const QByteArray script("exit 0\n");
    // A second complete key pair. Its signatures are cryptographically good, so what decides is
    // the signer list and not the mathematics.
    const QString stranger = makeKey(QStringLiteral("stranger"));
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        const char *logged;
    };
    // All rows end in SignatureValidationFailed, so only the log text tells which step refused the
    // script. The order counts: the third row removes the public key that the second wrote and
    // keeps the second row's signature. Its list admits the stranger alone while the floppy offers
    // the trusted key alone, so no key is left to import.
    const std::vector<Row> rows = {
        {"the script differs from what was signed",
         [&] { signScript(QStringLiteral("biosActuatorZIP"), "exit 1\n"); },
         "The GPG verification of the file biosActuatorZIP failed"},
        {"signed by a key on the floppy but not on the list",
         [&] {
             root->writeFile(QStringLiteral("/opt/vek/signature_files/stranger.pub"),
                             publicKey(QStringLiteral("stranger")));
             signScript(QStringLiteral("biosActuatorZIP"), script, QStringLiteral("stranger"));
         },
         "holds a key that is not on the list of configuration signers"},
        {"the list names the stranger, the floppy has only the trusted key",
         [&] {
             QFile::remove(root->path(QStringLiteral("/opt/vek/signature_files/stranger.pub")));
             allowSigners({stranger});
         },
         "Unable to import any public key files or unable to read the location"},
    };
    // The script stays the same for all rows; what changes is the signature, the keys on the
    // floppy and the signer list.
    putBlob("biosActuatorZIP", script);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        oneTask("bios", "/tmp/biosActuatorZIP");
        expectFailedBiosRun("SignatureValidationFailed");
        EXPECT_TRUE(log->contains(QLatin1String(row.logged))) << row.logged;
    }
}

TEST_F(ConfigureScriptTest, ExitCodesOfBothTables)
{
    // One exit code of the script with the result, state and message it must lead to for a task
    // type.
    struct Row
    {
        const char *type;
        int code;
        int result;
        const char *state;
        const char *message;
    };
    // Exit code 16 counts as success for storage but as an unknown failure for bios. Code 12 lies
    // between known storage codes and has no message of its own. The "BIOS" row shows that the
    // table is chosen without regard to case.
    const std::vector<Row> rows = {
        {"storage", 16, 0, "Activated", "Success"},
        {"bios", 16, 1, "Failed", "IncorrectExitCodeForConfigure"},
        {"storage", 13, 1, "Failed", "LssInternalErrorDuringExecution"},
        {"storage", 12, 1, "Failed", "IncorrectExitCodeForConfigure"},
        {"BIOS", 201, 1, "Failed", "BiosWriteResultToBlobFailed"},
        {"bios", 0, 0, "Activated", "Success"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.code));
        // Type, script name and request option must agree. A storage task needs the
        // localStorageActuatorZIP script and the option "localstorage", or it would be skipped as
        // not requested.
        const bool bios = QString::fromLatin1(row.type).compare(QLatin1String("bios"), Qt::CaseInsensitive) == 0;
        const QString stem = bios ? QStringLiteral("biosActuatorZIP") : QStringLiteral("localStorageActuatorZIP");
        const QByteArray script = "exit " + QByteArray::number(row.code) + "\n";
        // Script and signature are replaced together in each row, because a new exit code changes
        // the text and the signature of the row before would not fit it.
        putBlob(stem.toStdString(), script);
        signScript(stem, script);
        oneTask(row.type, ("/tmp/" + stem).toLatin1().constData());
        EXPECT_EQ(runAfresh({bios ? "options=bios" : "options=localstorage"}), row.result) << output.toStdString();
        expectTask(row.state, row.message);
    }
}

TEST_F(ConfigureScriptTest, AScriptPastItsTimeLimitIsUnableToRun)
{
    // Sleeps 30 real seconds, longer than the 20 allowed below. A run that waited for the script
    // to finish would fail the time check.
    const QByteArray script("sleep 30\n");
    putBlob("localStorageActuatorZIP", script);
    signScript(QStringLiteral("localStorageActuatorZIP"), script);
    oneTask("storage", "/tmp/localStorageActuatorZIP");
    // The marker is the interpreter's log, so the gpg runs before it are measured in real time and
    // cannot hit their own limit because of the fast clock.
    FastClock fast(root->path(QStringLiteral("/testbed/python.log")));
    CClock::install(&fast);
    QElapsedTimer timer;
    timer.start();
    // The result is kept and checked only after the usual clock is back. An ASSERT in between
    // could leave the test with a pointer to the destroyed local clock still installed.
    const int result = run({"options=localstorage"});
    CClock::install(&hookedClock);
    EXPECT_EQ(result, 1);
    EXPECT_LT(timer.elapsed(), 20000);
    expectTask("Failed", "UnableToRunScript");
    EXPECT_TRUE(log->contains(QLatin1String("Unable to run configure script")));
}

TEST_F(ConfigureScriptTest, AGpgThatNeverAnswersIsStoppedAtItsTimeLimit)
{
    // Script and signature are good, so the hanging gpg is the only reason for the run to fail.
    // Signing comes before PATH is changed, while the real gpg is still the one found.
    const QByteArray script("exit 0\n");
    putBlob("biosActuatorZIP", script);
    signScript(QStringLiteral("biosActuatorZIP"), script);
    oneTask("bios", "/tmp/biosActuatorZIP");
    root->mkdir(QStringLiteral("/hangbin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VEK_TESTBED_BIN "/configure-gpg-hang"), root->path(QStringLiteral("/hangbin/gpg"))));
    const QByteArray path = qgetenv("PATH");
    // The directory goes in front, so its gpg is found first while other programs are still found
    // through the rest of PATH.
    qputenv("PATH", root->path(QStringLiteral("/hangbin")).toUtf8() + ':' + path);
    // Here the marker is the log of the hanging gpg, so time speeds up once that program has
    // started.
    FastClock fast(root->path(QStringLiteral("/testbed/gpg.log")));
    CClock::install(&fast);
    QElapsedTimer timer;
    timer.start();
    const int result = run({"options=bios"});
    CClock::install(&hookedClock);
    // PATH belongs to the whole process. It is put back before the checks so that later tests find
    // the real gpg whatever the outcome here.
    qputenv("PATH", path);
    EXPECT_EQ(result, 1);
    EXPECT_LT(timer.elapsed(), 20000);
    expectTask("Failed", "SignatureValidationFailed");
    // A gpg that is stopped counts as one that imported no key, so the run ends as a failed
    // signature check and not with a message of its own.
    EXPECT_TRUE(log->contains(QLatin1String("Unable to import any public key files or unable to read the location")));
    EXPECT_TRUE(interpreterCalls().isEmpty());
}

TEST_F(ConfigureScriptTest, ProgramNamesThatAreNotPlainNames)
{
    struct Row
    {
        const char *programName;
        const char *message;
    };
    // The refused names have no "/", a ".." part, a leading "-" that a program could take for an
    // option, or a blank in either part. The last row lacks the leading slash: it passes the name
    // check and fails only when the script is read.
    const std::vector<Row> rows = {
        {"biosActuatorZIP", "InvalidConfigureScript"},
        {"/tmp/../biosActuatorZIP", "InvalidConfigureScript"},
        {"/tmp/-rf", "InvalidConfigureScript"},
        {"/tmp x/biosActuatorZIP", "InvalidConfigureScript"},
        {"/tmp/bios ActuatorZIP", "InvalidConfigureScript"},
        {"tmp/biosActuatorZIP", "ScriptReadFromBlobFailed"},  // two parts: nothing is listed
    };
    // A valid, signed script is in the store throughout, so a row can fail only through its
    // ProgramName.
    putBlob("biosActuatorZIP", "exit 0\n");
    signScript(QStringLiteral("biosActuatorZIP"), "exit 0\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.programName);
        oneTask("bios", row.programName);
        expectFailedBiosRun(row.message);
    }
}

TEST(ConfigureRules, MessageIdsOfTheExitCodeTables)
{
    // Codes 5 and -1 are not in the BIOS table and fall back to the general message. Code 5 does
    // have a storage message, so this also shows that the tables are not mixed.
    const QList<QPair<int, const char *>> bios = {{1, "BiosSettingFailLoadSettingsBlob"},
                                                  {2, "BiosSettingFailLoadCurrentSettings"},
                                                  {3, "BiosSettingFailApplySettings"},
                                                  {4, "BiosSettingFailValidateSettings"},
                                                  {101, "BiosSettingInternalError"},
                                                  {201, "BiosWriteResultToBlobFailed"},
                                                  {5, "IncorrectExitCodeForConfigure"},
                                                  {-1, "IncorrectExitCodeForConfigure"}};
    for (const auto &row : bios)
        EXPECT_EQ(CConfigureCommandExecutor::messageIdForExitCode(row.first, QStringLiteral("bIoS")),
                  QLatin1String(row.second))
            << row.first;
    // Codes 0 and 16 get the general failure message here although a storage run with 16 succeeds.
    // The function knows failures only, so success must be decided before it is asked.
    const QList<QPair<int, const char *>> storage = {
        {1, "LssStorageSettingFailLoadSettingsBlob"},
        {2, "LssFailEstablishInitialState"},
        {3, "LssFailEstablishReadControllerNode"},
        {4, "LssMismatchConfigurationsNotSupportedEncryption"},
        {5, "LssReinitializeControllerFailed"},
        {6, "LssInternalError"},
        {7, "LssMultipleLogicalDrives"},
        {8, "LssMismatchGuid"},
        {9, "LssMismatchConfigurationsNotSupported"},
        {10, "LssLogicalDriveAddFailed"},
        {11, "LssSetPriorityNoneFailed"},
        {12, "IncorrectExitCodeForConfigure"},
        {13, "LssInternalErrorDuringExecution"},
        {14, "LssWriteResultToBlobFailed"},
        {15, "LssMismatchConfigurationsNotSupportedAcuDrivetype"},
        {16, "IncorrectExitCodeForConfigure"},
        {111, "LssSetPriorityPrimaryFailed"},
        {170, "LssNoLogicalDriveResent"},
        {171, "LssQ318VMismatchGuid"},
        {172, "IncorrectExitCodeForConfigure"},
        {173, "LssUnableDeleteLogicalDrive"},
        {0, "IncorrectExitCodeForConfigure"},
    };
    for (const auto &row : storage)
        EXPECT_EQ(CConfigureCommandExecutor::messageIdForExitCode(row.first, QStringLiteral("storage")),
                  QLatin1String(row.second))
            << row.first;
    // Every type but BIOS reads the local-storage table.
    EXPECT_EQ(CConfigureCommandExecutor::messageIdForExitCode(7, QStringLiteral("raid")),
              QStringLiteral("LssMultipleLogicalDrives"));
}

TEST(ConfigureRules, ChunkKeysAreWholeLinesOrderedByTheirNumbers)
{
    // Each entry tries one rule. The "x" in front and the ".sig" at the end spoil a whole-line
    // match, and "\r\n" ends a line as "\n" does. The zero byte is added with an explicit length,
    // since a plain literal would end before it; the key 9 behind it must not be found.
    const QByteArray listing = QByteArray("biosActuatorZIP10\nbiosActuatorZIP2\r\nxbiosActuatorZIP3\nbiosActuatorZIP.sig\n"
                                          "biosActuatorZIP\nbiosActuatorZIP02\nbiosActuatorZIP2\nlocalStorageActuatorZIP1\n") +
                               QByteArray("\0", 1) + QByteArray("biosActuatorZIP9\n");
    // The name without a number comes first and 10 follows 2. "02" and "2" have the same number
    // yet are different keys, so both stay, with "02" in front although "2" is listed earlier. The
    // second "2" adds nothing.
    EXPECT_EQ(CConfigureCommandExecutor::findChunkKeys(listing, QStringLiteral("BIOS")),
              (QStringList{"biosActuatorZIP", "biosActuatorZIP02", "biosActuatorZIP2", "biosActuatorZIP10"}));
    EXPECT_EQ(CConfigureCommandExecutor::findChunkKeys(listing, QStringLiteral("storage")),
              QStringList{"localStorageActuatorZIP1"});
    // An unknown type finds no chunks, unlike messageIdForExitCode, which treats it as storage.
    EXPECT_TRUE(CConfigureCommandExecutor::findChunkKeys(listing, QStringLiteral("raid")).isEmpty());
}

// gpg's status lines for one signature: a VALIDSIG of a signer on the list (or of a subkey whose
// primary key is) counts only when no line of the same output says the signature is bad, could
// not be checked, or was made by an expired or revoked key.
TEST(ConfigureRules, GpgStatusTextsWithABadLineBesideAValidSignatureAreRefused)
{
    // Two different fingerprints of 40 hexadecimal digits, of which only the first is on the list.
    const QByteArray signer = "0123456789ABCDEF0123456789ABCDEF01234567";
    const QByteArray subkey = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const QStringList allowed{QString::fromLatin1(signer)};
    const QByteArray valid = "[GNUPG:] VALIDSIG " + signer + " 2026-01-31 1769860800 0 4 0 1 10 00 " + signer + "\n";
    // The first field is the key that signed, the last its primary key. Here the first is off the
    // list and the last is on it, so a check of the first field alone would refuse this signature.
    const QByteArray validBySubkey = "[GNUPG:] VALIDSIG " + subkey + " 2026-01-31 1769860800 0 4 0 1 10 00 " + signer + "\n";
    // GOODSIG carries a short key ID and not the full fingerprint, so these lines without a
    // VALIDSIG are not enough.
    const QByteArray good = "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 0123456789ABCDEF signer\n";
    // The refusing lines stand before the valid signature in some rows and after it in others, so
    // the whole output must be read before a signature is accepted. The lower-case row changes
    // both fingerprint fields, and the row that starts with "note" shows that the status prefix
    // must open the line.
    const struct
    {
        const char *name;
        QByteArray status;
        bool accepted;
    } rows[] = {
        {"a valid signature of a listed signer", good + valid + "[GNUPG:] TRUST_UNDEFINED 0 pgp\n", true},
        {"a valid signature of a listed signer's subkey", good + validBySubkey, true},
        {"a fingerprint in lower case", QByteArray(valid).replace(signer, signer.toLower()), true},
        {"a valid signature of a signer off the list", "[GNUPG:] VALIDSIG " + subkey + " 2026-01-31 1769860800 0 4 0 1 10 00\n", false},
        {"BADSIG beside the valid signature", valid + "[GNUPG:] BADSIG 0123456789ABCDEF signer\n", false},
        {"ERRSIG before the valid signature", "[GNUPG:] ERRSIG 0123456789ABCDEF 1 10 00 1769860800 9 -\n" + valid, false},
        {"EXPKEYSIG beside the valid signature", "[GNUPG:] EXPKEYSIG 0123456789ABCDEF signer\n" + valid, false},
        {"REVKEYSIG beside the valid signature", valid + "[GNUPG:] REVKEYSIG 0123456789ABCDEF signer\n", false},
        {"a good signature without VALIDSIG", good, false},
        {"VALIDSIG not at the start of a status line", "note [GNUPG:] VALIDSIG " + signer + "\n", false},
        {"nothing", QByteArray(), false},
    };
    // An empty status gives false: acceptance needs a positive statement from gpg, not just the
    // absence of an error.
    for (const auto &row : rows)
        EXPECT_EQ(CConfigureCommandExecutor::hasAllowedValidSignature(row.status, allowed), row.accepted) << row.name;
}

#endif  // VEK_TESTBED
