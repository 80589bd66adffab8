#pragma once
#ifdef VEK_TESTBED
// The engine adapter against the stand-in engine and the controller simulator: the
// application's own metadata interface and REST adapter, a signed staging tree of either
// generation with the stand-in as its engine, and the stand-in's scenario and records.
#include "dornsimfixture.h"
#include "metadatasimfixture.h"
#include "standinenvironment.h"
#include "standintest.h"
#include "talvdornadapter.h"

#include <QJsonObject>
#include <QVariant>
#include <QString>

#include <memory>

class DornEngineTest : public MetadataSimTest
{
protected:
    using Generation = DornSimFixture::Generation;

    void SetUp() override;
    void TearDown() override;

    // For tests that run operations: the first-run registration, and the agent's staging
    // directory setting pointed at the test root's (the engine makes its debug-log directory
    // below it).
    void prepareOperations();
    QString stage() const { return root->path(QStringLiteral("/stage")); }
    // A fresh staging tree of the generation whose engine answers "-v" with `versionText`;
    // `scenario` holds the run members ("stage", "deploy", "verify").
    void stageEngine(Generation generation, const QString &versionText = QStringLiteral("Tessara Manager 8.2.0"),
                     const QJsonObject &scenario = QJsonObject());
    // Rewrites the scenario of the staged engine, keeping its version text.
    void scenario(const QJsonObject &runs);
    std::unique_ptr<CTALVDORNAdapter> adapter(Generation generation, const QString &source = QString()) const;
    // Gone, or a zombie waiting for its new parent.
    static bool processGone(qint64 pid);
    // An operation in its calling order: the trusted-module option, the input text, the
    // encrypted file in the staging directory, the argument list and the run (a stage with
    // the source directory as the engine root). The result of the run; `text` and `key`
    // receive what was written.
    int runOperation(CTALVDORNAdapter &adapter, const QString &operation, QString *text = nullptr,
                     QString *key = nullptr, int timeLimitMs = 60000);
    // The input text that the stand-in decrypted in its run n.
    QString decryptedText(int run) const;
    // Local settings written as the application writes them, without the controller.
    void localSetting(const char *className, const QString &member, const QVariant &value);
    void installationOptions(bool softwareOnly, bool firmwareOnly, bool rewrite, bool downgrade);
    // Whether the log holds `text`, white space ignored (long lines are wrapped).
    bool logged(const QString &text) const;
    // One SMBIOS type-224 structure whose byte 4 is `flag` (bit 0: the trusted module).
    void smbios(unsigned char flag) const;

    DornSimFixture engine{QString()};
    std::unique_ptr<StandInEnvironment> environment;
    std::unique_ptr<SteppingClock> stepping;
    bool savedSupported = false;
    QString versionText;
};

#endif  // VEK_TESTBED
