// The configure command's walk over a task list (JSON from the controller: Order as a number,
// a text, negative, duplicated or huge): no crash; every entry names a task of the list that
// has BaselineSettings with a Type, its Order read as the key, and of tasks with one Order the
// last in the list stays.
#include "configurecommandexecutor.h"
#include "fuzzcheck.h"
#include "hintent.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const HSharedPtr document = CHIntent::fromJSONString(text);
    if (!document)
        return 0;
    const HIntentList tasks = document->getHIntentList(QStringLiteral("TaskSettings"));
    const CConfigureCommandExecutor::TaskOrder order = CConfigureCommandExecutor::orderTasks(tasks);
    fuzzcheck::Check(order.size() <= tasks.size());
    for (auto it = order.cbegin(); it != order.cend(); ++it) {
        const int index = it.value().second;
        fuzzcheck::Check(index >= 0 && index < tasks.size());
        const HSharedPtr task = tasks.at(index);
        fuzzcheck::Check(static_cast<bool>(task));
        const HSharedPtr properties = task->getHIntent(QStringLiteral("Properties"));
        const HSharedPtr settings = properties ? properties->getHIntent(QStringLiteral("BaselineSettings")) : HSharedPtr();
        fuzzcheck::Check(static_cast<bool>(settings));
        fuzzcheck::Check(settings->getString(QStringLiteral("Type")) == it.value().first);
        // No later task of the list has the same Order.
        for (int later = index + 1; later < tasks.size(); ++later) {
            const HIntentList single{tasks.at(later)};
            const CConfigureCommandExecutor::TaskOrder one = CConfigureCommandExecutor::orderTasks(single);
            fuzzcheck::Check(!one.contains(it.key()));
        }
    }
    return 0;
}
