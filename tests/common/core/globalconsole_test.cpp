#include "clock.h"
#include "consolecapture.h"
#include "global.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>



TEST(GlobalConsole, BackspaceEditsTheLineAndTheScreen)
{
    QString line;
    const std::string shown = withConsole(QByteArray("ab\x7f" "c\n"), [&] {
        line = CGlobal::readConsoleInput("Enter private key path :", true);
    });
    EXPECT_EQ(line, "ac");
    EXPECT_EQ(shown, "Enter private key path :\nab\b \bc\n");
}

TEST(GlobalConsole, BackspaceOnEmptyLineAndEndOfInput)
{
    QString line;
    const std::string shown = withConsole(QByteArray("\x7fxy"), [&] { line = CGlobal::readConsoleInput("p", false); });
    EXPECT_EQ(line, "xy");
    EXPECT_EQ(shown, "p\n\n");  // echo off: only the prompt and the final line feed
}

TEST(GlobalConsole, PasswordPromptSimplifies)
{
    QString pw;
    const std::string shown = withConsole(QByteArray("  two  words \n"), [&] { pw = CGlobal::promptForPassword(QString()); });
    EXPECT_EQ(pw, "two words");
    EXPECT_EQ(shown, "Password: \n\n");
}

TEST(GlobalConsole, PrintWithAndWithoutNewline)
{
    EXPECT_EQ(withConsole({}, [] { CGlobal::printToConsole("x", true); }), "x\n");
    EXPECT_EQ(withConsole({}, [] { CGlobal::printToConsole("x", false); }), "x");
}

TEST(GlobalConsole, SleepGoesThroughTheClock)
{
    CVirtualClock clock;
    CClock::install(&clock);
    CGlobal::sleepMilliseconds(1500);
    CClock::install(nullptr);
    EXPECT_EQ(clock.sleeps(), QList<int>{1500});
    EXPECT_EQ(clock.monotonicMs(), 1500);
}
