#include "controllerfeatures.h"

#include <memory>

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
