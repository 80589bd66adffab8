/*
 * Defining the defaulted destructor out of line anchors the class's vtable here.
 */
#include "hintentinheritor.h"

CHIntentInheritor::~CHIntentInheritor() = default;
