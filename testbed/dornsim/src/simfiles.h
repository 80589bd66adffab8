#pragma once
// File helpers of the stand-in: whole-file writes through a temporary name, appends of one
// line, and the fixed paths below the test root.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace dornsim {

// The test root from VEK_TEST_ROOT (empty when unset).
QString testRoot();
// root + rel (rel starts with "/").
QString underRoot(const QString &rel);

bool makePath(const QString &dir);
// Writes `content` to a hidden temporary name in the target's directory, sets its
// modification time to `mtimeMs` (milliseconds since the epoch; < 0: leave it), and
// renames it onto `path`. The parent directory is created.
bool writeFileAtomically(const QString &path, const QByteArray &content, qint64 mtimeMs = -1);
// Truncates and writes the file itself (same inode, no rename), then sets its modification
// time when mtimeMs >= 0.
bool rewriteFileInPlace(const QString &path, const QByteArray &content, qint64 mtimeMs = -1);
// Appends `line` and a line feed in one write.
bool appendLine(const QString &path, const QByteArray &line);
// Copies a file as it stands.
bool copyFile(const QString &from, const QString &to);
// A JSON value as the text of an element: strings as they are, numbers in decimal,
// booleans as "true"/"false".
QString jsonText(const class QJsonValue &value);

void sleepMs(qint64 ms);

} // namespace dornsim
