/*
 * Every component starts switched off; CVEKSettingsData holds this as its "OptionalComponents"
 * child.
 */
#include "cvekoptionalcomponents.h"


CVEKOptionalComponents::CVEKOptionalComponents()
{
    setClassName(QStringLiteral("CVEKOptionalComponents"));
    setBool(QStringLiteral("WOLK"), false);
    setBool(QStringLiteral("SNMP"), false);
    setBool(QStringLiteral("WBEM"), false);
    enableActiveRecord();
}
