/*
 * Escapes text in two passes: the first looks for a character that needs it and returns the text
 * unchanged if there is none, the second builds the escaped copy.
 */
#include "logtext.h"

namespace {

bool needsEscape(QChar c)
{
    const ushort u = c.unicode();
    // The backslash is included so that results stay unambiguous: a typed "\n" comes out as "\\n",
    // a real line break as "\n".
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 || u == '\\';
}

} // namespace

QString CLogText::printable(const QString &text)
{
    bool clean = true;
    for (const QChar c : text) {
        if (needsEscape(c)) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;

    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!needsEscape(c)) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() <= 0xff)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}
