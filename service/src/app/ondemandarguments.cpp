/*
 * Prepares the command line in two forms: clean edits a Qt argument list and reports the installer
 * switch, while scrubPasswords overwrites password values in the raw argv strings. Scrubbing
 * changes the caller's memory, so a password needed later must be copied out before it runs.
 */
#include "ondemandarguments.h"

#include <cctype>
#include <cstring>

namespace {

// Must stay lower case, since findKey folds only the text it searches.
const char kPasswordKey[] = "velmpassword=";

// Where the key begins at or after `from` (case-insensitive), or nullptr.
char *findKey(char *from)
{
    const std::size_t keyLength = sizeof(kPasswordKey) - 1;
    for (char *p = from; *p; ++p) {
        std::size_t i = 0;
        // The p[i] test ends the comparison at the terminator, so it never reads past the
        // argument.
        while (i < keyLength && p[i] &&
               std::tolower(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(kPasswordKey[i]))
            ++i;
        if (i == keyLength)
            return p;
    }
    return nullptr;
}

}  // namespace

void COnDemandArguments::clean(QStringList &arguments, bool &installer)
{
    installer = false;
    // The first entry is dropped whatever it holds, so the list must still begin with the program
    // name.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    const QString silent = QStringLiteral("--silent");
    if (arguments.contains(silent, Qt::CaseInsensitive))
        arguments.removeOne(silent);
    const QString installerWord = QStringLiteral("-installer");
    if (arguments.contains(installerWord, Qt::CaseInsensitive)) {
        installer = true;
        arguments.removeAll(installerWord);
    }
}

// Masks each value with asterisks of the same length and returns how many non-empty values were
// masked. "velmpassword=ab velmpassword=cd" in one argument counts as 2.
int COnDemandArguments::scrubPasswords(int argc, char **argv)
{
    if (!argv)
        return 0;
    int scrubbed = 0;
    for (int i = 0; i < argc; ++i) {
        char *at = argv[i];
        while (at && (at = findKey(at)) != nullptr) {
            char *value = at + sizeof(kPasswordKey) - 1;
            bool any = false;
            // A space or the end of the argument ends a value.
            for (; *value && *value != ' '; ++value) {
                *value = '*';
                any = true;
            }
            if (any)
                ++scrubbed;
            // Searching resumes behind the value, so the loop moves on even when the value is
            // empty.
            at = value;
        }
    }
    return scrubbed;
}
