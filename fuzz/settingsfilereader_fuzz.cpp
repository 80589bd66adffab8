// Feeds arbitrary texts to the settings file reader with SET's key tables. A refused text
// leaves the caller's list as it was; an accepted one gives complete, trimmed entries of
// known keys, and writing them again reads back into the same entries (values without line
// breaks).
#include "command.h"
#include "fuzzcheck.h"
#include "settingsfilereader.h"
#include "settingsfilewriter.h"

#include <QHash>

#include <cstdint>
#include <cstdlib>

namespace {

const QHash<QString, int> &setKeys()
{
    static const QHash<QString, int> keys = [] {
        QHash<QString, int> user, internal;
        CCommand::buildSetKeyMap(user, internal);
        for (auto it = internal.cbegin(); it != internal.cend(); ++it)
            user.insert(it.key(), it.value());
        return user;
    }();
    return keys;
}

const CSettingsFileReader &reader()
{
    static const CSettingsFileReader instance(
        [](const QString &word, int &setKey) {
            setKey = setKeys().value(word, -1);
            return setKey > 0;
        },
        // Some values are refused, so that the refusal path is reached too.
        [](int, const QString &value) { return !value.startsWith(QLatin1Char('!')); });
    return instance;
}

struct Entry
{
    QString name;
    int index;
    QString value;
    bool operator==(const Entry &o) const { return name == o.name && index == o.index && value == o.value; }
};

QList<Entry> entriesOf(const HIntentList &list)
{
    QList<Entry> out;
    for (const HSharedPtr &p : list)
        out.append({p->getString(QStringLiteral("parameter_name")), p->getInt(QStringLiteral("parameter_index")),
                    p->getString(QStringLiteral("parameter_value"))});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    HSharedPtr sentinel(new CHIntent());
    HIntentList list{sentinel};
    if (!reader().readConfigText(text, list)) {
        fuzzcheck::Check(list.size() == 1 && list.first() == sentinel && !sentinel->hasMembers());
        return 0;
    }
    const QList<Entry> entries = entriesOf(list);
    CSettingsFileWriter writer;
    bool lineBreaks = false;  // a lone carriage return inside a value, which the writer turns into a blank
    for (const Entry &e : entries) {
        lineBreaks = lineBreaks || e.value.contains(QLatin1Char('\r'));
        fuzzcheck::Check(setKeys().value(e.name, -1) == e.index);
        fuzzcheck::Check(!e.value.isEmpty() && e.value == e.value.trimmed());
        fuzzcheck::Check(!e.value.startsWith(QLatin1Char('#')) && !e.value.startsWith(QLatin1String("//")));
        writer.appendText(e.name, e.value);
    }
    if (lineBreaks)
        return 0;
    HIntentList again;
    fuzzcheck::Check(reader().readConfigText(writer.text(), again));
    fuzzcheck::Check(entriesOf(again) == entries);
    return 0;
}
