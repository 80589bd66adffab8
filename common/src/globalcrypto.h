#pragma once
// Crypto library loading, ciphers and encodings: static operations of CGlobal.

class CGlobalCrypto
{
public:
    CGlobalCrypto() = delete;
};
