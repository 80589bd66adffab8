#pragma once
// A temporary test root for fuzz targets that touch files: made once per process, set as the
// path seam's root with the log directory "<root>/log", removed when the fuzzer exits.
#include "fuzzcheck.h"
#include "global.h"
#include "systempath.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace fuzzcheck {

inline const QTemporaryDir &TestRoot()
{
    static QTemporaryDir dir;
    static const bool ready = [] {
        Check(dir.isValid());
        CSystemPath::setTestRoot(dir.path());
        g_logDirectory = QDir(dir.path() + QStringLiteral("/log"));
        return true;
    }();
    Check(ready);
    return dir;
}

}  // namespace fuzzcheck
