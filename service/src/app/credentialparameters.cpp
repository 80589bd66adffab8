/*
 * Moves controller credentials out of a parameter list into a Values result, so that code using
 * the list afterwards no longer sees the parameters taken.
 */
#include "credentialparameters.h"

namespace {

const QString kName = QStringLiteral("parameter_name");
const QString kValue = QStringLiteral("parameter_value");

}  // namespace

CCredentialParameters::Values CCredentialParameters::take(HIntentList &parameters)
{
    Values values;
    // The index advances only past a parameter that stays, because removeAt shifts the next one
    // into position i. Advancing after a removal would skip that one.
    for (int i = 0; i < parameters.size();) {
        const HSharedPtr parameter = parameters.at(i);
        bool named = false;
        // A null entry counts as unnamed and stays in the list.
        const QString name = parameter ? parameter->getString(kName, &named) : QString();
        bool readable = false;
        const QString value = parameter ? parameter->getString(kValue, &readable) : QString();
        if (named && name.compare(QLatin1String("VELMUSERNAME"), Qt::CaseInsensitive) == 0) {
            // An unreadable value leaves an earlier one in place, but the parameter is still
            // removed.
            if (readable)
                values.userName = value;
            parameters.removeAt(i);
        } else if (named && name.compare(QLatin1String("VELMPASSWORD"), Qt::CaseInsensitive) == 0) {
            if (readable)
                values.password = value;
            parameters.removeAt(i);
        } else if (named && readable && name.compare(QLatin1String("VELMCERTIFICATE"), Qt::CaseInsensitive) == 0) {
            values.certificatePaths.append(value);
            parameters.removeAt(i);
        } else {
            ++i;
        }
    }
    return values;
}
