// The condition language: token texts of conditions that parse, and the exact error text
// (message and the part of the condition read so far) of those that do not.
#include "conditionparser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the token text of one comparison by joining its three parts with "|$|": a, = and "x" give
// a|$|=|$|"x". The caller supplies the quotes around the operand, because a braced value comes out
// quoted while an identifier on the right side comes out bare.
QString comparison(const char *left, const char *op, const char *operand)
{
    return QString::fromUtf8(left) + "|$|" + QString::fromUtf8(op) + "|$|" + QString::fromUtf8(operand);
}

struct ParseCase
{
    const char *condition;
    QString tokens;
};

struct ErrorCase
{
    // A std::string instead of a C string, since one case has a NUL in the middle and has to keep
    // its full length.
    std::string condition;
    const char *printed;
};

} // namespace

TEST(ConditionParser, ConditionsThatParseGiveTheirTokenText)
{
    // Tokens are separated by one space however many blanks the condition had. AND and OR come out
    // in upper case, but a comparison operator keeps its spelling, as LiKe does. The two spaces in
    // {auto  stage} become %20%20, so the value stays in one piece between the separating spaces;
    // a tab is kept as it is, and a %20 already in the text is not escaped again.
    const ParseCase cases[] = {
        {"(a = {x})", "( " + comparison("a", "=", "\"x\"") + " )"},
        {"a = {x} and b = {y}", comparison("a", "=", "\"x\"") + " AND " + comparison("b", "=", "\"y\"")},
        {"a = {x} oR b = {y}", comparison("a", "=", "\"x\"") + " OR " + comparison("b", "=", "\"y\"")},
        {"Mode = {autostage} AND (PollingIntervalInMinutes >= {5} OR Verify like {auto%})",
         comparison("Mode", "=", "\"autostage\"") + " AND ( " + comparison("PollingIntervalInMinutes", ">=", "\"5\"")
             + " OR " + comparison("Verify", "like", "\"auto%\"") + " )"},
        {"a <> {x}", comparison("a", "<>", "\"x\"")},
        {"a == {x}", comparison("a", "==", "\"x\"")},
        {"a != {x}", comparison("a", "!=", "\"x\"")},
        {"a LIKE {x%}", comparison("a", "LIKE", "\"x%\"")},
        {"a LiKe{x}", comparison("a", "LiKe", "\"x\"")},
        {"a<{1}", comparison("a", "<", "\"1\"")},
        {"a>{1}", comparison("a", ">", "\"1\"")},
        {"a<={1}", comparison("a", "<=", "\"1\"")},
        {"a >= b", comparison("a", ">=", "b")},
        {"a.b_C9 = c_d.e", comparison("a.b_C9", "=", "c_d.e")},
        // A number without braces is an identifier.
        {"a >= 5", comparison("a", ">=", "5")},
        {"Mode = {auto  stage}", comparison("Mode", "=", "\"auto%20%20stage\"")},
        {"a = {x\ty'\"}", comparison("a", "=", "\"x\ty'\"\"")},
        {"a = {50%20}", comparison("a", "=", "\"50%20\"")},
        {" \t( ( a = {x} )   AND\t\tb = {y}  ) ",
         "( ( " + comparison("a", "=", "\"x\"") + " ) AND " + comparison("b", "=", "\"y\"") + " )"},
    };
    for (const ParseCase &c : cases) {
        // The parser reports errors on stdout, so the capture has to surround parse(). A condition
        // that parses must print nothing.
        testing::internal::CaptureStdout();
        const QString tokens = CConditionParser(QString::fromUtf8(c.condition)).parse();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tokens.toStdString(), c.tokens.toStdString()) << c.condition;
        EXPECT_EQ(printed, "") << c.condition;
    }
}

TEST(ConditionParser, ErrorsArePrintedWithThePartReadSoFarAndGiveAnEmptyText)
{
    // The text after "at" can be shorter than what was looked at: the unclosed "(a = {x}" is
    // reported at "(a = {x", without the last brace. A joining word needs a space after it, so "a
    // = {x} AND" fails on the missing space before any missing comparison is noticed. In the last
    // case the length of 20 counts the NUL, which keeps the AND behind it in the text.
    const ErrorCase cases[] = {
        {"Mode ? {x}", "Error parsing operator at Mode"},
        {"a", "Error parsing operator at "},
        {"?x", "Error parsing ident at ?x"},
        {"", "Error parsing ident at "},
        {"a = {x} AND ( = {y})", "Error parsing ident at a = {x} AND ("},
        {"a = {x}AND b = {y}", "Error parsing, expecting a space at a = {x}AN"},
        {"a = {x} ANDb = {y}", "Error parsing, expecting a space at a = {x} AN"},
        {"a = {x} AND", "Error parsing, expecting a space at a = {x} AN"},
        {"a = {x} XOR b = {y}", "Error parsing string operator at a = {x}"},
        {"a = {x} AN b = {y}", "Error parsing string operator at a = {x}"},
        {"(a = {x}", "Error parsing, expecting a ) at (a = {x"},
        {"a = {x} AND ((b = {y})", "Error parsing, expecting a ) at a = {x} AND ((b = {y}"},
        {"a = {x})", "Error parsing, additional parenthese  a = {x"},
        {"(a = {x}))", "Error parsing, additional parenthese  (a = {x}"},
        {"a = {}", "Error parsing ident/value at a ="},
        {"a = {x", "Error parsing ident/value at a ="},
        {"a = {x{y}", "Error parsing ident/value at a ="},
        {"a =", "Error parsing ident/value at a "},
        {"a = ?", "Error parsing ident/value at a ="},
        // Only the end of the text ends it.
        {std::string("a = {x} \0AND b = {y}", 20), "Error parsing string operator at a = {x}"},
    };
    for (const ErrorCase &c : cases) {
        testing::internal::CaptureStdout();
        // fromStdString goes by the length of the string, so an embedded NUL reaches the parser.
        const QString tokens = CConditionParser(QString::fromStdString(c.condition)).parse();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(tokens.isEmpty()) << c.condition;
        // The table leaves out the line break that ends every message, so it is added here.
        EXPECT_EQ(printed, std::string(c.printed) + "\n") << c.condition;
    }
}

TEST(ConditionParser, ADefaultParserHasNothingToParse)
{
    // A parser built without a condition behaves like one given "": the same ident error with
    // nothing after "at ".
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CConditionParser().parse().isEmpty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error parsing ident at \n");
}
