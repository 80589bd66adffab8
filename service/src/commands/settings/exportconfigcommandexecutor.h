#pragma once
// EXPORTCONFIG: writes the agent's current settings into a settings text file that
// IMPORTCONFIG can apply later, and shows a summary of what was written. The same executor
// writes the settings backups the agent takes by itself (built by createBackupExecutor, with
// no console output):
//
//   backup       file                                        backup  full export
//   after SET    "/opt/vek/vital/backup_cfg.dat"             true    false
//   self-update  <log directory>/backup_cfg_selfupdate.dat   true    true
//   deploy       "/opt/vek/config/backup_cfg_installing.dat"  true    true
//
// The state entries (self-update and deployment state, ISSELFUPDATE to DIRECTDEPLOY) and the
// system inventory file "ExportedSystemInventoryData.json" in the staging directory are
// exported when the full-export flag is set, or when the agent is updating itself and the
// executor writes no backup. The configuration entries (FORCE to REBOOTALLOWED) are always
// written. The baseline URI is written with its credentials masked; backups are readable by
// their owner only.
#include "commandexecutor.h"
#include "hintent.h"

#include <QString>

#include <cstddef>

class CSettingsFileWriter;

class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    // The file names the backup builder takes.
    static QString setBackupName() { return QStringLiteral("backup_cfg.dat"); }
    static QString selfUpdateBackupName() { return QStringLiteral("backup_cfg_selfupdate.dat"); }
    static QString installingBackupName() { return QStringLiteral("../config/backup_cfg_installing.dat"); }

    // The executor that writes a settings backup, with no console output: the name
    // setBackupName() becomes "/opt/vek/vital/backup_cfg.dat", installingBackupName() the
    // deploy's backup path (CInstallCommandExecutor::settingsBackupPath), any other name is
    // joined to the log directory with "/". `backup` and `fullExport` are the export's flags.
    // The caller runs it.
    static CCommandExecutorSharedPtr createBackupExecutor(bool silent, bool backup, const QString &fileName,
                                                          CVEKMetadataInterface *metadataInterface, bool fullExport);

    // `backup`: the executor writes a settings backup (the self-update flag alone then brings
    // in no state entries); `fullExport`: the state entries and the inventory are always
    // exported. The metadata interface is not owned; the list is copied.
    CExportConfigCommandExecutor(bool silent, bool noConsole, bool backup, CVEKMetadataInterface *metadataInterface,
                                 const HIntentList &parameters, bool fullExport);
    ~CExportConfigCommandExecutor() override;

    // 0 when the settings file was written, 1 when it could not be; the inventory export
    // does not change the result.
    int execute() override;
    // Allowed in every state.
    bool isCommandAllowed() override;

    // The FORCE value: the words REWRITE, DOWNGRADE, FIRMWARE, SOFTWARE of the installation
    // options that are set, joined by ","; "None" when none is; "" when the options cannot be
    // read.
    QString getForceOptions();
    // The OPTIONALCOMPONENTS value: WOLK, SNMP, WBEM the same way.
    QString getOptionalComponents();
    // The entries ACTION, REBOOTMESSAGE and REBOOTDELAY and their summary lines; nothing when
    // the reboot options cannot be read.
    void appendRebootOptions(CSettingsFileWriter &file, QString &summary);
    // "<program directory>/TessaraToolsConfiguration_dd-MM-yyyy_hh-mm-ss.dat", local time.
    static QString defaultFileName();
    // Writes the system inventory as JSON into the staging directory: 0, or 1 (logged).
    int exportSystemInventory();

    // Whether a ServiceVersion of the agent is 2.6 or later, the releases that know the
    // UPDATESUBOPERATIONALLOWED entry: the first three dotted fields (the third up to its
    // first "-") read as decimal numbers, 0 for a field that is none. Logs the three numbers.
    static bool knowsUpdateSubOperation(const QString &serviceVersion);
    // One summary line: the label padded with "." and the value padded with blanks to 50
    // characters each (longer texts are not cut), "%1:  %2\n".
    static QString summaryLine(const QString &label, const QString &value);

private:
    struct MemberWord
    {
        const char *member;
        const char *word;
    };

    QString fileNameParameter() const;
    // The named child object of the agent settings, or null when it cannot be read.
    HSharedPtr settingsChild(const QString &member);
    // The words of the child's members that are set, in the given order; "None" when none
    // is, "" (with "Unable to read <child>" at ERROR) when the child cannot be read.
    template <std::size_t N>
    QString wordList(const QString &child, const MemberWord (&memberWords)[N]);
    void appendStateEntries(CSettingsFileWriter &file, bool isSelfUpdate, const QString &serviceVersion);
    int exportSystemInventory(const QString &stagingDirectory);

    bool m_isBackup;
    bool m_exportEverything;
    HIntentList m_arguments;
};
