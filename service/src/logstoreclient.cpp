/*
 * Gives callers a table of log store functions that can be called at any time: the installed one,
 * or a built-in one whose operations report failure.
 */
#include "logstoreclient.h"

#include <atomic>

namespace {

// Returns 0, unlike the other int functions here, which return -1.
int unavailableInit() { return 0; }
void unavailableTerminate() {}
int unavailableAllocate(const char *) { return -1; }
int unavailableRegister(const char *, int, unsigned, int, unsigned *) { return -1; }
int unavailableUnregister(unsigned) { return -1; }
int unavailableDescribe(unsigned, int, const unsigned char *) { return -1; }
int unavailableSetCode(unsigned, unsigned) { return -1; }
int unavailableLogData(unsigned, const unsigned char *, unsigned) { return -1; }

// The initialisers are positional and must follow the member order of LogStoreFunctions;
// unavailableDescribe fills two neighbouring slots, the sixth and the seventh.
const LogStoreFunctions kUnavailable = {
    &unavailableInit,       &unavailableTerminate, &unavailableAllocate,
    &unavailableRegister,   &unavailableUnregister, &unavailableDescribe,
    &unavailableDescribe,   &unavailableSetCode,   &unavailableLogData,
};

// Holds the caller's pointer, not a copy, so an installed table must outlive its use.
std::atomic<const LogStoreFunctions *> g_installedTable{nullptr};

}  // namespace

const LogStoreFunctions &CLogStoreClient::functions()
{
    // Loaded once, so the pointer tested is the one dereferenced even if install() runs meanwhile.
    const LogStoreFunctions *t = g_installedTable.load();
    return t ? *t : kUnavailable;
}

void CLogStoreClient::install(const LogStoreFunctions *table)
{
    // Storing nullptr brings kUnavailable back.
    g_installedTable.store(table);
}

const LogStoreFunctions &CLogStoreClient::unavailable()
{
    return kUnavailable;
}
