/*
 * Builds HTTP/1.1 requests as text, sends them through blob::Redfish on the fixture's holder and
 * cuts the answer apart at its line ends; the other methods read the simulator's state through
 * JSON commands. A non-zero result or an answer without a blank line returns early with status 0
 * and no headers or body.
 */
#include "restsimfixture.h"

#ifdef VEK_TESTBED

#include <cctype>
#include <memory>

#include <json/reader.h>

#include "talvsrv/restblob.h"

namespace blob = Velm::BLOB;

RestSimTest::Answer RestSimTest::Call(const std::string &method, const std::string &path, const std::string &body,
                                      const std::vector<std::pair<std::string, std::string>> &headers)
{
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    for (const auto &h : headers)
        text += h.first + ": " + h.second + "\r\n";
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Host comes last because its line also brings the blank line that ends the headers; anything
    // appended later would count as body.
    text += "Host: 127.0.0.1\r\n\r\n" + body;
    talvsrv::Buffer response;
    Answer a;
    a.result = blob::Redfish(&holder, text.data(), text.size(), &response);
    EXPECT_EQ(Blobs("volatile").size(), 0u) << method << " " << path << ": BLOBs left in volatile";
    if (a.result != 0)
        return a;
    const std::string reply(reinterpret_cast<const char *>(response.Data), response.Length);
    // The offset of the last header's own line end. With "HTTP/1.1 200 OK" and the single header
    // "ETag: x", end is 24: the loop starts at 17, finds eol 24, moves to 26 and stops.
    const std::size_t end = reply.find("\r\n\r\n");
    EXPECT_EQ(reply.compare(0, 9, "HTTP/1.1 "), 0) << reply;
    if (end == std::string::npos || reply.size() < 12)
        return a;
    a.status = std::stoi(reply.substr(9, 3));
    std::size_t pos = reply.find("\r\n") + 2;
    while (pos < end) {
        const std::size_t eol = reply.find("\r\n", pos);
        const std::string line = reply.substr(pos, eol - pos);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and one space; a repeated name keeps its last value.
        a.headers[name] = line.substr(colon + 2);
        pos = eol + 2;
    }
    a.body = reply.substr(end + 4);
    return a;
}

Json::Value RestSimTest::Parse(const std::string &text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string error;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &error)) << text;
    return v;
}

Json::Value RestSimTest::Resource(const std::string &path)
{
    Json::Value c;
    c["cmd"] = "restResource";
    c["path"] = path;
    return SimJson(c);
}

Json::Value RestSimTest::LastRequest()
{
    const Json::Value log = Sim(R"({"cmd":"restLog"})")["requests"];
    // An empty log gives null, as size() - 1 would wrap around.
    return log.empty() ? Json::Value() : log[log.size() - 1];
}

#endif  // VEK_TESTBED
