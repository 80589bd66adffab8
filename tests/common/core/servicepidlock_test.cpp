// The service's pid-file lock: taken once per process, the pid written, the file deleted only
// by its holder.
#include "servicepidlock.h"
#include "testroot.h"

#include <QFile>

#include <unistd.h>

namespace {

class ServicePidLockTest : public VekTest {};

TEST_F(ServicePidLockTest, HeldForTheProcessAndDeletedOnlyByItsHolder)
{
    const QString path = root->path(QStringLiteral("/var/run/vmware/daemon-vek-vek.pid"));
    EXPECT_FALSE(CServicePidLock::release());  // not held: nothing deleted
    root->writeFile(QStringLiteral("/var/run/vmware/daemon-vek-vek.pid"), "99999999999");
    EXPECT_FALSE(CServicePidLock::release());
    EXPECT_TRUE(QFile::exists(path));
    ASSERT_EQ(CServicePidLock::acquire(path), CServicePidLock::Result::Acquired);
    EXPECT_TRUE(CServicePidLock::isHeld());
    EXPECT_FALSE(CServicePidLock::isHeldByAnother(path));
    EXPECT_EQ(CServicePidLock::acquire(path), CServicePidLock::Result::Acquired);  // again: the pid rewritten
    EXPECT_EQ(root->readFile(QStringLiteral("/var/run/vmware/daemon-vek-vek.pid")), QByteArray::number(::getpid()));
    EXPECT_TRUE(CServicePidLock::release());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(CServicePidLock::isHeld());
    EXPECT_EQ(CServicePidLock::acquire(root->path(QStringLiteral("/missing/dir/x.pid"))),
              CServicePidLock::Result::Failed);
}

}  // namespace
