#pragma once
// CInstall: installs the single components that the controller's update task queue names.
// One object serves every component of its owner; its members are working state that each
// operation overwrites.
//
// Version rules: a component file name is "<name>_<version>[-<build>]<extension>". A version
// has five "."-separated fields, Major, Minor, SubMinor, SubSubMinor and subSubSubMinor; a
// field is a number, or a text field (a digit followed by digits and ASCII letters, such as
// 2a) ordered by its leading number and then by the letters that follow it. Slot 0 holds the
// version installed on the host, slot 1 the version about to be installed.
//
// The component log "/var/zbq/Component.log" is shared with the programs of firmware and
// VMware components: a frame header is appended before such a program runs, and what follows
// the last frame header afterwards is that installation's log text.
#include "globalprocess.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

class CEsxcliOutputParser;

class CInstall
{
public:
    // Time limit of each run of the package tool that is not an installation (the component
    // query, the depot check, the uninstall). A run that is still going then is ended; a
    // query that timed out counts as "not installed".
    static constexpr int PACKAGE_TOOL_TIME_LIMIT_MS = 10 * 60 * 1000;

    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall &) = delete;
    CInstall &operator=(const CInstall &) = delete;

    // Fills the five fields of `slot` (0 or 1) from `version`, read up to its first blank.
    // False for a version beginning with a blank, or one without a Major field. A field that
    // is neither a number nor a text field becomes -1 (ERROR line) and ends the parse.
    bool parseVersion(const QString &version, int slot);
    // The leading digits of a field and the non-digit run directly after them.
    static QStringList splitVersionField(const QString &field);
    // -1, 0 or +1 for one field of which at least one side is a text field.
    static int compareVersionField(const QString &text0, int number0, bool isText0,
                                   const QString &text1, int number1, bool isText1);
    // -1 when slot 0 is older than slot 1, 0 when they are equal, +1 when it is newer.
    int compareVersions() const;

    // The version of the installed component that the component file belongs to (empty when
    // the host does not report it); its name as the package tool gives it goes to
    // `installedComponentName` when it was found. The file name must be a plain base name.
    QString getBundleComponentVersion(const QString &componentFileName, QString &installedComponentName);
    // True when the installed version is newer than the component file's; the installed
    // component's name (or an empty text) goes to `installedComponentName`.
    bool isDowngradeRequired(const QString &componentFileName, QString &installedComponentName);
    // 0, 1 and 2 stay as they are; any other installation status gives -1.
    static void statusToReturnCode(int status, int &returnCode);

    // The version to install that a component file name carries: the text after its first
    // "_" up to the next "-", its file extension (".zip", "_VMw.zip", ".vmexe64", ".vmexe")
    // left out. Empty for a name without "_".
    static QString fileNameVersion(const QString &componentFileName);

    // Appends the frame header to the component log. 0 when written, 1 when its directory
    // could not be created or the file could not be opened.
    static int configureComponentLog();
    // The frame header and the text of the last installation in the component log, control
    // characters other than backspace, tab, line feed, vertical tab and carriage return
    // removed; the missing-log text when the component log cannot be read.
    // With `appendReturnCode` the line "Return Code:\t<returnCode>\n" ends the text.
    static QString readComponentLog(int returnCode = 0, bool appendReturnCode = false);
    // Writes `logText` in place of "<log directory>/localhost/<name up to its first
    // ".zip">.log". 0 when written; 1 when the file cannot be written or the name is not a
    // plain base name (nothing is written then).
    static int writeComponentLog(const QString &componentFileName, const QString &logText);

    // Bundle validation: unpacks the downloaded archive `componentFileName` in `directory`
    // level by level (at most three) into fresh sub-directories named after each archive
    // without ".zip", until a firmware component or an archive that esxcli accepts as a depot
    // is found. True with both values naming that inner file and the directory holding it;
    // false with both unchanged. What was unpacked stays; `extractionDirectoryCreated` (when
    // given) tells whether the first level's directory was made by this call. Nothing is
    // unpacked unless `directory` and every directory on its way are root's alone (a sticky
    // shared one may stand on the way), so that what is checked later is what runs.
    // `refusedAsUnsafe` (when given) tells a refusal for safety: such a directory, an archive
    // name that leaves no directory to unpack to, or a zip entry refused for its name or a link.
    static bool validateBundleFile(QString &componentFileName, QString &directory,
                                   bool *extractionDirectoryCreated = nullptr, bool *refusedAsUnsafe = nullptr);
    // The directory that validation unpacks `archiveName` into: its name with every ".zip"
    // removed. Empty when that leaves no plain file name (nothing may be unpacked then).
    static QString extractionName(const QString &archiveName);
    // Removes a component from the host image (vib commands below major version 7, component
    // commands from 7), the tool's output appended to `outputFile`. Only logged.
    static void uninstallComponent(const QString &componentName, const QString &outputFile,
                                   int hypervisorMajorVersion);

    // Execution parameter that switches off the package tool's signature check.
    static const QString NO_SIG_CHECK;
    // Above this size a firmware component is told where to put its temporary files.
    static constexpr qint64 FIRMWARE_TMP_THRESHOLD_BYTES = 104857600;
    // Exit status that stands for a program that could not be started.
    static constexpr int STATUS_NOT_STARTED = 127;
    // Where the maker's public key for component signatures lies (beside the executable).
    static QString componentKeyFile();

    // Installs the downloaded archive `component` in `location`: validates it down to the
    // inner file and deploys that as a VMware component ("_VMw.zip"), a firmware component
    // (".vmexe64", ".vmexe") or a software bundle, with one retry on status 6 or 7. Every
    // program run is bounded by `executionTimeoutMs` (0 or less: none). Result 96 when the
    // component was not deployed, otherwise that of the last attempt (see the deployers);
    // `logText` and `messageId` receive the installation's log text and update result name.
    // The downloaded file and what was unpacked of it are removed. `processId` is not set.
    int deployComponent(const QString &location, const QString &component, const QStringList &parameters,
                        QString &logText, QString &messageId, int &processId, int executionTimeoutMs,
                        qint64 sizeBytes);

private:
    enum ComponentKind { VmwareComponent, FirmwareComponent, SoftwareBundle };
    static ComponentKind componentKind(const QString &innerFileName);
    // Refuses what may not be deployed as asked: a parameter that would reach the package tool
    // without being one of its allowed options (message ID "UpdateBadParameter"), and a
    // component without a valid maker signature where the package tool does not check one
    // ("UpdateInvalidFile"). Empty when the deployment may go on; otherwise the reason
    // (logged at ERROR), with `messageId` set.
    QString refusalReason(ComponentKind kind, const QString &location, const QString &fileName,
                          const QStringList &parameters, QString &messageId) const;
    int deployComponentFile(const QString &location, const QString &fileName, QStringList parameters,
                            int &status, QString &messageId, int executionTimeoutMs);
    int deploySoftwareComponent(const QString &location, const QString &fileName, QStringList parameters,
                                int &status, QString &messageId, QString &consoleOutput, int executionTimeoutMs);
    int deployFirmwareComponent(const QString &location, const QString &fileName, QStringList parameters,
                                int &status, QString &messageId, qint64 sizeBytes, int executionTimeoutMs);
    // Installs through the package tool and reads its console output: 0 with the parser's
    // outcome in `status` and `messageId` (status 100 gives 96), or 96.
    int installWithPackageTool(const QStringList &arguments, const QString &consoleLog, int &status,
                               QString &messageId, QString &consoleOutput, int executionTimeoutMs);
    // Runs a component's own program; its exit status (or 128 + a signal) becomes the status
    // and the result; a time-out gives status 5 and result 96, a failed start status 127 and
    // result 96.
    int runComponentProgram(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                            const QString &consoleLog, CGlobalProcess::OutputFileMode mode, int &status,
                            QString &messageId, int executionTimeoutMs);
    static void cleanUpDeployment(const QString &location, const QString &component, bool extractionCreated,
                                  bool vmwareComponent);

    // The members that hold one version field of both slots.
    struct VersionField;
    static const VersionField &versionField(int index);
    void resetVersionFlags();

    QString m_major[2];
    QString m_minor[2];
    QString m_subMinor[2];
    QString m_subSubMinor[2];
    QString m_subSubSubMinor[2];
    int m_majorNumber[2] = {0, 0};
    int m_minorNumber[2] = {0, 0};
    int m_subMinorNumber[2] = {0, 0};
    int m_subSubMinorNumber[2] = {0, 0};
    int m_subSubSubMinorNumber[2] = {0, 0};
    bool m_majorIsText[2] = {false, false};
    bool m_minorIsText[2] = {false, false};
    bool m_subMinorIsText[2] = {false, false};
    bool m_subSubMinorIsText[2] = {false, false};
    bool m_subSubSubMinorIsText[2] = {false, false};
    CEsxcliOutputParser *m_esxcliOutputParser = nullptr;
};
