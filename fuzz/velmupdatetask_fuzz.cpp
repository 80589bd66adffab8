// Any JSON text as a task-queue item and as a component-repository entry: the mappings into
// their records never throw, keep the keys that are always present, and store only the
// stated kinds and normalised values.
#include "componentvaluesets.h"
#include "fuzzcheck.h"
#include "hintent.h"
#include "velmupdatetask.h"

#include <QString>

#include <cstdint>

namespace {

using fuzzcheck::Check;

// An absent member passes; the check fails only when the key is there with another kind.
void requireKindIfPresent(const CHIntent &record, const char *key, HIntentMemberType kind)
{
    Check(!record.hasMember(QLatin1String(key)) || record.memberKind(QLatin1String(key)) == kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The explicit length keeps embedded NUL bytes in the text, and fromUtf8 replaces invalid
    // sequences instead of failing, so arbitrary bytes reach the parser.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const HSharedPtr item = CHIntent::fromJSONString(text);
    if (!item)
        return 0;
    // Taken before the first mapping runs, so the second one starts from the parsed input whatever
    // happens to item.
    const HSharedPtr entry(item->clone());

    CHIntent task;
    CVELMUpdateTask::mapUpdateTask(*item, task);
    Check(task.getInt(QStringLiteral("executiontimeoutminutes")) >= 0);
    const int state = task.getInt(QStringLiteral("state"));
    // The range counts only for a stored state: 5 passes, 6 or -1 fails, and a missing one is
    // accepted.
    Check(!task.hasMember(QStringLiteral("state")) || (state >= 0 && state <= 5));
    requireKindIfPresent(task, "updatableby", HIntentMemberType::STRINGLIST);
    requireKindIfPresent(task, "result", HIntentMemberType::HINTENT);
    // The prefix test is case-sensitive, so "T7" passes and "t7" fails.
    Check(!task.hasMember(QStringLiteral("id")) || task.getString(QStringLiteral("id")).startsWith(QLatin1Char('T')));
    (void)task.toJSON();

    CHIntent component;
    CVELMUpdateTask::mapRepositoryComponent(*entry, component);
    // Unlike the optional members below, this one has no presence guard.
    Check(component.memberKind(QStringLiteral("executionparameters")) == HIntentMemberType::STRING);
    const int activates = component.getInt(QStringLiteral("activates"));
    const int criticality = component.getInt(QStringLiteral("criticality"));
    Check(activates >= 0 && activates <= 4 && criticality >= 0 && criticality <= 3);
    requireKindIfPresent(component, "locked", HIntentMemberType::BOOL);
    requireKindIfPresent(component, "sizebytes", HIntentMemberType::LONGLONG);
    requireKindIfPresent(component, "targetguids", HIntentMemberType::STRINGLIST);
    // Ignoring case means a differently capitalised spelling of either name fails too; an empty
    // list passes.
    for (const QString &who : component.getStringList(QStringLiteral("updatableby")))
        Check(who.compare(ComponentUpdatableBy::BMC, Qt::CaseInsensitive) != 0
                && who.compare(ComponentUpdatableBy::RUNTIME_AGENT, Qt::CaseInsensitive) != 0);
    (void)component.toJSON();
    return 0;
}
