#pragma once
// Fixture of the export tests: a metadata interface over the local documents of a test root
// (no controller), a staging directory, the log directory inside the root and a fixed clock.
#include "cjsoninterface.h"
#include "clock.h"
#include "commandexecutor.h"
#include "fakecontrollerclocksource.h"
#include "settingsfilereader.h"
#include "testroot.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class ExportConfigTest : public VekTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    void setAgent(const QString &member, const QString &value);
    void setAgentBool(const QString &member, bool value);
    void setSettings(const QString &member, const QString &value);
    // Sets flags of a settings child (InstallationOptions, OptionalComponents).
    void setChildFlags(const QString &child, const QMap<QString, bool> &flags);
    // Removes a member from the settings document on disk.
    void removeSettingsMember(const QString &member);

    // Runs an export of `file` built with the given flags; `console` gets what it printed.
    int runExport(bool backup, bool fullExport, const QString &file, std::string *console = nullptr);
    // Runs `executor` and returns its result; `console` gets what it printed.
    static int runCapturing(CCommandExecutor &executor, std::string *console);

    // The key words of a settings file, in order, and the value line after a key.
    QStringList keysOf(const QString &path) const;
    QString valueOf(const QString &path, const QString &key) const;
    QString text(const QString &path) const;
    bool inventoryWritten() const;
    // Whether some log entry holds `text`, blanks ignored (the logger wraps long messages
    // into trimmed pieces).
    bool logged(const QString &text) const;

    QString out() const { return root->path(QStringLiteral("/export/settings.dat")); }

    FakeControllerClockSource controllerClock;
    CVirtualClock clock;
    std::unique_ptr<CJsonInterface> store;
    std::unique_ptr<CVEKMetadataInterface> metadata;
    QString staging;
    QDir savedLogDirectory;
};

// A settings file reader with the keys SET knows (user and internal keys) that accepts every
// value but "refused".
CSettingsFileReader setKeyReader();

// The key words in the writer's order.
QStringList stateKeys(bool withUpdateSubOperation);
QStringList configurationKeys(bool withStagingDirectory, bool withReboot);
