#pragma once
// Zip archives for test fixtures, written with minizip's writer.
#include <QByteArray>
#include <QList>
#include <QString>

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
};

// Writes the archive at `path` (its directory must exist); a gtest failure when it cannot.
void writeZip(const QString &path, const QList<ZipEntry> &entries);
// The bytes of such an archive.
QByteArray zipBytes(const QList<ZipEntry> &entries);
