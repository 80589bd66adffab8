#pragma once
// File signature verification: static operations of CGlobal.

class CGlobalSignature
{
public:
    CGlobalSignature() = delete;
};
