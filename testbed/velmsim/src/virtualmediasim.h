#pragma once
// The manager's virtual media: "/redfish/v1/Managers/1/VirtualMedia/" with member 1 (Floppy,
// USBStick) and 2 (CD, DVD), each with Image and Inserted. A PATCH of Image connects, Image null
// disconnects; the insert and eject actions (the Tier10 action URIs and the older bodies with
// Action and Target) do the same; a limit on the images connected at once. Members of the older
// tree ("/rest/v1/Managers/1/VirtualMedia/N") that tests put behave alike. A drive whose media
// types name "DVD" also shows its image on the host (VirtualMediaHost). Control commands
// restVirtualMedia and restVirtualMediaHost. See README.md.
#include <string>

#include <json/value.h>

#include "restengine.h"
#include "restextension.h"
#include "virtualmediahost.h"

namespace velmsim {

class Simulator;

class VirtualMediaSim : public RestExtension
{
public:
    explicit VirtualMediaSim(const std::string &root) : m_host(root) {}
    void RegisterControls(Simulator &simulator);

    static constexpr char kFullMessage[] = "Maximum number of connections are already established";

private:
    void Reset() override;
    bool Serve(const HttpRequest &request, HttpResponse *response) override;
    // Connects (a text) or disconnects (null) the member's image; false with the answer when
    // the limit refuses it.
    bool SetImage(const std::string &member, const Json::Value &image, HttpResponse *response);
    int Connected(const std::string &exceptKey) const;
    Json::Value Control(const Json::Value &c);

    int m_maxConnections = 2;
    VirtualMediaHost m_host;
};

}  // namespace velmsim
