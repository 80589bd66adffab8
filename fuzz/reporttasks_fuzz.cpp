// The walks over a task list (the report's task status and the STATUS summary) for a document
// of any shape. Input: a JSON document whose "TaskSettings" is the list. No crash; each state
// found is the TaskState text of some entry, and a state that survives clearing over entries
// without results is the one that keeping finds.
#include "fuzzcheck.h"
#include "report.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void collectStates(const HIntentList &tasks, QSet<QString> &states)
{
    for (const HSharedPtr &task : tasks) {
        const HSharedPtr properties = task ? task->getHIntent(QStringLiteral("Properties")) : HSharedPtr();
        const HSharedPtr results = properties ? properties->getHIntent(QStringLiteral("TaskResults")) : HSharedPtr();
        if (results)
            states.insert(results->getString(QStringLiteral("TaskState")));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const HSharedPtr document =
        CHIntent::fromJSONUtf8(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    const HIntentList tasks = document ? document->getHIntentList(QStringLiteral("TaskSettings")) : HIntentList();
    QSet<QString> states;
    collectStates(tasks, states);
    states.insert(QString());

    QString keptBios, keptStorage, clearedBios, clearedStorage;
    CReport::readTaskStates(tasks, CReport::MissingResults::KeepsState, keptBios, keptStorage);
    CReport::readTaskStates(tasks, CReport::MissingResults::ClearsState, clearedBios, clearedStorage);
    for (const QString &state : {keptBios, keptStorage, clearedBios, clearedStorage})
        fuzzcheck::Check(states.contains(state));
    // A state still there after clearing came from the last entry of its type, which keeping
    // finds too.
    fuzzcheck::Check(clearedBios.isEmpty() || clearedBios == keptBios);
    fuzzcheck::Check(clearedStorage.isEmpty() || clearedStorage == keptStorage);
    const QString prefix = CReport::taskStatusPrefix(keptBios, keptStorage, QStringLiteral("N/A"));
    fuzzcheck::Check(prefix.startsWith(QStringLiteral("Bios:")) && prefix.endsWith(QStringLiteral("; ")));
    return 0;
}
