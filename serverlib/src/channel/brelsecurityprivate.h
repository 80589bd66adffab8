#pragma once
// What the channel manager asks of channel security while it prepares a channel and for every
// packet. All results are BRELERR_ codes.
#include <cstdint>

#include "channel/channelprivate.h"

namespace talvsrv {

// Size of the per-channel security state inside a secured channel's block.
constexpr std::uint32_t kBrelSecurityStateSize = 688;

// Whether a channel gets security, from what is known without asking the controller: 0 no
// (security off for the process, or a controller below generation 5), 1 yes, -1 generation not
// known yet.
int BrelSec_KnownSecuritySupport();
// BrelIsSecuritySupported for a channel being prepared: an unknown generation is learnt with a
// status query on that channel itself (sent in the clear), not on a channel of its own.
int BrelSec_SecuritySupportedOn(CHANNEL *channel);

void BrelSec_Initialize();
void BrelSec_Terminate();
// True when the crypto services are there, so that a channel could be secured once the
// process switch allows it.
bool BrelSec_CryptoAvailable();
std::uint32_t BrelSec_GetStateSize();
int BrelSec_CreateChannel(CHANNEL *channel);
void BrelSec_CloseChannel(CHANNEL *channel);
int BrelSec_NegotiateEncryption(CHANNEL *channel);
int BrelSec_Authenticate(CHANNEL *channel);
bool BrelSec_IsEncryptedCommand(const void *packet);
// Protects `packet` into the channel's send buffer: *size holds its plain size on entry and the
// protected size afterwards (0 on failure).
int BrelSec_PrepareSendPacket(CHANNEL *channel, const void *packet, std::uint32_t *size);
// Checks and unprotects `received` bytes of the channel's receive buffer into `buffer` (length
// `length`); *delivered is the size delivered. A reply that does not check gives 13 and closes
// the device channel, so that the next exchange prepares the channel (and its session) anew.
int BrelSec_ProcessRecvPacket(CHANNEL *channel, std::uint32_t received, void *buffer, std::uint32_t length,
                              std::uint32_t *delivered);
int BrelSec_GetSessionKey(CHANNEL *channel, void *buffer, std::uint32_t *length);

}  // namespace talvsrv
