#pragma once
// While it lives: testbed/bin first on PATH and the test root exported as VEK_TEST_ROOT, so
// that the testbed's stand-in tools read their fixtures from <root>/testbed/ and log their
// calls there. The destructor puts both variables back.
#include <QByteArray>
#include <QString>

class StandInEnvironment
{
public:
    explicit StandInEnvironment(const QString &rootPath);
    ~StandInEnvironment();
    StandInEnvironment(const StandInEnvironment &) = delete;
    StandInEnvironment &operator=(const StandInEnvironment &) = delete;

private:
    QByteArray m_savedPath;
    QByteArray m_savedRoot;
    bool m_hadRoot = false;
};
