/*
 * Anchors the interface's virtual table here through its one defined member, the destructor.
 */
#include "cryptointerface.h"

CCryptoInterface::~CCryptoInterface() = default;
