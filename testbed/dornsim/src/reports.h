#pragma once
// The engine's XML files, written from the scenario's JSON descriptions.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace dornsim {

// An execution-details file of one progress step: "node" and "secondNode" (objects with
// "name" (default "localhost"), "statusCode", "statusArgs" (text or list), "errorCode"),
// "baselineStatusCode". Members that are absent leave their element out.
QByteArray executionDetailsXml(const QJsonObject &step);
// An execution-details file of a failed start-up.
QByteArray startupErrorXml(const QString &errorCode);

// The combined report: "needsInstall" (list of components; each member becomes an element
// of the same name; "sata": i stands for the i-th SATA driver package), "inventory" (list of
// components), "failedDependencies" (list of "filename", "name", "version", "reason" or
// "signatureFailure": true), "hasFailedDependencies", "hasOmittedComponents".
QByteArray combinedReportXml(const QJsonObject &report);
// What a stage or verify of the default scenario reports.
QJsonObject defaultCombinedReport(bool verify);

// The install-details report: every member but "components" becomes an element of the same
// name under the root; "components" a ComponentResults element of one Component per entry.
QByteArray installDetailsXml(const QJsonObject &report);
QJsonObject defaultInstallDetails(int nodeReturnCode);

// A file that does not parse as XML.
QByteArray malformedXml();

} // namespace dornsim
