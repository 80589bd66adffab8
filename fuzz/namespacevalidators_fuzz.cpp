// Reads arbitrary texts as namespace documents and runs the validators of the agent's two
// namespaces and of the central manager's task list over them. No validator may crash,
// throw or change the object it checks.
#include "cpltasksettingsns.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "hintent.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "fuzzcheck.h"

namespace {

template <typename T>
void validateUnchanged(const CHIntent &document)
{
    T object;
    const QString className = object.className();
    object = document;
    object.setClassName(className);
    const QString before = object.toJSON();
    const int members = object.memberCount();
    try {
        (void)object.validate();
    } catch (...) {
        std::abort();
    }
    if (object.toJSON() != before || object.memberCount() != members || object.className() != className)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzcheck::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const HSharedPtr document =
        CHIntent::fromJSONUtf8(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    if (!document)
        return 0;
    const QString text = document->toJSON();
    validateUnchanged<CTALVToolsNS>(*document);
    validateUnchanged<CTALVToolsSettingsNS>(*document);
    validateUnchanged<CPLTaskSettingsNS>(*document);
    if (document->toJSON() != text)
        std::abort();
    return 0;
}
