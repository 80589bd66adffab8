/*
 * The constructor names the object and does not enable active records.
 */
#include "cvelmtaskqueuens.h"

CVELMTaskQueueNS::CVELMTaskQueueNS()
{
    setClassName(QStringLiteral("CVELMTaskQueueNS"));
}
