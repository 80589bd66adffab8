#pragma once
// The simulator's HTTP side: the HTTPS and HTTP listeners (httpserver.h) in front of the REST
// engine (restengine.h), and their control commands. Installed with the controller features
// when Options::http is set.
#include <memory>
#include <string>

namespace velmsim {

class RestEngine;
class Simulator;

// Files below the root, written before the ready file: the listeners' ports (decimal, one line).
std::string HttpsPortPath(const std::string &root);
std::string HttpPortPath(const std::string &root);

// Adds the listeners as a service of `simulator`, serving `engine`, and registers the control
// commands httpConfigure, httpScript, httpClearScripts and httpStatus.
void InstallHttpService(Simulator &simulator, std::shared_ptr<RestEngine> engine);

}  // namespace velmsim
