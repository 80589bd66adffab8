#pragma once
// CComponentConfigurationFile: the configuration file that a queued component may carry. The
// repository entry holds it as Base64 of one JSON object with "Type" (only "File", any case,
// is supported), "FileName" and "Content".
//
// The controller names the file, so the name is confined to a root directory of this host (the
// staging directory): a relative name is taken below the root, an absolute one must lie below
// it; "..", an empty name, the name of the staging directory's owner marker (as any part of
// the name), and a symbolic link anywhere below the root on the way to the file are refused. Missing directories are created below the root; the file is written to a new,
// exclusively created temporary file beside it and renamed over the name, so an existing file
// is replaced and a link is never followed.
#include <QString>

#include "hintent.h"

class CComponentConfigurationFile
{
public:
    CComponentConfigurationFile() = delete;

    // The object of a "configuration" text: UTF-8 of the text decoded as standard Base64, the
    // bytes before the first zero byte read as UTF-8 and parsed as JSON. Null when that gives
    // no object. Never throws.
    static HSharedPtr decode(const QString &configuration);
    // The absolute path that `fileName` names below `root`; empty, with `reason` set, when it
    // is refused (see above; existing entries are checked for links).
    static QString resolve(const QString &root, const QString &fileName, QString &reason);
    // Writes the object's Content (UTF-8) to its FileName below `root`; true when written.
    // Every failure is logged at ERROR.
    static bool write(const QString &root, const HSharedPtr &configuration);
};
