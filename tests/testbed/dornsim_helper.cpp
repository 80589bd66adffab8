#include "dornsim_helper.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

extern char **environ;

QByteArray encryptInputText(const QByteArray &latin1Text, const QByteArray &key16)
{
    const int n = latin1Text.size();
    // p fills the text up to a multiple of 16: 20 characters give p = 12 and 16 + 20 + 12 = 48
    // bytes, while 16 characters give p = 0 and 32 bytes.
    const int p = n % 16 == 0 ? 0 : 16 - n % 16;
    const QByteArray plain = QByteArray(16, char(p)) + latin1Text + QByteArray(p, char(p));
    QByteArray cipher(plain.size() + 16, '\0');
    const unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char *>(key16.constData()), iv);
    // The text already fills whole blocks; OpenSSL's own padding would add another 16 bytes.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()), &len,
                      reinterpret_cast<const unsigned char *>(plain.constData()), plain.size());
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(cipher.data()) + len, &tail);
    cipher.truncate(len + tail);
    return cipher.toHex();
}

void DornSimTest::SetUp()
{
    StandInTest::SetUp();
    sim = new DornSimFixture(root->path());
    staging = root->path(QStringLiteral("/opt/vek/staging"));
    source = root->path(QStringLiteral("/media/baseline/packages"));
    QDir().mkpath(source);
    sim->install(staging, Generation::Newer);
    sim->install(staging, Generation::Older);
}

void DornSimTest::TearDown()
{
    // The fixture works on the root's path, so it goes before the base class is torn down.
    delete sim;
    StandInTest::TearDown();
}

EngineResult DornSimTest::runEngine(Generation generation, const QStringList &args,
                                    const QByteArray &input,
                                    const QMap<QByteArray, QByteArray> &env, int limitMs)
{
    const QByteArray dir = QFile::encodeName(staging + QStringLiteral("/x64"));
    const QByteArray program = dir + '/' + QFile::encodeName(DornSimFixture::executableName(generation));
    std::vector<QByteArray> argStore{program};
    for (const QString &a : args)
        argStore.push_back(QFile::encodeName(a));
    std::vector<QByteArray> envStore;
    for (char **e = environ; *e; ++e) {
        const QByteArray kv(*e);
        // An inherited variable that `env` also names is left out, so the child gets one value for
        // it.
        if (!env.contains(kv.left(kv.indexOf('='))))
            envStore.push_back(kv);
    }
    for (auto it = env.begin(); it != env.end(); ++it)
        envStore.push_back(it.key() + '=' + it.value());
    std::vector<char *> argv;
    // argv and envp point into the two stores, which must not change from here until execve.
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    int out[2];
    EngineResult r;
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return r;
    const pid_t pid = ::fork();
    // Child and parent both set the group, so it exists for the later kill whichever of them runs
    // first.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        // A failed chdir or execve shows up as exit code 127.
        if (::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::execve(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(in[0]);
    ::close(out[1]);
    r.pid = pid;
    if (!input.isEmpty() && ::write(in[1], input.constData(), input.size()) != input.size())
        ADD_FAILURE() << "short write to the engine's standard input";
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    for (int waited = 0;; waited += 10) {
        char buf[4096];
        ssize_t n;
        // Reading during the wait keeps a talkative engine from blocking on a full pipe.
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<int>(n));
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (waited >= limitMs) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    char buf[4096];
    ssize_t n;
    // This picks up what was written between the last read and the exit. The pipe is non-blocking,
    // so a surviving grandchild that holds it open cannot stall the read.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<int>(n));
    ::close(out[0]);
    ::close(in[1]);
    r.exited = WIFEXITED(status);
    r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

QByteArray DornSimTest::writeInput(const QString &name, const QString &text, const QByteArray &key)
{
    QByteArray k = key;
    // Without a given key, 16 random bytes are used.
    if (k.isEmpty()) {
        k.resize(16);
        RAND_bytes(reinterpret_cast<unsigned char *>(k.data()), 16);
    }
    QFile f(staging + QLatin1Char('/') + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(encryptInputText(text.toLatin1(), k));
    return k.toHex() + '\n';
}

QString DornSimTest::newerStageText() const
{
    return QStringLiteral("DEBUGLOGDIR=%1/dorndebuglogdir\nSILENT=YES\nSOURCEPATH=%2\nDRYRUN=YES\n"
                          "COMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=%1")
        .arg(staging, source);
}
