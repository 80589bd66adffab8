#pragma once
// SET's key tables as the two import commands read a settings file with them: the user keys
// first, then the internal ones, and SET's value rule for each key. It builds the settings
// file reader both imports use, so the file is read by the same keys and checks.
#include "settingsfilereader.h"

#include <QHash>
#include <QString>

class CSetKeyTable
{
public:
    CSetKeyTable();

    // A user key of SET, or failing that an internal one; sets `setKey` then.
    bool lookup(const QString &keyWord, int &setKey) const;
    // The key word is one of SET's internal keys.
    bool isInternal(const QString &keyWord) const { return m_internalKeys.contains(keyWord); }
    // SET's value rule for the key; `quiet` keeps a refusal's validation text off the console.
    static bool isValueAccepted(int setKey, const QString &value, bool quiet);
    // The settings file reader over these tables and the value rule.
    CSettingsFileReader reader(bool quiet) const;

private:
    QHash<QString, int> m_userKeys;
    QHash<QString, int> m_internalKeys;
};
