/*
 * Changes the process-wide environment, which child processes inherit, so instances that overlap
 * must end in the reverse order of their creation.
 */
#include "standinenvironment.h"

#include <QDir>
#include <QFile>

StandInEnvironment::StandInEnvironment(const QString &rootPath)
    : m_savedPath(qgetenv("PATH")), m_savedRoot(qgetenv("VEK_TEST_ROOT")),
      m_hadRoot(qEnvironmentVariableIsSet("VEK_TEST_ROOT"))
{
    qputenv("PATH", QByteArray(VEK_TESTBED_BIN) + ':' + m_savedPath);
    qputenv("VEK_TEST_ROOT", QFile::encodeName(rootPath));
    QDir().mkpath(rootPath + QStringLiteral("/testbed"));
}

StandInEnvironment::~StandInEnvironment()
{
    qputenv("PATH", m_savedPath);
    // An unset variable reads back as empty, so the flag keeps unset apart from set but empty.
    if (m_hadRoot)
        qputenv("VEK_TEST_ROOT", m_savedRoot);
    else
        qunsetenv("VEK_TEST_ROOT");
}
