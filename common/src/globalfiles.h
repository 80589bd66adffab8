#pragma once
// Files and directories: static operations of CGlobal.

class CGlobalFiles
{
public:
    CGlobalFiles() = delete;
};
