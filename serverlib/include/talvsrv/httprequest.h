#pragma once
// talvsrv::HttpRequest: one HTTP request as the library's REST clients send it.
#include "talvsrv/httpheaderlist.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

struct HttpRequest
{
    String Method;
    String Path;  // path and query as sent on the request line
    HttpHeaderList Headers;
    String Body;  // any bytes
};

}  // namespace talvsrv
