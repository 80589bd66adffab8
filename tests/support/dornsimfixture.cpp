#include "dornsimfixture.h"

#include "../../testbed/dornsim/src/enginetables.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

// "a\nb\n" gives a and b: the empty piece after the final line break is dropped, while empty lines
// in between are kept. An empty file gives an empty list.
QStringList lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// True only when every byte was accepted; the file is truncated in place.
bool writeWhole(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QString copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(to.left(to.lastIndexOf(QLatin1Char('/'))));
    // QFile::copy refuses to overwrite an existing file, so a second install into the same tree
    // depends on this removal.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return QString();
    // The copy takes over the source's permissions; setting them here gives 0755 whatever the
    // build left. A failed copy has already returned an empty path.
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                  QFileDevice::ExeOther);
    return to;
}

} // namespace

QString DornSimFixture::binary()
{
    return QStringLiteral(VEK_DORNSIM_BIN);
}

QString DornSimFixture::gatherlogsScript()
{
    return QStringLiteral(VEK_DORNSIM_GATHERLOGS);
}

QString DornSimFixture::executableName(Generation generation)
{
    return generation == Generation::Newer ? QStringLiteral("dorn_bin_x64")
                                           : QStringLiteral("talvdorn_bin_x64");
}

QStringList DornSimFixture::sataDriverFileNames()
{
    return dornsim::sataDriverFileNames();
}

QString DornSimFixture::signatureFailureReason()
{
    return dornsim::signatureFailureReason();
}

// Both generations get the same binary, and only the file name differs.
QString DornSimFixture::install(const QString &stagingDir, Generation generation) const
{
    return copyExecutable(binary(), stagingDir + QStringLiteral("/x64/") + executableName(generation));
}

QString DornSimFixture::installGatherlogs(const QString &dir) const
{
    return copyExecutable(gatherlogsScript(), dir + QStringLiteral("/gatherlogs.sh"));
}

// The file is replaced as a whole, so keys of an earlier scenario do not carry over.
void DornSimFixture::writeScenario(const QJsonObject &scenario) const
{
    writeWhole(m_root + QStringLiteral("/testbed/dorn/scenario.json"),
               QJsonDocument(scenario).toJson());
}

void DornSimFixture::writeInstalled(const QJsonObject &components) const
{
    writeWhole(m_root + QStringLiteral("/testbed/dorn/installed.json"),
               QJsonDocument(QJsonObject{{QStringLiteral("components"), components}}).toJson());
}

// Takes off the "components" wrapper that writeInstalled puts on. Unreadable JSON or a missing key
// falls through the chain to an empty object.
QJsonObject DornSimFixture::installed() const
{
    QFile f(m_root + QStringLiteral("/testbed/dorn/installed.json"));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("components")).toObject();
}

// Append is essential, since the number of lines is what grows with each reboot: two calls leave
// two lines.
void DornSimFixture::playReboot() const
{
    QDir().mkpath(m_root + QStringLiteral("/testbed"));
    QFile f(m_root + QStringLiteral("/testbed/reboots"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write("0 played reboot\n");
}

void DornSimFixture::setGatherlogsMode(const QString &mode) const
{
    writeWhole(m_root + QStringLiteral("/testbed/gatherlogs_mode"), mode.toUtf8());
}

QStringList DornSimFixture::calls() const
{
    return lines(m_root + QStringLiteral("/testbed/dorn.log"));
}

QStringList DornSimFixture::gatherlogsCalls() const
{
    return lines(m_root + QStringLiteral("/testbed/gatherlogs.log"));
}

// Stops at the first missing number: with records 1, 2 and 4 on disk, the list holds two entries.
QList<QJsonObject> DornSimFixture::runs() const
{
    QList<QJsonObject> out;
    for (int n = 1;; ++n) {
        if (!QFile::exists(m_root + QStringLiteral("/testbed/dorn/run-%1.json").arg(n)))
            return out;
        out.append(run(n));
    }
}

QJsonObject DornSimFixture::run(int n) const
{
    QFile f(m_root + QStringLiteral("/testbed/dorn/run-%1.json").arg(n));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString DornSimFixture::executionDetailsDirectory() const
{
    return m_root + QStringLiteral("/var/log/dorn");
}

QString DornSimFixture::installDetailsPath(Generation generation) const
{
    return generation == Generation::Newer
               ? m_root + QStringLiteral("/var/log/dorn/localhost/DORN_InstallDetails.xml")
               : m_root + QStringLiteral("/var/talv/log/localhost/TALVDORN_InstallDetails.xml");
}
