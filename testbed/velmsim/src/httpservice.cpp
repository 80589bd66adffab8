/*
 * Wraps an HTTP server and its REST engine in one service that the simulator owns, with four
 * control commands that reach the same server through a raw pointer to that service.
 */
#include "httpservice.h"

#include "httpserver.h"
#include "restengine.h"
#include "simulator.h"

namespace velmsim {

namespace {

class HttpService : public Service
{
public:
    HttpService(const std::string &root, std::shared_ptr<RestEngine> engine)
        : m_engine(std::move(engine)), m_server(root, m_engine.get())
    {
    }

    bool Start(std::string *error) override { return m_server.Start(error); }
    void Stop() override { m_server.Stop(); }

    HttpServer &Server() { return m_server; }

private:
    // Declared before m_server because members are built in this order: the server takes
    // m_engine.get(), and it is destroyed before this reference to the engine is dropped.
    std::shared_ptr<RestEngine> m_engine;
    HttpServer m_server;
};

}  // namespace

std::string HttpsPortPath(const std::string &root) { return root + "/velmsim/https.port"; }
std::string HttpPortPath(const std::string &root) { return root + "/velmsim/http.port"; }

void InstallHttpService(Simulator &simulator, std::shared_ptr<RestEngine> engine)
{
    auto service = std::make_unique<HttpService>(simulator.GetOptions().root, std::move(engine));
    // Taken before the move below; the object keeps its address, so the handlers work as long as
    // the simulator keeps the service.
    HttpService *s = service.get();
    simulator.RegisterControl("httpConfigure", [s](const Json::Value &c) { return s->Server().Configure(c); });
    simulator.RegisterControl("httpScript", [s](const Json::Value &c) { return s->Server().AddScript(c); });
    simulator.RegisterControl("httpClearScripts", [s](const Json::Value &) { return s->Server().ClearScripts(); });
    simulator.RegisterControl("httpStatus", [s](const Json::Value &c) { return s->Server().Status(c); });
    simulator.AddService(std::move(service));
}

}  // namespace velmsim
