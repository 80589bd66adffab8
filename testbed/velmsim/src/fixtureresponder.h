#pragma once
// A small REST responder over a tree of fixture documents: path -> JSON text. Paths match
// without regard to letter case, the query is ignored and a trailing slash is optional.
// GET answers the document with its ETag; PUT and PATCH replace it (a new ETag); DELETE removes
// it; other methods 405; unknown paths 404.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "resthandler.h"

namespace velmsim {

class FixtureResponder : public RestHandler
{
public:
    void SetResource(const std::string &path, const std::string &json);
    RestAnswer Handle(const RestRequest &request) override;

    static std::string NormalPath(const std::string &target);

private:
    struct Resource
    {
        std::string json;
        std::uint64_t version = 1;
    };
    std::mutex m_mutex;
    std::map<std::string, Resource> m_resources;
};

}  // namespace velmsim
