#pragma once
// A stateful part of the REST engine's tree (providers, virtual media, the other resources):
// Install puts its resources into the tree and hooks it into the engine's requests.
#include "restengine.h"

namespace velmsim {

class RestExtension
{
public:
    virtual ~RestExtension() = default;
    void Install(RestEngine &engine);

protected:
    // Puts the resources (back) into the tree and the controls back to their defaults: at
    // Install and after every ResetTree.
    virtual void Reset() = 0;
    // A request after the token check, the scripts and the logins; true: answered.
    virtual bool Serve(const HttpRequest &request, HttpResponse *response) = 0;
    // Every answer before it leaves the engine.
    virtual void Answered(const HttpRequest &, HttpResponse *) {}

    RestEngine *m_engine = nullptr;
};

}  // namespace velmsim
