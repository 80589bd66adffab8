/*
 * Simulates which component versions a host has installed and builds the engine's JSON reports
 * from them. A catalogue is read from the package description in a source directory, and its
 * packages are then compared with the state kept in installed.json. Constructing a HostState loads
 * that file and settles versions that were waiting for a reboot. install() changes only the object
 * in memory, so save() must follow for a later process to see the deploy. The two report functions
 * read the state without changing it.
 */
#include "hoststate.h"

#include "simfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QXmlStreamReader>

namespace dornsim {

namespace {

const char *const AgentName = "Integrated Tessara Tools";

// Either the file name or the display name is enough, in any letter case: "VEK_5.1.zip" matches
// through "vek" even when its name is empty.
bool isAgentPackage(const QString &fileName, const QString &name)
{
    return fileName.contains(QLatin1String("vek"), Qt::CaseInsensitive) ||
           fileName.contains(QLatin1String("tessara_tools"), Qt::CaseInsensitive) ||
           name.contains(QLatin1String("Tessara Tools"), Qt::CaseInsensitive);
}

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

QJsonObject element(const CataloguePackage &p)
{
    QJsonObject o;
    o.insert(QStringLiteral("filename"), p.fileName);
    o.insert(QStringLiteral("name"), p.name);
    o.insert(QStringLiteral("version"), p.version);
    o.insert(QStringLiteral("typeofcomponent"), p.type);
    return o;
}

} // namespace

// Reads only the first bp*.xml by name, ignoring case. found becomes true at the first Package
// element, even if that package is then dropped because its file is absent, so an empty list with
// found true means a description without usable packages. Malformed XML ends the loop, and the
// packages read up to that point are still returned.
QList<CataloguePackage> readCatalogue(const QString &sourceDir, bool *found)
{
    *found = false;
    QList<CataloguePackage> packages;
    const QDir dir(sourceDir);
    const QStringList descriptions =
        dir.entryList({QStringLiteral("bp*.xml")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (descriptions.isEmpty())
        return packages;
    QFile file(dir.filePath(descriptions.first()));
    if (!file.open(QIODevice::ReadOnly))
        return packages;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Package"))
            continue;
        *found = true;
        const QXmlStreamAttributes a = xml.attributes();
        CataloguePackage p;
        p.fileName = a.value(QLatin1String("path")).toString();
        p.name = a.value(QLatin1String("name")).toString();
        p.version = a.value(QLatin1String("version")).toString();
        p.type = a.value(QLatin1String("type")).toString();
        p.rebootRequired = isTrue(a.value(QLatin1String("rebootRequired")).toString());
        // The agent's defaults must come before the general ones below. Otherwise an agent package
        // without a type would become "Firmware" instead of "Software", and one without a name
        // would take its file name. The common name also matters for the state, which is keyed by
        // name: agent packages renamed here share one entry.
        if (isAgentPackage(p.fileName, p.name)) {
            if (!p.name.contains(QLatin1String("Tessara Tools"), Qt::CaseInsensitive))
                p.name = QLatin1String(AgentName);
            if (p.type.isEmpty())
                p.type = QStringLiteral("Software");
        }
        if (p.type.isEmpty())
            p.type = QStringLiteral("Firmware");
        if (p.name.isEmpty())
            p.name = p.fileName;
        // Only what the source directory holds, as a plain file name.
        if (!p.fileName.isEmpty() && !p.fileName.contains(QLatin1Char('/')) &&
            QFileInfo(dir.filePath(p.fileName)).isFile())
            packages.append(p);
    }
    return packages;
}

QString HostState::path()
{
    return underRoot(QStringLiteral("/testbed/dorn/installed.json"));
}

// One newline counts as one reboot, so a last line without its newline is not counted. A file that
// cannot be opened means no reboots.
int HostState::rebootCount()
{
    QFile f(underRoot(QStringLiteral("/testbed/reboots")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

// A missing or unreadable state file leaves the component list empty.
HostState::HostState()
{
    QFile f(path());
    if (f.open(QIODevice::ReadOnly))
        m_components = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("components")).toObject();
    // A reboot played since a deploy makes its pending versions the running ones.
    const int reboots = rebootCount();
    bool changed = false;
    for (auto it = m_components.begin(); it != m_components.end(); ++it) {
        QJsonObject c = it.value().toObject();
        // Compares the count stored at the deploy with the present one. Deployed at 2 reboots with
        // the count still 2, the version stays pending; at 3 it is promoted.
        if (!c.contains(QStringLiteral("pending")) || c.value(QStringLiteral("rebootsAtDeploy")).toInt() >= reboots)
            continue;
        c.insert(QStringLiteral("version"), c.value(QStringLiteral("pending")));
        c.remove(QStringLiteral("pending"));
        c.remove(QStringLiteral("rebootsAtDeploy"));
        // toObject() gave a copy, so the changed entry has to be put back into the map.
        it.value() = c;
        changed = true;
    }
    if (changed)
        save();
}

QString HostState::key(const CataloguePackage &package)
{
    return package.name.isEmpty() ? package.fileName : package.name;
}

// A stored entry wins over the agent's built-in release, even when its version is empty. An empty
// result means that no version is known. A pending version is not reported here.
QString HostState::installedVersion(const CataloguePackage &package) const
{
    const QJsonValue c = m_components.value(key(package));
    if (c.isObject())
        return c.toObject().value(QStringLiteral("version")).toString();
    // The agent runs at its own release until its package is deployed.
    return isAgentPackage(package.fileName, package.name) ? QStringLiteral(DORNSIM_AGENT_RELEASE) : QString();
}

QString HostState::pendingVersion(const CataloguePackage &package) const
{
    return m_components.value(key(package)).toObject().value(QStringLiteral("pending")).toString();
}

// Records a deploy in memory. Example: 1.0 is installed and 2.0 needs a reboot, so version stays
// 1.0 and pending becomes 2.0 until a HostState is constructed after a further reboot.
void HostState::install(const CataloguePackage &package)
{
    QJsonObject c = m_components.value(key(package)).toObject();
    // The running version has to be stored before the entry exists in the map. Without it, an
    // agent package waiting for its reboot would read back an empty version, since
    // installedVersion() uses the built-in release only when there is no entry.
    if (!c.contains(QStringLiteral("version")))
        c.insert(QStringLiteral("version"), installedVersion(package));
    if (package.rebootRequired) {
        c.insert(QStringLiteral("pending"), package.version);
        c.insert(QStringLiteral("rebootsAtDeploy"), rebootCount());
    } else {
        c.insert(QStringLiteral("version"), package.version);
        // A version that takes effect at once also cancels an earlier pending one, which would
        // otherwise replace it after the next reboot.
        c.remove(QStringLiteral("pending"));
        c.remove(QStringLiteral("rebootsAtDeploy"));
    }
    c.insert(QStringLiteral("filename"), package.fileName);
    m_components.insert(key(package), c);
}

bool HostState::save() const
{
    return writeFileAtomically(path(), QJsonDocument(QJsonObject{{QStringLiteral("components"), m_components}}).toJson());
}

// The inventory lists the whole catalogue, while needsInstall holds just the packages for which
// the state reports a difference. installedversion is left out, not written empty, when no version
// is known.
QJsonObject catalogueCombinedReport(const QList<CataloguePackage> &packages, const HostState &state)
{
    QJsonArray needs;
    QJsonArray inventory;
    for (const CataloguePackage &p : packages) {
        inventory.append(QJsonObject{{QStringLiteral("filename"), p.fileName},
                                     {QStringLiteral("typeofcomponent"), p.type}});
        if (!state.differs(p))
            continue;
        QJsonObject c = element(p);
        const QString installed = state.installedVersion(p);
        if (!installed.isEmpty())
            c.insert(QStringLiteral("installedversion"), installed);
        c.insert(QStringLiteral("reboot_required"), p.rebootRequired ? QStringLiteral("Yes") : QStringLiteral("No"));
        needs.append(c);
    }
    return QJsonObject{{QStringLiteral("needsInstall"), needs},
                       {QStringLiteral("inventory"), inventory},
                       {QStringLiteral("hasFailedDependencies"), QStringLiteral("false")},
                       {QStringLiteral("hasOmittedComponents"), QStringLiteral("false")}};
}

// state must be the one from before install() was called for these packages. Afterwards, a package
// that needs no reboot would show its new version as PreviousVersion too.
QJsonObject catalogueInstallDetails(const QList<CataloguePackage> &deployed, const HostState &state,
                                    int nodeReturnCode)
{
    QJsonArray components;
    for (const CataloguePackage &p : deployed) {
        QJsonObject c{{QStringLiteral("ComponentName"), p.fileName},
                      {QStringLiteral("ComponentDescription"), p.name},
                      {QStringLiteral("InstalledVersion"), p.version},
                      {QStringLiteral("PreviousVersion"), state.installedVersion(p)},
                      {QStringLiteral("ComponentReturnCode"), QStringLiteral("Success")},
                      {QStringLiteral("ComponentSize"), QStringLiteral("1048576")},
                      {QStringLiteral("ComponentInstallTimeInSecs"), QStringLiteral("42")},
                      {QStringLiteral("ComponentStartTime"), QStringLiteral("2026-01-01T10:00:00")},
                      {QStringLiteral("ComponentEndTime"), QStringLiteral("2026-01-01T10:00:42")}};
        c.insert(QStringLiteral("ResultCode"), 0);
        c.insert(QStringLiteral("IsComponentSuccess"), true);
        components.append(c);
    }
    QJsonObject r;
    // Return codes 0, 1 and 3 count as success for the whole run; 2, for example, does not.
    r.insert(QStringLiteral("IsInstallerSuccess"), nodeReturnCode == 0 || nodeReturnCode == 1 || nodeReturnCode == 3);
    r.insert(QStringLiteral("HasOmittedComponents"), false);
    r.insert(QStringLiteral("HasFailedDependencies"), false);
    r.insert(QStringLiteral("NodeReturnCode"), nodeReturnCode);
    r.insert(QStringLiteral("ComponentCount"), components.size());
    r.insert(QStringLiteral("components"), components);
    return r;
}

} // namespace dornsim
