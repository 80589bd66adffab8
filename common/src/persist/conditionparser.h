#pragma once
// CConditionParser: checks a condition text such as
//
//     Mode = {autostage} AND (PollingIntervalInMinutes >= {5} OR Verify like {auto%})
//
// and turns it into the token text the query builders read. Tokens are joined by one blank;
// "(", ")", "AND" and "OR" come out upper case; a comparison is a single token: identifier,
// "|$|", operator (as written), "|$|", operand. Identifier operands are copied; a {...} value
// is put in double quotes with its spaces turned into "%20".
//
// Identifiers use a-z, A-Z, 0-9, "." and "_". Operators: <, >, =, ==, <=, >=, !=, <> and
// "like" (any case). AND/OR in any case, with a space or tab each side. One parser per
// condition: construct, then parse(). On a syntax error the message and the text consumed so
// far are printed on stdout and the result is empty; no exception reaches the caller.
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

    // Result: the token text, or empty for a malformed condition.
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
