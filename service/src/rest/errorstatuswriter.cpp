/*
 * Once install() has run, CGlobal can call write(), which builds its own adapter and interface on
 * the stack and gathers the offline logs.
 */
#include "errorstatuswriter.h"

#include "constants.h"
#include "global.h"
#include "globals.h"
#include "moxadapter.h"
#include "moxinterface.h"

void CErrorStatusWriter::install()
{
    CGlobal::setErrorStatusWriter(&CErrorStatusWriter::write);
}

void CErrorStatusWriter::write(const QString &applicationDirectory, bool isTier10OrHigher, bool isMiniImage)
{
    CMOXAdapter adapter(applicationDirectory, true, isTier10OrHigher);
    {
        // The interface holds the adapter's address, so the inner block ends its life first.
        CMOXInterface moxInterface(&adapter, true, isMiniImage);
        moxInterface.gatherOfflineLogs(g_logDirectory.absoluteFilePath(DEFAULT_STAGING_DIRECTORY_NAME),
                                       QStringLiteral("Error"));
    }
}
