#include "cvekvelmdetails.h"

#include "hintentregistry.h"

// Literal values rather than the shared constants: the registrar builds a prototype during
// static initialisation, when constants of other files may not exist yet.
CVEKVelmDetails::CVEKVelmDetails()
{
    setClassName(QStringLiteral("CVEKVelmDetails"));
    setString(QStringLiteral("velmname"), QStringLiteral("localvelm"));
    setString(QStringLiteral("passphrase"), QStringLiteral(""));
    setString(QStringLiteral("username"), QStringLiteral(""));
    setString(QStringLiteral("password"), QStringLiteral(""));
    setString(QStringLiteral("certificatepath"), QStringLiteral(""));
    setString(QStringLiteral("privatekeypath"), QStringLiteral(""));
    setString(QStringLiteral("privatekeypassword"), QStringLiteral(""));
    setInt(QStringLiteral("providertype"), 0);
    setString(QStringLiteral("vekversionDB"), QStringLiteral("4.6.0.")); // the release, with its final full stop
    setBool(QStringLiteral("isread"), false);
    enableActiveRecord();
}

namespace {
const CHIntentRegistrar<CVEKVelmDetails> s_registerCVEKVelmDetails(QStringLiteral("CVEKVelmDetails"));
} // namespace
