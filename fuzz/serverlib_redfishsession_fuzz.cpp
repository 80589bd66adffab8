// The Redfish client's session-header rules over arbitrary replies and texts: the token and
// Location taken from a login reply, the Location reduced to its path, the path of a 308's
// Location, and the lower-casing of the last segment after a certificate login. Reductions are
// tails of their input; a redirect path starts with "/" and agrees with the reduction.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "talvsrv/localtransport.h"
#include "talvsrv/redfishclient.h"
#include "talvsrv/redfishtransport.h"
#include "fuzzcheck.h"

namespace {

using redfish::Transport;
using talvsrv::String;

using fuzzcheck::Check;

bool IsTail(const String &part, const String &whole)
{
    return part.Length() <= whole.Length()
        && std::memcmp(part.Text(), whole.Text() + whole.Length() - part.Length(), part.Length()) == 0;
}

void CheckRules(const String &value)
{
    const String reduced = Transport::ReduceLocation(value);
    Check(IsTail(reduced, value));
    String path("unchanged");
    if (Transport::RedirectPath(value, &path)) {
        Check(!path.IsEmpty() && path[0] == '/');
        Check(path == reduced);
        Check(!(reduced == value));
    } else {
        Check(path.Equals("unchanged"));
    }

    String lowered = value;
    Transport::LowerCaseLastSegment(lowered);
    Check(lowered.Length() == value.Length());
    // Only a tail that starts at a "/" changes, and only in letter case.
    std::uint32_t first = 0;
    while (first < value.Length() && lowered[first] == value[first])
        ++first;
    for (std::uint32_t i = first; i < value.Length(); ++i)
        Check(lowered[i] == static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))));
    if (first < value.Length())
        Check(value.ReverseFindChar('/', first) != String::NotFound);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The input as one header value.
    const String value = String::FromRange(data, static_cast<std::uint32_t>(size < 65536 ? size : 65536));
    CheckRules(value);

    // The input as a login reply.
    talvsrv::HttpResponse response;
    if (redfish::LocalTransport::ParseHttpResponse(data, size, &response) != 0)
        return 0;
    redfish::Client client;
    client.AuthToken = "before";
    client.Location = "/before";
    Transport::ParseSessionHeaders(&client, response);
    const String token = response.Headers.Get("X-Auth-Token");
    Check(client.AuthToken == (token.IsEmpty() ? String("before") : token));
    const String location = response.Headers.Get("Location");
    if (location.IsEmpty())
        Check(client.Location.Equals("/before"));
    else
        Check(client.Location == Transport::ReduceLocation(location));
    CheckRules(location);
    Transport::LowerCaseLastSegment(client.Location);
    return 0;
}
