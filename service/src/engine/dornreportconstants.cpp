/*
 * Defines shared report texts and name lists as global Qt objects that are constructed when the
 * program loads. Code that runs during the static initialisation of another source file cannot
 * count on them being ready.
 */
#include "dornreportconstants.h"

const QString DORN_COMBINED_REPORT_PATTERN = QStringLiteral("DORN_Combined_Report*.xml");
const QString TALVDORN_COMBINED_REPORT_PATTERN = QStringLiteral("TALVDORN_Combined_Report*.xml");
// The leading star covers both generations, because "TALVDORN_Combined_Report" itself contains
// "DORN_Combined_Report".
const QString COMBINED_REPORT_ENTRY_PATTERN = QStringLiteral("*DORN_Combined_Report*");

const QStringList SATA_DRIVER_FILE_NAMES = {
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

const QString DORN_DOWNLOAD_DOMAIN = QStringLiteral("downloads.tessara.com");
// Joined from the domain above, which must stay defined first: objects in one source file are
// initialised in order of definition.
const QString DORN_SIGNATURE_FAILURE_REASON =
    QStringLiteral("Signature validation failed on this component.Please download it from ")
    + DORN_DOWNLOAD_DOMAIN + QStringLiteral(" again");

const QString SELF_PACKAGE_NAME_MARKER = QStringLiteral("Tessara Tools");
const QString NODE_STATUS_READY_TO_DEPLOY = QStringLiteral("ReadyToDeploy");
const QString INSTALLED_VERSION_NOT_INSTALLED = QStringLiteral("NotInstalled");
