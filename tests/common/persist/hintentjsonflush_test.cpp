// A document write whose buffered bytes cannot all be flushed (a full disk, a file-size
// limit) fails and leaves the old document whole.
#include "hintent.h"
#include "testroot.h"

#include <QDir>

#include <csignal>
#include <sys/resource.h>

class HIntentJsonFlushTest : public VekTest
{
};

TEST_F(HIntentJsonFlushTest, AWriteCutShortAtTheFlushFailsAndKeepsTheOldDocument)
{
    const QByteArray old = "{\"RequestStatus\":\"Staged\"}";
    root->writeFile(QStringLiteral("/opt/vek/vital/Doc.json"), old);
    HSharedPtr doc(new CHIntent);
    doc->setString(QStringLiteral("Blob"), QString(3000, QLatin1Char('x')));

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool ok = true;
    CHIntent::writeToJSONFile(doc, QStringLiteral("Doc"), &ok);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(ok);
    EXPECT_EQ(root->readFile(QStringLiteral("/opt/vek/vital/Doc.json")), old);
    EXPECT_EQ(QDir(root->path(QStringLiteral("/opt/vek/vital"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Doc.json")});
}
