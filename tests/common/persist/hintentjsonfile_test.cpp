// The local JSON documents in the data directory: writing, loading and removing them.
#include "cveksettingsdata.h"
#include "hintent.h"
#include "testroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path as the tested code names it. root->path() turns it into the real location below the test
// root, while root->readFile(), writeFile() and exists() take it as it is.
const QString kVital = QStringLiteral("/opt/vek/vital");

// Uses lstat, so a link would report its own bits and not those of its target. The mask drops the
// file type: a regular file with st_mode 0100600 gives 0600. A missing path gives -1, which
// matches no mode.
int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// As std::string a text compares directly with a literal, and gtest prints it readably when a
// check fails.
std::string str(const QString &text)
{
    return text.toStdString();
}

} // namespace

class HIntentJsonFileTest : public VekTest
{
protected:
    QString document(const QString &name) const { return root->path(kVital + QLatin1Char('/') + name); }
    // Hidden entries are listed too, so a temporary file left behind under a dot name would show
    // up in the comparisons. Sorting by name gives a fixed order to compare with.
    QStringList vitalEntries() const
    {
        return QDir(root->path(kVital)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Puts bytes in place without going through CHIntent, so a test can start from content that
    // the writer would not produce.
    void writeRaw(const QString &name, const QByteArray &bytes) const { root->writeFile(kVital + QLatin1Char('/') + name, bytes); }
};

TEST_F(HIntentJsonFileTest, ADocumentIsWrittenPrivatelyAndReadBack)
{
    ::chmod(QFile::encodeName(root->path(kVital)).constData(), 0755);
    // The directory was opened to 0755 just before, so the 0700 expected further down can only
    // come from the write itself.
    const HSharedPtr settings(new CVEKSettingsData);
    bool ok = false;
    CHIntent::writeToJSONFile(settings, QStringLiteral("CVEKSettingsData"), &ok);
    ASSERT_TRUE(ok);

    const QString path = document(QStringLiteral("CVEKSettingsData.json"));
    EXPECT_EQ(CHIntent::jsonFilePath(QStringLiteral("CVEKSettingsData")), path);
    EXPECT_TRUE(log->contains(QStringLiteral("Writing to Metadata in File: ") + path));
    // The file holds exactly the bytes of toJSON() in UTF-8, with no newline or other framing
    // added.
    EXPECT_EQ(root->readFile(kVital + QStringLiteral("/CVEKSettingsData.json")), settings->toJSON().toUtf8());
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(root->path(kVital)), 0700);
    // The document is the sole entry: a temporary file used on the way must be gone by now.
    EXPECT_EQ(vitalEntries(), QStringList{QStringLiteral("CVEKSettingsData.json")});

    ok = false;
    const HSharedPtr back = CHIntent::loadFromJSONFile(QStringLiteral("CVEKSettingsData"), &ok);
    ASSERT_TRUE(back);
    EXPECT_TRUE(ok);
    // The class of the top object does not survive the round trip, it comes back as "anonymous".
    // The nested RebootOptions object does report its class name.
    EXPECT_EQ(str(back->className()), "anonymous");
    // Counts the top-level members of the loaded settings, so it has to change along with the set
    // of members that CVEKSettingsData writes.
    EXPECT_EQ(back->memberCount(), 25);
    EXPECT_EQ(str(back->getString(QStringLiteral("RequestStatus"))), "Idle");
    EXPECT_EQ(back->getLongLong(QStringLiteral("StageRetryDelay")), 600);
    const HSharedPtr reboot = back->getHIntent(QStringLiteral("RebootOptions"));
    ASSERT_TRUE(reboot);
    EXPECT_EQ(str(reboot->className()), "RebootOptions");
    EXPECT_EQ(reboot->getLongLong(QStringLiteral("DelaySeconds")), 60);
    EXPECT_EQ(back->memberKind(QStringLiteral("InstallSet")), HIntentMemberType::STRINGLIST);
    EXPECT_FALSE(log->contains(QStringLiteral("[ERROR]")));
}

TEST_F(HIntentJsonFileTest, AnExistingDocumentIsReplacedWithOwnerOnlyAccess)
{
    // The old document differs in its member name and, after the chmod, in its mode, so the checks
    // tell a full replacement from a merge or from a file rewritten with its old access.
    writeRaw(QStringLiteral("Doc.json"), "{\"old\":1}");
    ::chmod(QFile::encodeName(document(QStringLiteral("Doc.json"))).constData(), 0644);
    HSharedPtr object(new CHIntent);
    object->setString(QStringLiteral("new"), QStringLiteral("x"));
    bool ok = false;
    CHIntent::writeToJSONFile(object, QStringLiteral("Doc"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(root->readFile(kVital + QStringLiteral("/Doc.json")), QByteArray("{\"new\":\"x\"}"));
    EXPECT_EQ(modeOf(document(QStringLiteral("Doc.json"))), 0600);
}

TEST_F(HIntentJsonFileTest, ADocumentHoldingTheSameBytesIsLeftInPlaceUnlessItsAccessIsWider)
{
    // The inode number tells a replaced file from one left in place, which content and mode alone
    // cannot. A new file made beside the old one and renamed over it has a different number,
    // because both exist at the same moment. 0 stands for a missing file.
    const auto inodeOf = [&](const QString &name) {
        struct stat st;
        return ::lstat(QFile::encodeName(document(name)).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    HSharedPtr object(new CHIntent);
    object->setString(QStringLiteral("a"), QStringLiteral("x"));
    bool ok = false;
    CHIntent::writeToJSONFile(object, QStringLiteral("Doc"), &ok);
    ASSERT_TRUE(ok);
    const ino_t first = inodeOf(QStringLiteral("Doc.json"));

    // The same bytes again: nothing is replaced, and the write counts as done.
    ok = false;
    CHIntent::writeToJSONFile(object, QStringLiteral("Doc"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(inodeOf(QStringLiteral("Doc.json")), first);

    // Changed bytes, or the same bytes in a file others may read: written anew, owner-only.
    object->setString(QStringLiteral("a"), QStringLiteral("y"));
    // "x" and "y" give documents of the same length, so a writer that compared sizes alone would
    // wrongly skip this write.
    CHIntent::writeToJSONFile(object, QStringLiteral("Doc"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(root->readFile(kVital + QStringLiteral("/Doc.json")), QByteArray("{\"a\":\"y\"}"));
    const ino_t second = inodeOf(QStringLiteral("Doc.json"));
    EXPECT_NE(second, first);
    ::chmod(QFile::encodeName(document(QStringLiteral("Doc.json"))).constData(), 0644);
    // The object still holds "y", so the bytes match and the mode 0644 is the sole reason to write
    // again.
    CHIntent::writeToJSONFile(object, QStringLiteral("Doc"), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(modeOf(document(QStringLiteral("Doc.json"))), 0600);
    EXPECT_NE(inodeOf(QStringLiteral("Doc.json")), second);
}

TEST_F(HIntentJsonFileTest, AFifoInTheDocumentsPlaceIsReplacedWithoutWaitingForAWriter)
{
    // Opening a FIFO for reading blocks until somebody opens it for writing. A write that first
    // looks at the present content, to skip equal bytes, could therefore hang here.
    const QByteArray fifo = QFile::encodeName(document(QStringLiteral("Doc.json")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Should the write wait for a writer of the FIFO, this thread becomes one after a while,
    // which ends the wait and fails the test (it never ends in a hang).
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool unblocked = false;
    // From here to the join no ASSERT may be used: it would return from the test, and destroying a
    // thread that is still joinable ends the whole process.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers spurious wakeups and a notification sent before the wait began. The
        // call returns true as soon as done is set, and false if it is still unset after 10
        // seconds.
        if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
            return;
        // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading it, so
        // the watchdog cannot get stuck itself. Success means that a reader was waiting.
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            unblocked = true;
            ::close(fd);
        }
    });
    HSharedPtr object(new CHIntent);
    object->setString(QStringLiteral("a"), QStringLiteral("x"));
    bool ok = false;
    CHIntent::writeToJSONFile(object, QStringLiteral("Doc"), &ok);
    {
        // Setting done under the mutex keeps the change from falling between the watchdog's check
        // of the predicate and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_one();
    // The join comes before unblocked is read. That flag has no protection of its own here, and
    // the end of the thread orders its write before the check.
    watchdog.join();
    EXPECT_FALSE(unblocked) << "the write waited for a writer of the FIFO";
    EXPECT_TRUE(ok);
    EXPECT_TRUE(QFileInfo(document(QStringLiteral("Doc.json"))).isFile());
    EXPECT_EQ(root->readFile(kVital + QStringLiteral("/Doc.json")), QByteArray("{\"a\":\"x\"}"));
    EXPECT_EQ(modeOf(document(QStringLiteral("Doc.json"))), 0600);
}

TEST_F(HIntentJsonFileTest, UnsafeNamesAreRefused)
{
    // Each name breaks a rule of its own: a path separator, nothing at all, a digit or an
    // underscore in front, a dot, a space, a letter outside ASCII, or the parent directory.
    const QStringList names = {QStringLiteral("../CVEKData"), QStringLiteral("a/b"), QString(),
                               QStringLiteral("1abc"), QStringLiteral("_a"), QStringLiteral("a.b"),
                               QStringLiteral("a b"), QStringLiteral("a\u00e9"), QStringLiteral("..")};
    // The directory "a" makes "a/b" a path that could be written, and the file one level up is one
    // that "../CVEKData" would reach. A refusal therefore has to come from the name and not from a
    // path that does not exist.
    root->mkdir(QStringLiteral("/opt/vek/vital/a"));
    writeRaw(QStringLiteral("../CVEKData.json"), "{\"a\":1}");
    const HSharedPtr object(new CHIntent);
    for (const QString &name : names) {
        // Starts as true, so the false checked below must have been set by the call.
        bool ok = true;
        CHIntent::writeToJSONFile(object, name, &ok);
        EXPECT_FALSE(ok) << str(name);
        ok = true;
        EXPECT_FALSE(CHIntent::loadFromJSONFile(name, &ok)) << str(name);
        EXPECT_FALSE(ok);
        // A refused name gives false, unlike a valid name whose document does not exist, for which
        // removing gives true.
        EXPECT_FALSE(CHIntent::removeJSONFile(name)) << str(name);
    }
    EXPECT_TRUE(log->contains(QStringLiteral("[ERROR]")));
    EXPECT_TRUE(log->contains(QStringLiteral("Refused to write the document \"../CVEKData\"")));
    // The name is checked before the write is announced, so a refused one leaves no such line in
    // the log.
    EXPECT_FALSE(log->contains(QStringLiteral("Writing to Metadata")));
    // Nothing was created in the directory, and the file outside it survived the attempts to
    // remove it.
    EXPECT_EQ(vitalEntries(), QStringList{QStringLiteral("a")});
    EXPECT_TRUE(root->exists(QStringLiteral("/opt/vek/CVEKData.json")));

    // What is accepted: a letter first, then letters, digits and underscores, down to a single
    // character.
    for (const char *good : {"CVEKData", "a", "A_1", "x9_"})
        EXPECT_TRUE(CHIntent::isValidJSONDocumentName(QLatin1String(good))) << good;
}

TEST_F(HIntentJsonFileTest, AMissingDirectoryFailsTheWriteAfterItsLogLine)
{
    ASSERT_TRUE(QDir(root->path(kVital)).removeRecursively());
    bool ok = true;
    CHIntent::writeToJSONFile(HSharedPtr(new CVEKSettingsData), QStringLiteral("CVEKSettingsData"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log->contains(QStringLiteral("Writing to Metadata in File: ")
                              + document(QStringLiteral("CVEKSettingsData.json"))));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to write the document")));
    // The write does not create the missing directory; it fails and leaves things as they were.
    EXPECT_FALSE(root->exists(kVital));

    ok = true;
    EXPECT_FALSE(CHIntent::loadFromJSONFile(QStringLiteral("CVEKSettingsData"), &ok));
    EXPECT_FALSE(ok);
    // Removing asks for the document to be gone, so it succeeds even when the whole directory is
    // absent.
    EXPECT_TRUE(CHIntent::removeJSONFile(QStringLiteral("CVEKSettingsData")));
}

TEST_F(HIntentJsonFileTest, DocumentsThatGiveNoObject)
{
    // An empty file yields no object but does not count as damaged, so no copy is kept. A lone
    // newline, an array, a number and plain text do count as damaged, and each is copied to
    // Doc.json.bad.
    const struct
    {
        const char *content;
        bool damaged;
    } cases[] = {{"", false}, {"\n", true}, {"[{\"a\":1}]", true}, {"42", true}, {"nonsense", true}};
    for (const auto &c : cases) {
        writeRaw(QStringLiteral("Doc.json"), c.content);
        // Clears the copy of the previous row, so that the check for its existence speaks of this
        // row alone.
        QFile::remove(document(QStringLiteral("Doc.json.bad")));
        bool ok = true;
        EXPECT_FALSE(CHIntent::loadFromJSONFile(QStringLiteral("Doc"), &ok)) << c.content;
        EXPECT_FALSE(ok);
        EXPECT_EQ(root->exists(kVital + QStringLiteral("/Doc.json.bad")), c.damaged) << c.content;
        if (c.damaged) {
            EXPECT_EQ(root->readFile(kVital + QStringLiteral("/Doc.json.bad")), QByteArray(c.content));
        }
        // The damaged document is copied and not moved: the original stays where it was, byte for
        // byte.
        EXPECT_EQ(root->readFile(kVital + QStringLiteral("/Doc.json")), QByteArray(c.content));
    }
    EXPECT_TRUE(log->contains(QStringLiteral("is damaged")));

    // A document not written yet is no error; one that is there and cannot be read is.
    bool ok = true;
    EXPECT_FALSE(CHIntent::loadFromJSONFile(QStringLiteral("Missing"), &ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(log->contains(QStringLiteral("Unable to read the document")));
    // A directory in the document's place exists but cannot be read as a file. Unlike a file
    // without read permission, this also holds when the tests run as root.
    ASSERT_TRUE(QDir().mkpath(document(QStringLiteral("Unreadable.json"))));
    EXPECT_FALSE(CHIntent::loadFromJSONFile(QStringLiteral("Unreadable"), &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to read the document")));
}

TEST_F(HIntentJsonFileTest, AnEmptyObjectDocumentLoads)
{
    // An object without members is still an object. Callers can tell it from a failed load, which
    // returns null and sets ok to false.
    writeRaw(QStringLiteral("Doc.json"), "{}");
    bool ok = false;
    const HSharedPtr o = CHIntent::loadFromJSONFile(QStringLiteral("Doc"), &ok);
    ASSERT_TRUE(o);
    EXPECT_TRUE(ok);
    EXPECT_EQ(str(o->className()), "anonymous");
    EXPECT_EQ(o->memberCount(), 0);
    EXPECT_FALSE(root->exists(kVital + QStringLiteral("/Doc.json.bad")));
}

TEST_F(HIntentJsonFileTest, ACutOffDocumentIsReadInPartLoggedAndKeptAside)
{
    // Two members are complete and the third breaks off inside its name. The complete ones are
    // delivered and ok is true, so a caller that looks at ok alone does not learn of the damage.
    const QByteArray cut = "{\"Mode\":\"autodeploy\",\"PollingIntervalInMinutes\":15,\"StagingDirec";
    writeRaw(QStringLiteral("CVEKData.json"), cut);
    bool ok = false;
    const HSharedPtr o = CHIntent::loadFromJSONFile(QStringLiteral("CVEKData"), &ok);
    ASSERT_TRUE(o);
    EXPECT_TRUE(ok);
    EXPECT_EQ(str(o->getString(QStringLiteral("Mode"))), "autodeploy");
    EXPECT_EQ(o->getLongLong(QStringLiteral("PollingIntervalInMinutes")), 15);
    EXPECT_TRUE(log->contains(QStringLiteral("[ERROR]")));
    EXPECT_TRUE(log->contains(QStringLiteral("The document ") + document(QStringLiteral("CVEKData.json")) + QStringLiteral(" is damaged")));
    // The copy holds the bytes as they were found, including the broken tail that the loaded
    // object lacks.
    EXPECT_EQ(root->readFile(kVital + QStringLiteral("/CVEKData.json.bad")), cut);
    EXPECT_EQ(modeOf(document(QStringLiteral("CVEKData.json.bad"))), 0600);
}

TEST_F(HIntentJsonFileTest, DamagedCopiesNeverReplaceEachOtherAndAtMostFiveAreKept)
{
    // Ends after the comma, for example {"a":0, for 0, so each document can be read in part. The
    // number makes every round a different damage that deserves its own copy.
    const auto content = [](int i) { return QByteArray("{\"a\":") + QByteArray::number(i) + ','; };
    for (int i = 0; i < 7; ++i) {
        writeRaw(QStringLiteral("Doc.json"), content(i));
        for (int read = 0; read < 2; ++read) {  // the same damage read again is kept once
            bool ok = false;
            CHIntent::JSONDocumentDamage damage;
            ASSERT_TRUE(CHIntent::loadFromJSONFile(QStringLiteral("Doc"), &ok, &damage));
            EXPECT_TRUE(damage.readInPart);
            // keptCopy is a real path, while readFile() expects one inside the test root, so the
            // root's prefix is cut off first. On the second read it must still name a copy with
            // these bytes, although no further one was made.
            EXPECT_EQ(root->readFile(damage.keptCopy.mid(root->path(QString()).size())), content(i));
        }
    }
    // The five newest, oldest first.
    const QStringList names = {QStringLiteral("Doc.json.bad"), QStringLiteral("Doc.json.bad.1"),
                               QStringLiteral("Doc.json.bad.2"), QStringLiteral("Doc.json.bad.3"),
                               QStringLiteral("Doc.json.bad.4")};
    EXPECT_EQ(vitalEntries(), QStringList{QStringLiteral("Doc.json")} + names);
    // Seven damaged documents, 0 to 6, meet room for five, so 0 and 1 are dropped. The plain .bad
    // name then holds 2 and .bad.4 holds 6: the remaining copies move down to keep the names in
    // order of age.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(root->readFile(kVital + QLatin1Char('/') + names.at(i)), content(i + 2)) << str(names.at(i));
    EXPECT_TRUE(log->contains(QStringLiteral("Dropped the oldest copy of a damaged document")));
}

TEST_F(HIntentJsonFileTest, InvalidUtf8IsReportedAndKeptAside)
{
    // The label is what failures print, as the raw bytes may not be printable. "\xe2\x82" is the
    // euro sign without its third byte, and "\xf4\x90\x80\x80" would be U+110000, one past the
    // last code point. The valid row has sequences of two, three and four bytes, which must not be
    // reported.
    const struct
    {
        const char *what;
        QByteArray text;
        bool invalid;
    } cases[] = {
        {"0xFF", "\xff", true},
        {"overlong", "\xc0\xaf", true},
        {"surrogate", "\xed\xa0\x80", true},
        {"cut sequence", "\xe2\x82", true},
        {"above U+10FFFF", "\xf4\x90\x80\x80", true},
        {"stray continuation", "a\x80", true},
        {"valid", "\xc3\xbc \xe2\x82\xac \xf0\x9d\x84\x9e", false},
    };
    // Each text also after ASCII that fills whole words and parts of words before it.
    for (const auto &c : cases) for (int pad : {0, 3, 8, 13}) {
        SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(pad) + " more bytes");
        // Removes the numbered copies as well, so every round starts without any and the limit on
        // their number does not come into play.
        for (const QString &copy : QDir(root->path(kVital)).entryList({QStringLiteral("Doc.json.bad*")}))
            QFile::remove(document(copy));
        // Six bytes stand before the padding, so the text starts at byte 6, 9, 14 or 19 and meets
        // a checker that works word by word at different offsets.
        const QByteArray bytes = "{\"a\":\"" + QByteArray(pad, 'x') + c.text + "\"}";
        writeRaw(QStringLiteral("Doc.json"), bytes);
        bool ok = false;
        CHIntent::JSONDocumentDamage damage;
        const HSharedPtr o = CHIntent::loadFromJSONFile(QStringLiteral("Doc"), &ok, &damage);
        ASSERT_TRUE(o);
        EXPECT_EQ(damage.invalidUtf8, c.invalid);
        // Invalid UTF-8 is a damage of its own: the JSON around it is complete, so the object is
        // whole and not read in part.
        EXPECT_FALSE(damage.readInPart);
        EXPECT_EQ(root->exists(kVital + QStringLiteral("/Doc.json.bad")), c.invalid);
        if (c.invalid) {
            EXPECT_EQ(root->readFile(kVital + QStringLiteral("/Doc.json.bad")), bytes);
        }
    }
    // Line breaks are taken out first, so a message split over two lines is still counted. Six
    // invalid texts with four paddings each give 24 messages, one per load.
    EXPECT_EQ(log->text().remove(QLatin1Char('\n')).count(QStringLiteral("holds invalid UTF-8")), 6 * 4);
}

TEST_F(HIntentJsonFileTest, NestedArraysInADocumentNeitherThrowNorCrash)
{
    // An array inside an array is dropped and its neighbours stay: "a" keeps "x" and the number 4,
    // which becomes "4" in a string list. The single element of "b" is itself an array, so that
    // list ends up empty.
    writeRaw(QStringLiteral("Doc.json"), "{\"a\":[[1,[2,[3]]],\"x\",4],\"b\":[[{}]]}");
    bool ok = false;
    const HSharedPtr o = CHIntent::loadFromJSONFile(QStringLiteral("Doc"), &ok);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->getStringList(QStringLiteral("a")), QStringList({"x", "4"}));
    EXPECT_EQ(o->listSize(QStringLiteral("b")), 0);

    // 5000 open brackets that are never closed. A reader that recursed without limit could run out
    // of stack here; the load has to fail in the normal way and keep a copy.
    std::string deep(5000, '[');
    writeRaw(QStringLiteral("Deep.json"), QByteArray::fromStdString("{\"a\":" + deep));
    EXPECT_FALSE(CHIntent::loadFromJSONFile(QStringLiteral("Deep"), &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(root->exists(kVital + QStringLiteral("/Deep.json.bad")));
}

TEST_F(HIntentJsonFileTest, AWriteInterruptedBeforeTheRenameLeavesTheOldDocumentWhole)
{
    const QByteArray old = "{\"RequestStatus\":\"Staged\"}";
    writeRaw(QStringLiteral("CVEKSettingsData.json"), old);
    HSharedPtr big(new CHIntent);
    // 65536 characters, far above the 4096 bytes that the limit below lets a file grow to, so the
    // write cannot complete.
    big->setString(QStringLiteral("Blob"), QString(64 * 1024, QLatin1Char('x')));

    // The file-size limit cuts the write of the temporary file short.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write call fails with an error instead, and that is the case wanted here.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Lowers the soft limit alone. The hard limit stays, so the saved value can be restored
    // without privileges. The limit holds for the whole process, which is why it is put back
    // before the checks.
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool ok = true;
    CHIntent::writeToJSONFile(big, QStringLiteral("CVEKSettingsData"), &ok);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(ok);
    EXPECT_EQ(root->readFile(kVital + QStringLiteral("/CVEKSettingsData.json")), old);
    // The partly written temporary file must be cleaned up after the failure as well.
    EXPECT_EQ(vitalEntries(), QStringList{QStringLiteral("CVEKSettingsData.json")});
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to write the document")));
}

TEST_F(HIntentJsonFileTest, RemovingADocument)
{
    writeRaw(QStringLiteral("Doc.json"), "{}");
    writeRaw(QStringLiteral("Other.json"), "{}");
    EXPECT_TRUE(CHIntent::removeJSONFile(QStringLiteral("Doc")));
    EXPECT_FALSE(root->exists(kVital + QStringLiteral("/Doc.json")));
    // The second removal finds nothing and still succeeds, so removing may be repeated.
    EXPECT_TRUE(CHIntent::removeJSONFile(QStringLiteral("Doc")));

    // A link is removed as a link; what it points at stays.
    ASSERT_EQ(::symlink(QFile::encodeName(document(QStringLiteral("Other.json"))).constData(),
                        QFile::encodeName(document(QStringLiteral("Link.json"))).constData()),
              0);
    EXPECT_TRUE(CHIntent::removeJSONFile(QStringLiteral("Link")));
    // Asks about the link itself. A check for existence would follow the link and describe its
    // target.
    EXPECT_FALSE(QFileInfo(document(QStringLiteral("Link.json"))).isSymLink());
    EXPECT_TRUE(root->exists(kVital + QStringLiteral("/Other.json")));
}
