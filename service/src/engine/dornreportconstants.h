#pragma once
// Fixed texts of the deployment engine's combined report that the agent relies on: the
// report names of both engine generations, the directory where an offline run may leave it,
// the SATA driver packages that a verification lets pass, the reason the engine gives for a
// component whose signature failed, and the marks of the agent's own package. They must
// match what the engine writes.
#include <QString>
#include <QStringList>

// "DORN_Combined_Report*.xml" (newer engine) and "TALVDORN_Combined_Report*.xml" (older).
extern const QString DORN_COMBINED_REPORT_PATTERN;
extern const QString TALVDORN_COMBINED_REPORT_PATTERN;
// Every combined-report entry of a staging directory, of both generations, any extension:
// "*DORN_Combined_Report*".
extern const QString COMBINED_REPORT_ENTRY_PATTERN;

// The twelve package file names of the SATA driver components, compared as exact names.
extern const QStringList SATA_DRIVER_FILE_NAMES;
// The download site named in the signature-failure reason.
extern const QString DORN_DOWNLOAD_DOMAIN;
// "Signature validation failed on this component.Please download it from <domain> again".
extern const QString DORN_SIGNATURE_FAILURE_REASON;

// A needs-install component whose name holds this text (letter case ignored) is the agent's
// own package.
extern const QString SELF_PACKAGE_NAME_MARKER;
// The system inventory's node status after staging.
extern const QString NODE_STATUS_READY_TO_DEPLOY;
// The installed version of a component that the engine found not installed.
extern const QString INSTALLED_VERSION_NOT_INSTALLED;
