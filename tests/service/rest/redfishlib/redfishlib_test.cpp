// CRedfishLib's pure parts: the status and library-result mapping, the ETag of a reply, the
// BLOB command words and the firmware version text.
#include "redfishlib.h"

#include <gtest/gtest.h>

#include "testroot.h"

namespace {

// Adds nothing to VekTest; it gives these tests their own suite name and access to the captured
// log.
class RedfishLibTest : public VekTest
{
};

// Maps an operation, an HTTP status and a reply body to the library's result code.
TEST_F(RedfishLibTest, StatusMapping)
{
    // The case of the operation matters in some rows: "rawget" with the body "[]" gives 23, while
    // "RAWGET" with the same body gives 0. Deletion is recognised in either case, and its 204
    // counts as success where a patch or a get yields 20. The last two operations return 0 even
    // for 500 and 404, so their status is not judged here.
    const struct
    {
        const char *operation;
        int status;
        const char *output;
        int result;
    } cases[] = {
        {"rawget", 200, "{\"a\":1}", 0},
        {"rawget", 200, "[]", 23},
        {"RAWGET", 200, "[]", 0},
        {"rawpatch", 200, "", 0},
        {"rawpost", 201, "", 0},
        {"rawpatch", 204, "", 20},
        {"rawget", 204, "", 20},
        {"rawdelete", 204, "", 0},
        {"RawDelete", 204, "", 0},
        {"rawpatch", 400, "", 21},
        {"rawget", 401, "", 22},
        {"rawget", 404, "", 72},
        {"rawpatch", 412, "", 17},
        {"rawput", 415, "", 99},
        {"rawpatch", 500, "", 18},
        {"rawpatch", 202, "", 32},
        {"rawget", 0, "", 32},
        {"talvgooey", 500, "", 0},
        {"DownloadComp", 404, "", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CRedfishLib::validateOutput(QString::fromLatin1(c.operation), c.status, QByteArray(c.output)), c.result)
            << c.operation << " " << c.status;
    // Both lines come from the "rawget" row with 404, the one row that gives 72.
    EXPECT_TRUE(log->contains(QStringLiteral("In validateOutput(),operation=rawget httpreturncode = 404")));
    EXPECT_TRUE(log->contains(QStringLiteral("Return value from validateOutput() is 72")));
}

TEST_F(RedfishLibTest, LibraryResultMapping)
{
    // Three negative codes have results of their own (-5 gives 124, -8 gives 125, -13 gives 128)
    // and 0 stays 0. The other codes here, including the positive 5, become 1.
    const struct
    {
        int code;
        int result;
    } cases[] = {{0, 0}, {-5, 124}, {-8, 125}, {-13, 128}, {-1, 1}, {-3, 1}, {-12, 1}, {-14, 1}, {5, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(CRedfishLib::mapTransactionResult(c.code), c.result) << c.code;
}

TEST_F(RedfishLibTest, ETagOfTheReply)
{
    // The weak prefix and the quotes are stripped: W/"x" and "x" both give x. A missing closing
    // quote is tolerated, so W/"open gives open. The header name is matched in full but without
    // regard to case, so "ETags" does not count.
    const struct
    {
        const char *name;
        const char *value;
        const char *etag;
    } cases[] = {
        {"ETag", "W/\"x\"", "x"},
        {"ETag", "\"x\"", "x"},
        {"ETag", "abc", "abc"},
        {"etag", "\"lower\"", "lower"},
        {"ETAG", "W/\"open", "open"},
        {"ETags", "\"no\"", ""},
        {"X-Other", "\"no\"", ""},
    };
    for (const auto &c : cases) {
        talvsrv::HttpHeaderList headers;
        headers.Add("Content-Type", "application/json");
        headers.Add(c.name, c.value);
        headers.Add("ETag", "\"second\"");  // only the first counts
        const QString expected = QString::fromLatin1(c.etag);
        // An empty expectation means the row's header is no ETag, and the search must then go on
        // to the header added after it and return "second".
        EXPECT_EQ(CRedfishLib::extractETag(headers), expected.isEmpty() ? QStringLiteral("second") : expected)
            << c.name << ": " << c.value;
    }
    talvsrv::HttpHeaderList none;
    // A reply without headers gives an empty text, not an error.
    EXPECT_TRUE(CRedfishLib::extractETag(none).isEmpty());
}

TEST_F(RedfishLibTest, BlobArguments)
{
    // For an invalid command only the return value is compared, so the texts in those rows have no
    // effect. Words are separated by exactly one blank: in "--list  --namespace tmp" the second
    // blank makes an empty word, which is refused.
    const struct
    {
        const char *command;
        bool valid;
        const char *nameSpace;
        const char *key;
        const char *file;
    } cases[] = {
        {"--list --namespace tmp", true, "tmp", "", ""},
        {"--LIST --NAMESPACE tmp", true, "tmp", "", ""},
        {"--list --namespace ", false, "", "", ""},
        {"--delete --key K --namespace tmp", true, "tmp", "K", ""},
        {"--delete --namespace tmp", false, "tmp", "", ""},
        {"--read --key K --namespace tmp -f /a/b", true, "tmp", "K", "/a/b"},
        {"--write --key K --namespace tmp -F /a/b", true, "tmp", "K", "/a/b"},
        {"--read --key K --namespace tmp", false, "tmp", "K", ""},
        // A key that merely holds "-f" is a key.
        {"--read --key a-fb --namespace tmp -f /a/b", true, "tmp", "a-fb", "/a/b"},
        // A blank in a path, a switch as a value, a switch twice, a stray word, an empty word.
        {"--write --key K --namespace tmp -f a b", false, "", "", ""},
        {"--read --key -f --namespace tmp -f /a/b", false, "", "", ""},
        {"--read --key K --namespace tmp -f /a -f /b", false, "", "", ""},
        {"--read --key K --key L --namespace tmp -f /a", false, "", "", ""},
        {"--list --namespace tmp extra", false, "", "", ""},
        {"--list  --namespace tmp", false, "", "", ""},
        {"--list --namespace  tmp", false, "", "", ""},
        {"--list --list --namespace tmp", false, "", "", ""},
        {"--read --key K --namespace tmp -f", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto &c : cases) {
        // The outputs start with old text to show that a valid command also clears what it does
        // not use: a listing must leave key and file empty, not "old".
        QString ns = QStringLiteral("old"), key = QStringLiteral("old"), file = QStringLiteral("old");
        EXPECT_EQ(CRedfishLib::parseBlobArguments(QString::fromLatin1(c.command), ns, key, file), c.valid)
            << c.command;
        if (c.valid) {
            EXPECT_EQ(ns, QString::fromLatin1(c.nameSpace)) << c.command;
            EXPECT_EQ(key, QString::fromLatin1(c.key)) << c.command;
            EXPECT_EQ(file, QString::fromLatin1(c.file)) << c.command;
        }
    }
}

TEST_F(RedfishLibTest, FirmwareVersionText)
{
    // The text may stand inside a longer one, as "x Velm 6 version 10.05y" shows. The match
    // depends on letter case, needs two decimals (2.7 fails) and refuses generation 7.
    const struct
    {
        const char *text;
        bool ok;
        int generation;
        float version;
    } cases[] = {
        {"Velm 5 version 2.72 (04/21/2009)", true, 5, 2.72f},
        {"Velm 4 version 2.30", true, 4, 2.3f},
        {"x Velm 6 version 10.05y", true, 6, 10.05f},
        {"Velm 7 version 2.72", false, 0, 0},
        {"Velm 5 version 2.7", false, 0, 0},
        {"velm 5 version 2.72", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        // On failure both outputs must keep these values, so the zeros in the failing rows are not
        // used.
        int generation = -1;
        float version = -1;
        EXPECT_EQ(CRedfishLib::parseFirmwareVersion(QString::fromLatin1(c.text), generation, version), c.ok) << c.text;
        EXPECT_EQ(generation, c.ok ? c.generation : -1) << c.text;
        // Compares with a small tolerance, because decimal fractions such as 2.72 have no exact
        // float form.
        EXPECT_FLOAT_EQ(version, c.ok ? c.version : -1.0f) << c.text;
    }
}

}  // namespace
