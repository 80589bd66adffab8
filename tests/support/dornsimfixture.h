#pragma once
// Test helper around the deployment engine's stand-in (testbed/dornsim): lays the stand-in
// into a staging tree under either generation's name, writes its scenario, and reads back
// what it logged and recorded. Paths are absolute (below the test root).
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class DornSimFixture
{
public:
    enum class Generation { Newer, Older };

    // `root` is the test root that the stand-in sees as VEK_TEST_ROOT.
    explicit DornSimFixture(const QString &root) : m_root(root) {}

    // The built stand-in and its log-gathering script.
    static QString binary();
    static QString gatherlogsScript();
    // "dorn_bin_x64" or "talvdorn_bin_x64".
    static QString executableName(Generation generation);
    // The stand-in's own tables: the SATA driver package names and the signature-failure reason.
    static QStringList sataDriverFileNames();
    static QString signatureFailureReason();

    // Copies the stand-in to <stagingDir>/x64/<executable name> (mode 0755) and returns its path.
    QString install(const QString &stagingDir, Generation generation) const;
    // Copies gatherlogs.sh into `dir` (mode 0755) and returns its path.
    QString installGatherlogs(const QString &dir) const;

    // Writes <root>/testbed/dorn/scenario.json.
    void writeScenario(const QJsonObject &scenario) const;
    // The host's installed component versions (<root>/testbed/dorn/installed.json): an object
    // of component names, each {"version": v} or, waiting for a reboot, also {"pending": v,
    // "rebootsAtDeploy": n}.
    void writeInstalled(const QJsonObject &components) const;
    QJsonObject installed() const;
    // Plays a reboot as the reboot tool's stand-in records it: one more line in
    // <root>/testbed/reboots, which makes pending versions the running ones.
    void playReboot() const;

    // Writes <root>/testbed/gatherlogs_mode.
    void setGatherlogsMode(const QString &mode) const;

    // The lines of <root>/testbed/dorn.log: executable name and arguments joined by blanks.
    QStringList calls() const;
    // The lines of <root>/testbed/gatherlogs.log.
    QStringList gatherlogsCalls() const;
    // The records <root>/testbed/dorn/run-<n>.json, in start order.
    QList<QJsonObject> runs() const;
    // Record n (1-based); empty when there is none.
    QJsonObject run(int n) const;

    // <root>/var/log/dorn, where the stand-in writes its execution-details files.
    QString executionDetailsDirectory() const;
    // The install-details report of a generation below the root.
    QString installDetailsPath(Generation generation) const;

private:
    QString m_root;
};
