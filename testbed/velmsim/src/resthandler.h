#pragma once
// The simulator's answer to one REST request, whatever carried it (the HTTPS and HTTP
// listeners here). The HTTP layer frames the answer (status line, Content-Length, Connection).
#include <string>
#include <utility>
#include <vector>

namespace velmsim {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct RestRequest
{
    std::string method;
    std::string target;  // path and query as on the request line
    HeaderFields headers;
    std::string body;
    std::string transport;  // "https" or "http"
};

struct RestAnswer
{
    int status = 200;
    std::string reason = "OK";
    HeaderFields headers;
    std::string body;
};

class RestHandler
{
public:
    virtual ~RestHandler() = default;
    // Called from the listeners' connection threads: implementations lock what they share.
    virtual RestAnswer Handle(const RestRequest &request) = 0;
};

}  // namespace velmsim
