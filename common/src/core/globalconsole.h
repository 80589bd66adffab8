#pragma once
// Console input and output of CGlobal, and the common millisecond sleep.
#include <QString>

class CGlobalConsole
{
public:
    CGlobalConsole() = delete;

    static void printToConsole(const QString &message, bool newline);
    static int readKeyNoEcho();
    static QString readConsoleInput(const QString &prompt, bool echo);
    static QString promptForPassword(const QString &prompt);
    static void sleepMilliseconds(int ms);
};
