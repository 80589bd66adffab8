#pragma once
// The simulator's HTTP side: the HTTPS and HTTP listeners (httpserver.h) serving the REST
// responder, and their control commands. Installed by the Simulator when Options::http is set.
#include <string>

namespace velmsim {

class Simulator;

// Files below the root, written before the ready file: the listeners' ports (decimal, one line).
std::string HttpsPortPath(const std::string &root);
std::string HttpPortPath(const std::string &root);

// Adds the listeners as a service of `simulator` and registers the control commands
// httpConfigure, httpScript, httpClearScripts, httpResource and httpStatus.
void InstallHttpService(Simulator &simulator, const std::string &root);

}  // namespace velmsim
