#pragma once
// A request for the simulator's REST engine, as a listener or the BLOB carriage hands it over.
#include "restengine.h"

#include <string>
#include <vector>

namespace velmsimtest {

inline velmsim::HttpRequest Req(const std::string &method, const std::string &path, const std::string &body = "",
                                const std::vector<velmsim::HttpHeader> &headers = {},
                                const std::string &transport = "https", int connection = 1)
{
    velmsim::HttpRequest r;
    r.method = method;
    r.target = path;
    r.version = "HTTP/1.1";
    r.headers = headers;
    r.body = body;
    r.transport = transport;
    r.connection = connection;
    return r;
}

}  // namespace velmsimtest
