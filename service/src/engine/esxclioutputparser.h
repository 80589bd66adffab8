#pragma once
// CEsxcliOutputParser: turns what the package tool esxcli prints into an installation status
// and an update result name, and reads a component's name and version from its key-value
// output.
//
// Status codes: 0 installed; 1 installed or unchanged, reboot required; 2 host not changed;
// 3 downgrade refused by the tool; 5 cancelled (setStatus only); 6 dependency error (the host
// acceptance level must change); 7 output not recognised; 100 no trusted signer (also the
// value a parse starts from).
#include <QHash>
#include <QString>

class CEsxcliOutputParser
{
public:
    // The only component type whose console output is parsed: a software component or vib.
    static constexpr int SoftwareComponent = 0;

    CEsxcliOutputParser();
    CEsxcliOutputParser(const CEsxcliOutputParser &) = delete;
    CEsxcliOutputParser &operator=(const CEsxcliOutputParser &) = delete;

    // Parses the console output of an installation. 0 with the outcome available through
    // getResult; 1 (ERROR line) for a component type other than SoftwareComponent.
    int parse(const QString &consoleOutput, int componentType);
    // 1 when no parse has run since construction or the last reset (out-arguments untouched);
    // otherwise 0 with the status and update result name of the last outcome.
    int getResult(int &status, QString &statusMessage) const;
    // Forgets the parsed header, attributes and details and makes getResult answer 1; the
    // console output, the status and its name stay.
    void reset();
    // Stores `status` with its own update result name, which is also copied out.
    void setStatus(int status, QString &statusMessage);
    // The DisplayVersion of the key-value output of "software component get"; the component's
    // name goes to `componentName` only when both were found.
    static QString parseComponentNameAndVersion(const QString &keyValueOutput, QString &componentName);

private:
    enum HeaderType { ResultWithColon = 0, Result = 1, InstallationError = 2, DependencyError = 3,
                      DowngradeError = 4 };

    void readAttributes(const QStringList &lines);
    void readDetails(const QStringList &lines);
    void decideResult(const QString &message);
    void setOutcome(int status, const QString &statusMessage);
    void logUnrecognised(const QString &error) const;

    QString m_consoleOutput;
    QString m_header;
    QHash<QString, int> m_knownHeaders;
    QHash<QString, QString> m_attributes;
    QString m_errorDetails;
    int m_status = 0;
    QString m_statusMessage;
    bool m_resultAvailable = false;
};
