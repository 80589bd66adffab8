/*
 * Gives the audit log one table of function pointers through which it reaches the log store. Thin
 * wrappers adapt the controller library's functions to the table's signatures, and a second set of
 * functions answers every call as failed. An atomic pointer holds the installed table, and
 * functions() picks between it and the controller's on each call, so a caller that keeps the
 * returned reference does not notice a later install().
 */
#include "logstoreclient.h"

#include "talvsrv/blackbox.h"

#include <atomic>

namespace {

int unavailableInit() { return 0; }
void unavailableTerminate() {}
int unavailableAllocate(const char *) { return -1; }
// Returns without writing *handle, so the caller's variable keeps whatever it held before.
int unavailableRegister(const char *, int, unsigned, int, unsigned *) { return -1; }
int unavailableUnregister(unsigned) { return -1; }
// Stands in the table twice, for codes and for fields, because both calls have the same signature.
int unavailableDescribe(unsigned, int, const unsigned char *) { return -1; }
int unavailableSetCode(unsigned, unsigned) { return -1; }
int unavailableLogData(unsigned, const unsigned char *, unsigned) { return -1; }

const LogStoreFunctions kUnavailable = {
    &unavailableInit,       &unavailableTerminate, &unavailableAllocate,
    &unavailableRegister,   &unavailableUnregister, &unavailableDescribe,
    &unavailableDescribe,   &unavailableSetCode,   &unavailableLogData,
};

// The controller access library's client: the store on the controller itself.
int controllerInit() { return talvsrv::InitBlackboxLibrary() != 0 ? 1 : 0; }
void controllerTerminate() { talvsrv::TerminateBlackboxLibrary(); }
int controllerAllocate(const char *name) { return talvsrv::AllocateBlackboxClass(name); }
int controllerRegister(const char *name, int classNumber, unsigned flags, int size, unsigned *handle)
{
    return talvsrv::RegisterBlackboxFeeder(name, classNumber, flags, size, handle);
}
int controllerUnregister(unsigned handle) { return talvsrv::UnregisterBlackboxFeeder(handle); }
int controllerDescribeCode(unsigned handle, int size, const unsigned char *descriptors)
{
    return talvsrv::DescribeBlackboxCode(handle, size, descriptors);
}
int controllerDescribeField(unsigned handle, int size, const unsigned char *descriptors)
{
    return talvsrv::DescribeBlackboxField(handle, size, descriptors);
}
int controllerSetCode(unsigned handle, unsigned code) { return talvsrv::SetBlackboxFeederCode(handle, code); }
int controllerLogData(unsigned handle, const unsigned char *data, unsigned size)
{
    return talvsrv::LogBlackboxData(handle, data, size);
}

const LogStoreFunctions kController = {
    &controllerInit,         &controllerTerminate,     &controllerAllocate,
    &controllerRegister,     &controllerUnregister,    &controllerDescribeCode,
    &controllerDescribeField, &controllerSetCode,      &controllerLogData,
};

// Null means that nothing is installed and kController applies.
std::atomic<const LogStoreFunctions *> g_installedTable{nullptr};

}  // namespace

const LogStoreFunctions &CLogStoreClient::functions()
{
    // Loaded once into a local: with two loads, an install(nullptr) in between could pass the test
    // and then dereference null.
    const LogStoreFunctions *t = g_installedTable.load();
    return t ? *t : kController;
}

void CLogStoreClient::install(const LogStoreFunctions *table)
{
    g_installedTable.store(table);
}

const LogStoreFunctions &CLogStoreClient::unavailable()
{
    return kUnavailable;
}
