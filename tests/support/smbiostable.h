#pragma once
// A minimal SMBIOS table for tests: the entry point and one type-224 structure whose byte 4 is
// the flag that the controller access library reads (bit 0: the trusted module).
#include <QByteArray>

class TempRoot;

class SmbiosTable
{
public:
    SmbiosTable() = delete;

    // The entry point followed by the one structure.
    static QByteArray withFlag(unsigned char flag);
    // Writes it where the SMBIOS reader finds it below the root.
    static void write(const TempRoot &root, unsigned char flag);
};
