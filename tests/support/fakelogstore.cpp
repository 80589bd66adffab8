/*
 * Answers log-store calls from scripts held in a FakeLogStore and keeps a list of what was passed.
 * The table holds plain functions with no object argument, so they find the live instance through
 * a global pointer. Each one records its call first and, where it returns a result, then asks
 * answer() for it.
 */
#include "fakelogstore.h"

#include "logstoreclient.h"

namespace {

FakeLogStore *g_current = nullptr;

FakeLogStore &fake()
{
    return *FakeLogStore::current();
}

void record(const QString &function, QList<qint64> args, QByteArray bytes = QByteArray())
{
    fake().calls.append({function, args, bytes});
}

int fakeInit()
{
    record(QStringLiteral("InitBlackboxLibrary"), {});
    ++fake().initCount;
    return fake().answer(QStringLiteral("InitBlackboxLibrary"), 1);
}

void fakeTerminate()
{
    record(QStringLiteral("TerminateBlackboxLibrary"), {});
    --fake().initCount;
}

int fakeAllocate(const char *name)
{
    record(QStringLiteral("AllocateBlackboxClass"), {}, QByteArray(name ? name : ""));
    return fake().answer(QStringLiteral("AllocateBlackboxClass"), fake().classNumber);
}

int fakeRegister(const char *name, int classNumber, unsigned flags, int size, unsigned *handle)
{
    record(QStringLiteral("RegisterBlackboxFeeder"), {classNumber, qint64(flags), size}, QByteArray(name ? name : ""));
    const int result = fake().answer(QStringLiteral("RegisterBlackboxFeeder"), 0);
    // A handle is given out only on result 0, so a scripted failure leaves the caller's variable
    // untouched and uses up no number: if the first of three registrations fails, the other two
    // get 100 and 101.
    if (result == 0 && handle)
        *handle = fake().nextHandle++;
    return result;
}

int fakeUnregister(unsigned handle)
{
    record(QStringLiteral("UnregisterBlackboxFeeder"), {qint64(handle)});
    return fake().answer(QStringLiteral("UnregisterBlackboxFeeder"), 0);
}

int fakeDescribeCode(unsigned handle, int size, const unsigned char *d)
{
    record(QStringLiteral("DescribeBlackboxCode"), {qint64(handle), size},
           QByteArray(reinterpret_cast<const char *>(d), size));
    return fake().answer(QStringLiteral("DescribeBlackboxCode"), 0);
}

int fakeDescribeField(unsigned handle, int size, const unsigned char *d)
{
    record(QStringLiteral("DescribeBlackboxField"), {qint64(handle), size},
           QByteArray(reinterpret_cast<const char *>(d), size));
    return fake().answer(QStringLiteral("DescribeBlackboxField"), 0);
}

int fakeSetCode(unsigned handle, unsigned code)
{
    record(QStringLiteral("SetBlackboxFeederCode"), {qint64(handle), qint64(code)});
    return fake().answer(QStringLiteral("SetBlackboxFeederCode"), 0);
}

int fakeLogData(unsigned handle, const unsigned char *data, unsigned size)
{
    // The size is kept as passed even when data is null and the recorded bytes are empty.
    record(QStringLiteral("LogBlackboxData"), {qint64(handle), qint64(size)},
           data ? QByteArray(reinterpret_cast<const char *>(data), int(size)) : QByteArray());
    return fake().answer(QStringLiteral("LogBlackboxData"), 0);
}

// Filled by position, so the order must match the members of LogStoreFunctions.
const LogStoreFunctions kFakeTable = {
    &fakeInit,         &fakeTerminate,     &fakeAllocate, &fakeRegister, &fakeUnregister,
    &fakeDescribeCode, &fakeDescribeField, &fakeSetCode,  &fakeLogData,
};

}  // namespace

FakeLogStore::FakeLogStore()
{
    g_current = this;
    CLogStoreClient::install(&kFakeTable);
}

FakeLogStore::~FakeLogStore()
{
    // The table is taken out before the pointer is cleared, since fake() dereferences that pointer
    // unchecked.
    CLogStoreClient::install(nullptr);
    g_current = nullptr;
}

FakeLogStore *FakeLogStore::current()
{
    return g_current;
}

int FakeLogStore::answer(const QString &function, int fallback)
{
    QList<int> &s = m_scripts[function];
    // Script entries are used up one per call; after them comes the default, then the caller's
    // fallback. With script {5, 6} and no default, three LogBlackboxData calls return 5, 6 and 0.
    if (!s.isEmpty())
        return s.takeFirst();
    return m_defaults.value(function, fallback);
}

QList<FakeLogStore::Call> FakeLogStore::callsOf(const QString &function) const
{
    QList<Call> out;
    for (const Call &c : calls)
        if (c.function == function)
            out << c;
    return out;
}

QStringList FakeLogStore::functionNames() const
{
    QStringList out;
    for (const Call &c : calls)
        out << c.function;
    return out;
}

QList<QByteArray> FakeLogStore::records() const
{
    QList<QByteArray> out;
    // Includes records whose call was answered with a failure, because recording comes before the
    // answer.
    for (const Call &c : calls)
        if (c.function == QLatin1String("LogBlackboxData"))
            out << c.bytes;
    return out;
}
