#pragma once
// Fixture for tests that start the testbed's stand-in tools: on top of VekTest it puts
// testbed/bin first on PATH and exports the test root as VEK_TEST_ROOT, so that the
// stand-ins read their fixtures from <root>/testbed/ and log their calls there.
#include "clock.h"
#include "standinenvironment.h"
#include "testroot.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class StandInTest : public VekTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the fixture <root>/testbed/<name>.
    void fixture(const QString &name, const QByteArray &content) const;
    // The calls a stand-in logged in <root>/testbed/<tool>.log, one argument line each.
    QStringList calls(const QString &tool) const;
    // Whether the log holds `text`, white space ignored (long entries are wrapped and each
    // wrapped piece is trimmed).
    bool logged(const QString &text) const;
    // The test program that the process tests run (see testbed/testprogs).
    static QString testProgram();

private:
    std::unique_ptr<StandInEnvironment> m_environment;
};

// A virtual clock whose monotonic time moves on by `stepMs` at every reading, so that waits
// measured on the clock seam end after a few readings whatever their length.
class SteppingClock : public CVirtualClock
{
public:
    explicit SteppingClock(qint64 stepMs) : m_step(stepMs) {}
    qint64 monotonicMs() override
    {
        advance(m_step);
        return CVirtualClock::monotonicMs();
    }

private:
    qint64 m_step;
};
