#pragma once
// Console messages of the process entry and the on-demand path that are also logged.
#include "global.h"
#include "logger.h"

// Prints the text with a line feed and logs it at INFO; a macro, so that the log line names
// the caller's file and line.
#define VEK_PRINT_AND_LOG(text)                  \
    do {                                         \
        const QString printed_ = (text);         \
        CGlobal::printToConsole(printed_, true); \
        VEK_LOG(LogLevel::Info, printed_);       \
    } while (0)
