#pragma once
// Fixture of the security utility's tests: the host's crypto library loaded, the built-in
// resources pointed at <root>/testbed/resources, a staging directory <root>/stage, the rpm
// stand-in first on PATH, and builders of the signed engine trees, packages and keys.
#include "securityutilitylinux.h"
#include "signingkeys.h"
#include "standintest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SecurityUtilityTest : public StandInTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    enum class Generation { Newer, Older };
    enum class ToolFault { Hangs, DoesNotStart };

    // The engine's seven files of a generation, relative to the staging directory.
    static QStringList engineFiles(Generation generation);
    static QByteArray sha512Hex(const QByteArray &data);

    // The key pairs of the two engine signing keys, made once per test process.
    static TestKeyPair &newerKey();
    static TestKeyPair &olderKey();

    QString stage() const { return root->path(QStringLiteral("/stage")); }
    QString stagePath(const QString &name) const { return stage() + QLatin1Char('/') + name; }
    void writeStaged(const QString &name, const QByteArray &content) const;
    QByteArray readStaged(const QString &name) const;
    void writeResource(const QString &name, const QByteArray &content) const;
    QByteArray readResource(const QString &name) const;
    void removeResource(const QString &name) const;
    // Flips one bit of the staged file's byte at `offset`.
    void changeStagedByte(const QString &name, int offset = 0) const;

    // Writes the engine files of a generation into the staging directory.
    void stageEngine(Generation generation) const;
    // "<sha512>  <name>\n" for each staged name in order (skipping missing ones).
    QByteArray listingOf(const QStringList &names) const;
    // The aggregate hash file of the newer engine and its signature by `key`.
    void stageAggregate(const TestKeyPair &key) const;
    // Build file, "dorn_linux64.hash" and its signature for the generation's hash-list scheme.
    void stageHashList(Generation generation, const TestKeyPair &key) const;
    // The built-in check list "dorn<version>.sha512" of the staged newer engine.
    void writeCheckList(const QString &version) const;

    // A package fixture of the rpm stand-in (signer "none" for an unsigned package).
    void writePackage(const QString &name, const QString &signer, bool goodDigests = true,
                      const QStringList &description = {}) const;
    // The built-in list of unsigned components naming the staged files given.
    void writeUnsignedList(const QStringList &names) const;
    // A key fixture of the rpm stand-in whose 16-digit ID ends with `keyId`.
    static QByteArray keyFixture(const QString &keyId, const QString &created);
    // The built-in key files of the maker's known keys.
    void writeKnownKeyResources() const;
    // Records the maker's keys as imported in rpm and in the GPG key file.
    void installKnownKeys(bool inGpgKeyFile = true) const;
    QString gpgKeyFile() const { return root->path(QStringLiteral("/opt/vek/.GPGimportkeys")); }
    // The known keys' installed names and IDs (eight lower-case digits) in their order.
    static QStringList knownKeyIds();
    // A signer ID (16 hex digits) of a known key, and one no key of the host knows.
    static QString trustedSigner(int index = 0);
    static QString foreignSigner() { return QStringLiteral("feedfacecafe1234"); }

    // Puts a failing `tool` first on PATH.
    void shadowTool(const QString &tool, ToolFault fault);
    // A clock whose time moves on by `stepMs` at every reading, so that a time limit ends
    // after a few waits of 100 ms (limit / step of them).
    void useSteppingClock(qint64 stepMs);

    CSecurityUtilityLinux utility;
    QString savedCwd;

private:
    SteppingClock *m_clock = nullptr;
};
