#pragma once
#ifdef VEK_TESTBED
// The metadata interface against the controller simulator: the four interface objects built as
// the application builds them (the adapter; the metadata interface, given the two objects built
// next; the MOX interface; the local store with the adapter as its clock) and destroyed in
// reverse, on the installation's data files below the test root, plus readers of the local
// documents and the controller's resources.
#include <QString>

#include <memory>

#include "cjsoninterface.h"
#include "moxadapter.h"
#include "moxinterface.h"
#include "registrationsimfixture.h"
#include "vekmetadatainterface.h"

// The application's four objects, in the application's order.
struct MetadataObjects
{
    // `tier10`: the controller generation flag the adapter is built with.
    explicit MetadataObjects(bool tier10 = true)
        : adapter(QString(), false, tier10),
          metadata(&moxInterface, &jsonInterface, 0),
          moxInterface(&adapter, false, false),
          jsonInterface(false, adapter)
    {
    }

    CMOXAdapter adapter;
    CVEKMetadataInterface metadata;
    CMOXInterface moxInterface;
    CJsonInterface jsonInterface;
};

class MetadataSimTest : public RegistrationSimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The first-run registration (three local documents from the controller), then the
    // request log cleared.
    void registerFirstRun();
    // A member of a local document, as its file holds it (null when absent).
    Json::Value document(const QString &className);
    // The ETag the simulator holds for a resource.
    std::string etagOf(const std::string &path);
    // A local ETag is the controller's (which the simulator gives as a weak one).
    static bool sameEtag(const std::string &local, const std::string &controller);
    // Every request to the controller fails: each scripted answer is 500.
    void controllerFails(int count = 0);
    // The queued-update status the MOX interface keeps: 84 (nothing queued), 86 (pending) or
    // 88 (in progress) decided from the controller's queue; 85 is the undecided status of a
    // new interface.
    void queuedUpdateStatus(int status);

    static const std::string agentPath;
    static const std::string settingsPath;
    static const std::string inventoryPath;
    static const std::string serverSettingsPath;

    std::unique_ptr<MetadataObjects> objects;
    CVEKMetadataInterface *metadata = nullptr;
};

#endif  // VEK_TESTBED
