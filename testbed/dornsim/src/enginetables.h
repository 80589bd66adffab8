#pragma once
// Fixed texts of the engine: its report names, the SATA driver packages that a verify may
// list without anything being left to install, and the reason that it gives for a
// component whose signature failed.
#include <QString>
#include <QStringList>

namespace dornsim {

// The twelve package file names of the SATA driver components.
inline QStringList sataDriverFileNames()
{
    return {
        QStringLiteral("SATA_Driver_AHCI_vmw_ahci_2.0.11_A00.zip"),
        QStringLiteral("SATA_Driver_AHCI_vmw_ahci_2.0.14_A01.zip"),
        QStringLiteral("SATA_Driver_AHCI_lsi_msgpt3_17.00.13_A00.zip"),
        QStringLiteral("SATA_Driver_Chipset_C620_1.4.0_A00.zip"),
        QStringLiteral("SATA_Driver_Chipset_C740_1.2.1_A00.zip"),
        QStringLiteral("SATA_Driver_Marvell_88SE9230_1.2.0.1039_A00.zip"),
        QStringLiteral("SATA_Driver_Marvell_88SE9230_1.2.0.1047_A01.zip"),
        QStringLiteral("SATA_Driver_BOSS_S1_1.0.7_A00.zip"),
        QStringLiteral("SATA_Driver_BOSS_S2_1.1.2_A00.zip"),
        QStringLiteral("SATA_Driver_BOSS_N1_2.0.3_A00.zip"),
        QStringLiteral("SATA_Driver_S160_2.4.1.15_A00.zip"),
        QStringLiteral("SATA_Driver_S150_2.3.0.6_A00.zip"),
    };
}

// The reason of a failed dependency whose package signature did not validate.
inline QString signatureFailureReason()
{
    return QStringLiteral("Signature validation failed on this component.Please download it from "
                          "downloads.tessara.com again");
}

} // namespace dornsim
