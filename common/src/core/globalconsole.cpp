/*
 * Writes UTF-8 text to stdout and reads stdin key by key with the terminal's own echo and line
 * editing off, so this code decides what appears. A line is collected until a line feed or end of
 * input, and the password prompt takes the same path with echo off.
 */
#include "globalconsole.h"

#include "clock.h"

#include <QTextCodec>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

void CGlobalConsole::printToConsole(const QString &message, bool newline)
{
    const QByteArray bytes = message.toUtf8();
    // The message is passed as an argument, not as the format, so a percent sign in it prints
    // unchanged.
    std::printf(newline ? "%s\n" : "%s", bytes.constData());
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

int CGlobalConsole::readKeyNoEcho()
{
    struct termios saved;
    // Fails when stdin is a pipe or a file; the key is then read without touching any mode.
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    const int c = std::fgetc(stdin);
    if (haveTerminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return c;
}

QString CGlobalConsole::readConsoleInput(const QString &prompt, bool echo)
{
    printToConsole(prompt, true);
    // The prompt must show before the answer is awaited, also when stdout is a pipe.
    std::fflush(stdout);
    QByteArray buffer;
    for (;;) {
        const int key = readKeyNoEcho();
        if (key == EOF || key == '\n')
            break;
        const char byte = static_cast<char>(key);
        // 127 is DEL, which many terminals send for Backspace.
        if (key == 127) {
            if (buffer.isEmpty())
                continue;
            // Steps back, overwrites the character with a blank and steps back again.
            if (echo)
                std::fputs("\b \b", stdout);
            buffer.chop(1);
            continue;
        }
        buffer.append(byte);
        if (echo)
            std::fputc(byte, stdout);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return QString::fromLatin1(buffer);
}

QString CGlobalConsole::promptForPassword(const QString &prompt)
{
    const QString text = prompt.isEmpty() ? QStringLiteral("Password: ") : prompt;
    return readConsoleInput(text, false).simplified();
}

void CGlobalConsole::sleepMilliseconds(int ms)
{
    CClock::instance().sleepMs(ms);
}
