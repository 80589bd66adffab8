#pragma once
// Channel security switches as the channel manager sees them. Channels run without security
// until the security layer is in place: security is reported as not supported.
namespace talvsrv {

void BrelDisableSecurity();
void BrelEnableSecurity();
int BrelIsSecurityDisabled();
// 0 when disabled or below controller generation 5, -1 when the generation is unknown, else 1.
int BrelIsSecuritySupported();

}  // namespace talvsrv
