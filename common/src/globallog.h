#pragma once
// Log directory, temporary directory and the global logger: static operations of CGlobal.

class CGlobalLog
{
public:
    CGlobalLog() = delete;
};
