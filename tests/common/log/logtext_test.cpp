/*
 * Runs CLogText::printable over a table of inputs and compares each result with the exact text
 * expected, then checks that no character below 0x20 is left in it.
 */
#include "logtext.h"

#include <gtest/gtest.h>

TEST(LogTextTest, ControlCharactersBecomeEscapesAndPrintableTextStays)
{
    struct Case {
        QString in;
        QString out;
    };
    // The NUL entry passes its length, 7, because a plain C string would end after "nul". A
    // backslash is doubled so that a typed \n stays distinct from an escaped line break.
    const Case cases[] = {
        {QStringLiteral("--maintenance-mode"), QStringLiteral("--maintenance-mode")},
        {QString::fromUtf8("/vmfs/volumes/d\xc3\xa9p\xc3\xb4t"), QString::fromUtf8("/vmfs/volumes/d\xc3\xa9p\xc3\xb4t")},
        {QStringLiteral("--dry-run\n[ERROR] forged"), QStringLiteral("--dry-run\\n[ERROR] forged")},
        {QStringLiteral("a\rb\tc"), QStringLiteral("a\\rb\\tc")},
        {QString::fromLatin1("nul\0end", 7), QStringLiteral("nul\\x00end")},
        {QStringLiteral("esc\x1b[2J"), QStringLiteral("esc\\x1b[2J")},
        {QString(QChar(0x2028)), QStringLiteral("\\u2028")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
    };
    for (const Case &c : cases) {
        const QString got = CLogText::printable(c.in);
        EXPECT_EQ(got, c.out) << c.out.toStdString();
        for (const QChar ch : got)
            EXPECT_GE(ch.unicode(), 0x20) << c.out.toStdString();
    }
}
