#pragma once
// One command as the program received it: number, word, parameter text, the accepted
// parameters and the data object (class "command") that carries them onward.
#include "commandindex.h"
#include "hintent.h"

#include <QHash>
#include <QString>
#include <QStringList>

class CCommand
{
public:
    CCommand(int commandIndex, const QString &commandName, const QString &parameterText);
    ~CCommand();
    CCommand(const CCommand &) = delete;
    CCommand &operator=(const CCommand &) = delete;

    void init(int commandIndex, const QString &commandName, const QString &parameterText);
    void addParameter(const QString &name, const QString &value);
    void toJson();

    // Parameter validation: true when the parameter text is acceptable for the command number.
    bool validateParameters();
    bool validateNoParameters();
    bool validateAllowedKeys(const QStringList &allowedKeys);
    bool validateStatusParameters();
    bool validateStageParameters();
    bool validateDeployParameters();
    bool validateDeployRebootParameters();
    bool validateActivateParameters();
    bool validateClearStagingParameters();
    bool validateStartStopParameters();
    bool validateVerifyParameters();
    bool validateSetParameters();
    bool validateFileName();
    bool validateExportFileName();
    bool validateVersionParameters();
    bool validateConfigureParameters();
    bool validateParametersInstallFinishCommand();
    bool validateParametersVelmQueuedUpdateCommand();
    bool validateImportKeysParameters();

    static bool fileExists(const QString &path);
    static bool fileDirectoryExists(const QString &path);

    // SET keys and value rules (shared with the settings validators and the configuration import).
    static void buildSetKeyMap(QHash<QString, int> &commandLineKeys, QHash<QString, int> &internalKeys);
    static bool validateSetValue(int key, QString &value, bool silent);
    static bool parseInstallationOption(QString &value);
    static bool parseOptionalComponents(const QString &value);
    static void reportValidationError(const QString &message, bool silent);

    int commandIndex() const { return m_commandIndex; }
    const QString &commandName() const { return m_commandName; }
    const QString &parameterText() const { return m_parameterText; }
    const QHash<QString, int> &setKeys() const { return m_setKeys; }
    HSharedPtr parameters() const { return m_parameters; }
    HSharedPtr commandObject() const { return m_commandObject; }

private:
    bool validateReturnCodeParameters(const char *logPrefix);

    int m_commandIndex = 0;
    int m_parameterIndex = -1;
    QString m_commandName;
    QString m_parameterText;
    QHash<QString, int> m_setKeys;
    QHash<QString, int> m_internalSetKeys;
    HSharedPtr m_parameters;
    HSharedPtr m_commandObject;
};
