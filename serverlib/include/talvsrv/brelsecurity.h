#pragma once
// Channel security: from controller generation 5 on, each channel agrees a traffic key with the
// controller (RSA or ECDHE), logs in with the process's credentials (password or certificate),
// and then sends and receives its packets encrypted and authenticated. These are the switches,
// queries and credential calls of the channel interface; the channel manager (talvsrv/brel.h)
// runs the handshake itself while it prepares a channel.
//
// The controller's certificate must validate against the CA files; a self-signed or factory
// default certificate is accepted once and pinned by its SHA-256 fingerprint in
// kBrelCertificatePinFile (owner-only), after which only that certificate is accepted.
//
// Every function returns a BRELERR_ code unless said otherwise.
#include <cstdint>

#include "talvsrv/credentials.h"
#include "talvsrv/resultcode.h"

namespace talvsrv {

// The pin of a self-signed or factory-default controller certificate (resolved through the
// library's path seam). Remove it to accept a changed controller certificate.
constexpr const char *kBrelCertificatePinFile = "/opt/vek/vital/velmcertificate.pin";

// Security for the process; they take effect for channels created and prepared afterwards.
void BrelDisableSecurity();
void BrelEnableSecurity();
int BrelIsSecurityDisabled();
// 0 when disabled or below controller generation 5, -1 when the generation is unknown (the
// status query failed), else 1. Learns the generation with a status query when needed.
int BrelIsSecuritySupported();
// 0 when disabled or below generation 5; else, after a fresh status query, 1 when the
// controller's security state is above 3 (-1 when the query fails and the generation is unknown).
int BrelIsSecurityRequired();
// 1 disabled or below generation 5, 3 required, 2 supported, 0 generation unknown.
int BrelGetSecurityMode();
// 1 when disabled or below generation 5; else whether credentials were given.
int BrelHasCredentials();

// The process's credentials for every channel login (processed copy, ProcessCredentials). Set
// them before channels are prepared. 22 for null; else TranslateErrorCode of the processing.
int BrelUseCredentials(const BREL_Credentials *credentials);
// Opens a channel that negotiates and logs in, runs the credential test and closes it.
// 95 when disabled; 0 when the controller has no security; 13 when the credentials are not
// valid; other failures as they come.
int BrelVerifyCredentials();
// The privilege bits of the last login (0x7FFFFFFF after a certificate login); verifies the
// credentials first when none are known.
int BrelGetUserPrivileges(std::uint32_t *privileges);
int BrelLoadCredentialsFromFile(BREL_Credentials *record, const char *fileName);
int BrelSaveCredentialsToFile(const BREL_Credentials *record, const char *fileName);
void BrelFreeCredentials(BREL_Credentials *record);

// TALVSRV_RC to channel error: 0 to 0; -2, -14 to 22; -15, -16 to 71; -4 to 95; -31 to 84;
// -8 to 13; any other to 5.
int TranslateErrorCode(TALVSRV_RC code);

// Where the security layer's notices go beside the library's debug log: errors (level 2),
// warnings (4) and information (8), e.g. a first-use pin or a refused certificate, also those
// of the TLS socket's pinned road; null removes it. The texts never
// hold a key, password or session value.
using BrelSecurityNoticeHandler = void (*)(int level, const char *message);
void BrelSetSecurityNoticeHandler(BrelSecurityNoticeHandler handler);

}  // namespace talvsrv
