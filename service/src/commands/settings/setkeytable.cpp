/*
 * Looks up SET key words and checks their values by CCommand's own rules, and hands both to the
 * settings file reader as callbacks.
 */
#include "setkeytable.h"

#include "command.h"

CSetKeyTable::CSetKeyTable()
{
    CCommand::buildSetKeyMap(m_userKeys, m_internalKeys);
}

bool CSetKeyTable::lookup(const QString &keyWord, int &setKey) const
{
    auto it = m_userKeys.constFind(keyWord);
    if (it == m_userKeys.constEnd()) {
        it = m_internalKeys.constFind(keyWord);
        if (it == m_internalKeys.constEnd())
            return false;
    }
    setKey = it.value();
    return true;
}

bool CSetKeyTable::isValueAccepted(int setKey, const QString &value, bool quiet)
{
    // The validation may rewrite its text, as "yes" to "True"; the copy keeps that from the
    // caller.
    QString checked = value;
    return CCommand::validateSetValue(setKey, checked, quiet);
}

CSettingsFileReader CSetKeyTable::reader(bool quiet) const
{
    // The lookup callback holds `this`, so the table must outlive the reader.
    return CSettingsFileReader([this](const QString &keyWord, int &setKey) { return lookup(keyWord, setKey); },
                               [quiet](int setKey, const QString &value) {
                                   return isValueAccepted(setKey, value, quiet);
                               });
}
