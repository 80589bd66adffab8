/*
 * Writes the entries in list order through minizip. The in-memory form goes through a file in a
 * temporary directory, which is removed on return.
 */
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <zip.h>
}

void writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const ZipEntry &e : entries) {
        // Zeroed, so no date is taken from the clock.
        zip_fileinfo info = {};
        ASSERT_EQ(zipOpenNewFileInZip(zf, e.name.constData(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        // An empty entry is opened and closed without a write, so it still appears in the archive.
        if (!e.data.isEmpty()) {
            ASSERT_EQ(zipWriteInFileInZip(zf, e.data.constData(), static_cast<unsigned>(e.data.size())),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

QByteArray zipBytes(const QList<ZipEntry> &entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    writeZip(path, entries);
    QFile file(path);
    // A failed assertion in writeZip ends that function alone, so control still gets here; without
    // a file the result is empty.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
