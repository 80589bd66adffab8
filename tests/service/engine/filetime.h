#pragma once
// Sets a file's modification (and access) time, as the engine's stand-in does for its files.
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

inline bool setModifiedMs(const QString &path, qint64 msSinceEpoch)
{
    struct timespec times[2];
    times[0].tv_sec = msSinceEpoch / 1000;
    times[0].tv_nsec = (msSinceEpoch % 1000) * 1000000;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
