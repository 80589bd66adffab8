#pragma once
// Result codes of the library's handle classes (0 success, -1 to -34 failures).
#include <cstdint>

namespace talvsrv {

using TALVSRV_RC = std::int32_t;

constexpr TALVSRV_RC TALVSRV_RC_Success = 0;
constexpr TALVSRV_RC TALVSRV_RC_ConflictingOptions = -15;
constexpr TALVSRV_RC TALVSRV_RC_InvalidData = -16;

// The fixed message of a code in 0..-34; "UNKNOWN" for any other value.
const char *GetResultCodeMessage(TALVSRV_RC code);

}  // namespace talvsrv
