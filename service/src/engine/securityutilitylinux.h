#pragma once
// CSecurityUtilityLinux: the security utility over the host's tools.
//
// - The staged engine is verified by one of three schemes, chosen by what the staging
//   directory holds: a signed aggregate hash of every engine file, a signed hash of the
//   engine file list's SHA-512 listing, or the built-in SHA-512 check list of the engine's
//   version.
// - Component packages: ".tcexe" packages by the built-in hash list of unsigned components;
//   ".rpm" packages by rpm's signature check and a signer recorded in the GPG key file
//   "/opt/vek/.GPGimportkeys", falling back to the hash list.
// - Package-signing keys: the maker's known keys, and an administrator's key directory (key
//   archives and "<KEYID>.pub" files).
//
// Keys, check lists and hash lists are always taken from the built-in resources
// (CBuiltinResources); copies put into the staging directory stay there but are never read.
// Tools run as child processes with an argument list and a time limit, in the directory they
// work on; the process's own working directory is never changed.
#include "securityutility.h"

#include <QString>
#include <QStringList>

class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    CSecurityUtilityLinux();
    ~CSecurityUtilityLinux() override;

    // Time limits of the tools (ms, on the clock seam).
    static constexpr int kFileDigestTimeLimitMs = 30000;  // sha512sum of one engine file
    static constexpr int kCheckListTimeLimitMs = 1800000; // sha512sum -c over a check list
    static constexpr int kRpmTimeLimitMs = 300000;        // one rpm run
    static constexpr int kTarTimeLimitMs = 600000;        // listing or unpacking a key archive

    // The built-in resource names.
    static const QString kAggregateKeyResource;      // "NEWVELM5.pem" (SubjectPublicKeyInfo)
    static const QString kLegacyKeyResource;         // "VELM5.rsa" (PKCS #1)
    static const QString kUnsignedComponentsList;    // "quorlUnsignedComponents.sha512"

    // --- the interface ---
    int verifyComponents(const QString &stagingDirectory) override;
    int verifyRpmChecksig(const QString &packagePath) override;
    int verifyDORNFiles(const QString &stagingDirectory) override;
    int importKnownKeys() override;

    // --- engine files ---
    int verifyAggregateHash(const QString &stagingDirectory);
    int verifyDORNHashFile(const QString &stagingDirectory);
    int verifySHA512ForVersions(const QStringList &versions);
    int verifySHA512ForVersion(const QString &version);
    // The expected digest of `fileName` in the aggregate hash text; "" when not found.
    static QString getHashFromAggregate(const QString &aggregateText, const QString &fileName);
    // The engine versions named by build file names ("…dorn<version>_b….txt").
    static QStringList getBuildFileVersions(const QStringList &buildFileNames);
    // The files beside the seven checked ones that the newer engine runs or loads: its REST
    // tool, the tool's channel library and the channel driver files, as paths relative to the
    // staging directory (the driver files as the staging directory holds them).
    static QStringList engineCompanionFiles(const QString &stagingDirectory, bool newEngine);
    // Checks each companion file that the signed aggregate hash names against its digest there:
    // 0 when every named one matches, 1 at the first mismatch or when the aggregate's signature
    // does not hold. A companion that no signed list names cannot be checked: it is logged
    // (WARN) and does not fail the check.
    static int verifyEngineCompanions(const QString &stagingDirectory, bool newEngine);

    // --- component packages ---
    int verifyRpmComponents();
    // Removes from `packageNames` every name the unsigned-components hash list passes; true
    // when any is left.
    bool verifyComponentsByChecksum(QStringList &packageNames);
    int verifyComponentSigner(const QString &packageName);
    // The GPG key file's entries, followed by those of the maker's keys it lacked (which are
    // then written to it); empty when the file cannot be read.
    QStringList getImportedKeyList();
    // Appends `keyName` and ";" to the GPG key file; `keyName` gets its ";" too. False when
    // the file cannot be opened or the entry not written.
    bool writeKeyToGpgKeyFile(QString &keyName);

    // --- key import ---
    int importPublicKeys(const QString &keyDirectory);
    // A key directory that is not root's, or that is writable by group or others, or one on
    // whose way such a directory or another user's link stands, is refused (ERROR line naming
    // it, result 1); in a directory that passed, archives and key files that are links, not
    // regular, not root's or writable by others are passed over with a WARN line.
    int importKeysFromDirectory(const QString &keyDirectory);

    // --- readers of tool output (pure, for the checks and the fuzz target) ---
    // The output of "rpm --checksig" for one package, reduced as the check reads it: cut at
    // the first NUL, runs of white space made one blank, trimmed.
    static QString simplifiedToolOutput(const QByteArray &output);
    // A checksig text that reports every digest and every signature OK.
    static bool isChecksigOk(const QString &simplifiedOutput);
    // The package name (after the last "/") of a checksig line that reports it OK; "" else.
    static QString checksigOkPackage(const QString &line);
    enum class SignerKey { NoSignatureLine, SeveralSignatureLines, NoKeyId, EmptyKeyId, Found };
    // The signer's key ID (eight characters) from the "Signature" header line of "rpm -qpi".
    // Several Signature lines before the Description: SeveralSignatureLines, no key ID.
    static SignerKey signerKeyId(const QString &packageInfo, QString &keyId);
    // The lines of `listing` holding `text` (case counts), joined by blanks and trimmed.
    static QString matchingLines(const QString &listing, const QString &text);
    // The GPG key file's text as its list of entries (split at ";", empty pieces kept).
    static QStringList splitKeyFile(const QString &text);
    enum class ChecksumReport { NotListed, Failed, Passed };
    // What "sha512sum -c" output says of one file: passed only on a line "<name>: OK".
    static ChecksumReport checksumReport(const QString &output, const QString &name);

    // The maker's known keys: installed key names ("gpg-pubkey-<id>-<date>"), in order.
    static QStringList knownKeyNames();

private:
    struct InstalledPackages;
    int verifyComponentSigner(const QString &packageName, InstalledPackages &installed);
    bool archiveIsSafe(const QString &keyDirectory, const QString &archivePath);
    // The import from a key directory that passed the private-directory walk (`dirFd` its
    // descriptor): only files of root's that no one else may write are unpacked or imported.
    int importKeysFromCheckedDirectory(const QString &keyDirectory, int dirFd);
    void importOneKey(const QString &keyDirectory, const QString &keyFile, int &result);

    QString stagingDirectory;
};
