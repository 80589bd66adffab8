/*
 * Builds the settings text by passing boolean and integer entries through appendText, so every
 * value takes the same line-break cleanup; a CR LF pair inside a value therefore leaves two
 * blanks, not one.
 */
#include "settingsfilewriter.h"

QString CSettingsFileWriter::valueLine(const QString &value)
{
    QString line = value;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

void CSettingsFileWriter::appendText(const QString &keyWord, const QString &value)
{
    m_text += QLatin1String("[<") + keyWord + QLatin1String(">]\n") + valueLine(value) + QLatin1Char('\n');
}

void CSettingsFileWriter::appendBool(const QString &keyWord, bool value)
{
    appendText(keyWord, boolText(value));
}

void CSettingsFileWriter::appendInteger(const QString &keyWord, int value)
{
    appendText(keyWord, QString::number(value));
}
