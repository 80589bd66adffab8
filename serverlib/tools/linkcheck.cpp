// Links the library on its own: proves that it needs nothing of the agent's other libraries.
#include <cstdio>

#include "talvsrv/base64.h"
#include "talvsrv/brel.h"
#include "talvsrv/buffer.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/fileutil.h"
#include "talvsrv/hexdump.h"
#include "talvsrv/pathutil.h"
#include "talvsrv/resultcode.h"
#include "talvsrv/systemroot.h"
#include "talvsrv/textutil.h"

int main()
{
    char *encoded = talvsrv::Base64Encode("abc", 3, "Basic ");
    talvsrv::StringList dump = talvsrv::HexDumpToString("abc", 3);
    const talvsrv::String path = talvsrv::NormalizePath("/a/./b/../c//");
    TALVSRV_TRACE(8, "%s\n", talvsrv::GetResultCodeMessage(0));
    std::printf("%s %s %s %s %d\n", encoded, dump.At(0).Text(), path.Text(), talvsrv::ResolveSystemPath("/tmp").Text(),
                talvsrv::BrelMapDeviceStatus(41));
    talvsrv::MemFree(encoded);
    return 0;
}
