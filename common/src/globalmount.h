#pragma once
// Mounts and virtual-media devices: static operations of CGlobal.

class CGlobalMount
{
public:
    CGlobalMount() = delete;
};
