// Any text as the install-set document of the offline deploy: parsing never throws, and every
// entry it yields has a plain component file name without wildcard characters, so that the
// copy and the existence test only ever name one file of the packages directory.
#include "fuzzcheck.h"
#include "global.h"
#include "highsecurityofflinedeploycommandexecutor.h"

#include <QString>

#include <cstdint>

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QList<CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry> entries;
    CHighSecurityOfflineDeployCommandExecutor::parseInstallSetText(text, entries);
    for (const auto &entry : entries) {
        Check(CGlobal::isPlainFileName(entry.fileName));
        for (const char c : {'*', '?', '[', ']'})
            Check(!entry.fileName.contains(QLatin1Char(c)));
    }
    return 0;
}
