/*
 * Turns a settings file into a list of parameter objects. A path is opened through CGlobal's check
 * for named files, read up to a size limit and passed on as text; the text parser then pairs each
 * key line with the value line after it. The two callbacks given to the constructor decide which
 * keys and values are valid. Refusals are logged and returned as false.
 */
#include "settingsfilereader.h"

#include "global.h"
#include "logger.h"

#include <QFile>
#include <QVector>

#include <utility>

#include <unistd.h>

namespace {

const QString kKeyOpen = QStringLiteral("[<");
const QString kKeyClose = QStringLiteral(">]");

bool isCommentOrEmpty(const QString &line)
{
    return line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//"));
}

bool fail(const QString &message)
{
    VEK_LOG(LogLevel::Info, message);
    return false;
}

}  // namespace

CSettingsFileReader::CSettingsFileReader(KeyLookup lookupSetKey, ValueCheck isSetValueAccepted)
    : m_lookupSetKey(std::move(lookupSetKey)), m_isSetValueAccepted(std::move(isSetValueAccepted))
{
}

bool CSettingsFileReader::readConfigFile(const QString &path, HIntentList &parameters) const
{
    QString refusal;
    return readConfigFile(path, parameters, CGlobal::NamedFileOwner::Anyone, refusal);
}

bool CSettingsFileReader::readConfigFile(const QString &path, HIntentList &parameters, CGlobal::NamedFileOwner owner,
                                         QString &refusal) const
{
    // The opener's reason is logged as an error, and the caller also gets it in `refusal`; fail()
    // then adds the general line.
    const int fd = CGlobal::openNamedFile(path, owner, refusal);
    if (fd < 0) {
        VEK_LOG(LogLevel::Error, refusal);
        return fail(QStringLiteral("File read operation failed"));
    }
    QFile file;
    // QFile owns the descriptor only once open() succeeds, so the failure branch has to close it
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("File read operation failed"));
    }
    // One byte more than allowed tells a file at the limit from a larger one.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    // The error is checked too, because a read that breaks off can still return bytes, and part of
    // a file must not pass for the whole.
    if (bytes.size() > MaxFileBytes || file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("File read operation failed"));
    return readConfigText(QString::fromUtf8(bytes), parameters);
}

bool CSettingsFileReader::readConfigText(const QString &text, HIntentList &parameters) const
{
    // Entries gather here, not in `parameters`, so a refusal halfway leaves the caller's list
    // alone.
    HIntentList read;
    HSharedPtr pending;  // a key line's parameter object waiting for its value line
    QString pendingKey;
    int pendingIndex = -1;

    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (const QStringRef &rawLine : lines) {
        // Trimming comes before the comment test, so an indented "#" line is skipped too.
        const QString line = rawLine.trimmed().toString();
        if (isCommentOrEmpty(line))
            continue;

        // Both tokens are needed; a line with just one of them is treated as a value.
        if (line.startsWith(kKeyOpen) && line.endsWith(kKeyClose)) {
            QString keyWord = line;
            if (!CGlobal::stripEnclosingTokens(keyWord, kKeyOpen, kKeyClose))
                return fail(QStringLiteral("Parameter name is an empty string; config file incorrect"));
            keyWord = keyWord.toUpper();
            int setKey = -1;
            // An empty callback refuses the key, since calling it would throw.
            if (!m_lookupSetKey || !m_lookupSetKey(keyWord, setKey))
                return fail(QStringLiteral("Parameter name %1 is invalid").arg(keyWord));
            // A key still waiting for its value is dropped.
            pending = HSharedPtr(new CHIntent());
            pendingKey = keyWord;
            pendingIndex = setKey;
            pending->setString(QStringLiteral("parameter_name"), keyWord);
            pending->setInt(QStringLiteral("parameter_index"), setKey);
            continue;
        }

        // Catches a value before the first key as well as a second value after one key.
        if (!pending)
            return fail(QStringLiteral("Parameter followed by multiple values"));
        if (!m_isSetValueAccepted || !m_isSetValueAccepted(pendingIndex, line)) {
            // A refused baseline URI may still carry its user's password.
            QString shown = line;
            CGlobal::maskUriCredentials(shown);
            return fail(QStringLiteral("Parameter value %1 for parameter %2 is invalid").arg(shown, pendingKey));
        }
        pending->setString(QStringLiteral("parameter_value"), line);
        read.append(pending);
        pending.reset();
    }
    parameters = read;
    return true;
}
