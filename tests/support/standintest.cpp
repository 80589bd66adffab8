#include "standintest.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>

void StandInTest::SetUp()
{
    VekTest::SetUp();
    m_savedPath = qgetenv("PATH");
    m_hadRoot = qEnvironmentVariableIsSet("VEK_TEST_ROOT");
    m_savedRoot = qgetenv("VEK_TEST_ROOT");
    qputenv("PATH", QByteArray(VEK_TESTBED_BIN) + ':' + m_savedPath);
    qputenv("VEK_TEST_ROOT", QFile::encodeName(root->path()));
    root->mkdir(QStringLiteral("/testbed"));
}

void StandInTest::TearDown()
{
    qputenv("PATH", m_savedPath);
    if (m_hadRoot)
        qputenv("VEK_TEST_ROOT", m_savedRoot);
    else
        qunsetenv("VEK_TEST_ROOT");
    VekTest::TearDown();
}

void StandInTest::fixture(const QString &name, const QByteArray &content) const
{
    root->writeFile(QStringLiteral("/testbed/") + name, content);
}

QStringList StandInTest::calls(const QString &tool) const
{
    const QString text = QString::fromUtf8(root->readFile(QStringLiteral("/testbed/") + tool +
                                                          QStringLiteral(".log")));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool StandInTest::logged(const QString &text) const
{
    auto squash = [](QString s) {
        s.remove(QRegularExpression(QStringLiteral("\\s")));
        return s;
    };
    return squash(log->text()).contains(squash(text));
}

QString StandInTest::testProgram()
{
    return QStringLiteral(VEK_BINARY_DIR "/testbed/testprogs/vek_testprog");
}
