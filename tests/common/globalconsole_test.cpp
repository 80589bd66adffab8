/*
 * Checks the console helpers of CGlobal by the exact bytes they read and print. withConsole() puts
 * a pipe and a temporary file in the place of descriptors 0 and 1, runs one call, restores both
 * and returns what was printed. The sleep test installs a virtual clock, so no real time passes.
 */
#include "clock.h"
#include "global.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {

// Feeds `input` as standard input and captures standard output while `fn` runs.
template <typename Fn>
std::string withConsole(const QByteArray &input, Fn fn)
{
    // Text still buffered from before must reach the real output, not the capture file.
    std::fflush(stdout);
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    // The whole input is written before fn() reads, so it has to fit into the pipe.
    EXPECT_EQ(::write(in[1], input.constData(), input.size()), input.size());
    ::close(in[1]);
    const int savedIn = ::dup(0), savedOut = ::dup(1);
    ::dup2(in[0], 0);
    ::close(in[0]);
    // An end of input met in an earlier call would otherwise stick to stdin.
    std::clearerr(stdin);
    std::FILE *out = std::tmpfile();
    ::dup2(::fileno(out), 1);
    fn();
    std::fflush(stdout);
    ::dup2(savedIn, 0);
    ::dup2(savedOut, 1);
    ::close(savedIn);
    ::close(savedOut);
    std::clearerr(stdin);
    std::rewind(out);
    std::string text;
    int c;
    while ((c = std::fgetc(out)) != EOF)
        text.push_back(static_cast<char>(c));
    std::fclose(out);
    return text;
}

}  // namespace

TEST(GlobalConsole, BackspaceEditsTheLineAndTheScreen)
{
    QString line;
    // The literal is split because "\x7fc" would be read as one hex escape.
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
