#pragma once
// The one reader of the settings text file, shared by the two import commands. Each import
// plugs in its own key table (`lookupSetKey`) and value check (`isSetValueAccepted`); the
// file rules are the same for both.
//
// The file is a sequence of entries, each a key line "[<KEYWORD>]" followed by a value line.
// Empty lines and lines that begin with "#" or "//" are skipped anywhere; a carriage return
// before a line feed is dropped and every line is trimmed. A key line replaces a key still
// waiting for its value (that key is dropped), and a key without a value at the end of the
// file is dropped too. Every complete entry becomes one parameter object, as SET's own
// parameters: "parameter_name" (the key word in upper case), "parameter_index" (its SET key
// number) and "parameter_value" (the value line), in file order.
//
// All or nothing: the first refused line ends the reading with false, logged at INFO, and the
// caller's list stays as it was.
#include "global.h"
#include "hintent.h"

#include <QString>

#include <functional>

class CSettingsFileReader
{
public:
    // True when `keyWord` (upper case) is a key of the caller's tables; sets `setKey` then.
    using KeyLookup = std::function<bool(const QString &keyWord, int &setKey)>;
    // True when `value` may be applied to the key `setKey`.
    using ValueCheck = std::function<bool(int setKey, const QString &value)>;

    CSettingsFileReader(KeyLookup lookupSetKey, ValueCheck isSetValueAccepted);

    // Reads the file at `path` into `parameters` (emptied first). False, `parameters`
    // unchanged, when the file cannot be read ("File read operation failed") or a line is
    // refused. The file is opened as one the administrator named (CGlobal::openNamedFile): a
    // link, a pipe or another special file at `path` is refused, and with `owner` Root a file
    // that is not root's or that group or others may write; `refusal` says why (ERROR line).
    bool readConfigFile(const QString &path, HIntentList &parameters) const;
    bool readConfigFile(const QString &path, HIntentList &parameters, CGlobal::NamedFileOwner owner,
                        QString &refusal) const;
    // The same rules over a text already in memory.
    bool readConfigText(const QString &text, HIntentList &parameters) const;

    // Files larger than this are refused as unreadable: a settings file holds a few dozen
    // short lines, and a device or a huge file must not hold up the import.
    static constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

private:
    KeyLookup m_lookupSetKey;
    ValueCheck m_isSetValueAccepted;
};
