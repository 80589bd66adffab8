#include "httpservice.h"

#include <memory>

#include <json/writer.h>

#include "fixtureresponder.h"
#include "httpserver.h"
#include "simulator.h"

namespace velmsim {

namespace {

class HttpService : public Service
{
public:
    explicit HttpService(const std::string &root) : m_server(root, &m_responder) {}

    bool Start(std::string *error) override { return m_server.Start(error); }
    void Stop() override { m_server.Stop(); }

    HttpServer &Server() { return m_server; }

    Json::Value SetResource(const Json::Value &c)
    {
        Json::Value r;
        if (!c["path"].isString() || !c.isMember("json")) {
            r["ok"] = false;
            r["error"] = "httpResource needs \"path\" and \"json\" (a JSON value or its text)";
            return r;
        }
        std::string text;
        if (c["json"].isString()) {
            text = c["json"].asString();
        } else {
            Json::StreamWriterBuilder b;
            b["indentation"] = "";
            text = Json::writeString(b, c["json"]);
        }
        m_responder.SetResource(c["path"].asString(), text);
        r["ok"] = true;
        return r;
    }

private:
    FixtureResponder m_responder;
    HttpServer m_server;
};

}  // namespace

std::string HttpsPortPath(const std::string &root) { return root + "/velmsim/https.port"; }
std::string HttpPortPath(const std::string &root) { return root + "/velmsim/http.port"; }

void InstallHttpService(Simulator &simulator, const std::string &root)
{
    auto service = std::make_unique<HttpService>(root);
    HttpService *s = service.get();
    simulator.RegisterControl("httpConfigure", [s](const Json::Value &c) { return s->Server().Configure(c); });
    simulator.RegisterControl("httpScript", [s](const Json::Value &c) { return s->Server().AddScript(c); });
    simulator.RegisterControl("httpClearScripts", [s](const Json::Value &) { return s->Server().ClearScripts(); });
    simulator.RegisterControl("httpResource", [s](const Json::Value &c) { return s->SetResource(c); });
    simulator.RegisterControl("httpStatus", [s](const Json::Value &c) { return s->Server().Status(c); });
    simulator.AddService(std::move(service));
}

}  // namespace velmsim
