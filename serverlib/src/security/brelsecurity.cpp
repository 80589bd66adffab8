// Channel security as far as the channel manager needs it while channels run in the clear:
// security is never supported, so no channel is created with it and none negotiates.
#include "talvsrv/brelsecurity.h"

#include <atomic>
#include <cstring>

#include "channel/brelsecurityprivate.h"

namespace talvsrv {

namespace {
std::atomic<int> s_SecurityDisabled{1};
}  // namespace

void BrelDisableSecurity() { s_SecurityDisabled = 1; }
void BrelEnableSecurity() { s_SecurityDisabled = 0; }
int BrelIsSecurityDisabled() { return s_SecurityDisabled.load(); }
int BrelIsSecuritySupported() { return 0; }

void BrelSec_Initialize() { s_SecurityDisabled = 1; }
void BrelSec_Terminate() {}
std::uint32_t BrelSec_GetStateSize() { return kBrelSecurityStateSize; }
int BrelSec_CreateChannel(CHANNEL *) { return BRELERR_Success; }
void BrelSec_CloseChannel(CHANNEL *channel)
{
    if (channel->pSecurityState)
        std::memset(channel->pSecurityState, 0, kBrelSecurityStateSize);
}
int BrelSec_NegotiateEncryption(CHANNEL *) { return BRELERR_NotSupported; }
int BrelSec_Authenticate(CHANNEL *) { return BRELERR_NotSupported; }
bool BrelSec_IsEncryptedCommand(const void *) { return false; }

int BrelSec_PrepareSendPacket(CHANNEL *, const void *, std::uint32_t *size)
{
    *size = 0;
    return BRELERR_NotSupported;
}

int BrelSec_ProcessRecvPacket(CHANNEL *, std::uint32_t received, void *buffer, std::uint32_t length,
                              std::uint32_t *delivered)
{
    (void)buffer;
    *delivered = received < length ? received : length;
    return BRELERR_NotSupported;
}

int BrelSec_GetSessionKey(CHANNEL *, void *, std::uint32_t *) { return BRELERR_NotSupported; }

}  // namespace talvsrv
