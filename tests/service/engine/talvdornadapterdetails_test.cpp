// The execution-details files: the engine's error code of the newest file, and their
// removal.
#include "filetime.h"
#include "talvdornadapter.h"
#include "testroot.h"

#include <QDir>
#include <QFile>


namespace {

// The helpers build a details file out of optional parts, and a null argument leaves its element
// out. The same table can then cover a missing element, an empty result and a filled one. None of
// them checks the XML, so a test that needs broken content passes its own bytes instead.
class ExecutionDetailsTest : public VekTest
{
protected:
    // One fixed moment that every file's age counts back from: two files of the same age get
    // the very same time, however long the writes between them take.
    static constexpr qint64 kNowS = 1767225600;  // 2026-01-01 00:00:00 UTC

    // Writes a file below "/var/log/dorn" with its modification time `ageS` seconds before kNowS.
    void write(const QString &name, const QByteArray &content, int ageS = 0) const
    {
        const QString rel = "/var/log/dorn/" + name;
        root->writeFile(rel, content);
        // The product is computed in 64 bits because kNowS is a qint64; the milliseconds would not
        // fit an int. A negative age gives a time after kNowS. A failed ASSERT leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(setModifiedMs(root->path(rel), (kNowS - ageS) * 1000));
    }
    static QByteArray node(const char *name, const char *code)
    {
        // A null code yields a node with a name and no <error> element, the case in which a node
        // reports nothing.
        QByteArray n = QByteArray("<node><name>") + name + "</name>";
        if (code)
            n += QByteArray("<error><code>") + code + "</code></error>";
        return n + "</node>";
    }
    static QByteArray file(const char *startupError, const QByteArray &nodes, const char *errorCode = nullptr)
    {
        QByteArray x = "<executiondetails>";
        if (startupError)
            x += QByteArray("<startuperror>") + startupError + "</startuperror>";
        if (errorCode)
            x += QByteArray("<errorreport><errorcode>") + errorCode + "</errorcode></errorreport>";
        // The test is for null, not for empty: QByteArray() drops <noderesults> altogether, while
        // an empty but non-null array would still write the element.
        if (!nodes.isNull())
            x += "<noderesults>" + nodes + "</noderesults>";
        return x + "</executiondetails>";
    }
};

TEST_F(ExecutionDetailsTest, TheErrorCodeOfTheNewestFile)
{
    // With no details file at all the result is an empty string. QString compares null and empty
    // as equal, so the check accepts either.
    EXPECT_EQ(CTALVDORNAdapter::parseExecutionDetails(), QString());
    struct Case { QByteArray content; const char *code; };
    // In the first case the start-up error is set, so the report's 1006 wins over the node's 77.
    // Without a start-up error only nodes named localhost count, in any letter case, and the last
    // code among them is taken: 11 then 12 gives 12. The code 5 of another host is ignored. The
    // last content is not well-formed, since </node> closes nothing, and gives an empty code.
    const Case cases[] = {
        {file("true", node("localhost", "77"), "1006"), "1006"},
        {file("TRUE", QByteArray()), ""},
        {file("false", node("LOCALHOST", "11") + node("remote", "22")), "11"},
        {file(nullptr, node("localhost", "11") + node("localhost", "12")), "12"},
        {file("0", node("localhost", nullptr) + node("other", "5")), ""},
        {file("false", node("localhost", nullptr) + node("Localhost", "6")), "6"},
        // Any text but "", "0" and "false" is a start-up error.
        {file("no", node("localhost", "6")), ""},
        {file("false", node("localhost", "9")), "9"},
        {file("false", QByteArray()), ""},
        {"<executiondetails><startuperror>false</startuperror></executiondetails>", ""},
        {"<executiondetails><noderesults></node></executiondetails>", ""},
    };
    for (const Case &c : cases) {
        // One name serves every case, so each content replaces the one before it and no second
        // file competes for being the newest.
        write("DORN_Execution_Details_a.xml", c.content);
        EXPECT_EQ(CTALVDORNAdapter::parseExecutionDetails(), QString::fromLatin1(c.code)) << c.content.constData();
    }
    // These run after the whole table, so they show that some case logged each message, not which
    // one.
    EXPECT_TRUE(log->contains("<errorreport> element does not exist in file"));
    EXPECT_TRUE(log->contains("<error> element does not exist in file"));
    EXPECT_TRUE(log->contains("<noderesults> element does not exist in file"));
    EXPECT_TRUE(log->contains("[WARN]"));
    EXPECT_TRUE(log->contains("Error in reading the file or the file"));
}

TEST_F(ExecutionDetailsTest, TheFileModifiedLastIsReadWhateverItsName)
{
    // By age the order is a (0 s), m (30 s), z (60 s). The file named Other_ is newer than all of
    // them, at 60 s after kNowS, but its name does not match, so the code 4 must not come back.
    write("DORN_Execution_Details_z.xml", file("false", node("localhost", "1")), 60);
    write("DORN_Execution_Details_a.xml", file("false", node("localhost", "2")), 0);
    write("DORN_Execution_Details_m.xml", file("false", node("localhost", "3")), 30);
    write("Other_Execution_Details.xml", file("false", node("localhost", "4")), -60);
    EXPECT_EQ(CTALVDORNAdapter::parseExecutionDetails(), QStringLiteral("2"));
    // The list runs from the newest to the oldest and holds three entries, as the Other_ file is
    // left out here too.
    const QStringList files = CTALVDORNAdapter::executionDetailsFiles();
    ASSERT_EQ(files.size(), 3);
    EXPECT_TRUE(files.at(0).endsWith("_a.xml"));
    EXPECT_TRUE(files.at(1).endsWith("_m.xml"));
    // The same time: name order.
    write("DORN_Execution_Details_b.xml", file("false", node("localhost", "5")), 0);
    // Files a and b now share one time, and a comes first by name, so the answer stays 2 and does
    // not become 5.
    EXPECT_EQ(CTALVDORNAdapter::parseExecutionDetails(), QStringLiteral("2"));
}

TEST_F(ExecutionDetailsTest, RemovalTriesEveryFileAndReportsAFailure)
{
    // The result tells of a failure: false means that nothing went wrong, which includes finding
    // no file to remove.
    EXPECT_FALSE(CTALVDORNAdapter::removeExecutionDetailsFiles());
    write("DORN_Execution_Details_1.xml", "x");
    write("DORN_Execution_Details_3.xml", "x");
    // An entry that cannot be deleted as a file.
    root->writeFile("/var/log/dorn/DORN_Execution_Details_2.xml/inner", "x");
    root->writeFile("/var/log/dorn/kept.xml", "x");
    // On Linux, deleting a file needs write permission on its directory and not on the file, so a
    // read-only details file must still go.
    QFile::setPermissions(root->path("/var/log/dorn/DORN_Execution_Details_1.xml"), QFileDevice::ReadOwner);
    // Entry 2 is a directory with content, so its removal fails and the result is true. Files 1
    // and 3 must be gone all the same, because one failure does not end the removal.
    EXPECT_TRUE(CTALVDORNAdapter::removeExecutionDetailsFiles());
    EXPECT_FALSE(root->exists("/var/log/dorn/DORN_Execution_Details_1.xml"));
    EXPECT_FALSE(root->exists("/var/log/dorn/DORN_Execution_Details_3.xml"));
    EXPECT_TRUE(root->exists("/var/log/dorn/DORN_Execution_Details_2.xml/inner"));
    EXPECT_TRUE(root->exists("/var/log/dorn/kept.xml"));
    // The inner file goes first because rmdir only removes an empty directory. With no matching
    // entry left, the result is false again.
    QFile::remove(root->path("/var/log/dorn/DORN_Execution_Details_2.xml/inner"));
    QDir().rmdir(root->path("/var/log/dorn/DORN_Execution_Details_2.xml"));
    EXPECT_FALSE(CTALVDORNAdapter::removeExecutionDetailsFiles());
}

}  // namespace
