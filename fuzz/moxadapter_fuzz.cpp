// The REST adapter's readers of outside texts. The first byte picks the entry: 0 the error
// details of a failed answer, 1 the object of a GET answer, 2 the credential store's load over
// any record and key-file text (split at the first NUL byte; keys only, no login).
#include "moxadapter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "fuzzcheck.h"
#include "global.h"
#include "globals.h"
#include "systempath.h"

namespace {

QString rooted()
{
    static const QString root = [] {
        char tmpl[] = "/tmp/vekfz.XXXXXX";
        const char *made = ::mkdtemp(tmpl);
        if (!made)
            std::abort();
        const QString path = QString::fromLocal8Bit(made);
        CSystemPath::setTestRoot(path);
        QDir().mkpath(path + QStringLiteral("/opt/vek/vital"));
        QDir().mkpath(path + QStringLiteral("/opt/vek/tmp"));
        g_logDirectory = QDir(path + QStringLiteral("/opt/vek/tmp"));
        // The stored keys are imported with the host's libcrypto, found through the path seam.
        for (const char *host : {"/usr/lib/x86_64-linux-gnu/libcrypto.so.3", "/lib/x86_64-linux-gnu/libcrypto.so.3"}) {
            if (QFile::exists(QString::fromLatin1(host))) {
                QDir().mkpath(path + QStringLiteral("/usr/lib64"));
                QFile::link(QString::fromLatin1(host), path + QStringLiteral("/usr/lib64/libcrypto.so.3"));
                CGlobal::loadCryptoLibrary();
                break;
            }
        }
        return path;
    }();
    return root;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString root = rooted();
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    switch (data[0] % 3) {
    case 0: {
        g_velmErrorMessageId = QStringLiteral("before");
        CMOXAdapter::takeErrorMessageId(input);
        // The id changes only to a text that the answer holds.
        // Without a "MessageId" in the answer (plain or escaped) the id stays.
        fuzzcheck::Check(input.contains("MessageId") || input.contains("\\u")
                         || g_velmErrorMessageId == QLatin1String("before"));
        break;
    }
    case 1: {
        const HSharedPtr object = CMOXAdapter::parseAnswerObject(input);
        fuzzcheck::Check(!object || input.contains('{'));
        break;
    }
    default: {
        const int nul = input.indexOf('\0');
        writeFile(root + QStringLiteral("/opt/vek/vital/CVEKVelmDetails.json"), nul < 0 ? input : input.left(nul));
        writeFile(root + QStringLiteral("/opt/vek/vital/vek_aes"), nul < 0 ? QByteArray() : input.mid(nul + 1));
        CMOXAdapter adapter(QString(), true, true);
        const int rc = adapter.loadVelmCredentials(false);
        QString user, password;
        adapter.getVelmCredentials(user, password);
        fuzzcheck::Check(user.isEmpty() && password.isEmpty());  // keys only: nothing applied
        (void)rc;
        break;
    }
    }
    return 0;
}
