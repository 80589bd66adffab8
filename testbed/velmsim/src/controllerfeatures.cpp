/*
 * Builds the controller's features and connects them to one simulator and one shared REST engine.
 * The engine gets its authority first, then the resource modules attach their handlers to it, and
 * the blob store and the optional HTTP service are put in front of it. The objects are shared
 * pointers local to the function, handed to the simulator through Adopt.
 */
#include "controllerfeatures.h"

#include <memory>
#include <string>

#include "blobsim.h"
#include "httpservice.h"
#include "kormsim.h"
#include "providersim.h"
#include "restengine.h"
#include "restresources.h"
#include "simulator.h"
#include "taskqueuesim.h"
#include "virtualmediasim.h"

namespace velmsim {

void InstallControllerFeatures(Simulator &simulator)
{
    auto korm = std::make_shared<KormCommands>(simulator.GetOptions().root);
    korm->Register(simulator);
    auto rest = std::make_shared<RestEngine>();
    // Logins and token checks ask the channel security (its accounts and session keys).
    Simulator *sim = &simulator;
    RestEngine::Authority authority;
    // The layer is fetched at each call, not kept, and may be null; then the login is refused.
    authority.checkAccount = [sim](const std::string &user, const std::string &password) {
        const PacketLayer *layer = sim->Layer();
        return layer && layer->CheckAccount(user, password);
    };
    // Without a layer the key is an empty text.
    authority.channelSessionKey = [sim](int device) {
        const PacketLayer *layer = sim->Layer();
        return layer ? layer->SessionKey(device) : std::string();
    };
    rest->SetAuthority(authority);
    rest->RegisterControls(simulator);
    // Stateful resources beside the fixture tree; the providers' gate on the namespace roots
    // comes first.
    auto providers = std::make_shared<ProviderSim>();
    // Runs before the other Install calls, so the gate is in place ahead of their resources.
    providers->Install(*rest);
    providers->RegisterControls(simulator);
    auto resources = std::make_shared<RestResources>();
    resources->Install(*rest);
    resources->RegisterControls(simulator);
    auto taskQueue = std::make_shared<TaskQueueSim>(simulator.GetOptions().root);
    taskQueue->Install(*rest);
    taskQueue->RegisterControls(simulator);
    auto media = std::make_shared<VirtualMediaSim>(simulator.GetOptions().root);
    media->Install(*rest);
    media->RegisterControls(simulator);
    simulator.Adopt(providers);
    simulator.Adopt(resources);
    simulator.Adopt(taskQueue);
    simulator.Adopt(media);
    // The store keeps this bare pointer, so the engine must live at least as long as the store can
    // receive operation 7.
    auto blobs = std::make_shared<BlobStore>(rest.get());
    blobs->Register(simulator);
    if (simulator.GetOptions().http)
        InstallHttpService(simulator, rest);
    simulator.Adopt(korm);
    simulator.Adopt(rest);
    simulator.Adopt(blobs);
}

}  // namespace velmsim
