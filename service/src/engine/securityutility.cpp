/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "securityutility.h"

CSecurityUtility::~CSecurityUtility() = default;
