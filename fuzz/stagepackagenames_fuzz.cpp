// Package names as the engine's report and the controller's install set give them, through the
// stage's name rules: the agent package's version text (and the release comparisons on it),
// the bare-name check, and the names and patterns derived from a package name (its "_conf"
// directory, its signature-file pattern, its keep pattern). No crash; the version text is a
// piece of the name after "vek-"; a version is never both newer than and the same as the
// release; and nothing derived from an accepted name leaves the staging directory.
#include "fuzzcheck.h"
#include "fuzztestroot.h"
#include "global.h"
#include "stagecommandexecutor.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

const QString kStaging = QStringLiteral("/opt/vek/staging");

// `name` joined to the staging directory names an entry directly inside it.
bool staysInside(const QString &name)
{
    const QString joined = QDir::cleanPath(kStaging + QLatin1Char('/') + name);
    return !name.contains(QLatin1Char('/')) && QFileInfo(joined).path() == kStaging && joined != kStaging;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzcheck::TestRoot();
    const QString name = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString lower = name.toLower();

    const QString version = CStageCommandExecutor::agentPackageVersion(lower);
    if (!version.isEmpty())
        fuzzcheck::Check(lower.contains(QStringLiteral("vek-")) && lower.contains(version));
    for (const QString &text : {version, name})
        fuzzcheck::Check(!(CGlobal::isVersionNewerThanRelease(text) && CGlobal::isVersionSameAsRelease(text)));

    const QString configuration = CStageCommandExecutor::configurationDirectoryName(name);
    fuzzcheck::Check(configuration.endsWith(QStringLiteral("_conf")));
    if (!CGlobal::isPlainFileName(name))
        return 0;
    fuzzcheck::Check(staysInside(name) && staysInside(lower));
    fuzzcheck::Check(staysInside(configuration));
    QString signatures = name;
    signatures.replace(QStringLiteral(".rpm"), QStringLiteral("*.compsig"));
    fuzzcheck::Check(!signatures.contains(QLatin1Char('/')));
    QString keep = name;
    keep.chop(keep.endsWith(QLatin1String(".tcexe"), Qt::CaseInsensitive) ? 6 : 4);
    fuzzcheck::Check(!(keep + QLatin1Char('*')).contains(QLatin1Char('/')));
    return 0;
}
