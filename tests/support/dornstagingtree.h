#pragma once
// Test helper: a staging tree of either engine generation as the stage command leaves it,
// ready for the security utility's hash-list check: the build file, "x64" with the stand-in
// engine under the generation's name and the engine's other files, "x64/rest" (newer engine),
// "db" with the engine database, "gatherlogs.sh", and "dorn_linux64.hash" with its signature
// by the generation's test key. The matching public keys go into the built-in resource
// directory. Paths are absolute.
#include "dornsimfixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TestKeyPair;

class DornStagingTree
{
public:
    using Generation = DornSimFixture::Generation;

    // "dorn810_b1.txt" or "talvdorn730_b1.txt".
    static QString buildFileName(Generation generation);
    // The engine files that the hash list covers, relative to the staging directory.
    static QStringList hashedFiles(Generation generation);
    // The signing key of the generation (made once per test process).
    static TestKeyPair &key(Generation generation);
    // Writes "NEWVELM5.pem" and "VELM5.rsa" (read-only) into the resource directory.
    static void writeKeyResources(const QString &resourceDirectory);

    // Lays out the tree in `stagingDir` and signs it; returns the engine executable's path.
    static QString build(const DornSimFixture &engine, const QString &stagingDir, Generation generation);
    // Signs the current content of the tree again (after a test changed a file on purpose).
    static void sign(const QString &stagingDir, Generation generation);
    // Signs the engine files of `treeDir` into "dorn_linux64.hash" and "dorn_linux64.compsig"
    // of `hashDir`; a `corrupt` hash names a digest of other content (still signed).
    static void signInto(const QString &treeDir, const QString &hashDir, Generation generation, bool corrupt = false);
};
