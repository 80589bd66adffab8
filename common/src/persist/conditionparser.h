#pragma once
// CConditionParser: checks a condition text such as
//
//     Mode = {autostage} AND (PollingIntervalInMinutes >= {5} OR Verify like {auto%})
//
// and rewrites it into a token text for the query builders: tokens separated by single
// blanks, "(" and ")", "AND" and "OR" in upper case, and one token per comparison made of
// the left identifier, "|$|", the operator as typed, "|$|" and the operand. An identifier
// operand stands as typed; a value ({...}) stands between double quotes with every space
// written as "%20".
//
// Identifiers are made of a-z, A-Z, 0-9, "." and "_"; operators are <, >, =, ==, <=, >=,
// !=, <> and "like" in any case; join words AND and OR in any case, with blanks (space or
// tab) on both sides. A parser is used once: construct it with the condition and call
// parse(). Errors are printed on the standard output (the message followed by the part of
// the condition read so far) and give an empty text; nothing is thrown to the caller.
#include <QString>

#include <exception>

class CParserException : public std::exception
{
public:
    explicit CParserException(const QString &text) : message(text) {}
    ~CParserException() override;

    QString message;
};

class CConditionParser
{
public:
    CConditionParser();
    // The condition is stored trimmed of leading and trailing whitespace.
    explicit CConditionParser(const QString &condition);
    virtual ~CConditionParser();

    // The token text, or an empty text when the condition does not parse.
    QString parse();

private:
    // The character after the last one read plus offset - 1 (offset 1: the next one);
    // 0 past the end.
    QChar peek(int offset = 1) const;
    bool atEnd() const;
    // Advances and gives the character read; at the end gives 0 and stays.
    QChar read();
    void readBlanks();
    [[noreturn]] void fail(const char *text) const;

    void readComparison();
    // Appends the identifier that comes next; false when none does.
    bool readIdentifier();
    void readOperator();
    void readOperand();
    void readJoinWord();

    int position = -1;
    int openParentheses = 0;
    QString result;
    QString condition;
};
