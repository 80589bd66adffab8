#pragma once
// The controller's features beside the channel itself, installed on every simulator.
namespace velmsim {

class Simulator;

// Controller commands (status, probe, pass text, repository files), the BLOB store with
// operation 7, and the REST engine behind it; with Options::http also the HTTPS and HTTP
// listeners in front of the same engine.
void InstallControllerFeatures(Simulator &simulator);

}  // namespace velmsim
