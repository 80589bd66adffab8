// redfish::LocalTransport::ParseHttpResponse over arbitrary reply bytes (as the controller's
// BLOB carriage hands them over): the result is 0 or -3 and is also the response's result; an
// accepted reply has a status of three digits, 1 to 1000 headers and a body taken from the
// input; nothing reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "talvsrv/localtransport.h"
#include "fuzzcheck.h"

namespace {

using fuzzcheck::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    talvsrv::HttpResponse response;
    response.Body = "left from before";
    const talvsrv::TALVSRV_RC rc = redfish::LocalTransport::ParseHttpResponse(data, size, &response);
    Check(rc == 0 || rc == -3);
    Check(response.Result == rc);
    Check(response.StatusCode == 0 || (response.StatusCode >= 100 && response.StatusCode <= 999));
    Check(response.Headers.Count() <= redfish::LocalTransport::kMaxHeaderLines);
    Check(response.Body.Length() <= size);
    if (rc == 0) {
        Check(size >= 9 && std::memcmp(data, "HTTP/1.1 ", 9) == 0);
        Check(response.StatusCode != 0);
        Check(response.Headers.Count() >= 1);
        // The body is the input's tail.
        Check(response.Body.IsEmpty()
              || std::memcmp(response.Body.Text(), data + size - response.Body.Length(), response.Body.Length()) == 0);
    } else {
        Check(response.Body.IsEmpty());
    }
    // Every header is whole text without line ends.
    for (const talvsrv::HttpHeader *h = response.Headers.Begin(); h != response.Headers.End(); ++h) {
        Check(std::strlen(h->Name.Text()) == h->Name.Length());
        Check(std::strchr(h->Name.Text(), '\n') == nullptr && std::strchr(h->Value.Text(), '\r') == nullptr);
    }
    Check(std::memchr(response.StatusText.Text(), '\n', response.StatusText.Length()) == nullptr);
    return 0;
}
