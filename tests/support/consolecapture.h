#pragma once
// Runs a block with standard input fed from `input` and returns what it wrote on standard output.
#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdio>
#include <string>
#include <unistd.h>

template <typename Fn>
std::string withConsole(const QByteArray &input, Fn fn)
{
    std::fflush(stdout);
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::write(in[1], input.constData(), static_cast<size_t>(input.size())), input.size());
    ::close(in[1]);
    const int savedIn = ::dup(0), savedOut = ::dup(1);
    ::dup2(in[0], 0);
    ::close(in[0]);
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

// What a block writes on standard output (standard input at its end).
template <typename Fn>
std::string captureStdout(Fn fn)
{
    return withConsole(QByteArray(), fn);
}
