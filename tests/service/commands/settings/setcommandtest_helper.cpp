#include "setcommandtest.h"

#ifdef VEK_TESTBED

#include "command.h"
#include "executortest.h"
#include "globals.h"
#include "setcommandexecutor.h"

#include <QHash>

void SetCommandTest::SetUp()
{
    ServiceCommandTest::SetUp();
    if (HasFatalFailure())
        return;
    m_savedService = g_isService;
    m_savedEsxi700 = g_isEsxi700;
    g_isService = false;
    g_isEsxi700 = false;
    setRequestStatus(QStringLiteral("Idle"));
    setMode(QStringLiteral("ondemand"));
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("ServiceState"), QStringLiteral("Running"));
    setLocal(QStringLiteral("CVEKData"), QStringLiteral("IsSelfUpdate"), false);
}

void SetCommandTest::TearDown()
{
    registerProbe.reset();
    deregisterProbe.reset();
    backupProbe.reset();
    g_isService = m_savedService;
    g_isEsxi700 = m_savedEsxi700;
    ServiceCommandTest::TearDown();
}

void SetCommandTest::useTier10(bool tier10)
{
    objects.reset();
    objects = std::make_unique<MetadataObjects>(tier10);
    metadata = &objects->metadata;
}

QSharedPointer<CSetCommandExecutor> SetCommandTest::makeSet(const HIntentList &parameters, bool import)
{
    registerProbe.reset(new ProbeExecutor(metadata));
    deregisterProbe.reset(new ProbeExecutor(metadata));
    backupProbe.reset(new ProbeExecutor(metadata));
    return QSharedPointer<CSetCommandExecutor>(new CSetCommandExecutor(
        false, false, metadata, parameters, registerProbe, deregisterProbe, backupProbe, import));
}

int SetCommandTest::set(const QString &arguments, std::string *console)
{
    const HIntentList parameters = parsedParameters(QStringLiteral("-set ") + arguments);
    EXPECT_FALSE(parameters.isEmpty()) << arguments.toStdString();
    const auto executor = makeSet(parameters);
    return run(*executor, console);
}

HIntentList SetCommandTest::entries(const QStringList &texts)
{
    QHash<QString, int> keys;
    QHash<QString, int> internalKeys;
    CCommand::buildSetKeyMap(keys, internalKeys);
    HIntentList list;
    for (const QString &text : texts) {
        const QString key = text.section(QLatin1Char('='), 0, 0).toUpper();
        HSharedPtr parameter(new CHIntent());
        parameter->setString(QStringLiteral("parameter_name"), key);
        parameter->setInt(QStringLiteral("parameter_index"), keys.value(key, internalKeys.value(key)));
        parameter->setString(QStringLiteral("parameter_value"), text.section(QLatin1Char('='), 1));
        list.append(parameter);
    }
    return list;
}

int SetCommandTest::importEntries(const QStringList &texts, std::string *console)
{
    const auto executor = makeSet(entries(texts), true);
    return run(*executor, console);
}

QString SetCommandTest::stored(const QString &className, const QString &member)
{
    Json::Value value = document(className);
    for (const QString &part : member.split(QLatin1Char('.'))) {
        if (!value.isObject() || !value.isMember(part.toStdString()))
            return QStringLiteral("<absent>");
        value = value[part.toStdString()];
    }
    if (value.isBool())
        return value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isIntegral())
        return QString::number(value.asLargestInt());
    if (value.isString())
        return QString::fromStdString(value.asString());
    return QStringLiteral("<other>");
}

void SetCommandTest::setChildBool(const QString &child, const QString &member, bool value)
{
    HSharedPtr object = objects->jsonInterface.getHIntent(QStringLiteral("CVEKSettingsData"), child);
    ASSERT_TRUE(object);
    object->setBool(member, value);
    ASSERT_EQ(objects->jsonInterface.setHIntent(QStringLiteral("CVEKSettingsData"), child, object, QString(), true), 0);
}

#endif  // VEK_TESTBED
