// The crypto layer's process-wide state: OpenSSL is loaded once, on first use, and never
// unloaded (testbed builds can reset the layer for the next test).
#include <atomic>
#include <climits>
#include <dlfcn.h>
#include <mutex>

#include "cryptointernal.h"
#include "talvsrv/allocation.h"
#include "talvsrv/cryptolib.h"
#include "talvsrv/debuglog.h"
#include "talvsrv/msgdigest.h"
#include "talvsrv/opensslapi.h"
#include "talvsrv/seams.h"

namespace talvsrv {
namespace crypto {

namespace {

// `library` and `table` are written under g_initMutex; readers reach the table only after seeing
// `ready` as true.
struct CryptoState
{
    std::atomic<bool> ready{false};
    std::recursive_mutex mutex;  // serialises random draws
    void *library = nullptr;
    OpenSslTable table;
};

CryptoState &State()
{
    // Never deleted, so code that runs during static destruction can still use the state.
    static CryptoState *state = new CryptoState();  // lives for the whole process
    return *state;
}

// Whether the first use ran (its outcome is in the state); the mutex serialises that run.
std::atomic<bool> g_initialised{false};
std::mutex g_initMutex;

void *ResolveFromLibrary(void *library, const char *name) { return ::dlsym(library, name); }

void InitializeOnce()
{
    // `ready` goes true only as the last step, after the table is filled and OpenSSL is set up.
    // Each early return leaves it false, so a partly resolved table is never handed out.
    CryptoState &s = State();
    s.ready = false;
    s.table = OpenSslTable();
    void *library = LoadLibrary();
    if (!library)
        return;
    if (!ResolveFunctionTable(s.table, ResolveFromLibrary, library)) {
        ::dlclose(library);
        return;
    }
    s.library = library;
    SetUpOpenSsl(s.table);
    s.ready = true;
    TALVSRV_TRACE(8, "crypto::Initialize: Cryptography module ready\n");
}

}  // namespace

const OpenSslTable *ReadyApi()
{
    // Double-checked: the acquire load pairs with the release store below, so later calls skip the
    // mutex. The flag is set even when loading failed, so a failed load is not retried and later
    // calls return null.
    if (!g_initialised.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_initMutex);
        if (!g_initialised.load(std::memory_order_relaxed)) {
            InitializeOnce();
            g_initialised.store(true, std::memory_order_release);
        }
    }
    return OpenSslApi();
}

// Unlike ReadyApi this does not trigger loading, so it returns null before the first use.
const OpenSslTable *OpenSslApi()
{
    CryptoState &s = State();
    return s.ready ? &s.table : nullptr;
}

TALVSRV_RC Initialize()
{
    if (ReadyApi())
        return 0;
    TALVSRV_TRACE(2, "crypto::Initialize: Cryptography module initialization failed\n");
    return -1;
}

bool IsReady() { return OpenSslApi() != nullptr; }

const char *GetProviderName() { return "openssl"; }

// A zero count succeeds even with a null buffer, provided OpenSSL is ready. On failure, part of
// the buffer may already be filled.
TALVSRV_RC RandomBytes(void *buffer, std::size_t count)
{
    const OpenSslTable *api = ReadyApi();
    if (!api || (!buffer && count))
        return -1;
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    auto *p = static_cast<unsigned char *>(buffer);
    while (count) {
        // RAND_bytes takes an int, so large requests are split: 5,000,000,000 bytes become two
        // draws of 2,147,483,647 and one of 705,032,706.
        const int n = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        if (api->RAND_bytes(p, n) != 1)
            return -1;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

TALVSRV_RC ComputeDigest(std::uint32_t algorithm, const void *data, std::size_t length, void *out,
                         std::size_t outSize, const void *key, std::size_t keyLength)
{
    if (!ReadyApi())
        return -1;
    MsgDigest digest(algorithm, key, keyLength);
    const TALVSRV_RC rc = digest.Update(data, length);
    if (rc != 0)
        return rc;
    return digest.Finish(out, outSize);
}

}  // namespace crypto

#ifdef VEK_TESTBED
// Clearing g_initialised makes the next ReadyApi call load OpenSSL again. No caller may still be
// using the table, whose entries are reset before the library is closed.
void ResetCryptoLayer()
{
    std::lock_guard<std::mutex> lock(crypto::g_initMutex);
    crypto::CryptoState &s = crypto::State();
    s.ready = false;
    s.table = crypto::OpenSslTable();
    if (s.library)
        ::dlclose(s.library);
    s.library = nullptr;
    crypto::g_initialised.store(false, std::memory_order_release);
}
#endif

}  // namespace talvsrv
