#include "exportconfigtest.h"

#include "command.h"
#include "consolecapture.h"
#include "exportconfigcommandexecutor.h"
#include "globals.h"
#include "logentries.h"
#include "settingsfilewriter.h"
#include "stagingdirectory.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <QFile>
#include <QHash>

void ExportConfigTest::SetUp()
{
    VekTest::SetUp();
    CClock::install(&clock);
    savedLogDirectory = g_logDirectory;
    g_logDirectory = QDir(root->path(QStringLiteral("/opt/vek/tmp")));
    store.reset(new CJsonInterface(false, controllerClock));
    store->initVEKDataDB();
    store->initVEKSettingsDataDB();
    metadata.reset(new CVEKMetadataInterface(nullptr, store.get(), 0));
    root->mkdir(QStringLiteral("/export"));
    root->mkdir(QStringLiteral("/staging"));
    staging = root->path(QStringLiteral("/staging"));
    ASSERT_TRUE(CStagingDirectory::mark(staging));
    setAgent(QStringLiteral("StagingDirectory"), staging);
    setAgent(QStringLiteral("ServiceVersion"), QStringLiteral("2.6.0"));
}

void ExportConfigTest::TearDown()
{
    metadata.reset();
    store.reset();
    g_logDirectory = savedLogDirectory;
    CClock::install(nullptr);
    VekTest::TearDown();
}

void ExportConfigTest::setAgent(const QString &member, const QString &value)
{
    ASSERT_EQ(store->setString(QStringLiteral("CVEKData"), member, value, QString(), true), 0);
}

void ExportConfigTest::setAgentBool(const QString &member, bool value)
{
    ASSERT_EQ(store->setBool(QStringLiteral("CVEKData"), member, value, QString(), true), 0);
}

void ExportConfigTest::setSettings(const QString &member, const QString &value)
{
    ASSERT_EQ(store->setString(QStringLiteral("CVEKSettingsData"), member, value, QString(), true), 0);
}

void ExportConfigTest::setChildFlags(const QString &child, const QMap<QString, bool> &flags)
{
    HSharedPtr value = store->getHIntent(QStringLiteral("CVEKSettingsData"), child);
    ASSERT_TRUE(value);
    for (auto it = flags.cbegin(); it != flags.cend(); ++it)
        value->setBool(it.key(), it.value());
    ASSERT_EQ(store->setHIntent(QStringLiteral("CVEKSettingsData"), child, value, QString(), true), 0);
}

void ExportConfigTest::removeSettingsMember(const QString &member)
{
    const QString rel = QStringLiteral("/opt/vek/vital/CVEKSettingsData.json");
    const QByteArray bytes = root->readFile(rel);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value document;
    std::string errors;
    ASSERT_TRUE(reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &document, &errors));
    ASSERT_TRUE(document.isMember(member.toStdString()));
    document.removeMember(member.toStdString());
    root->writeFile(rel, QByteArray::fromStdString(Json::writeString(Json::StreamWriterBuilder(), document)), 0600);
}

int ExportConfigTest::runCapturing(CCommandExecutor &executor, std::string *console)
{
    int result = -1;
    const std::string printed = withConsole(QByteArray(), [&] { result = executor.execute(); });
    if (console)
        *console = printed;
    return result;
}

int ExportConfigTest::runExport(bool backup, bool fullExport, const QString &file, std::string *console)
{
    HSharedPtr parameter(new CHIntent());
    parameter->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    parameter->setString(QStringLiteral("parameter_value"), file);
    CExportConfigCommandExecutor executor(false, false, backup, metadata.get(), HIntentList{parameter}, fullExport);
    return runCapturing(executor, console);
}

QString ExportConfigTest::text(const QString &path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList ExportConfigTest::keysOf(const QString &path) const
{
    QStringList keys;
    for (const QString &line : text(path).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("[<")))
            keys.append(line.mid(2, line.size() - 4));
    return keys;
}

QString ExportConfigTest::valueOf(const QString &path, const QString &key) const
{
    const QStringList lines = text(path).split(QLatin1Char('\n'));
    const int at = lines.indexOf(QStringLiteral("[<%1>]").arg(key));
    return at < 0 ? QStringLiteral("<absent>") : lines.value(at + 1);
}

bool ExportConfigTest::inventoryWritten() const
{
    return QFile::exists(staging + QLatin1Char('/') + CSettingsFileWriter::inventoryFileName());
}

QStringList stateKeys(bool withUpdateSubOperation)
{
    QStringList keys = {QStringLiteral("ISSELFUPDATE"),       QStringLiteral("VEKCOMPNAME"),
                        QStringLiteral("SELFUPDATESTATUS"),   QStringLiteral("OPERATIONREQUESTOR"),
                        QStringLiteral("TALVDORNPID"),        QStringLiteral("REQUESTSTATUS"),
                        QStringLiteral("BASELINEVERSION"),    QStringLiteral("BASELINEURI"),
                        QStringLiteral("INSTALLSTAGEOCCURREDMODE"), QStringLiteral("VERIFY")};
    if (withUpdateSubOperation)
        keys.append(QStringLiteral("UPDATESUBOPERATIONALLOWED"));
    keys.append(QStringLiteral("DIRECTDEPLOY"));
    return keys;
}

QStringList configurationKeys(bool withStagingDirectory, bool withReboot)
{
    QStringList keys = {QStringLiteral("FORCE")};
    if (withReboot)
        keys << QStringLiteral("ACTION") << QStringLiteral("REBOOTMESSAGE") << QStringLiteral("REBOOTDELAY");
    if (withStagingDirectory)
        keys << QStringLiteral("STAGINGDIRECTORY");
    keys << QStringLiteral("SAVELOGS") << QStringLiteral("TPMBYPASSFLAG") << QStringLiteral("POLLINGINTERVALINMINUTES")
         << QStringLiteral("IGNOREWARNINGS") << QStringLiteral("OPTIONALCOMPONENTS") << QStringLiteral("MODE")
         << QStringLiteral("STAGERETRYCOUNT") << QStringLiteral("ENABLEVELMQUEUEDUPDATES")
         << QStringLiteral("REBOOTALLOWED");
    return keys;
}

bool ExportConfigTest::logged(const QString &text) const
{
    const auto squash = [](QString s) { return s.remove(QLatin1Char(' ')); };
    for (const LogEntry &entry : parseLogEntries(log->text()))
        if (squash(entry.message).contains(squash(text)))
            return true;
    return false;
}

CSettingsFileReader setKeyReader()
{
    QHash<QString, int> keys;
    QHash<QString, int> internalKeys;
    CCommand::buildSetKeyMap(keys, internalKeys);
    for (auto it = internalKeys.cbegin(); it != internalKeys.cend(); ++it)
        keys.insert(it.key(), it.value());
    return CSettingsFileReader(
        [keys](const QString &word, int &setKey) {
            setKey = keys.value(word, -1);
            return setKey > 0;
        },
        [](int, const QString &value) { return value != QLatin1String("refused"); });
}
