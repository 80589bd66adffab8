#pragma once
// Version comparison and platform probes: static operations of CGlobal.

class CGlobalVersion
{
public:
    CGlobalVersion() = delete;
};
