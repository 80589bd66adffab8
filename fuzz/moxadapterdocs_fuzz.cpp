// The REST adapter's readers of controller documents, with no controller: the first byte
// picks the reader, the rest is split at NUL bytes into documents. 0 the virtual-media walk
// (the first document is the Managers collection, each read gets the next document, a
// missing one answers 404), 1 the managed-by checks of a service root, 2 the certificate
// login state of an answer, 3 the class-checked reads of the agent's namespaces and the task
// queue.
#include "moxadapter.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "ctasksettingsns.h"
#include "cvelmtaskqueuens.h"
#include "fuzzcheck.h"
#include "restresultcode.h"

namespace {

HSharedPtr document(const QByteArray &text)
{
    return CMOXAdapter::parseAnswerObject(text);
}

// The same member names with the same texts (the member order of a copy is not fixed).
bool sameMembers(const CHIntent &a, const CHIntent &b)
{
    QStringList names = a.memberNames();
    QStringList other = b.memberNames();
    names.sort();
    other.sort();
    if (names != other)
        return false;
    for (const QString &name : names) {
        if (a.getStringValue(name) != b.getStringValue(name))
            return false;
    }
    return true;
}

// As a class-checked read: the read object takes the document's members, and only a valid
// one reaches the caller's object, which is otherwise untouched.
template <typename Namespace>
void checkedRead(const HSharedPtr &read)
{
    Namespace object;
    object.setString(QStringLiteral("Marker"), QStringLiteral("kept"));
    const Namespace before = object;
    Namespace fresh;
    if (read)
        fresh = *read;
    if (read && fresh.validate())
        object = fresh;
    fuzzcheck::Check(sameMembers(object, before) || sameMembers(object, fresh));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Validators print what they refuse; the fuzzer's own report goes to stderr.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    const QList<QByteArray> parts = input.split('\0');
    switch (data[0] % 4) {
    case 0: {
        int next = 1;
        int reads = 0;
        const CMOXAdapter::ResourceReader read = [&](const QString &uri, HSharedPtr &found) {
            fuzzcheck::Check(++reads < 1000);
            Q_UNUSED(uri);
            if (next >= parts.size())
                return int(RestResultCode::NotFound);
            const HSharedPtr object = document(parts.at(next++));
            if (!object)
                return int(RestResultCode::Failure);
            found = object;
            return int(RestResultCode::Success);
        };
        QString match;
        const int result = CMOXAdapter::walkVirtualMedia(document(parts.value(0)), QStringLiteral("DVD"), read, match);
        fuzzcheck::Check(match.isEmpty() || result == RestResultCode::Success);
        break;
    }
    case 1: {
        const HSharedPtr root = document(input);
        const bool palisar = CMOXAdapter::isManagedBy(root, QStringLiteral("TALVE Palisar"), QStringLiteral("match"));
        const bool skyleaf = CMOXAdapter::isManagedBy(root, QStringLiteral("Skyleaf"), QStringLiteral("match"));
        fuzzcheck::Check(!(palisar || skyleaf) || root);
        break;
    }
    case 2: {
        bool certificate = true;
        bool strict = true;
        const int result = CMOXAdapter::parseCertificateAuthenticationState(input, certificate, strict);
        fuzzcheck::Check(result == RestResultCode::Success || (certificate && strict));
        fuzzcheck::Check(result == RestResultCode::Success || result == RestResultCode::Failure);
        break;
    }
    default: {
        const HSharedPtr read = document(input);
        checkedRead<CTALVToolsNS>(read);
        checkedRead<CTALVToolsSettingsNS>(read);
        checkedRead<CTaskSettingsNS>(read);
        CVELMTaskQueueNS queue;
        if (read)
            queue = *read;
        break;
    }
    }
    return 0;
}
