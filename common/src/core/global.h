#pragma once
// CGlobal: the static utility operations of the agent. It is never instantiated; each
// facet below holds the operations of one area, and CGlobal::op reaches all of them.
#include "globalconsole.h"
#include "globalcore.h"
#include "globalcrypto.h"
#include "globalfiles.h"
#include "globallog.h"
#include "globalmount.h"
#include "globalprocess.h"
#include "globalsignature.h"
#include "globals.h"
#include "globalversion.h"

class CGlobal : public CGlobalCore,
                public CGlobalConsole,
                public CGlobalLog,
                public CGlobalProcess,
                public CGlobalFiles,
                public CGlobalVersion,
                public CGlobalMount,
                public CGlobalCrypto,
                public CGlobalSignature
{
public:
    CGlobal() = delete;
};
