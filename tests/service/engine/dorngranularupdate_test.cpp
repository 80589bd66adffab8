// The progress watcher: which status it posts from a sequence of execution-details files,
// which file it follows (only one of this run, found late or in its final pass), and how
// it ends on a stop request.
#include "dorngranularupdate.h"
#include "filetime.h"
#include "talvdornadapter.h"
#include "testroot.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

// A message as the watcher posted it. The equality operator lets whole lists be compared in one
// expectation.
struct Post
{
    QString id;
    QString args;
    bool split;
    bool operator==(const Post &o) const { return id == o.id && args == o.args && split == o.split; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Post;
// without it a failure would print raw bytes.
void PrintTo(const Post &p, std::ostream *os)
{
    *os << "{" << p.id.toStdString() << ", \"" << p.args.toStdString() << "\", " << p.split << "}";
}

// Records messages instead of passing them on, so a test can compare exactly what was posted and
// in what order.
class RecordingWatcher : public CDornGranularUpdate
{
public:
    using CDornGranularUpdate::CDornGranularUpdate;
    // The thread has to end before the list, the mutex and the override of postMessage go away, as
    // it may still be posting. This also covers a test that leaves early through a failed ASSERT.
    ~RecordingWatcher() override
    {
        stop();
        wait();
    }
    // Returns a copy made under the lock, because the watcher thread may append while the test
    // looks at the list.
    QList<Post> posts()
    {
        QMutexLocker locker(&m_mutex);
        return m_posts;
    }
    // Waits (at most 5 s) until `count` messages were posted.
    bool waitForPosts(int count)
    {
        // Looks every 5 ms and returns as soon as enough messages are there, so the limit costs
        // time just in a failing test. More than `count` messages also satisfy it.
        QElapsedTimer timer;
        timer.start();
        while (posts().size() < count && timer.elapsed() < 5000)
            QThread::msleep(5);
        return posts().size() >= count;
    }

protected:
    // Runs on the watcher thread once that is started, but on the test's own thread when read() is
    // used.
    void postMessage(const QString &id, const QString &args, bool split) override
    {
        QMutexLocker locker(&m_mutex);
        m_posts.append({id, args, split});
    }

private:
    QMutex m_mutex;
    QList<Post> m_posts;
};

// One node (or two), its code and arguments (null: no element), and the baseline code.
QByteArray details(const char *nodeCode, const char *nodeArgs = nullptr, const char *baseline = nullptr,
                   bool twoNodes = false)
{
    QByteArray node = "<node><name>localhost</name>";
    if (nodeCode)
        node += QByteArray("<status_code>") + nodeCode + "</status_code>";
    if (nodeArgs)
        node += QByteArray("<status_args>") + nodeArgs + "</status_args>";
    node += "</node>";
    QByteArray xml = "<executiondetails><startuperror>false</startuperror>";
    // With neither code nor arguments the whole node part is left out. A node that is present but
    // has no code needs its XML written by hand, as in the last step of the first test.
    if (nodeCode || nodeArgs)
        xml += "<noderesults>" + node + (twoNodes ? node : QByteArray()) + "</noderesults>";
    if (baseline)
        xml += QByteArray("<baselineresults><baseline><status_code>") + baseline + "</status_code></baseline></baselineresults>";
    return xml + "</executiondetails>";
}

class DornGranularUpdateTest : public VekTest
{
protected:
    QString path(const QString &name) const { return root->path("/var/log/dorn/" + name); }
    // Writes the file (through a new name, as the engine does) with its modification time
    // `offsetMs` from now.
    void writeDetails(const QString &name, const QByteArray &content, qint64 offsetMs = 0) const
    {
        // The time is set while the file still has its temporary name. The rename then puts
        // complete content and final time in place in one step, so the watcher can't catch a
        // half-written file or a passing time stamp.
        root->writeFile("/var/log/dorn/." + name + ".tmp", content);
        ASSERT_TRUE(setModifiedMs(path("." + name + ".tmp"), QDateTime::currentMSecsSinceEpoch() + offsetMs));
        ASSERT_EQ(::rename(QFile::encodeName(path("." + name + ".tmp")).constData(),
                           QFile::encodeName(path(name)).constData()),
                  0);
    }
    // Reads the file into the watcher as the thread would.
    void read(RecordingWatcher &watcher, const QByteArray &content)
    {
        // Goes round the thread: the file is named and read directly on the calling thread, so
        // these tests don't depend on timing.
        writeDetails("DORN_Execution_Details_1.xml", content);
        watcher.setCurrentFile(path("DORN_Execution_Details_1.xml"));
        watcher.readExecutionDetails();
    }
};

// One watcher goes through all steps, so each result depends on what earlier steps left behind. A
// read posts at most one message: the node's if its code or arguments changed, otherwise the
// baseline's if that changed. The flag is true when there are arguments.
TEST_F(DornGranularUpdateTest, NodeStatusIsPostedOnceAndArgumentsAloneCount)
{
    RecordingWatcher watcher({}, nullptr);
    struct Step { QByteArray xml; QList<Post> expected; };
    // Arguments outlive a change of code. "x,y" is posted with Node.A at index 4 and is still
    // remembered when Node.C comes without any at index 6, so Node.C with "x,y" at index 7 is
    // nothing new.
    const Step steps[] = {
        {details("DORN.Node.A", nullptr, "DORN.Baseline.B1"), {{"DORN.Node.A", "", false}}},
        // The node part is unchanged: the baseline is looked at, once.
        {details("DORN.Node.A", nullptr, "DORN.Baseline.B1"), {{"DORN.Baseline.B1", "", false}}},
        {details("DORN.Node.A", nullptr, "DORN.Baseline.B1"), {}},
        {details("DORN.Node.A", "x", "DORN.Baseline.B1"), {{"DORN.Node.A", "x", true}}},
        {details("DORN.Node.A", "x,y", "DORN.Baseline.B1"), {{"DORN.Node.A", "x,y", true}}},
        // Without arguments the same code is unchanged, and the arguments are kept.
        {details("DORN.Node.A", nullptr, "DORN.Baseline.B2"), {{"DORN.Baseline.B2", "", false}}},
        {details("DORN.Node.C"), {{"DORN.Node.C", "", false}}},
        {details("DORN.Node.C", "x,y"), {}},
        // Two nodes: only the baseline.
        {details("DORN.Node.D", "1", "DORN.Baseline.B3", true), {{"DORN.Baseline.B3", "", false}}},
        {details(nullptr, nullptr, "DORN.Baseline.B4"), {{"DORN.Baseline.B4", "", false}}},
        {"<executiondetails><noderesults><node><name>localhost</name></node></noderesults></executiondetails>", {}},
    };
    int index = 0;
    for (const Step &step : steps) {
        // The list grows over all steps, so the count before the read marks where this step's
        // messages begin.
        const int before = watcher.posts().size();
        read(watcher, step.xml);
        EXPECT_EQ(watcher.posts().mid(before), step.expected) << "step " << index;
        ++index;
    }
}

TEST_F(DornGranularUpdateTest, DeploymentCompletedIsRewrittenAndHoldsTheBaselineBackOnce)
{
    RecordingWatcher watcher({}, nullptr);
    const QByteArray done = details("DORN.Deploy.DeploymentCompleted", "1,3", "DORN.Baseline.Done");
    read(watcher, done);
    EXPECT_EQ(watcher.posts(), QList<Post>({{"DORN.Deploy.ComponentDeploymentInProgress", "1,3", true}}));
    // Node and arguments are unchanged, yet the baseline is held back for this one read; the third
    // read posts it.
    read(watcher, done);
    EXPECT_EQ(watcher.posts().size(), 1);
    read(watcher, done);
    EXPECT_EQ(watcher.posts().mid(1), QList<Post>({{"DORN.Baseline.Done", "", false}}));
    // New arguments under the same code count as a change, so the rewritten message is posted
    // again and the baseline waits.
    read(watcher, details("DORN.Deploy.DeploymentCompleted", "2,3", "DORN.Baseline.Done"));
    EXPECT_EQ(watcher.posts().mid(2), QList<Post>({{"DORN.Deploy.ComponentDeploymentInProgress", "2,3", true}}));
    // The log keeps the code as it stood in the file, while the posted message carries the
    // rewritten one.
    EXPECT_TRUE(log->contains("DORN Granular status update Node Status Code is  DORN.Deploy.DeploymentCompleted"));
    EXPECT_TRUE(log->contains("DORN Granular status update Node Args are is  2,3"));
    EXPECT_TRUE(log->contains("DORN Granular status update Baseline Status Code is  DORN.Baseline.Done"));
}

TEST_F(DornGranularUpdateTest, UnreadableFileIsLoggedAndReadAgainAtItsNextChange)
{
    RecordingWatcher watcher({}, nullptr, 10);
    const QByteArray full = details("DORN.Node.A", "1,2");
    // Half of the document is not well-formed XML, so the read fails and nothing may be posted
    // from it.
    writeDetails("DORN_Execution_Details_1.xml", full.left(full.size() / 2));
    watcher.start();
    QThread::msleep(150);
    EXPECT_TRUE(watcher.posts().isEmpty());
    EXPECT_TRUE(log->contains("Error in reading the file " + path("DORN_Execution_Details_1.xml")));
    // The offset of 5 ms, and of 10 ms further down, moves the modification time forward, so each
    // write is seen as a change from the one before.
    writeDetails("DORN_Execution_Details_1.xml", full, 5);
    ASSERT_TRUE(watcher.waitForPosts(1));
    // The file vanishes and comes back, later: read again.
    QFile::remove(path("DORN_Execution_Details_1.xml"));
    // Gives the thread time to find the file missing before it comes back.
    QThread::msleep(50);
    writeDetails("DORN_Execution_Details_1.xml", details("DORN.Node.B"), 10);
    ASSERT_TRUE(watcher.waitForPosts(2));
    watcher.stop();
    watcher.wait();
    EXPECT_EQ(watcher.posts(), QList<Post>({{"DORN.Node.A", "1,2", true}, {"DORN.Node.B", "", false}}));
    EXPECT_EQ(watcher.currentFile(), path("DORN_Execution_Details_1.xml"));
}

TEST_F(DornGranularUpdateTest, AnEarlierRunsFileIsNeverReadAndALateFileOfThisRunIsFollowed)
{
    // The earlier run's file is the newest by far.
    writeDetails("DORN_Execution_Details_old.xml", details("DORN.Node.Old"), 3600000);
    // The first argument names files that were there before this run. The old file's time is an
    // hour ahead, so a choice by newest time alone would take it.
    RecordingWatcher watcher({"DORN_Execution_Details_old.xml"}, nullptr, 10);
    watcher.start();
    QThread::msleep(120);
    EXPECT_TRUE(watcher.currentFile().isEmpty());
    writeDetails("DORN_Execution_Details_new.xml", details("DORN.Node.New"));
    ASSERT_TRUE(watcher.waitForPosts(1));
    watcher.stop();
    watcher.wait();
    EXPECT_EQ(watcher.posts(), QList<Post>({{"DORN.Node.New", "", false}}));
    EXPECT_EQ(watcher.currentFile(), path("DORN_Execution_Details_new.xml"));
}

TEST_F(DornGranularUpdateTest, ARunUnderTheEarlierRunsFileNameIsFollowedOnceItWrites)
{
    const QString name = "DORN_Execution_Details.xml";
    // Written before the watcher is constructed and dated five seconds back, so that the later
    // write under the same name clearly differs from the file as it stood.
    writeDetails(name, details("DORN.Node.Old"), -5000);
    RecordingWatcher watcher({name}, nullptr, 10);
    watcher.start();
    QThread::msleep(120);
    EXPECT_TRUE(watcher.posts().isEmpty());
    writeDetails(name, details("DORN.Node.New"));
    ASSERT_TRUE(watcher.waitForPosts(1));
    watcher.stop();
    watcher.wait();
    EXPECT_EQ(watcher.posts(), QList<Post>({{"DORN.Node.New", "", false}}));
}

TEST_F(DornGranularUpdateTest, StopEndsTheWaitAtOnceAndTheFinalPassFindsAndReadsTheFile)
{
    // Ten-second polls: the file appears after the thread began its first wait.
    RecordingWatcher watcher({}, nullptr);
    watcher.start();
    // Lets the thread reach its first wait, so that the file written next can't be found by the
    // first look.
    QThread::msleep(50);
    writeDetails("DORN_Execution_Details_1.xml", details("DORN.Node.Last", "3,3"));
    QElapsedTimer timer;
    timer.start();
    watcher.stop();
    ASSERT_TRUE(watcher.wait(5000));
    // Far below the ten-second poll, which shows that stop() woke the waiting thread instead of
    // letting the poll run out.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(watcher.posts(), QList<Post>({{"DORN.Node.Last", "3,3", true}}));
    EXPECT_TRUE(log->contains("Stopped File Watcher"));
}

TEST_F(DornGranularUpdateTest, StopBeforeTheStartGoesStraightToTheFinalPass)
{
    writeDetails("DORN_Execution_Details_1.xml", details("DORN.Node.A"));
    RecordingWatcher watcher({"DORN_Execution_Details_1.xml"}, nullptr);
    // The request made here must survive start(); if starting cleared it, the thread would go on
    // polling and the wait below would time out.
    watcher.stop();
    watcher.start();
    ASSERT_TRUE(watcher.wait(5000));
    // The only file is the earlier run's, as it stood: nothing is read.
    EXPECT_TRUE(watcher.posts().isEmpty());
    EXPECT_TRUE(watcher.currentFile().isEmpty());
}

}  // namespace
