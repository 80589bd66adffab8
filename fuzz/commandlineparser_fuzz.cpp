// Feeds arbitrary command texts to the command-line parser. The data object is filled
// exactly when the parse succeeds.
#include "commandlineparser.h"
#include "systempath.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The working directory stays as it is: libFuzzer reads a corpus named by a relative path
    // and writes its artifacts there while it runs.
    static const bool rooted = [] {
        char tmpl[] = "/tmp/vekfz.XXXXXX";
        if (char *d = ::mkdtemp(tmpl))
            CSystemPath::setTestRoot(QString::fromLocal8Bit(d));
        return true;
    }();
    (void)rooted;
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // The export command creates the directory of the file a user names. With every "/" but a
    // leading one replaced, a name has no directory part beyond the working directory or the
    // root, both present, so no input makes a directory anywhere.
    for (int i = 1; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('/'))
            text[i] = QLatin1Char('_');
    CCommandLineParser parser;
    const bool ok = parser.parse(text);
    const bool filled = static_cast<bool>(parser.commandName());
    if (ok != filled)
        std::abort();
    return 0;
}
