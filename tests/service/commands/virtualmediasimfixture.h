#pragma once
#ifdef VEK_TESTBED
// The controller's virtual media with the host's side of it: the application's interface
// objects against the simulator as a process under the test root, the testbed's mount and
// umount stand-ins on PATH, the agent's waits on a virtual clock that can act while it sleeps,
// and after every test the checks that the DVD drive holds no image and no line of the mount
// table names the agent's mount point.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "clock.h"
#include "metadatasimfixture.h"
#include "standinenvironment.h"

// A virtual clock that calls a test's hook at every sleep (with the milliseconds asked for).
class HookedClock : public CVirtualClock
{
public:
    void sleepMs(int ms) override
    {
        CVirtualClock::sleepMs(ms);
        if (onSleep)
            onSleep(ms);
    }
    std::function<void(int)> onSleep;
};

class VirtualMediaSimTest : public MetadataSimTest
{
protected:
    VirtualMediaSimTest() { simulatorProcess = true; }
    void SetUp() override;
    void TearDown() override;

    // The roads by which the host shows the DVD's image ("mount", "cdrom"); the new drives
    // (name, vendor, model; default one controller drive "sr0").
    void hostRoads(const QStringList &roads, const Json::Value &drives = Json::Value());
    // The folder the simulator shows for an image named `name`, made with the given
    // subdirectories and one file "bundle.xml".
    QString image(const QString &name, const QStringList &subdirectories);
    static QString imageUrl(const QString &name) { return QStringLiteral("https://repo.example/baselines/") + name; }
    // The host's mount point of the agent (below the test root).
    QString mountPoint() const;
    QByteArray mountTable() const;
    // Writes / edits the testbed fixtures (<root>/testbed/<name>).
    void fixture(const QString &name, const QByteArray &content) const;
    // The calls a stand-in logged, one argument line each.
    QStringList calls(const QString &tool) const;
    // The Image of the controller's DVD drive (null when none is connected).
    Json::Value dvdImage();

    HookedClock hookedClock;

private:
    std::unique_ptr<StandInEnvironment> m_environment;
};

#endif  // VEK_TESTBED
