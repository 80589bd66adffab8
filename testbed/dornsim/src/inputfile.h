#pragma once
// The engine's encrypted input file: the key line read from standard input, the file's
// decryption and the KEY=VALUE grammar of its text.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace dornsim {

// Error codes that a failed start-up puts into the execution-details file.
namespace StartupCode {
constexpr const char *KeyNotRead = "1001";
constexpr const char *BadKey = "1002";
constexpr const char *InputFileUnreadable = "1003";
constexpr const char *DecryptionFailed = "1004";
constexpr const char *BadInputText = "1005";
constexpr const char *RootMismatch = "1006";
} // namespace StartupCode

// One key line: exactly 32 lower-case hexadecimal digits.
bool isValidKeyLine(const QByteArray &line);

// Decrypts the file's hexadecimal content with the 32-digit key (AES-128-CBC, zero IV,
// a leading block of 16 bytes of value p, the Latin-1 text, p bytes of value p). On
// failure returns false with the reason in `error`.
bool decryptInputFile(const QByteArray &fileContent, const QByteArray &keyHex, QString *text,
                      QString *error);

// What a decrypted text says and whether it keeps the grammar and line order.
struct InputText
{
    QString operation;   // "stage", "deploy" or "verify"
    QStringList lines;
    QJsonObject keys;    // KEY -> VALUE of every KEY=VALUE line
    bool credentials = false;
    QString error;       // empty when the text is well formed
};

// Checks the text for an engine of the given generation started with or without
// "-overridedb" and "-ignore_warnings". A stage is a run with "-overridedb" (it must be a
// dry run); a dry run without it is a verify; anything else a deploy.
InputText checkInputText(const QString &text, bool newerEngine, bool overrideDb,
                         bool ignoreWarnings);

} // namespace dornsim
