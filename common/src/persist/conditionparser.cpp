// The condition parser: one pass over the condition, one character at a time.
#include "conditionparser.h"

#include <cstdio>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isIdentifierChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_';
}

bool isLetter(QChar c, char lower)
{
    return c.unicode() == ushort(lower) || c.unicode() == ushort(lower - 'a' + 'A');
}

const QLatin1String kFieldSeparator("|$|");

} // namespace

CParserException::~CParserException() = default;

CConditionParser::CConditionParser() = default;

CConditionParser::CConditionParser(const QString &text) : condition(text.trimmed()) {}

CConditionParser::~CConditionParser() = default;

QChar CConditionParser::peek(int offset) const
{
    const int index = position + offset;
    if (index < 0 || index >= condition.size())
        return QChar(0);
    return condition.at(index);
}

bool CConditionParser::atEnd() const
{
    // Only the end of the text ends it: a NUL character inside it is just a character.
    return position + 1 >= condition.size();
}

QChar CConditionParser::read()
{
    if (atEnd())
        return QChar(0);
    ++position;
    return condition.at(position);
}

void CConditionParser::readBlanks()
{
    while (!atEnd() && isBlank(peek()))
        read();
}

void CConditionParser::fail(const char *text) const
{
    // left(-1) is the whole condition: nothing has been read yet.
    throw CParserException(QLatin1String(text) + condition.left(position));
}

QString CConditionParser::parse()
{
    try {
        for (;;) {
            while (!atEnd() && (peek() == QLatin1Char('(') || isBlank(peek()))) {
                if (read() == QLatin1Char('(')) {
                    result += QLatin1String("( ");
                    ++openParentheses;
                }
            }
            readComparison();
            while (!atEnd() && (peek() == QLatin1Char(')') || isBlank(peek()))) {
                if (peek() == QLatin1Char(')')) {
                    if (openParentheses - 1 < 0)
                        fail("Error parsing, additional parenthese  ");
                    result += QLatin1String(" )");
                    --openParentheses;
                }
                read();
            }
            if (atEnd()) {
                if (openParentheses != 0)
                    fail("Error parsing, expecting a ) at ");
                return result;
            }
            readJoinWord();
        }
    } catch (const CParserException &error) {
        std::printf("%s\n", error.message.toUtf8().constData());
        std::fflush(stdout);
        return QString();
    }
}

void CConditionParser::readComparison()
{
    readBlanks();
    if (!readIdentifier())
        fail("Error parsing ident at ");
    readBlanks();
    result += kFieldSeparator;
    readOperator();
    result += kFieldSeparator;
    readBlanks();
    readOperand();
}

bool CConditionParser::readIdentifier()
{
    if (atEnd() || !isIdentifierChar(peek()))
        return false;
    while (!atEnd() && isIdentifierChar(peek()))
        result += read();
    return true;
}

void CConditionParser::readOperator()
{
    const QChar first = peek(1);
    const QChar second = peek(2);
    int length = 0;
    if (first == QLatin1Char('<') && second != QLatin1Char('=') && second != QLatin1Char('>'))
        length = 1;
    else if (first == QLatin1Char('>') && second != QLatin1Char('='))
        length = 1;
    else if (first == QLatin1Char('='))
        length = second == QLatin1Char('=') ? 2 : 1;
    else if ((first == QLatin1Char('<') || first == QLatin1Char('>')) && second == QLatin1Char('='))
        length = 2;
    else if ((first == QLatin1Char('!') && second == QLatin1Char('='))
             || (first == QLatin1Char('<') && second == QLatin1Char('>')))
        length = 2;
    else if (isLetter(first, 'l') && isLetter(second, 'i') && isLetter(peek(3), 'k') && isLetter(peek(4), 'e'))
        length = 4;
    if (length == 0)
        fail("Error parsing operator at ");
    for (int i = 0; i < length; ++i)
        result += read();
}

void CConditionParser::readOperand()
{
    if (!atEnd() && peek() == QLatin1Char('{')) {
        // A value is complete only with at least one character and its closing brace.
        int length = 0;
        for (int index = position + 2; index < condition.size(); ++index) {
            const QChar c = condition.at(index);
            if (c == QLatin1Char('}')) {
                length = index - (position + 2);
                break;
            }
            if (c == QLatin1Char('{'))
                break;
        }
        if (length == 0)
            fail("Error parsing ident/value at ");
        read();
        result += QLatin1Char('"');
        for (int i = 0; i < length; ++i) {
            const QChar c = read();
            if (c == QLatin1Char(' '))
                result += QLatin1String("%20");
            else
                result += c;
        }
        read();
        result += QLatin1Char('"');
        return;
    }
    if (!readIdentifier())
        fail("Error parsing ident/value at ");
}

void CConditionParser::readJoinWord()
{
    QString word;
    if (isLetter(peek(1), 'a') && isLetter(peek(2), 'n') && isLetter(peek(3), 'd'))
        word = QStringLiteral("AND");
    else if (isLetter(peek(1), 'o') && isLetter(peek(2), 'r'))
        word = QStringLiteral("OR");
    else
        fail("Error parsing string operator at ");
    const bool blankBefore = position >= 0 && isBlank(condition.at(position));
    for (int i = 0; i < word.size(); ++i)
        read();
    if (!blankBefore || atEnd() || !isBlank(peek()))
        fail("Error parsing, expecting a space at ");
    result += QLatin1Char(' ') + word + QLatin1Char(' ');
    readBlanks();
}
