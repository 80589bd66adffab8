// Any text as two versions and as a component log: the version rule of the agent's own
// package is a strict order on the first three pieces, and the result log is at most 2048
// bytes of valid UTF-8 taken from the end of the text.
#include "fuzzcheck.h"
#include "velmqueuedupdateexecutor.h"

#include <QString>

#include <cstdint>

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int cut = text.indexOf(QLatin1Char('\n'));
    const QString available = cut < 0 ? text : text.left(cut);
    const QString installed = cut < 0 ? QString() : text.mid(cut + 1);
    const bool newer = CVELMQueuedUpdateExecutor::isUpgradeAllowed(available, installed);
    const bool older = CVELMQueuedUpdateExecutor::isUpgradeAllowed(installed, available);
    Check(!(newer && older));
    Check(!CVELMQueuedUpdateExecutor::isUpgradeAllowed(available, available));

    const QString tail = CVELMQueuedUpdateExecutor::truncateResultLog(text);
    const QByteArray bytes = tail.toUtf8();
    Check(bytes.size() <= 2048);
    Check(QString::fromUtf8(bytes) == tail);
    Check(!tail.contains(QChar(0)));
    if (!text.toUtf8().contains('\0'))
        Check(text.toUtf8().endsWith(bytes));
    return 0;
}
