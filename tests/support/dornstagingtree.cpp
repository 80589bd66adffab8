/*
 * Builds a staging directory for either engine generation and signs it with that generation's test
 * key. The signature covers a chain: each engine file is hashed into a listing, the listing is
 * hashed into the hash file, and the hash file is signed. The file names, their order and the key
 * all follow from the generation, so the same value has to be used for building, signing and the
 * key resources.
 */
#include "dornstagingtree.h"

#include "signingkeys.h"
#include "stagingdirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace {

QByteArray sha512Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex();
}

QString prefixOf(DornStagingTree::Generation generation)
{
    return generation == DornStagingTree::Generation::Newer ? QStringLiteral("dorn") : QStringLiteral("talvdorn");
}

void writeWhole(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    // A file left read-only, as writeKeyResources leaves its own, could not be opened for writing
    // by an ordinary user; removing it needs only a writable directory.
    QFile::remove(path);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    f.close();
    if (permissions)
        QFile::setPermissions(path, permissions);
}

QByteArray readWhole(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

QString DornStagingTree::buildFileName(Generation generation)
{
    return generation == Generation::Newer ? QStringLiteral("dorn810_b1.txt") : QStringLiteral("talvdorn730_b1.txt");
}

// The order is part of the signed content: swapping two names changes the listing and so its hash.
// For the newer generation the third name is x64/dorn_bin_x64, which must agree with
// DornSimFixture::executableName.
QStringList DornStagingTree::hashedFiles(Generation generation)
{
    const QString x64 = QStringLiteral("x64/") + prefixOf(generation);
    return {QStringLiteral("gatherlogs.sh"),     QStringLiteral("x64/talvoncfg"),
            x64 + QStringLiteral("_bin_x64"),    x64 + QStringLiteral("_service_x64"),
            x64 + QStringLiteral("_drop_table_x64"), QStringLiteral("x64/libtalvoncfg64.so"),
            x64 + QStringLiteral("_migration_x64")};
}

// The pairs are static, so public keys written by writeKeyResources match the signatures made in
// the same process. The first call constructs both.
TestKeyPair &DornStagingTree::key(Generation generation)
{
    static TestKeyPair newer;
    static TestKeyPair older;
    return generation == Generation::Newer ? newer : older;
}

void DornStagingTree::writeKeyResources(const QString &resourceDirectory)
{
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    writeWhole(resourceDirectory + QStringLiteral("/NEWVELM5.pem"), key(Generation::Newer).publicPem(true), readOnly);
    writeWhole(resourceDirectory + QStringLiteral("/VELM5.rsa"), key(Generation::Older).publicPem(false), readOnly);
}

QString DornStagingTree::build(const DornSimFixture &engine, const QString &stagingDir, Generation generation)
{
    writeWhole(stagingDir + QLatin1Char('/') + buildFileName(generation), "build\n");
    const QString executable = engine.install(stagingDir, generation);
    engine.installGatherlogs(stagingDir);
    for (const QString &name : hashedFiles(generation)) {
        const QString path = stagingDir + QLatin1Char('/') + name;
        if (!QFile::exists(path))
            writeWhole(path, "engine file " + name.toUtf8() + "\n");
    }
    QDir().mkpath(stagingDir + QStringLiteral("/x64/rest"));
    if (generation == Generation::Newer) {
        for (const char *name : {"velmrest", "velmrest_brel.so", "redfish.conf"})
            writeWhole(stagingDir + QStringLiteral("/x64/rest/") + QLatin1String(name), QByteArray("rest ") + name);
    }
    writeWhole(stagingDir + QStringLiteral("/db/BaselineDB.pdb"), "baseline database\n");
    // Must follow the last write to a hashed file; the REST files and the database are outside the
    // list.
    sign(stagingDir, generation);
    // A stage leaves its directory marked as the agent's own.
    CStagingDirectory::mark(stagingDir);
    return executable;
}

void DornStagingTree::sign(const QString &stagingDir, Generation generation)
{
    signInto(stagingDir, stagingDir, generation);
}

void DornStagingTree::signInto(const QString &treeDir, const QString &hashDir, Generation generation, bool corrupt)
{
    QByteArray listing;
    // A missing file does not stop the signing; it enters the listing with the hash of empty
    // content.
    for (const QString &name : hashedFiles(generation))
        listing += sha512Hex(readWhole(treeDir + QLatin1Char('/') + name)) + "  " + name.toUtf8() + "\n";
    // The extra line alters the listing's hash, but the signature is made afterwards and still
    // fits the hash file. Only a comparison with the engine files shows the difference.
    if (corrupt)
        listing += "tampered\n";
    // The listing itself is not stored, so a check has to rebuild it byte for byte. The "-" stands
    // where sha512sum names standard input.
    const QByteArray hash = sha512Hex(listing) + "  -\n";
    writeWhole(hashDir + QStringLiteral("/dorn_linux64.hash"), hash);
    writeWhole(hashDir + QStringLiteral("/dorn_linux64.compsig"), TestSigning::signFile(key(generation), hash));
}
