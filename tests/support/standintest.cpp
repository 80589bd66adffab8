#include "standintest.h"

#include "global.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>

void StandInTest::SetUp()
{
    VekTest::SetUp();
    m_environment = std::make_unique<StandInEnvironment>(root->path());
}

void StandInTest::TearDown()
{
    m_environment.reset();
    VekTest::TearDown();
}

void StandInTest::fixture(const QString &name, const QByteArray &content) const
{
    root->writeFile(QStringLiteral("/testbed/") + name, content);
    // A changed "vmware" answer stands for another host (or one rebooted into another version).
    if (name.startsWith(QLatin1String("vmware")))
        CGlobal::resetHypervisorVersionCache();
}

QStringList StandInTest::calls(const QString &tool) const
{
    const QString text = QString::fromUtf8(root->readFile(QStringLiteral("/testbed/") + tool +
                                                          QStringLiteral(".log")));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The newline after the last call leaves an empty piece: "a\nb\n" splits into "a", "b" and "".
    // Dropping it also turns an empty or unreadable log into an empty list.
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
