#pragma once
// Test helper: a baseline image folder as the host shows a mounted baseline ISO, for either
// engine generation. The bundle directory ("packages", or "talv/swpackages") holds the
// bundle description "bp001.xml", the engine's build file, "gatherlogs.sh", the remaining
// engine files, "x64" with the stand-in engine under the generation's program names and the
// engine's other files, "x64/rest" and "x64/breldriver", "assets/DORNRegistryEN.json",
// "assets/signature" with the hash-list files signed by the generation's test key,
// "db/BaselineDB.pdb" with component and software-key rows for every branch of the
// self-discovery query, component packages with their ".compsig" files and "_conf"
// directories, and the agent's own package. The folder may be the simulator's media folder
// of an image name or "/mnt/boot" below the test root.
#include "dornsimfixture.h"

#include <QString>
#include <QStringList>

class DornBaselineImage
{
public:
    using Generation = DornSimFixture::Generation;

    struct Options
    {
        Generation generation = Generation::Newer;
        // "talv/swpackages" instead of "packages".
        bool swpackages = false;
        // The signed hash names other content than the engine's files.
        bool corruptHash = false;
        // Newer engine: also a signed aggregate hash naming the engine files and the REST tool,
        // its channel library and the driver files; `changedAfterSigning` (relative to the
        // bundle directory) is then altered after the signing.
        bool aggregate = false;
        QString changedAfterSigning;
        // Files or directories (relative to the bundle directory) left out of the image.
        QStringList missingFiles;
        // The stand-in's answer to "-v" (written to the test root's scenario).
        QString versionText = QStringLiteral("Tessara Manager 8.2.0");
        bool withDatabase = true;
        // Packages the bundle description lists for the stand-in engine (its catalogue): each
        // entry "<file>|<version>|<type>|<reboot: true or false>" of a file of the image;
        // empty: no catalogue, so the engine answers with its fixed report.
        QStringList catalogue;
    };

    // Lays the image out in `imageDir`, writes the stand-in's version answer into the
    // scenario of `engine`'s root, and returns the bundle directory.
    static QString build(const DornSimFixture &engine, const QString &imageDir, const Options &options);
    static QString build(const DornSimFixture &engine, const QString &imageDir)
    {
        return build(engine, imageDir, Options());
    }

    // The packages of the bundle directory, in name order ignoring case.
    static QStringList packages();
    // What the self-discovery read of the image's database gives, in order: the database's
    // self-discovery packages found in the bundle (sorted), then the bundle's packages the
    // database does not name.
    static QStringList selfDiscoveryList();
    // The agent's own package.
    static QString agentPackage();

    struct Component
    {
        const char *fileName;
        QStringList expectedPaths;  // its software keys
    };
    // Writes a baseline database with these components and keys (replacing the file).
    static void writeDatabase(const QString &path, const QList<Component> &components);
    // The rows of the image's database.
    static QList<Component> databaseRows();
};
