// Reads arbitrary texts as controller documents and runs the check of the central manager's
// server settings and the classification of the update task queue over them. Neither may
// crash, throw or change the document; the check answers 0 or 1, the queue 86, 88 or 89.
#include "hintent.h"
#include "moxinterface.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>

#include "fuzzcheck.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const HSharedPtr document =
        CHIntent::fromJSONUtf8(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    if (!document)
        return 0;
    const QString before = document->toJSON();
    try {
        const int check = CMOXInterface::validatePLNamespace(*document);
        fuzzcheck::Check(check == 0 || check == 1);
        const int queue = CMOXInterface::classifyTaskQueue(*document);
        fuzzcheck::Check(queue == 86 || queue == 88 || queue == 89);
    } catch (...) {
        std::abort();
    }
    fuzzcheck::Check(document->toJSON() == before);
    return 0;
}
