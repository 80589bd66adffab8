/*
 * A fresh object already holds the path of the resource it stands for, before any document is
 * assigned.
 */
#include "ctalvtoolssysteminventoryns.h"

#include "constants.h"

CTALVToolsSystemInventoryNS::CTALVToolsSystemInventoryNS()
{
    setClassName(QStringLiteral("CTALVToolsSystemInventoryNS"));
    setString(JSON_ODATA_ID, QStringLiteral("/redfish/v1/Systems/1/talvvek/systeminventory/"));
    setString(JSON_ODATA_CONTEXT, QStringLiteral("/redfish/v1/$metadata#vek.vek/"));
}
