#pragma once
#ifdef VEK_TESTBED
// The provider registration and the namespace cache against the controller simulator: the
// installation's data files below the test root ("/opt/vek/data", the compressed registries and
// schemas as the build made them), the process's working directory put back afterwards, valid
// namespace objects, and readers of the request log.
#include <QString>
#include <QStringList>

#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "moxadaptersimfixture.h"

class RegistrationSimTest : public MOXAdapterSimTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Namespace objects that pass the adapter's checks.
    static CTALVToolsNS validAgent();
    static CTALVToolsSettingsNS validSettings();
    // "METHOD path" of every request of the log other than GET.
    static QStringList writes(const Json::Value &log);
    // The number of requests of that method whose path starts with `prefix`, ignoring case.
    static int count(const Json::Value &log, const std::string &method, const QString &prefix);
    // A document of the simulator's tree (null when absent).
    Json::Value resource(const std::string &path);
    // A scripted answer: the next `count` requests of `method` on `path` answer `status`.
    void answer(const char *method, const std::string &path, int status, int count = 0);
    // The data file below the test root.
    QString dataFile(const QString &name) const;

private:
    QString m_workingDirectory;
};

#endif  // VEK_TESTBED
