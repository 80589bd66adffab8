#pragma once
// The controller's external providers: the Providers collection (the Tier10 tree, or the older
// "/rest/v1/Providers" with links.Member[].href), the namespace roots of the agent and of the
// central manager that exist only while a provider names them in its Resources, and the
// registry and schema stores that take gzip-compressed JSON. Control command restProviders.
// See README.md.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "restengine.h"
#include "restextension.h"

namespace velmsim {

class Simulator;

class ProviderSim : public RestExtension
{
public:
    void RegisterControls(Simulator &simulator);

private:
    void Reset() override;
    void PutCollection();
    bool Serve(const HttpRequest &request, HttpResponse *response) override;
    void Answered(const HttpRequest &request, HttpResponse *response) override;
    bool ServeStore(const HttpRequest &request, HttpResponse *response);
    bool PostOlder(const HttpRequest &request, HttpResponse *response);
    // The root key a path lies at or below, or empty.
    static std::string RootOf(const std::string &key);
    // Forgets a provider: its roots answer 404 again and lose their contents.
    void Drop(std::string providerKey);  // by value: callers pass keys of m_providers
    Json::Value Control(const Json::Value &c);

    bool m_older = false;  // the collection is "/rest/v1/Providers"
    int m_deleteStatus = 200;
    std::uint64_t m_olderCounter = 0;
    // Provider key to the root keys its Resources name.
    std::map<std::string, std::vector<std::string>> m_providers;
};

}  // namespace velmsim
