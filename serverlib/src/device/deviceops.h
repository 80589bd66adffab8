#pragma once
// The device layer's system calls in use.
#include "talvsrv/seams.h"

namespace talvsrv {

const ZbqCiDeviceOps &CurrentDeviceOps();

}  // namespace talvsrv
