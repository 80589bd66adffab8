#pragma once
// The host as the stand-in engine sees it: the packages of a baseline (the bundle description's
// catalogue in the source directory) and the installed component versions kept in a state file
// below the test root. A stage or verify without scripted content lists the catalogue's packages
// whose version differs from the installed one; a deploy installs them (or leaves them pending
// until the next played reboot).
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace dornsim {

struct CataloguePackage
{
    QString fileName;
    QString name;
    QString version;
    QString type;
    bool rebootRequired = false;
};

// The "Package" elements of the first "bp*.xml" (name order ignoring case) in `sourceDir` whose
// files exist there. `found` tells whether any bundle description lists packages at all.
QList<CataloguePackage> readCatalogue(const QString &sourceDir, bool *found);

class HostState
{
public:
    // Reads testbed/dorn/installed.json below the root (absent: nothing installed but the
    // agent at its release) and settles the pending components of a played reboot.
    HostState();

    // The running version of a component ("" when not installed).
    QString installedVersion(const CataloguePackage &package) const;
    // A pending version waiting for a reboot ("" when none).
    QString pendingVersion(const CataloguePackage &package) const;
    bool differs(const CataloguePackage &package) const
    {
        return installedVersion(package) != package.version;
    }

    // Records a deployed package: installed at once, or pending until the next played reboot.
    void install(const CataloguePackage &package);
    bool save() const;

    // Lines of testbed/reboots (one per played reboot).
    static int rebootCount();
    static QString path();

private:
    static QString key(const CataloguePackage &package);
    QJsonObject m_components;
};

// The combined report of a stage or verify over the catalogue.
QJsonObject catalogueCombinedReport(const QList<CataloguePackage> &packages, const HostState &state);
// The install-details report of a deploy of `deployed`, before their versions change.
QJsonObject catalogueInstallDetails(const QList<CataloguePackage> &deployed, const HostState &state,
                                    int nodeReturnCode);

} // namespace dornsim
