#pragma once
// The controller's log store as the audit log reaches it: the nine calls of the store's
// client, through one table. The default table is the controller access library's client
// (talvsrv/blackbox.h); tests install a table of their own. The "not available" table
// answers every call as a store out of reach.
//
// The store's channel is one of the process's channels: a process about to wait for the REST
// lock gives its device back with the REST channel's (rest/moxadapter), and the store's next
// request opens one again.
//
// Results: InitBlackboxLibrary is non-zero when the shared channel exists; the others give
// -1 for a refused parameter or a failed exchange, else the store's result (0 success).
// DescribeBlackboxField answers 5 for a feeder handle the store no longer knows.

struct LogStoreFunctions
{
    int (*InitBlackboxLibrary)();
    void (*TerminateBlackboxLibrary)();
    // Class number, or -1.
    int (*AllocateBlackboxClass)(const char *name);
    // The handle is written to *handle when the exchange succeeded.
    int (*RegisterBlackboxFeeder)(const char *name, int classNumber, unsigned flags, int size,
                                  unsigned *handle);
    int (*UnregisterBlackboxFeeder)(unsigned handle);
    // `size` bytes of 96-byte descriptors, sent unchanged.
    int (*DescribeBlackboxCode)(unsigned handle, int size, const unsigned char *descriptors);
    int (*DescribeBlackboxField)(unsigned handle, int size, const unsigned char *descriptors);
    int (*SetBlackboxFeederCode)(unsigned handle, unsigned code);
    // One record of `size` bytes (at most 976) under the feeder's current code.
    int (*LogBlackboxData)(unsigned handle, const unsigned char *data, unsigned size);
};

class CLogStoreClient
{
public:
    CLogStoreClient() = delete;

    // The table in use.
    static const LogStoreFunctions &functions();
    // Installs `table` (not owned, must outlive its use); nullptr restores the default.
    static void install(const LogStoreFunctions *table);
    // The table that answers "not available" to every call.
    static const LogStoreFunctions &unavailable();
};
