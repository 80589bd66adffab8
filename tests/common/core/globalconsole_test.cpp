/*
 * Checks CGlobal's console input and output by comparing the bytes a run shows with the text
 * expected. The prompt and print tests give withConsole the typed bytes and a lambda, which leaves
 * its answer in a captured local. The pipe test forks instead, because it has to see the prompt
 * while the reader is still waiting.
 */
#include "clock.h"
#include "consolecapture.h"
#include "global.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>



TEST(GlobalConsole, BackspaceEditsTheLineAndTheScreen)
{
    QString line;
    // The literal is split after \x7f because a hex escape takes in the hex digits that follow it,
    // and c is one.
    const std::string shown = withConsole(QByteArray("ab\x7f" "c\n"), [&] {
        line = CGlobal::readConsoleInput("Enter private key path :", true);
    });
    EXPECT_EQ(line, "ac");
    // Erasing b shows as backspace, blank, backspace, so that c lands in its column.
    EXPECT_EQ(shown, "Enter private key path :\nab\b \bc\n");
}

TEST(GlobalConsole, BackspaceOnEmptyLineAndEndOfInput)
{
    QString line;
    const std::string shown = withConsole(QByteArray("\x7fxy"), [&] { line = CGlobal::readConsoleInput("p", false); });
    // Input that ends without a line feed still counts as an answer.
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
    // The clock is a local, so it is uninstalled before it goes out of scope.
    CClock::install(nullptr);
    EXPECT_EQ(clock.sleeps(), QList<int>{1500});
    EXPECT_EQ(clock.monotonicMs(), 1500);
}

// On a pipe stdout is fully buffered: the prompt has to be flushed before the answer is read,
// or a caller that waits for the prompt before answering waits for ever.
TEST(GlobalConsole, ThePromptShowsOnAPipeBeforeTheAnswerIsRead)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        const QString answer = CGlobal::readConsoleInput("Enter password :", false);
        // _exit does not flush stdio, so a prompt still in the buffer would never reach the
        // parent.
        _exit(answer == "pw" ? 0 : 3);
    }
    close(in[0]);
    close(out[1]);
    std::string shown;
    struct pollfd p = {out[0], POLLIN, 0};
    // The prompt may come in pieces, so they are collected; the 5000 ms limit ends the wait if
    // none comes.
    while (shown.find("Enter password :") == std::string::npos && poll(&p, 1, 5000) == 1) {
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        shown.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(shown.find("Enter password :"), std::string::npos) << "no prompt before the answer";
    ASSERT_EQ(write(in[1], "pw\n", 3), 3);
    close(in[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
