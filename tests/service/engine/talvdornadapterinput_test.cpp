#ifdef VEK_TESTBED
// The engine's input file: the texts of the three operations from the settings, as the
// stand-in engine decrypts them; the trusted-module option; the cipher layout and the
// fresh key; characters and line breaks that must not reach the file; and credentials that
// reach no log line and no file but the encrypted one.
#include "cjsoninterface.h"
#include "constants.h"
#include "dornenginefixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>

#include <openssl/evp.h>

#include <memory>

namespace {

// The AES-128-CBC decryption (zero IV, no padding of the cipher's own) of a hex file.
QByteArray decryptHex(const QByteArray &hex, const QString &keyHex)
{
    const QByteArray cipher = QByteArray::fromHex(hex);
    // The init call below takes no key length and reads 16 bytes, so keyHex must hold 32 hex
    // digits.
    const QByteArray key = QByteArray::fromHex(keyHex.toLatin1());
    const unsigned char iv[16] = {};
    // The deleter frees the context on the early return as well as on the normal one.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // OpenSSL may need room for one block more than the input while decrypting, hence the 16 spare
    // bytes.
    QByteArray plain(cipher.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    // Padding can only be switched off once the context is initialised. With it off, the file's
    // own padding bytes stay in the result, where a test can compare them, and input that is not a
    // whole number of 16-byte blocks makes the final step fail. A failure at any step gives an
    // empty array.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
                             reinterpret_cast<const unsigned char *>(cipher.constData()), cipher.size()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + len, &tail) != 1)
        return QByteArray();
    plain.truncate(len + tail);
    return plain;
}

}  // namespace

class TalvDornInputTest : public DornEngineTest
{
protected:
    void SetUp() override
    {
        DornEngineTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before anything builds on the fixture.
        if (HasFatalFailure())
            return;
        prepareOperations();
    }
    // An adapter whose engine version query gave `version`.
    std::unique_ptr<CTALVDORNAdapter> versioned(Generation generation, const char *version, const QString &source = QString())
    {
        // Records start again at 1 (the version query), so the first run of an operation is 2.
        for (const QString &name : QDir(root->path("/testbed/dorn")).entryList({"run-*.json"}))
            QFile::remove(root->path("/testbed/dorn/") + name);
        stageEngine(generation, QStringLiteral("Tessara Manager ") + QLatin1String(version));
        auto a = adapter(generation, source);
        // The adapter keeps the version from this call. Without it, the choices by version, such
        // as the credentials block and the trusted-module option, would have nothing to go by.
        EXPECT_EQ(a->getDORNVersion(), 0);
        return a;
    }
    QString source() const { return root->path("/baseline/packages"); }
    // The class a setting is stored under matters: StagingDirectory is set under kAgent,
    // DirectDeploy and IgnoreWarnings under kSettings.
    static const char *const kSettings;
    static const char *const kAgent;
};

const char *const TalvDornInputTest::kSettings = CJsonInterface::VEKSettingsDataClass;
const char *const TalvDornInputTest::kAgent = CJsonInterface::VEKDataClass;

TEST_F(TalvDornInputTest, NewerStageWithAndWithoutTheStagingDirectorySetting)
{
    localSetting(kAgent, "StagingDirectory", stage());
    auto a = versioned(Generation::Newer, "8.0.3", source());
    EXPECT_EQ(runOperation(*a, "Stage"), CTALVDORNAdapter::RunSuccess);
    const QString S = stage();
    // The text is compared as a whole, so the order of the lines counts and there is no line break
    // at the end. The debug directory is a subdirectory of the configured staging directory, while
    // SOURCEPATH is the package source and not the stage.
    EXPECT_EQ(decryptedText(2), "DEBUGLOGDIR=" + S + "/dorndebuglogdir\nSILENT=YES\nSOURCEPATH=" + source()
                                    + "\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=" + S);
    EXPECT_EQ(engine.run(2).value("operation").toString(), QStringLiteral("stage"));
    EXPECT_TRUE(QFile::exists(S + "/dorndebuglogdir/dorn_debug.log"));
    EXPECT_TRUE(logged("Path for dorn debug log directory: " + S + "/dorndebuglogdir"));

    // The same adapter is used again, so the setting must be read anew for each run. When it is
    // empty, the engine directory itself becomes the debug directory, without the subdirectory.
    localSetting(kAgent, "StagingDirectory", QString());
    EXPECT_EQ(runOperation(*a, "stage"), CTALVDORNAdapter::RunSuccess);
    EXPECT_TRUE(decryptedText(3).startsWith("DEBUGLOGDIR=" + S + "\nSILENT=YES\n"));
    EXPECT_TRUE(logged("TEMP path is empty passing " + S + " as debuglogdir"));
    // The file on disk is one line of hex digits, nothing in the clear.
    const QByteArray file = root->readFile("/stage/stageinputfile.txt");
    EXPECT_FALSE(file.isEmpty());
    // A cipher block of 16 bytes takes 32 hex digits, so whole blocks give a multiple of 32.
    EXPECT_EQ(file.size() % 32, 0);
    EXPECT_FALSE(file.contains("SOURCEPATH"));
    // Upper-case digits and a closing line break would fail here too.
    for (char c : file)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST_F(TalvDornInputTest, OlderDeployAndItsOptions)
{
    auto a = versioned(Generation::Older, "7.6.1");
    EXPECT_EQ(runOperation(*a, "Deploy"), CTALVDORNAdapter::RunSuccess);
    // With no options set, an older engine's deploy gets two lines: no debug directory and no dry
    // run. The packages are read from the stage.
    EXPECT_EQ(decryptedText(2), "SILENT=YES\nSOURCEPATH=" + stage());
    EXPECT_EQ(engine.run(2).value("arguments").toArray(),
              QJsonArray({"-inputfileenc", stage() + "/deployinputfile.txt"}));

    // Together these two settings add the ONFAILEDDEPENDENCY line to the text and -ignore_warnings
    // to the arguments; the run above had neither.
    localSetting(kSettings, "DirectDeploy", true);
    localSetting(kSettings, "IgnoreWarnings", true);
    // The arguments are software only, firmware only, rewrite and downgrade, in that order; here
    // all but the second are set.
    installationOptions(true, false, true, true);
    EXPECT_EQ(runOperation(*a, "DEPLOY"), CTALVDORNAdapter::RunSuccess);
    EXPECT_EQ(decryptedText(3), "SILENT=YES\nSOURCEPATH=" + stage()
                                    + "\nONFAILEDDEPENDENCY=OMITCOMPONENT\nSOFTWAREONLY=YES\nREWRITE=YES\nDOWNGRADE=YES");
    EXPECT_EQ(engine.run(3).value("arguments").toArray(),
              QJsonArray({"-ignore_warnings", "-inputfileenc", stage() + "/deployinputfile.txt"}));
    EXPECT_EQ(engine.run(3).value("operation").toString(), QStringLiteral("deploy"));
}

TEST_F(TalvDornInputTest, InstallationOptionLinesByOperation)
{
    auto a = versioned(Generation::Older, "7.6.1");
    const QString base = "SILENT=YES\nSOURCEPATH=" + stage();
    // Stage and Verify change nothing on the machine, so both carry the dry-run lines; Deploy has
    // only the base.
    const QString dry = base + "\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=" + stage();
    struct Case { const char *operation; bool sw, fw, rewrite, downgrade; const char *lines; };
    // Software and firmware together mean everything: a stage then gets FORCEALL, a verify no line
    // at all. A verify also ignores rewrite and downgrade. For a deploy, downgrade alone adds
    // nothing, while the deploy test above gets DOWNGRADE=YES with rewrite set as well.
    const Case cases[] = {
        {"Stage", true, true, false, false, "\nFORCEALL=YES"},
        {"Stage", false, true, false, false, "\nROMONLY=YES"},
        {"Deploy", false, false, false, true, ""},
        {"Deploy", false, false, true, false, "\nREWRITE=YES"},
        {"Verify", true, true, true, true, ""},
        {"Verify", true, false, true, true, "\nSOFTWAREONLY=YES"},
        {"Verify", false, true, false, false, "\nROMONLY=YES"},
    };
    for (const Case &c : cases) {
        installationOptions(c.sw, c.fw, c.rewrite, c.downgrade);
        const QString op = QLatin1String(c.operation);
        // The text is built without running the engine, so these cases add no records and the
        // first real run below is still record 2.
        EXPECT_EQ(a->prepareInputFileContents(op), (op == "Deploy" ? base : dry) + QLatin1String(c.lines)) << c.operation;
    }
    // Two of them as the stand-in reads them: FORCEALL for a stage, nothing for a verify.
    installationOptions(true, true, false, false);
    EXPECT_EQ(runOperation(*a, "Stage"), CTALVDORNAdapter::RunSuccess);
    EXPECT_EQ(decryptedText(2), dry + "\nFORCEALL=YES");
    EXPECT_EQ(runOperation(*a, "Verify"), CTALVDORNAdapter::RunSuccess);
    EXPECT_EQ(decryptedText(3), dry);
    EXPECT_EQ(engine.run(3).value("operation").toString(), QStringLiteral("verify"));
}

TEST_F(TalvDornInputTest, CredentialsFromEngine81OnlyAndNeverInTheClear)
{
    const QString user = "vekadmin";
    // The accented letter takes two bytes in UTF-8 and one in Latin-1, so the password has two
    // byte forms to search for.
    const QString password = QString::fromUtf8("Pass\xc3\xa9-w0rd-7731");
    // The credentials are set through objects->adapter, yet they appear in the texts of the
    // separate adapters that versioned() makes.
    objects->adapter.setVelmCredentials(user, password);
    // The block starts with an empty line and closes the text, after REPORTDIR.
    const QString block = "\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nVELM_USERNAME=" + user
                          + "\nVELM_PASSWORD=" + password + "\n[END]";
    {
        auto a = versioned(Generation::Newer, "8.1.0");
        EXPECT_EQ(runOperation(*a, "Stage"), CTALVDORNAdapter::RunSuccess);
        EXPECT_TRUE(decryptedText(2).endsWith("REPORTDIR=" + stage() + block)) << decryptedText(2).toStdString();
        EXPECT_TRUE(engine.run(2).value("input").toObject().value("credentials").toBool());
        EXPECT_TRUE(logged("Additional information required by DORN to run in Velm High Security Mode is added"));
    }
    {
        auto a = versioned(Generation::Newer, "8.0.9");
        // 8.0.9 lies just below the limit, so the same credentials must leave no block.
        EXPECT_FALSE(a->prepareInputFileContents("Stage").contains("[TARGETS]"));
    }
    // Neither the log nor any file of the test root but the stand-in's own record holds them.
    const QByteArray secret = password.toUtf8();
    EXPECT_FALSE(log->text().toUtf8().contains(secret));
    // Hidden and system entries are included because the iterator would otherwise pass over dot
    // files and special files.
    QDirIterator it(root->path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(root->path("/testbed/dorn/run-")))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray content = f.readAll();
            EXPECT_FALSE(content.contains(secret) || content.contains(password.toLatin1())) << path.toStdString();
        }
    }
    // An empty password: no block.
    objects->adapter.setVelmCredentials(user, QString());
    // This version would get the block, so only the empty password can explain that it is missing.
    auto a = versioned(Generation::Newer, "8.1.0");
    EXPECT_FALSE(a->prepareInputFileContents("Stage").contains("[TARGETS]"));
}

TEST_F(TalvDornInputTest, TrustedModuleOptionByEngineVersion)
{
    // With this value the adapter logs the module as enabled and present, which the tests below
    // rely on.
    smbios(0x01);
    struct Case { const char *version; const char *argument; bool line; };
    // The option takes three forms by version: one argument for 7.4, another for 7.5, and for 8.2
    // a line in the input file with no argument.
    const Case cases[] = {{"7.4.0", "-tpmbypass", false}, {"7.5.2", "-ignore_tpm", false}, {"8.2.0", nullptr, true}};
    // versioned() deletes the old records on each pass, so the operation is record 2 every time.
    const int run = 2;
    for (const Case &c : cases) {
        auto a = versioned(Generation::Newer, c.version);
        EXPECT_EQ(runOperation(*a, "Stage"), CTALVDORNAdapter::RunSuccess) << c.version;
        const QJsonArray arguments = engine.run(run).value("arguments").toArray();
        // A null argument expects -overridedb in first place, which shows that no module option
        // was put in front of it.
        EXPECT_EQ(arguments.first().toString(), c.argument ? QString::fromLatin1(c.argument) : QStringLiteral("-overridedb"));
        // Where the line is expected it must come first; elsewhere the next check makes sure it
        // appears nowhere in the text.
        EXPECT_EQ(decryptedText(run).startsWith("TPMBYPASS=YES\nDEBUGLOGDIR="), c.line) << c.version;
        EXPECT_EQ(decryptedText(run).contains("TPMBYPASS"), c.line);
    }
    EXPECT_TRUE(logged("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
    EXPECT_TRUE(logged("DORN version 7.4 "));
    EXPECT_TRUE(logged("Added TPMBYPASS=YES in the inputfile"));
}

TEST_F(TalvDornInputTest, NoTrustedModuleNoOption)
{
    smbios(0x00);
    auto a = versioned(Generation::Newer, "7.4.0");
    QStringList arguments;
    QString text;
    // Version 7.4.0 would add an argument if the module were there, so two empty outputs are due
    // to the module value alone.
    a->addTPMBypassOption(arguments, text);
    EXPECT_TRUE(arguments.isEmpty());
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(TalvDornInputTest, CipherLayoutAndAFreshKeyForEveryFile)
{
    // No engine is staged in this test, so the directory for the file has to be made first.
    root->mkdir("/stage");
    auto a = adapter(Generation::Newer);
    struct Case { QString text; int digits; int p; };
    // The first text has 10 + 1 + 5 = 16 characters and needs no padding: with the leading block
    // that is 32 bytes, or 64 digits. The second has 20, so 12 bytes of padding fill it to 32;
    // with the leading block that is 48 bytes, or 96 digits.
    const Case cases[] = {{QStringLiteral("SILENT=YES\nABCDE"), 64, 0}, {QStringLiteral("SILENT=YES\nSOURCEP=x"), 96, 12}};
    QStringList keys;
    for (const Case &c : cases) {
        // This checks the table itself, so that an edited text with a wrong p is noticed before it
        // confuses the cipher checks.
        ASSERT_EQ(c.text.size() == 16 ? 0 : 12, c.p);
        QString key;
        ASSERT_EQ(a->writeEncryptedInputFile(c.text, stage() + "/in.txt", key), 0);
        const QByteArray file = root->readFile("/stage/in.txt");
        EXPECT_EQ(file.size(), c.digits);
        EXPECT_EQ(file, file.toLower());
        EXPECT_EQ(key.size(), 32);
        EXPECT_EQ(key, key.toLower());
        // The plain text opens with a block of 16 bytes that each hold the padding length p,
        // followed by the text and p more bytes of that value. For p = 0 the block is all zeros
        // and nothing follows the text.
        EXPECT_EQ(decryptHex(file, key), QByteArray(16, char(c.p)) + c.text.toLatin1() + QByteArray(c.p, char(c.p)));
        keys << key;
    }
    QString again;
    // The text and path of the first case are used again, so only a newly made key can differ. Two
    // keys from the loop and this one make three.
    ASSERT_EQ(a->writeEncryptedInputFile(cases[0].text, stage() + "/in.txt", again), 0);
    keys << again;
    keys.removeDuplicates();
    EXPECT_EQ(keys.size(), 3);
}

TEST_F(TalvDornInputTest, TextsThatMustNotReachTheFileWriteNothing)
{
    root->mkdir("/stage");
    auto a = adapter(Generation::Newer);
    const QString path = stage() + "/verifyinputfile.txt";
    // Latin-1 survives as such.
    QString key = "unchanged";
    ASSERT_EQ(a->writeEncryptedInputFile(QString::fromUtf8("VELM_PASSWORD=p\xc3\xa9"), path, key), 0);
    // The first 16 bytes are the leading block. The text after it is 14 + 2 = 16 bytes long, as
    // the accented letter becomes the single byte e9, so mid() returns exactly the text.
    EXPECT_EQ(decryptHex(root->readFile("/stage/verifyinputfile.txt"), key).mid(16, 16), QByteArray("VELM_PASSWORD=p\xe9"));
    // The file has to go, or the checks below could not tell a refused write from this one.
    QFile::remove(path);

    key = "unchanged";
    // The euro sign has no Latin-1 code. The write must fail before it creates the file or touches
    // the key, which is why the key was preset.
    EXPECT_NE(a->writeEncryptedInputFile(QString::fromUtf8("VELM_PASSWORD=\xe2\x82\xac"), path, key), 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(key, QStringLiteral("unchanged"));
    EXPECT_TRUE(logged("holds a character outside Latin-1"));

    // A line break in a credential or a directory is refused the same way.
    objects->adapter.setVelmCredentials("vekadmin", "pw\nDRYRUN=YES");
    // Written as it stands, this password would add a DRYRUN=YES line of its own and turn the
    // deploy into a dry run.
    auto b = versioned(Generation::Newer, "8.1.0");
    EXPECT_NE(b->writeEncryptedInputFile(b->prepareInputFileContents("Deploy"), path, key), 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(logged("The Velm password holds a line break"));
    // The log must not show the part of the password after the break either.
    EXPECT_FALSE(logged("DRYRUN=YES\n[END]"));

    // A valid password first, so that the directory alone can cause the next refusal.
    objects->adapter.setVelmCredentials("vekadmin", "pw");
    localSetting(kAgent, "StagingDirectory", stage() + "\nREWRITE=YES");
    EXPECT_NE(b->writeEncryptedInputFile(b->prepareInputFileContents("Verify"), path, key), 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(logged("The debug-log directory holds a line break"));
}

#endif  // VEK_TESTBED
