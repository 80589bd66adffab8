#pragma once
// talvsrv::HttpResponse: one HTTP response. Status 0 until a status line was read; Result is the
// TALVSRV_RC code of the exchange, written by whoever runs it.
#include "talvsrv/httpheaderlist.h"
#include "talvsrv/resultcode.h"
#include "talvsrv/textstring.h"

namespace talvsrv {

struct HttpResponse
{
    std::int32_t StatusCode = 0;
    String StatusText;
    HttpHeaderList Headers;
    String Body;
    TALVSRV_RC Result = 0;

    // Status 0, empty texts, headers and body; Result is kept.
    void Clear()
    {
        StatusCode = 0;
        StatusText.Clear();
        Headers.Free();
        Body.Clear();
    }
};

}  // namespace talvsrv
