// `vek -importkeys dir=...` as its own process under a test root: a key directory a local user
// could change, or a key file of a user's in root's directory, brings no key into the package
// tool's keyring.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "agenttestroot.h"
#include "harness.h"
#include "systemsimulator.h"

namespace {

// A local user: an existing unprivileged account.
constexpr uid_t kLocalUser = 65534;

// The id goes in upper case behind eight zeros, so keyFixture("0a0b0c0d") gives the line "keyid:
// 000000000A0B0C0D".
QByteArray keyFixture(const char *keyId)
{
    return QByteArray("keyid: 00000000") + QByteArray(keyId).toUpper() + "\ncreated: 5f0e1d2c\n";
}

// Takes its text by value, as remove() changes the string in place. Line breaks count as white
// space too, so both sides of a comparison have to pass through here.
QString withoutBlanks(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

class ImportKeysSystemTest : public SystemSimulatorTest
{
protected:
    void SetUp() override
    {
        SystemSimulatorTest::SetUp();
        // A fatal failure in the base's SetUp only returns from that function; without this check
        // the lines below would run on a root that may not be there.
        if (HasFatalFailure())
            return;
        // The shared temporary directory as a host has it, reachable by the user.
        ::chmod(QFile::encodeName(root->path()).constData(), 0755);
        root->mkdir(QStringLiteral("/tmp"));
        ::chmod(QFile::encodeName(root->path(QStringLiteral("/tmp"))).constData(), 01777);
        root->writeFile(QStringLiteral("/opt/vek/.GPGimportkeys"), "");
    }
    // Keeps the order and the number of the --import calls and skips other lines of the log. The
    // test deletes the log before each case, so the list belongs to one run.
    QStringList imports() const
    {
        QStringList found;
        for (const QString &line : QString::fromUtf8(root->readFile(QStringLiteral("/testbed/rpm.log"))).split('\n'))
            if (line.startsWith(QLatin1String("--import")))
                found.append(line);
        return found;
    }
};

}  // namespace

TEST_F(ImportKeysSystemTest, AUsersKeyReachesNoKeyring)
{
    const QString keys = root->path(QStringLiteral("/tmp/keys"));
    struct Case
    {
        const char *what;
        mode_t directoryMode;
        uid_t directoryOwner;
        int exitCode;
        QStringList imported;
        QString line;
    };
    // The first directory breaks both rules, owner and mode, and the line expected for it is the
    // owner's. The second breaks the mode alone. The third is accepted, so root's key goes in, the
    // user's is passed over and the exit status stays 0.
    const Case cases[] = {
        {"a user's key directory open to all", 0777, kLocalUser, 1, {},
         QStringLiteral("%1 is owned by nobody (uid 65534), not by root").arg(keys)},
        {"root's key directory open to all", 0777, 0, 1, {}, QStringLiteral("%1 is writable by group or others").arg(keys)},
        {"root's private key directory with a user's key", 0755, 0, 0, {QStringLiteral("--import ./0A0B0C0D.pub")},
         QStringLiteral("%1/BAD0BAD0.pub is not taken: it is owned by nobody (uid 65534), not by root").arg(keys)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The keys directory still has the owner, mode and files of the case before, and the log
        // its calls; both start anew.
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), keys, root->path(QStringLiteral("/testbed/rpm.log"))});
        root->writeFile(QStringLiteral("/tmp/keys/0A0B0C0D.pub"), keyFixture("0a0b0c0d"));
        root->writeFile(QStringLiteral("/tmp/keys/BAD0BAD0.pub"), keyFixture("bad0bad0"));
        // Giving a file to another account takes root's rights; a run without them stops here.
        ASSERT_EQ(::chown(QFile::encodeName(keys + QStringLiteral("/BAD0BAD0.pub")).constData(), kLocalUser, kLocalUser), 0);
        ASSERT_EQ(::chown(QFile::encodeName(keys).constData(), c.directoryOwner, c.directoryOwner), 0);
        // Set explicitly, because a umask of 022 would turn a requested 0777 into 0755.
        ASSERT_EQ(::chmod(QFile::encodeName(keys).constData(), c.directoryMode), 0);
        const AgentTestRoot::Run run = root->run({QStringLiteral("-importkeys"), QStringLiteral("dir=") + keys});
        const QString log = root->logText(QStringLiteral("vek"));
        const std::string shown = run.out.toStdString() + "\n--- log tail ---\n" + log.right(3000).toStdString();
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown;
        EXPECT_EQ(imports(), c.imported) << shown;
        // Long entries are wrapped: compared without white space.
        EXPECT_TRUE(withoutBlanks(log).contains(withoutBlanks(c.line))) << shown;
        EXPECT_FALSE(root->readFile(QStringLiteral("/opt/vek/.GPGimportkeys")).contains("bad0bad0")) << shown;
    }
}
