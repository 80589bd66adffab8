#pragma once
// The command line of an on-demand run before it is parsed: the cleaning of the argument list
// and the scrubbing of controller passwords from the process's own argument memory.
#include <QString>
#include <QStringList>

class COnDemandArguments
{
public:
    COnDemandArguments() = delete;

    // Removes the program path (the first element), the first exact "--silent" when the list
    // holds the word in any case, and every exact "-installer" when the list holds it in any
    // case; `installer` tells whether "-installer" was there. Nothing else changes.
    static void clean(QStringList &arguments, bool &installer);

    // Overwrites in place, with '*', the value of every "VELMPASSWORD=" token (any case) in
    // the `argc` entries of `argv`: the value runs to the next blank or the end of the entry.
    // The process list ("/proc/<pid>/cmdline") then shows no password. Returns the number of
    // values overwritten.
    static int scrubPasswords(int argc, char **argv);
};
