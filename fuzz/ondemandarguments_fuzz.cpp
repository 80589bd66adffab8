// An on-demand command line (one argument per input line, the first the program path) through
// the steps before the executor: the password scrubbing of the argument memory, the argument
// cleaning, the parse and the credential walk. No crash; no password value left readable in
// the argument memory; no "-installer" left and the installer flag exactly when one was given;
// no credential parameter left for an executor; no log line (every line is mirrored to the
// syslog sink recorded here) with a password value.
#include "commandlineparser.h"
#include "credentialparameters.h"
#include "fuzztestroot.h"
#include "global.h"
#include "logger.h"
#include "ondemandarguments.h"
#include "syslogsink.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class RecordingSink : public CSyslogSink
{
public:
    void open(const char *, int, int) override {}
    void write(int, const QByteArray &text) override { lines.append(text); }
    void close() override {}
    QList<QByteArray> lines;
};

RecordingSink &sink()
{
    static RecordingSink s;
    static const bool ready = [] {
        fuzzcheck::TestRoot();
        fuzzcheck::SilenceStdout();
        CSyslogSink::install(&s);
        auto *logger = new CLogger(QStringLiteral("Global"), true, 3);
        logger->initialize();
        logger->addChannel(QStringLiteral("/dev/null"), QStringLiteral("Fuzz Log"));
        g_logger = logger;
        g_logChannel = QStringLiteral("/dev/null");
        return true;
    }();
    fuzzcheck::Check(ready);
    return s;
}

bool sameText(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The password values of a command text: what follows each "velmpassword=" up to a blank.
QStringList passwordValues(const QString &text)
{
    static const QRegularExpression token(QStringLiteral("velmpassword=([^ ]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList values;
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        const QString v = it.next().captured(1);
        if (!v.isEmpty())
            values << v;
    }
    return values;
}

// The steps before the executor over the argument list `given` (the first the program path);
// their checks abort. Returns the log lines they wrote.
QList<QByteArray> runSteps(const QStringList &given)
{
    RecordingSink &recorded = sink();
    recorded.lines.clear();

    // The argument memory: every password value becomes '*'.
    std::vector<std::string> texts;
    for (const QString &a : given)
        texts.push_back(a.toLocal8Bit().toStdString());
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(&t[0]);
    COnDemandArguments::scrubPasswords(static_cast<int>(argv.size()), argv.data());
    for (const char *a : argv) {
        const std::string s(a);
        std::string lower(s);
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::size_t at = lower.find("velmpassword="); at != std::string::npos;
             at = lower.find("velmpassword=", at + 1)) {
            for (std::size_t i = at + 13; i < s.size() && s[i] != ' '; ++i)
                fuzzcheck::Check(s[i] == '*');
        }
    }

    // The cleaning.
    QStringList arguments = given;
    bool installer = false;
    COnDemandArguments::clean(arguments, installer);
    fuzzcheck::Check(!arguments.contains(QStringLiteral("-installer")));
    fuzzcheck::Check(installer == QStringList(given.mid(1)).contains(QStringLiteral("-installer"), Qt::CaseInsensitive));
    const QString commandText = arguments.join(QLatin1Char(' '));
    if (installer)
        VEK_LOG(LogLevel::Info, QStringLiteral("Detected Installer parameter, truncating it to %1")
                                    .arg(CGlobal::maskCommandLineSecrets(commandText)));

    // The parse and the credential walk.
    CCommandLineParser parser;
    if (parser.parse(commandText)) {
        const HSharedPtr command = parser.commandName();
        fuzzcheck::Check(static_cast<bool>(command));
        const HSharedPtr parametersObject = command->getHIntent(QStringLiteral("parameters"));
        HIntentList parameters = parametersObject ? parametersObject->getHIntentList(QStringLiteral("parameter"))
                                                  : HIntentList();
        CCredentialParameters::take(parameters);
        for (const HSharedPtr &p : parameters) {
            const QString name = p->getString(QStringLiteral("parameter_name"));
            fuzzcheck::Check(!sameText(name, "VELMUSERNAME") && !sameText(name, "VELMPASSWORD"));
            if (sameText(name, "VELMCERTIFICATE")) {
                bool readable = false;
                p->getString(QStringLiteral("parameter_value"), &readable);
                fuzzcheck::Check(!readable);
            }
        }
    }
    return recorded.lines;
}

bool anyContains(const QList<QByteArray> &lines, const QByteArray &text)
{
    for (const QByteArray &line : lines)
        if (line.contains(text))
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The arguments, one per line, as the process receives them (no NUL inside one).
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    bytes.replace('\0', QByteArray());
    QStringList given;
    for (const QByteArray &line : bytes.split('\n'))
        given << QString::fromLocal8Bit(line);

    // The same list with every password value masked: what its steps log is the fixed text
    // around the values (a value that is part of a fixed text proves nothing).
    static const QRegularExpression token(QStringLiteral("(velmpassword=)[^ ]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList masked;
    for (const QString &a : given)
        masked << QString(a).replace(token, QStringLiteral("\\1<********>"));
    const QList<QByteArray> baseline = runSteps(masked);
    const QList<QByteArray> lines = runSteps(given);

    const QString commandText = given.mid(1).join(QLatin1Char(' '));
    QString rest = commandText;
    rest.replace(token, QString());
    for (const QString &value : passwordValues(commandText)) {
        const QByteArray v = value.toUtf8();
        if (value.size() < 4 || rest.contains(value) || anyContains(baseline, v))
            continue;
        fuzzcheck::Check(!anyContains(lines, v));
    }
    return 0;
}
