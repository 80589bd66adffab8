#pragma once
// Composes the settings text file in memory: entries of a key line "[<KEYWORD>]" and a value
// line, each line ending with one line feed, nothing else (no header, no comment, no blank
// line). The text is then written whole with one call of CGlobal::writeFileContents.
//
// A value line carries no line break: every carriage return and line feed inside a value
// becomes one blank, so that a value (a reboot message, say) can never split into two lines
// and make the whole file unreadable.
#include <QString>

class CSettingsFileWriter
{
public:
    // The companion file of the system inventory, written into the staging directory.
    static QString inventoryFileName() { return QStringLiteral("ExportedSystemInventoryData.json"); }

    // "true" or "false".
    static QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
    // The value as its value line holds it (line breaks turned into blanks).
    static QString valueLine(const QString &value);

    // Appends one entry; a text value is written unchanged apart from its line breaks.
    void appendText(const QString &keyWord, const QString &value);
    void appendBool(const QString &keyWord, bool value);
    void appendInteger(const QString &keyWord, int value);

    const QString &text() const { return m_text; }

private:
    QString m_text;
};
