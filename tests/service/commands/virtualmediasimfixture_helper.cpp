#include "virtualmediasimfixture.h"

#ifdef VEK_TESTBED

#include <QDir>

#include "systempath.h"

void VirtualMediaSimTest::SetUp()
{
    MetadataSimTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here.
    if (HasFatalFailure())
        return;
    CClock::install(&hookedClock);
    m_environment = std::make_unique<StandInEnvironment>(root->path());
}

void VirtualMediaSimTest::TearDown()
{
    // The hook may refer to locals of the finished test, so it is cleared before anything else can
    // sleep.
    hookedClock.onSleep = nullptr;
    if (m_sim && m_sim->Running()) {
        EXPECT_TRUE(dvdImage().isNull()) << "the DVD drive still holds an image";
        EXPECT_FALSE(mountTable().contains(mountPoint().toUtf8())) << "the agent's mount point is still mounted";
    }
    m_environment.reset();
    MetadataSimTest::TearDown();
}

void VirtualMediaSimTest::hostRoads(const QStringList &roads, const Json::Value &drives)
{
    Json::Value c;
    c["cmd"] = "restVirtualMediaHost";
    c["roads"] = Json::Value(Json::arrayValue);
    for (const QString &road : roads)
        c["roads"].append(road.toStdString());
    if (!drives.isNull())
        c["drives"] = drives;
    simJson(c);
}

QString VirtualMediaSimTest::image(const QString &name, const QStringList &subdirectories)
{
    const QString folder = QStringLiteral("/velmsim/media/") + name;
    for (const QString &sub : subdirectories)
        root->mkdir(folder + QLatin1Char('/') + sub);
    root->writeFile(folder + QStringLiteral("/bundle.xml"), "<bundle/>");
    return root->path(folder);
}

QString VirtualMediaSimTest::mountPoint() const
{
    return sysPath(QStringLiteral("/media/talvvekvmediaiso"));
}

QByteArray VirtualMediaSimTest::mountTable() const
{
    return root->readFile(QStringLiteral("/testbed/mtab"));
}

void VirtualMediaSimTest::fixture(const QString &name, const QByteArray &content) const
{
    root->writeFile(QStringLiteral("/testbed/") + name, content);
}

QStringList VirtualMediaSimTest::calls(const QString &tool) const
{
    // "a\nb\n" splits into "a", "b" and an empty string, which is dropped. An empty log therefore
    // gives an empty list.
    QStringList lines = QString::fromUtf8(root->readFile(QStringLiteral("/testbed/") + tool + QStringLiteral(".log")))
                            .split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

Json::Value VirtualMediaSimTest::dvdImage()
{
    return resource("/redfish/v1/Managers/1/VirtualMedia/2/")["Image"];
}

#endif  // VEK_TESTBED
