/*
 * Reads the hypervisor's version from the output of its command line tool, captured through a file
 * in the agent's temporary directory.
 */
#include "globalversion.h"

#include "globalprocess.h"
#include "globals.h"
#include "systempath.h"

bool CGlobalVersion::getHypervisorVersion(QString &productName, QString &version)
{
    const QString outputFile = sysPath(g_tempDirectory.filePath(QStringLiteral("output.txt")));
    QString content;
    if (!CGlobalProcess::runCommandToFile(QStringLiteral("vmware -v"), content, outputFile, true))
        return false;
    // Text after a NUL character is dropped before trimming.
    const int nul = content.indexOf(QChar(0));
    if (nul >= 0)
        content.truncate(nul);
    content = content.trimmed();
    if (content.isEmpty())
        return false;
    // Empty parts count as words, so a double blank would shift the third word.
    const QStringList words = content.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (words.size() <= 2)
        return false;
    productName = QStringLiteral("VMware ESXi");
    version = words.at(2);
    return true;
}
