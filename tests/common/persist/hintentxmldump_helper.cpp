/*
 * Builds the dump by mutual recursion: dumpTree sorts the members of an object and hands each
 * value to valueText, which picks the notation by kind and goes back to dumpTree for a child or a
 * list of children. Children are followed without noting which were already seen, so the tree must
 * have no cycle.
 */
#include "hintentxmldump.h"

#include <QStringList>

#include <algorithm>

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Show turns one element into text, and the prefix tells numeric and bool lists apart even when
// they are empty, as in i[] and b[].
template <typename List, typename Show>
QString listText(const QString &prefix, const List &list, Show show)
{
    QStringList parts;
    for (const auto &element : list)
        parts.append(show(element));
    return prefix + QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString valueText(const QVariant &value)
{
    switch (CHIntent::kindOf(value)) {
    case HIntentMemberType::LONGLONG:
        return QString::number(value.toLongLong());
    case HIntentMemberType::BOOL:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case HIntentMemberType::DOUBLE:
        // Seventeen significant digits tell any two different finite doubles apart, so 1e-05
        // appears as 1.0000000000000001e-05. The trailing d keeps the double 2 from looking like
        // the integer 2.
        return QString::number(value.toDouble(), 'g', 17) + QLatin1Char('d');
    case HIntentMemberType::STRING:
        return quoted(value.toString());
    case HIntentMemberType::STRINGLIST:
        return listText(QString(), value.toStringList(), quoted);
    case HIntentMemberType::INTLIST:
        return listText(QStringLiteral("i"), value.value<IntList>(), [](qlonglong v) { return QString::number(v); });
    case HIntentMemberType::DOUBLELIST:
        return listText(QStringLiteral("d"), value.value<DoubleList>(),
                        [](double v) { return QString::number(v, 'g', 17); });
    case HIntentMemberType::BOOLLIST:
        return listText(QStringLiteral("b"), value.value<BoolList>(),
                        [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); });
    case HIntentMemberType::HINTENT:
        return dumpTree(value.value<HSharedPtr>());
    case HIntentMemberType::HINTENTLIST:
        return listText(QString(), value.value<HIntentList>(), [](const HSharedPtr &c) { return dumpTree(c); });
    case HIntentMemberType::INVALID:
        break;
    }
    return QStringLiteral("?");
}

} // namespace

QString dumpTree(const HSharedPtr &object)
{
    if (!object)
        return QStringLiteral("null");
    QStringList names = object->memberNames();
    // QString compares by code unit, so capitals come before small letters: Action, Delay,
    // attachable_id. Expected texts must list members in this order.
    std::sort(names.begin(), names.end());
    QStringList parts;
    for (const QString &name : names)
        parts.append(name + QLatin1Char('=') + valueText(*object->memberValue(name)));
    return object->className() + QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

std::string dumpTreeStd(const HSharedPtr &object)
{
    return dumpTree(object).toStdString();
}
