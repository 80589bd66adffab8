/*
 * Tests how CCommandLineParser splits a command line into a command word and parameter text, what
 * it logs for a text it refuses and that passwords stay out of the log. Each test calls parse()
 * and then reads commandName() or command(), which describe the latest text that was parsed.
 */
#include "commandlineparser.h"
#include "testroot.h"

class ParserTest : public VekTest {};

TEST_F(ParserTest, CommandWordsInAnyCaseAfterDashOrSlash)
{
    for (const char *text : {"-help", "-HELP", "/Help", "-?", "/?"}) {
        CCommandLineParser parser;
        EXPECT_TRUE(parser.parse(text)) << text;
        HSharedPtr data = parser.commandName();
        ASSERT_TRUE(data) << text;
        bool ok = false;
        EXPECT_EQ(data->getInt("command_index", &ok), 1) << text;
    }
    CCommandLineParser parser;
    EXPECT_EQ(parser.commandMap().size(), 25);
}

TEST_F(ParserTest, RefusedTextsAndTheirLogLines)
{
    struct Row { const char *text; const char *logged; };
    // Only one leading dash is removed and the word is upper-cased before it is looked up, so
    // "--stage" is reported as "-STAGE" and "-" as an empty word. Without a prefix the text is
    // reported as it was typed.
    const Row rows[] = {{"--stage", "Command -STAGE is invalid"},
                        {"-", "Command  is invalid"},
                        {"stage", "Command stage is invalid"},
                        {"-set", "at the end of the parseSingleCommand status is false"},
                        {"", "No command provided"}};
    for (const Row &r : rows) {
        CCommandLineParser parser;
        EXPECT_FALSE(parser.parse(r.text)) << r.text;
        EXPECT_FALSE(parser.commandName()) << r.text;
        EXPECT_TRUE(log->contains(r.logged)) << r.text;
    }
    // A new parser, so that command() can't return an object from an earlier text.
    CCommandLineParser empty;
    empty.parse("");
    EXPECT_EQ(empty.command(), nullptr);
}

TEST_F(ParserTest, BlanksCollapseAndReparseReusesTheCommand)
{
    CCommandLineParser parser;
    ASSERT_TRUE(parser.parse("/SET mode=autostage   pollingintervalinminutes=30"));
    EXPECT_EQ(parser.command()->commandName(), "SET");
    EXPECT_EQ(parser.command()->parameterText(), "mode=autostage pollingintervalinminutes=30");
    // The pointer stays the same over a second parse() while its content changes, so a caller must
    // not keep it to remember the earlier command.
    CCommand *first = parser.command();
    ASSERT_TRUE(parser.parse("-stage simulate"));
    EXPECT_EQ(parser.command(), first);
    EXPECT_EQ(parser.command()->commandIndex(), 3);
    EXPECT_EQ(parser.command()->parameterText(), "simulate");
}

TEST_F(ParserTest, NoLogLineCarriesAPassword)
{
    CCommandLineParser parser;
    // Covers a missing prefix, an unknown command and two known commands with further parameters.
    // The four passwords share one stem, so a single search finds any of them.
    parser.parse("stage VELMPASSWORD=TopSecret1");
    parser.parse("-nosuch VELMPASSWORD=TopSecret2");
    parser.parse("-deployfinish vekreturncode=1 VELMPASSWORD=TopSecret3");
    parser.parse("-stage VELMUSERNAME=root VELMPASSWORD=TopSecret4 bogus");
    EXPECT_FALSE(log->contains("TopSecret"));
    // Requires the mask to appear, so the test can't pass merely because nothing was logged.
    EXPECT_TRUE(log->contains("<********>"));
}
