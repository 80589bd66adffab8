#pragma once
// Turns the on-demand command text ("-set mode=autodeploy", "/stage") into one validated
// command object.
#include "command.h"

#include <QHash>
#include <QString>

class CCommandLineParser
{
public:
    CCommandLineParser();
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser &) = delete;
    CCommandLineParser &operator=(const CCommandLineParser &) = delete;

    void buildCommandMap();
    bool parse(const QString &commandText);
    bool parseSingleCommand(const QString &commandText);
    // The data object of the parsed command; null when there is none or validation failed.
    HSharedPtr commandName() const;

    const QHash<QString, int> &commandMap() const { return m_commandMap; }
    CCommand *command() const { return m_command; }

private:
    CCommand *m_command = nullptr;
    QHash<QString, int> m_commandMap;
};
