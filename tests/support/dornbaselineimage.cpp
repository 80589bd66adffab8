/*
 * Lays out a baseline bundle on disk in a fixed order: description, engine tree, extra engine
 * files, signatures, database, packages, and last the removals a test asks for. DornStagingTree
 * supplies the engine files and the signing, and what it leaves that an image does not carry is
 * taken out again. Signing hashes the files as they lie on disk, so the files it covers must be
 * complete by then. databaseRows, packages and selfDiscoveryList describe one data set from three
 * sides and have to be changed together.
 */
#include "dornbaselineimage.h"

#include "dornstagingtree.h"
#include "globalfiles.h"
#include "signingkeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

#include <sqlite3.h>

namespace {

QByteArray sha512Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex();
}

// A file that cannot be opened reads as empty, so its hash is that of empty content.
QByteArray readWhole(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The path needs a slash: without one, left(-1) yields the whole path and a directory of the
// file's own name would be made. Removing the old entry first means a link is replaced, not
// written through.
void writeWhole(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile::remove(path);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

void exec(sqlite3 *db, const QString &sql)
{
    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

// Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'. The copy is needed
// because replace() changes the string it is called on.
QString quoted(const QString &text)
{
    QString copy = text;
    return QLatin1Char('\'') + copy.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

}  // namespace

QString DornBaselineImage::agentPackage()
{
    return QStringLiteral("Tessara_Tools_4.6.0_A00.zip");
}

// The position of a row decides its component id in writeDatabase, counted from 1, so Gone_One and
// Gone_Two get the neighbouring ids 4 and 5.
QList<DornBaselineImage::Component> DornBaselineImage::databaseRows()
{
    return {
        // Self-discovery keys.
        {"SD_Firmware_A01.rpm", {QStringLiteral("/opt/x:sd:firmware")}},
        {"Nic_Firmware_A02.tcexe", {QStringLiteral("hw/firmware/:NIC/port")}},
        {"Broadcom_Firmware_A03.rpm", {QStringLiteral("FIRMWARE/:BROADCOM/x"), QStringLiteral(":sd:")}},
        // Self-discovery in the database but not in the bundle (two in a row).
        {"Gone_One_A01.rpm", {QStringLiteral(":sd:")}},
        {"Gone_Two_A01.rpm", {QStringLiteral(":sd:")}},
        // Differs from the bundle's file only in case.
        {"CaseDiff_A01.rpm", {QStringLiteral(":sd:")}},
        // Known, but not self-discovery: firmware without a device word, a plain driver, no key.
        {"Firmware_Only_A01.rpm", {QStringLiteral("x/firmware/y")}},
        {"Plain_Driver_A01.rpm", {QStringLiteral("/driver/:storage")}},
        {"No_Key_A01.tcexe", {}},
        // Not a package type the queries take.
        {"Other_Kind_A01.zip", {QStringLiteral(":sd:")}},
    };
}

// Compared with databaseRows, the Gone packages and Other_Kind are absent, Unknown_Tool is extra,
// and casediff is spelled in lower case. These differences are what the self-discovery cases rest
// on.
QStringList DornBaselineImage::packages()
{
    QStringList names = {QStringLiteral("SD_Firmware_A01.rpm"),   QStringLiteral("Nic_Firmware_A02.tcexe"),
                         QStringLiteral("Broadcom_Firmware_A03.rpm"), QStringLiteral("casediff_A01.rpm"),
                         QStringLiteral("Firmware_Only_A01.rpm"), QStringLiteral("Plain_Driver_A01.rpm"),
                         QStringLiteral("No_Key_A01.tcexe"),      QStringLiteral("Unknown_Tool_A01.rpm")};
    // Ignoring case puts casediff between Broadcom and Firmware_Only; a plain sort would put it
    // last, since lower-case letters follow upper-case ones.
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

// Written out by hand and not computed, so a change to databaseRows or packages needs a matching
// change here. Firmware_Only, Plain_Driver and No_Key are left out because the database names them
// without a self-discovery key.
QStringList DornBaselineImage::selfDiscoveryList()
{
    return {QStringLiteral("Broadcom_Firmware_A03.rpm"), QStringLiteral("Nic_Firmware_A02.tcexe"),
            QStringLiteral("SD_Firmware_A01.rpm"), QStringLiteral("casediff_A01.rpm"),
            QStringLiteral("Unknown_Tool_A01.rpm")};
}

void DornBaselineImage::writeDatabase(const QString &path, const QList<Component> &components)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    // Starting from no file matters: CREATE TABLE fails on a table that exists, and old rows would
    // mix with the new ones.
    QFile::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    exec(db, QStringLiteral("CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, "
                            "component_file_name_h_STRING TEXT, attachable_id_h_LONGLONG INTEGER)"));
    exec(db, QStringLiteral("CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG "
                            "INTEGER, sw_key_expected_path_h_STRING TEXT)"));
    // One transaction around all the inserts spares SQLite a separate commit to disk for each row.
    exec(db, QStringLiteral("BEGIN"));
    int componentId = 0;
    for (const Component &component : components) {
        // The id ties a component to its keys through attachable_id_h_LONGLONG. The keys' own ids
        // are left to SQLite, which fills an omitted INTEGER PRIMARY KEY itself.
        ++componentId;
        exec(db, QStringLiteral("INSERT INTO CComponent VALUES (%1, %2, 0)")
                     .arg(componentId)
                     .arg(quoted(QString::fromUtf8(component.fileName))));
        for (const QString &key : component.expectedPaths)
            exec(db, QStringLiteral("INSERT INTO CSWKey (attachable_id_h_LONGLONG, sw_key_expected_path_h_STRING) "
                                    "VALUES (%1, %2)")
                         .arg(componentId)
                         .arg(quoted(key)));
    }
    exec(db, QStringLiteral("COMMIT"));
    sqlite3_close(db);
}

QString DornBaselineImage::build(const DornSimFixture &engine, const QString &imageDir, const Options &options)
{
    const bool newer = options.generation == Generation::Newer;
    const QString bundle =
        imageDir + (options.swpackages ? QStringLiteral("/talv/swpackages") : QStringLiteral("/packages"));
    QDir().mkpath(bundle);
    QByteArray catalogue;
    for (const QString &entry : options.catalogue) {
        // Missing fields become empty, except the fourth: "a.rpm|1.0|X" gives
        // rebootRequired="false". The values go into the XML unescaped, so an entry must not hold
        // quotes, ampersands or angle brackets.
        const QStringList f = entry.split(QLatin1Char('|'));
        catalogue += QStringLiteral("<Package path=\"%1\" version=\"%2\" type=\"%3\" rebootRequired=\"%4\"/>")
                         .arg(f.value(0), f.value(1), f.value(2), f.value(3, QStringLiteral("false")))
                         .toUtf8();
    }
    writeWhole(bundle + QStringLiteral("/bp001.xml"),
               "<?xml version=\"1.0\"?>\n<SoftwareBundle><version value=\"26.01\" revision=\"A00\"/>" + catalogue +
                   "</SoftwareBundle>\n");
    // The engine as the staging tree lays it out: build file, x64, gatherlogs.sh.
    DornStagingTree::build(engine, bundle, options.generation);
    // An image is no staging directory: it carries no owner marker.
    QFile::remove(bundle + QStringLiteral("/") + QLatin1String(CGlobalFiles::kOwnerMarkerName));
    // The staging tree is signed in its top directory, while the image keeps its hash and
    // signature under assets/signature, written further down.
    QFile::remove(bundle + QStringLiteral("/dorn_linux64.hash"));
    QFile::remove(bundle + QStringLiteral("/dorn_linux64.compsig"));
    // Dropped here so that an image built with withDatabase off has no database at all.
    QDir(bundle + QStringLiteral("/db")).removeRecursively();
    // The staging tree makes this directory for both generations; after this only the newer one
    // gets it back, with the image's own set of files.
    QDir(bundle + QStringLiteral("/x64/rest")).removeRecursively();
    if (newer) {
        for (const char *name : {"velmrest", "velmrest_brel.so", "velmrest.conf", "redfish.conf"})
            writeWhole(bundle + QStringLiteral("/x64/rest/") + QLatin1String(name), QByteArray("rest tool ") + name);
        writeWhole(bundle + QStringLiteral("/x64/rest/conf/redfish.conf"), "nested rest configuration");
        writeWhole(bundle + QStringLiteral("/x64/breldriver/brel.ko"), "channel driver");
        writeWhole(bundle + QStringLiteral("/x64/breldriver/esx/brel.vib"), "channel driver package");
    }
    for (const QString &name : {QStringLiteral("yurn_cn.qm"), QStringLiteral("yurn_en.qm"), QStringLiteral("yurn_ja.qm"),
                                QStringLiteral("masterdependency.xml"), QStringLiteral("platformdependency.xml")})
        writeWhole(bundle + QLatin1Char('/') + name, "remaining " + name.toUtf8());
    writeWhole(bundle + QStringLiteral("/assets/DORNRegistryEN.json"), "{\"Messages\":{}}\n");
    // Covers just the files of hashedFiles(), so the REST tool, the drivers and the registry have
    // no part in this signature.
    DornStagingTree::signInto(bundle, bundle + QStringLiteral("/assets/signature"), options.generation,
                              options.corruptHash);
    if (options.aggregate && newer) {
        QByteArray listing = "# aggregate\n";
        const QStringList companions = {QStringLiteral("x64/rest/velmrest"), QStringLiteral("x64/rest/velmrest_brel.so"),
                                        QStringLiteral("x64/breldriver/brel.ko"),
                                        QStringLiteral("x64/breldriver/esx/brel.vib")};
        // The hashed engine files come first and the companions after them, each as "<hash>
        // <relative name>", the line format of sha512sum.
        for (const QString &name : DornStagingTree::hashedFiles(options.generation) + companions) {
            if (QFileInfo(bundle + QLatin1Char('/') + name).isFile())
                listing += sha512Hex(readWhole(bundle + QLatin1Char('/') + name)) + "  " + name.toUtf8() + "\n";
        }
        writeWhole(bundle + QStringLiteral("/assets/signature/dorn_aggr_linux64.hash"), listing);
        writeWhole(bundle + QStringLiteral("/assets/signature/dorn_aggr_linux64.compsig"),
                   TestSigning::signFile(DornStagingTree::key(options.generation), listing));
        // Reached only for a newer image with the aggregate; otherwise the option has no effect.
        // Changing x64/rest/velmrest breaks the aggregate alone, while changing gatherlogs.sh
        // makes both signed lists disagree with the disk.
        if (!options.changedAfterSigning.isEmpty())
            writeWhole(bundle + QLatin1Char('/') + options.changedAfterSigning, "changed after signing");
    }
    if (options.withDatabase)
        writeDatabase(bundle + QStringLiteral("/db/BaselineDB.pdb"), databaseRows());
    for (const QString &package : packages()) {
        writeWhole(bundle + QLatin1Char('/') + package, "package " + package.toUtf8());
        // Cuts at the last dot: SD_Firmware_A01.rpm gets SD_Firmware_A01.compsig and
        // SD_Firmware_A01_conf/config.json beside it.
        const QString base = package.left(package.lastIndexOf(QLatin1Char('.')));
        writeWhole(bundle + QLatin1Char('/') + base + QStringLiteral(".compsig"), "signature of " + package.toUtf8());
        writeWhole(bundle + QLatin1Char('/') + base + QStringLiteral("_conf/config.json"), "{}");
    }
    writeWhole(bundle + QLatin1Char('/') + agentPackage(), "the agent's own package");
    // Runs after the signing, so the signed lists still account for a file removed here. Each
    // entry is tried as a file and then as a directory, and the call that does not fit does
    // nothing. An empty entry would name the bundle directory itself and delete all of it.
    for (const QString &missing : options.missingFiles) {
        QFile::remove(bundle + QLatin1Char('/') + missing);
        QDir(bundle + QLatin1Char('/') + missing).removeRecursively();
    }
    // Replaces the whole scenario file, so a test that needs further scenario keys must write its
    // scenario after this call, with the version text included.
    engine.writeScenario(QJsonObject{{QStringLiteral("version"), QJsonObject{{QStringLiteral("text"), options.versionText}}}});
    return bundle;
}
