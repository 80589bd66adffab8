#pragma once
// Running external programs: static operations of CGlobal.

class CGlobalProcess
{
public:
    CGlobalProcess() = delete;
};
