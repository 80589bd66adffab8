// The REST adapter's credential store: the key file and the record, owner-only; the other
// stored secret stays readable when a half is saved (with the loaded keys, or re-encrypted
// when new keys are unavoidable); reloading after a restart, also of a certificate stored
// alone on a secured controller; forgetting and removing. No secret reaches the log.
#include "moxadapter.h"

#include "moxadaptersimfixture.h"

#ifdef VEK_TESTBED

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "cryptointerfacelinux.h"
#include "cryptotestroot.h"
#include "hintent.h"

namespace {

// Both paths are relative to the test root: the root's own helpers take them as they are, while
// calls to Qt or stat need root->path() around them.
const QString kKeyFile = QStringLiteral("/opt/vek/vital/vek_aes");
const QString kRecord = QStringLiteral("/opt/vek/vital/CVEKVelmDetails.json");

// Checks the store from outside: the helpers read the files on disk and decrypt them with a crypto
// object of their own, so a secret that is right in the adapter's memory but wrong on disk is
// noticed.
class MOXAdapterCredentialsTest : public MOXAdapterSimTest
{
protected:
    void SetUp() override
    {
        MOXAdapterSimTest::SetUp();
        if (HasFatalFailure())
            return;
        // decryptStored does its own decryption and needs the host's crypto library for it.
        ASSERT_TRUE(CryptoTestRoot::loadHostLibrary(*root));
    }
    // Parsed anew from the disk at every call, so it shows the latest save; a handle taken earlier
    // keeps the older state.
    HSharedPtr record()
    {
        return CHIntent::fromJSONString(QString::fromUtf8(root->readFile(kRecord)));
    }
    // A stored secret decrypted with the stored keys, as a new process would.
    QString decryptStored(const QString &member)
    {
        const HSharedPtr r = record();
        CCryptoInterfaceLinux crypto(32);
        QString plain;
        // The order counts: a missing record ends the chain before it is dereferenced, then the
        // stored passphrase is imported, then the trimmed content of the key file, and only then
        // the member is decrypted. A failure of any step gives a text that no test uses as a
        // secret, so the comparison fails visibly.
        if (!r || crypto.importKey(1, r->getString(QStringLiteral("passphrase")), false) != 0
            || crypto.importKey(0, QString::fromUtf8(root->readFile(kKeyFile)).trimmed(), true) != 0
            || crypto.decrypt(r->getString(member), plain) != 0)
            return QStringLiteral("<unreadable>");
        return plain;
    }
    static int mode(const QString &path)
    {
        // The mask drops the file type but keeps the set-id and sticky bits, so comparing with
        // 0600 demands exactly these rights. A path that cannot be read gives -1, which equals no
        // mode.
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    void expectNoSecretsLogged(const QStringList &secrets)
    {
        const QString text = log->text();
        for (const QString &secret : secrets) {
            // Every text contains the empty string, so an empty secret would fail the check
            // without meaning anything.
            if (!secret.isEmpty()) {
                EXPECT_FALSE(text.contains(secret)) << secret.left(4).toStdString() << "...";
            }
        }
    }
};

// Starting without a key file, one save has to create the keys, write the record, protect both
// files and their directory, and log in.
TEST_F(MOXAdapterCredentialsTest, FirstSaveMakesTheKeysAndTheRecord)
{
    CMOXAdapter adapter(QString(), false, true);
    ASSERT_FALSE(root->exists(kKeyFile));
    // The umlaut takes two bytes in UTF-8, so the password returns intact only if encryption and
    // decryption agree on the encoding.
    ASSERT_EQ(adapter.updateVelmCredentialsFromFile(QStringLiteral("admin"), QStringLiteral("pässword-1")), 0);
    EXPECT_EQ(sessions(), 1) << "the first login data opened a session at once";
    const HSharedPtr r = record();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->getString(QStringLiteral("passphrase")).isEmpty());
    EXPECT_EQ(r->getString(QStringLiteral("username")), QStringLiteral("admin"));
    // The user name is stored readable, the password is not.
    EXPECT_NE(r->getString(QStringLiteral("password")), QStringLiteral("pässword-1"));
    bool ok = false;
    // A missing member could read as false too; `ok` shows that a boolean is really there.
    EXPECT_FALSE(r->getBool(QStringLiteral("isread"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(decryptStored(QStringLiteral("password")), QStringLiteral("pässword-1"));
    EXPECT_EQ(mode(root->path(kKeyFile)), 0600);
    EXPECT_EQ(mode(root->path(kRecord)), 0600);
    EXPECT_EQ(mode(root->path(QStringLiteral("/opt/vek/vital"))), 0700);
    QString user, password;
    adapter.getVelmCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    EXPECT_EQ(password, QStringLiteral("pässword-1"));
    // The passphrase and the key file's content count as secrets as well, since the two together
    // open the stored password.
    expectNoSecretsLogged({QStringLiteral("pässword-1"), r->getString(QStringLiteral("passphrase")),
                           QString::fromUtf8(root->readFile(kKeyFile)).trimmed()});
}

// Password and key password are encrypted with the same keys, so a save of one half must not
// replace the keys under the other. Both cases are covered: the keys are still there, or they have
// to be made anew.
TEST_F(MOXAdapterCredentialsTest, BothHalvesStayReadable)
{
    {
        CMOXAdapter adapter(QString(), false, true);
        ASSERT_EQ(adapter.updateVelmCredentialsFromFile(QStringLiteral("admin"), QStringLiteral("pw-1")), 0);
        const QByteArray keys = root->readFile(kKeyFile);
        ASSERT_EQ(adapter.updateVelmCertificateFromFile(QStringLiteral("/c.pem"), QStringLiteral("/c.key"),
                                                        QStringLiteral("kpw-1")),
                  0);
        EXPECT_EQ(root->readFile(kKeyFile), keys) << "the loaded keys serve the second save";
        EXPECT_EQ(decryptStored(QStringLiteral("password")), QStringLiteral("pw-1"));
        EXPECT_EQ(decryptStored(QStringLiteral("privatekeypassword")), QStringLiteral("kpw-1"));

        // New keys that cannot be avoided (the key file went): the stored password moves to them.
        QFile::remove(root->path(kKeyFile));
        ASSERT_EQ(adapter.updateVelmCertificateFromFile(QStringLiteral("/d.pem"), QStringLiteral("/d.key"),
                                                        QStringLiteral("kpw-2")),
                  0);
        EXPECT_NE(root->readFile(kKeyFile), keys);
        // The password was encrypted with the keys that are gone. It can be read with the new ones
        // only because the save of the certificate encrypted it again.
        EXPECT_EQ(decryptStored(QStringLiteral("password")), QStringLiteral("pw-1"));
        EXPECT_EQ(decryptStored(QStringLiteral("privatekeypassword")), QStringLiteral("kpw-2"));
    }
    // A new process reloads both.
    CMOXAdapter restarted(QString(), false, true);
    // The first adapter is destroyed by now, so what this one knows comes from the two files.
    EXPECT_EQ(restarted.readVelmCredentials(), 0);
    QString user, password;
    restarted.getVelmCredentials(user, password);
    EXPECT_EQ(user, QStringLiteral("admin"));
    EXPECT_EQ(password, QStringLiteral("pw-1"));
    EXPECT_TRUE(log->contains(QStringLiteral("Passing available Velm certificate to login")));
    expectNoSecretsLogged({QStringLiteral("pw-1"), QStringLiteral("kpw-1"), QStringLiteral("kpw-2")});
}

TEST_F(MOXAdapterCredentialsTest, ForgettingAndRemoving)
{
    CMOXAdapter adapter(QString(), false, true);
    ASSERT_EQ(adapter.updateVelmCredentialsFromFile(QStringLiteral("admin"), QStringLiteral("pw-1")), 0);
    ASSERT_EQ(adapter.updateVelmCertificateFromFile(QStringLiteral("/c.pem"), QStringLiteral("/c.key"), QString()), 0);
    // Here 1 means that nothing had to be done, not that reading failed.
    EXPECT_EQ(adapter.readVelmCredentials(), 1) << "already loaded";

    // The key file went: the login data in memory are forgotten, the session ends, and the next
    // call builds a session without them.
    const QByteArray keys = root->readFile(kKeyFile);
    QFile::remove(root->path(kKeyFile));
    // Returns 0 although the key file is missing: the call has done its work by dropping what was
    // in memory.
    EXPECT_EQ(adapter.readVelmCredentials(), 0);
    QString user, password;
    adapter.getVelmCredentials(user, password);
    EXPECT_TRUE(user.isEmpty() && password.isEmpty());
    EXPECT_EQ(sessions(), 0);
    HSharedPtr object;
    QString etag;
    // Counted beforehand, as the first save logged in already; the request below has to add
    // exactly one login.
    const int logins = log->text().count(QStringLiteral("retCode of login is"));
    EXPECT_EQ(adapter.getResource(QStringLiteral("/redfish/v1/Systems/1/"), object, etag), 0);
    EXPECT_EQ(log->text().count(QStringLiteral("retCode of login is")), logins + 1);
    // Only the certificate, which does not load, was left: no session, a request without token.
    EXPECT_EQ(sessions(), 0);
    const Json::Value gets = ofMethod(restLog(), "GET");
    bool token = true;
    // `token` starts as true, so the false expected next has to come from the lookup in the last
    // GET.
    header(gets[gets.size() - 1], "X-Auth-Token", &token);
    EXPECT_FALSE(token);

    // Removing one half keeps the key file while the other is stored.
    root->writeFile(kKeyFile, keys, 0600);
    // The certificate is still stored and needs the keys, so the file stays until that half is
    // removed as well.
    EXPECT_EQ(adapter.removeVelmCredentials(), 0);
    EXPECT_TRUE(root->exists(kKeyFile));
    EXPECT_EQ(adapter.removeVelmCertificate(), 0);
    EXPECT_FALSE(root->exists(kKeyFile));
    EXPECT_EQ(adapter.readVelmCredentials(), 0) << "nothing to forget";
    CMOXAdapter next(QString(), false, true);
    ASSERT_EQ(next.updateVelmCredentialsFromFile(QStringLiteral("admin"), QStringLiteral("pw-2")), 0);
    EXPECT_NE(root->readFile(kKeyFile), keys) << "new keys";
    EXPECT_EQ(decryptStored(QStringLiteral("password")), QStringLiteral("pw-2"));

    // A record with a user name but no password and no certificate: nothing to load.
    EXPECT_EQ(next.removeVelmCredentials(), 0);
    // Stores a record directly, without a login. The key file written next is not empty, so the
    // result is decided by the record's content.
    EXPECT_EQ(next.storeVelmCredentials(QString(), QStringLiteral("someone"), QString()), 0);
    root->writeFile(kKeyFile, "abc", 0600);
    CMOXAdapter third(QString(), false, true);
    EXPECT_EQ(third.readVelmCredentials(), 1);

    // Removing a certificate that is not stored succeeds as long as the record exists; without the
    // record, the removal below gives 1 and a log line.
    EXPECT_EQ(CMOXAdapter(QString(), false, true).removeVelmCertificate(), 0);
    QFile::remove(root->path(kRecord));
    EXPECT_EQ(third.removeVelmCredentials(), 1);
    EXPECT_TRUE(log->contains(QStringLiteral("DB does not contain Velm credentials, doing nothing")));
}

// A key file that exists but is empty is treated like a missing one: new keys are made, and the
// password must be readable with them.
TEST_F(MOXAdapterCredentialsTest, EmptyKeyFileMakesNewKeys)
{
    root->writeFile(kKeyFile, "", 0600);
    CMOXAdapter adapter(QString(), false, true);
    ASSERT_EQ(adapter.updateVelmCredentialsFromFile(QStringLiteral("admin"), QStringLiteral("pw-1")), 0);
    EXPECT_TRUE(log->contains(QStringLiteral("File content is empty")));
    EXPECT_EQ(decryptStored(QStringLiteral("password")), QStringLiteral("pw-1"));
}

class MOXAdapterCertificateTest : public MOXAdapterCredentialsTest
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which brings up the simulator and has to know by then that
        // HTTP and the certificate files are wanted.
        withHttp = true;  // the simulator's client certificate
        MOXAdapterCredentialsTest::SetUp();
    }
};

TEST_F(MOXAdapterCertificateTest, CertificateAloneLogsInAfterARestart)
{
    // Copied into a std::string within the statement, as the byte array it comes from is gone at
    // its end.
    const std::string ca = std::string(root->readFile(QStringLiteral("/velmsim/tls/ca.pem")).constData());
    ASSERT_FALSE(ca.empty());
    Json::Value security;
    security["cmd"] = "security";
    security["status"]["type"] = 8;
    security["status"]["generation"] = 5;
    security["status"]["major"] = 2;
    security["status"]["minor"] = 10;
    security["status"]["state"] = 4;
    // The simulator is given the authority that belongs to the client certificate, so it can
    // accept a login by that certificate.
    security["clientCa"] = ca;
    simJson(security);
    const QString certificate = root->path(QStringLiteral("/velmsim/tls/client.pem"));
    const QString key = root->path(QStringLiteral("/velmsim/tls/client.key"));
    {
        CMOXAdapter adapter(QString(), false, true);
        ASSERT_EQ(adapter.updateVelmCertificateFromFile(certificate, key, QString()), 0);
    }
    // Confirms that no user name was stored, so a later login can rest on the certificate alone.
    EXPECT_TRUE(record()->getString(QStringLiteral("username")).isEmpty());
    // The first adapter may have opened a session with the certificate; dropping all of them
    // ensures that the one found below belongs to the restarted adapter.
    simJson([] {
        Json::Value c;
        c["cmd"] = "security";
        c["dropSessions"] = true;
        return c;
    }());

    CMOXAdapter restarted(QString(), false, true);
    EXPECT_EQ(restarted.readVelmCredentials(), 0) << "a certificate stored alone is loaded";

    const Json::Value state = sim(R"({"cmd":"security"})");
    bool certificateLogin = false;
    for (const Json::Value &s : state["sessions"])
        certificateLogin = certificateLogin || (s["loggedIn"].asBool() && s["user"].asString() == "(certificate)");
    EXPECT_TRUE(certificateLogin) << state["sessions"].toStyledString();
    HSharedPtr object;
    QString etag;
    // The session is not just listed but also serves a request.
    EXPECT_EQ(restarted.getResource(QStringLiteral("/redfish/v1/Systems/1/"), object, etag), 0);
}

}  // namespace

#endif  // VEK_TESTBED
