#include "dornenginefixture.h"

#ifdef VEK_TESTBED

#include "builtinresources.h"
#include "cjsoninterface.h"
#include "constants.h"
#include "cryptotestroot.h"
#include "dornstagingtree.h"
#include "global.h"
#include "globals.h"
#include "smbiostable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

void DornEngineTest::SetUp()
{
    MetadataSimTest::SetUp();
    // A failed ASSERT in the base leaves just that function, so the rest of this set-up has to be
    // skipped by hand.
    if (HasFatalFailure())
        return;
    environment = std::make_unique<StandInEnvironment>(root->path());
    // The member was constructed with an empty root, as the test root's path is not known until
    // now.
    engine = DornSimFixture(root->path());
    ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
    root->mkdir(QStringLiteral("/testbed/resources"));
    CBuiltinResources::setDirectoryOverride(root->path(QStringLiteral("/testbed/resources")));
    DornStagingTree::writeKeyResources(root->path(QStringLiteral("/testbed/resources")));
    CGlobal::initTempDirectory();
    // A global of the whole process: its value is saved here and put back in TearDown, so later
    // tests see it as it was.
    savedSupported = g_isSupportedPlatform;
    g_isSupportedPlatform = false;
}

void DornEngineTest::TearDown()
{
    g_isSupportedPlatform = savedSupported;
    // The virtual clock is installed again before the stepping clock is freed, so that no freed
    // clock stays installed.
    if (stepping) {
        CClock::install(&virtualClock);
        stepping.reset();
    }
    CBuiltinResources::setDirectoryOverride(QString());
    environment.reset();
    MetadataSimTest::TearDown();
}

void DornEngineTest::prepareOperations()
{
    registerFirstRun();
    localSetting(CJsonInterface::VEKDataClass, QStringLiteral("StagingDirectory"), stage());
}

// Starts each test with a newer-generation engine staged. A test that wants another one can call
// stageEngine again, which clears the tree first.
void DornOperationTest::SetUp()
{
    DornEngineTest::SetUp();
    if (HasFatalFailure())
        return;
    prepareOperations();
    stageEngine(Generation::Newer);
}

void DornEngineTest::stageEngine(Generation generation, const QString &text, const QJsonObject &runs)
{
    QDir(stage()).removeRecursively();
    DornStagingTree::build(engine, stage(), generation);
    // Set before scenario() is called, which writes this text into the file.
    versionText = text;
    scenario(runs);
}

void DornEngineTest::scenario(const QJsonObject &runs)
{
    QJsonObject all = runs;
    // Inserted last, so it replaces any "version" member in the caller's runs.
    all.insert(QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), versionText}});
    engine.writeScenario(all);
}

std::unique_ptr<CTALVDORNAdapter> DornEngineTest::adapter(Generation generation, const QString &source) const
{
    return std::make_unique<CTALVDORNAdapter>(stage(), source.isEmpty() ? stage() : source, metadata, false,
                                              generation == Generation::Newer);
}

// Polls up to 50 times with 20 ms between, about one second in all. A stat file that can't be
// opened counts as gone.
bool DornEngineTest::processGone(qint64 pid)
{
    for (int i = 0; i < 50; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or ")", so the state
        // letter is sought after the last one: in "1234 (a b) Z" that is index 9, and the letter
        // is at 11.
        if (text.mid(text.lastIndexOf(')') + 2, 1) == "Z")
            return true;
        QThread::msleep(20);
    }
    return false;
}

int DornEngineTest::runOperation(CTALVDORNAdapter &adapter, const QString &operation, QString *text, QString *key,
                                 int timeLimitMs)
{
    // Case is ignored, and an operation that is neither Stage nor Deploy gets the verify input
    // file.
    const bool stageRun = operation.compare(QLatin1String("Stage"), Qt::CaseInsensitive) == 0;
    const bool deployRun = operation.compare(QLatin1String("Deploy"), Qt::CaseInsensitive) == 0;
    const QString path = stage() + QLatin1Char('/')
                         + (stageRun ? STAGE_INPUT_FILE : deployRun ? DEPLOY_INPUT_FILE : VERIFY_INPUT_FILE);
    QStringList arguments;
    QString inputText;
    // Comes first because it may add to both the arguments and the text; the operation's own
    // contents are appended after it. The key filled in by the encrypted write is the one handed
    // to the run.
    adapter.addTPMBypassOption(arguments, inputText);
    inputText += adapter.prepareInputFileContents(operation);
    QString inputKey;
    adapter.writeEncryptedInputFile(inputText, path, inputKey);
    adapter.prepareArgumentList(arguments, path, operation);
    if (text)
        *text = inputText;
    if (key)
        *key = inputKey;
    return adapter.runTALVDORN(arguments, timeLimitMs, inputKey, stageRun ? adapter.sourceDirectory() : QString());
}

QString DornEngineTest::decryptedText(int run) const
{
    return engine.run(run).value(QStringLiteral("input")).toObject().value(QStringLiteral("text")).toString();
}

void DornEngineTest::localSetting(const char *className, const QString &member, const QVariant &value)
{
    const QString doc = QLatin1String(className);
    // Values other than booleans are stored as strings, so the number 5 becomes "5".
    const int rc = value.type() == QVariant::Bool
                       ? objects->jsonInterface.setBool(doc, member, value.toBool(), QString(), true)
                       : objects->jsonInterface.setString(doc, member, value.toString(), QString(), true);
    ASSERT_EQ(rc, 0) << member.toStdString();
}

void DornEngineTest::installationOptions(bool softwareOnly, bool firmwareOnly, bool rewrite, bool downgrade)
{
    // The whole object is read, changed in four members and written back, which leaves its other
    // members as they were read.
    HSharedPtr options = metadata->getHIntent(SETTINGS_NAMESPACE, QStringLiteral("InstallationOptions"));
    ASSERT_TRUE(options);
    options->setBool(QStringLiteral("SoftwareOnly"), softwareOnly);
    options->setBool(QStringLiteral("FirmwareOnly"), firmwareOnly);
    options->setBool(QStringLiteral("Rewrite"), rewrite);
    options->setBool(QStringLiteral("Downgrade"), downgrade);
    ASSERT_EQ(objects->jsonInterface.setHIntent(QLatin1String(CJsonInterface::VEKSettingsDataClass),
                                                QStringLiteral("InstallationOptions"), options, QString(), true),
              0);
}

bool DornEngineTest::logged(const QString &text) const
{
    // Squashing both sides lets a phrase match across a wrapped line. It also ignores word
    // boundaries: "ab c" matches "a bc".
    auto squash = [](QString s) {
        s.remove(QRegularExpression(QStringLiteral("\\s")));
        return s;
    };
    return squash(log->text()).contains(squash(text));
}

void DornEngineTest::smbios(unsigned char flag) const
{
    SmbiosTable::write(*root, flag);
}

#endif  // VEK_TESTBED
