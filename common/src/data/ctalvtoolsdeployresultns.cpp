/*
 * Names the object's class and gives it no default members.
 */
#include "ctalvtoolsdeployresultns.h"

CTALVToolsDeployResultNS::CTALVToolsDeployResultNS()
{
    setClassName(QStringLiteral("CTALVToolsDeployResultNS"));
}
