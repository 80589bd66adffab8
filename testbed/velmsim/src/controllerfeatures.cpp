#include "controllerfeatures.h"

#include <memory>
#include <string>

#include "blobsim.h"
#include "httpservice.h"
#include "kormsim.h"
#include "restengine.h"
#include "simulator.h"

namespace velmsim {

void InstallControllerFeatures(Simulator &simulator)
{
    auto korm = std::make_shared<KormCommands>(simulator.GetOptions().root);
    korm->Register(simulator);
    auto rest = std::make_shared<RestEngine>();
    // Logins and token checks ask the channel security (its accounts and session keys).
    Simulator *sim = &simulator;
    RestEngine::Authority authority;
    authority.checkAccount = [sim](const std::string &user, const std::string &password) {
        const PacketLayer *layer = sim->Layer();
        return layer && layer->CheckAccount(user, password);
    };
    authority.channelSessionKey = [sim](int device) {
        const PacketLayer *layer = sim->Layer();
        return layer ? layer->SessionKey(device) : std::string();
    };
    rest->SetAuthority(authority);
    rest->RegisterControls(simulator);
    auto blobs = std::make_shared<BlobStore>(rest.get());
    blobs->Register(simulator);
    if (simulator.GetOptions().http)
        InstallHttpService(simulator, rest);
    simulator.Adopt(korm);
    simulator.Adopt(rest);
    simulator.Adopt(blobs);
}

}  // namespace velmsim
