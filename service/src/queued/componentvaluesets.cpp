/*
 * Maps the controller's texts to numbers and to the forms kept in component records. The two
 * fromText() functions share positionOf(), so the order of each names() list decides the numbers,
 * while normalise() rewrites a list of updaters in place.
 */
#include "componentvaluesets.h"

namespace {

// The 1-based position of the first name equal to `text` ignoring case; 0 when none is.
int positionOf(const QStringList &names, const QString &text)
{
    // Adding 1 keeps 0 free for "not found", which is None in both enums.
    for (int i = 0; i < names.size(); ++i)
        if (names.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

}  // namespace

const QStringList &ComponentActivates::names()
{
    // The order must match the enum: "AfterDeviceReset" at index 2 gives 3. An entry inserted in
    // between would shift the later values.
    static const QStringList list{QStringLiteral("Immediately"), QStringLiteral("AfterReboot"),
                                  QStringLiteral("AfterDeviceReset"), QStringLiteral("AfterHardPowerCycle")};
    return list;
}

int ComponentActivates::fromText(const QString &text)
{
    return positionOf(names(), text);
}

const QStringList &ComponentCriticality::names()
{
    // Bound to its enum in the same way: "critical" matches index 2 and gives 3.
    static const QStringList list{QStringLiteral("Optional"), QStringLiteral("Recommended"),
                                  QStringLiteral("Critical")};
    return list;
}

int ComponentCriticality::fromText(const QString &text)
{
    return positionOf(names(), text);
}

const QString ComponentUpdatableBy::RUNTIME_AGENT = QStringLiteral("RuntimeAgent");
const QString ComponentUpdatableBy::UEFI = QStringLiteral("Uefi");
const QString ComponentUpdatableBy::BMC = QStringLiteral("Bmc");
const QString ComponentUpdatableBy::STORED_AGENT = QStringLiteral("DORN/VEK");
const QString ComponentUpdatableBy::STORED_BMC = QStringLiteral("VELM");

void ComponentUpdatableBy::normalise(QStringList &list)
{
    // The stored forms match neither comparison, so a second pass changes nothing. Duplicates
    // stay: "bmc" and "BMC" become two "VELM" entries.
    for (QString &entry : list) {
        if (entry.compare(BMC, Qt::CaseInsensitive) == 0)
            entry = STORED_BMC;
        else if (entry.compare(RUNTIME_AGENT, Qt::CaseInsensitive) == 0)
            entry = STORED_AGENT;
    }
}
