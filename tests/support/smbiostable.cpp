/*
 * Builds a minimal SMBIOS image, a 31-byte entry point followed by one structure that carries the
 * flag, and writes it under a test root.
 */
#include "smbiostable.h"

#include "testroot.h"

#include <QString>

QByteArray SmbiosTable::withFlag(unsigned char flag)
{
    QByteArray table;
    table.append(char(224)).append(char(5)).append(char(0)).append(char(1)).append(char(flag));
    table.append(char(0)).append(char(0));
    QByteArray entry(31, '\0');
    entry.replace(0, 4, "_SM_");
    entry[5] = 0x1f;
    entry[6] = 2;
    entry[7] = 8;
    entry.replace(16, 5, "_DMI_");
    // Read after the two closing zero bytes were appended, so the length is 7.
    entry[22] = char(table.size());
    entry[28] = 1;
    entry[30] = 0x28;
    return entry + table;
}

void SmbiosTable::write(const TempRoot &root, unsigned char flag)
{
    root.writeFile(QStringLiteral("/vmfs/devices/char/mem/smbios"), withFlag(flag));
}
