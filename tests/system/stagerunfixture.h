#pragma once
// STAGE of a baseline image end to end: the built vek as its own process, the controller
// simulator (a child process), the host's mount stand-ins and the stand-in engine answering
// from the image's package catalogue and the host's installed versions. After each run the
// checks of `expectCleanEnd`: no controller session open (the fixture's tear-down), the DVD
// member released and nothing mounted, no process of the test root left, no temporary or lock
// file left behind.
#include "stageprocessfixture.h"

#include "dornbaselineimage.h"
#include "dornsimfixture.h"

#include <QJsonObject>
#include <QStringList>

class StageRunFixture : public StageProcessFixture
{
protected:
    static constexpr const char *kImage = "baseline_26.01.iso";
    static constexpr const char *kInventoryPath = "/redfish/v1/systems/1/talvvek/systeminventory/";
    static constexpr const char *kDvdPath = "/redfish/v1/Managers/1/VirtualMedia/2/";

    void SetUp() override;

    // The image's catalogue: two packages that differ from the installed versions (one needs a
    // reboot), one at its installed version, and the agent's own package at its release.
    static QStringList catalogue();
    // The two packages a stage of catalogue() stages.
    static QStringList applicable();
    // The installed versions that go with catalogue().
    static QJsonObject installedVersions();

    // Lays the image out in the simulator's media folder (or `folder` below the root) and
    // returns the bundle directory.
    QString buildImage(DornBaselineImage::Options options, const QString &folder = QString());
    AgentTestRoot::Run runVek(const QStringList &arguments, const QStringList &extra = {});
    AgentTestRoot::Run stage(const QStringList &extra = {}) { return runVek({QStringLiteral("-stage")}, extra); }

    QString settingsText(const char *member) { return QString::fromStdString(resource(kSettingsPath)[member].asString()); }
    // Processes (but this one) whose environment names this test root.
    QStringList processesOfTheRoot() const;
    // Files below the root that a run must not leave behind: hidden temporaries, lock files of
    // an installation, mounts of the medium.
    QStringList strayFiles() const;
    void expectCleanEnd();

    DornSimFixture engine{QString()};
    QString resources;
};
