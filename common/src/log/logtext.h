#pragma once
// Text that came from outside (a controller value, a zip entry name, an option token, a path)
// made fit for one log line: every control character is written as an escape, so a line break
// cannot start a forged line and a NUL cannot end up in the file.
#include <QString>

class CLogText
{
public:
    CLogText() = delete;

    // "\n", "\r" and "\t" as those two-character escapes, a backslash doubled, any other
    // control character (C0, DEL, C1, the line and paragraph separators) as "\xNN" or "\uNNNN".
    // Printable text, including letters beyond ASCII, is left as it is.
    static QString printable(const QString &text);
};
