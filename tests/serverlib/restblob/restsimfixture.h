#pragma once
#ifdef VEK_TESTBED
// REST requests to the simulator as the agent sends them: HTTP/1.1 text carried by BLOB
// operation 7 over an open channel, the answer split into status, headers and body.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "../korm/simfixture.h"

class RestSimTest : public SimTest
{
protected:
    struct Answer
    {
        std::uint32_t result = 0;
        int status = 0;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    // One request; a body goes with Content-Type application/json and its length. After every
    // call the "volatile" namespace is empty again.
    Answer Call(const std::string &method, const std::string &path, const std::string &body = "",
                const std::vector<std::pair<std::string, std::string>> &headers = {});
    static Json::Value Parse(const std::string &text);
    // restResource without a document: the resource's document and etag.
    Json::Value Resource(const std::string &path);
    // The last entry of restLog.
    Json::Value LastRequest();
};

#endif  // VEK_TESTBED
