/*
 * Renders JSON descriptions of engine results as XML in memory; nothing here touches the disk. A
 * rendering function makes a local Xml, opens the root element, copies JSON members across through
 * jsonText and ends with finish(), which hands back the bytes. The two default functions return
 * objects in the shape that combinedReportXml and installDetailsXml read, so a caller can change
 * them before rendering. No state is kept between calls.
 */
#include "reports.h"

#include "enginetables.h"
#include "simfiles.h"

#include <QJsonArray>
#include <QXmlStreamWriter>

namespace dornsim {

namespace {

// Couples a stream writer with the byte array it fills. The writer holds a pointer to m_out, so
// the array has to live as long as the writer does.
class Xml
{
public:
    Xml() : m_w(&m_out)
    {
        m_w.setAutoFormatting(true);
        m_w.writeStartDocument();
    }
    QXmlStreamWriter &w() { return m_w; }
    QByteArray finish()
    {
        // Closes elements that are still open, so the buffer is complete only after this call.
        m_w.writeEndDocument();
        return m_out;
    }
    // Every member of `o` (but those in `skip`) as a text element.
    void members(const QJsonObject &o, const QStringList &skip = {})
    {
        // QJsonObject iterates in key order, so elements come out sorted by name, not in order of
        // insertion. An array or object member would become an empty element, because jsonText has
        // no text for those.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!skip.contains(it.key()) && !it.value().isNull() && !it.value().isUndefined())
                m_w.writeTextElement(it.key(), jsonText(it.value()));
        }
    }
    void optional(const QString &element, const QJsonObject &o, const QString &key)
    {
        // Null counts as absent, while an empty string still writes an empty element.
        if (o.contains(key) && !o.value(key).isNull())
            m_w.writeTextElement(element, jsonText(o.value(key)));
    }

private:
    QByteArray m_out;
    QXmlStreamWriter m_w;
};

void writeNode(Xml &x, const QJsonObject &node)
{
    QXmlStreamWriter &w = x.w();
    w.writeStartElement(QStringLiteral("node"));
    // The fallback also covers a name that is not a string, such as a number.
    w.writeTextElement(QStringLiteral("name"),
                       node.value(QStringLiteral("name")).toString(QStringLiteral("localhost")));
    x.optional(QStringLiteral("status_code"), node, QStringLiteral("statusCode"));
    const QJsonValue args = node.value(QStringLiteral("statusArgs"));
    // A list is joined with commas and no spaces: ["BIOS", 2] becomes BIOS,2. An empty list still
    // writes an empty element.
    if (args.isArray()) {
        QStringList parts;
        for (const QJsonValue &a : args.toArray())
            parts << jsonText(a);
        w.writeTextElement(QStringLiteral("status_args"), parts.join(QLatin1Char(',')));
    } else if (!args.isNull() && !args.isUndefined()) {
        w.writeTextElement(QStringLiteral("status_args"), jsonText(args));
    }
    // Only the key is tested: a null errorCode still opens error, which stays empty because
    // optional() skips null.
    if (node.contains(QStringLiteral("errorCode"))) {
        w.writeStartElement(QStringLiteral("error"));
        x.optional(QStringLiteral("code"), node, QStringLiteral("errorCode"));
        w.writeEndElement();
    }
    w.writeEndElement();
}

QJsonObject component(std::initializer_list<QPair<QString, QString>> members)
{
    QJsonObject o;
    for (const auto &m : members)
        o.insert(m.first, m.second);
    return o;
}

} // namespace

QByteArray executionDetailsXml(const QJsonObject &step)
{
    Xml x;
    QXmlStreamWriter &w = x.w();
    w.writeStartElement(QStringLiteral("executiondetails"));
    w.writeTextElement(QStringLiteral("startuperror"), QStringLiteral("false"));
    // toObject gives an empty object for a missing or non-object member, so {} is treated like
    // absence. A node of {"statusCode": 0} is not empty and is written with the name localhost.
    const QJsonObject node = step.value(QStringLiteral("node")).toObject();
    const QJsonObject second = step.value(QStringLiteral("secondNode")).toObject();
    if (!node.isEmpty() || !second.isEmpty()) {
        w.writeStartElement(QStringLiteral("noderesults"));
        if (!node.isEmpty())
            writeNode(x, node);
        if (!second.isEmpty())
            writeNode(x, second);
        w.writeEndElement();
    }
    // A sibling of noderesults, so a step can carry either, both or neither.
    if (step.contains(QStringLiteral("baselineStatusCode"))) {
        w.writeStartElement(QStringLiteral("baselineresults"));
        w.writeStartElement(QStringLiteral("baseline"));
        x.optional(QStringLiteral("status_code"), step, QStringLiteral("baselineStatusCode"));
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement();
    return x.finish();
}

// Uses the same root as executionDetailsXml; startuperror is true here, and an errorreport stands
// where the node results would be.
QByteArray startupErrorXml(const QString &errorCode)
{
    Xml x;
    QXmlStreamWriter &w = x.w();
    w.writeStartElement(QStringLiteral("executiondetails"));
    w.writeTextElement(QStringLiteral("startuperror"), QStringLiteral("true"));
    w.writeStartElement(QStringLiteral("errorreport"));
    w.writeTextElement(QStringLiteral("errorcode"), errorCode);
    w.writeEndElement();
    w.writeEndElement();
    return x.finish();
}

QByteArray combinedReportXml(const QJsonObject &report)
{
    const QStringList sata = sataDriverFileNames();
    Xml x;
    QXmlStreamWriter &w = x.w();
    w.writeStartElement(QStringLiteral("combinedreport"));

    // Written even when nothing needs installing, because the two flags further down also belong
    // inside system.
    w.writeStartElement(QStringLiteral("updatetobeappliedreport"));
    w.writeStartElement(QStringLiteral("system"));
    if (report.contains(QStringLiteral("needsInstall"))) {
        w.writeStartElement(QStringLiteral("needs_install"));
        for (const QJsonValue &v : report.value(QStringLiteral("needsInstall")).toArray()) {
            // A copy, so filling in the SATA members leaves the caller's report unchanged.
            QJsonObject c = v.toObject();
            if (c.contains(QStringLiteral("sata"))) {
                // Counts from zero: "sata": 2 takes the third file name. An index outside the list
                // gives an empty filename, and a value that is not a number reads as 0. The key is
                // then removed so that members() writes no sata element.
                const int i = c.value(QStringLiteral("sata")).toInt();
                c.remove(QStringLiteral("sata"));
                // Members given in the scenario win over these three defaults.
                if (!c.contains(QStringLiteral("filename")))
                    c.insert(QStringLiteral("filename"), sata.value(i));
                if (!c.contains(QStringLiteral("name")))
                    c.insert(QStringLiteral("name"), QStringLiteral("SATA AHCI Driver"));
                if (!c.contains(QStringLiteral("typeofcomponent")))
                    c.insert(QStringLiteral("typeofcomponent"), QStringLiteral("Driver"));
            }
            w.writeStartElement(QStringLiteral("component"));
            x.members(c);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    x.optional(QStringLiteral("has_failed_dependencies"), report,
               QStringLiteral("hasFailedDependencies"));
    x.optional(QStringLiteral("has_omitted_components"), report,
               QStringLiteral("hasOmittedComponents"));
    w.writeEndElement();
    w.writeEndElement();

    // Entries are written as given; a sata member is not expanded here.
    if (report.contains(QStringLiteral("inventory"))) {
        w.writeStartElement(QStringLiteral("inventoryreport"));
        for (const QJsonValue &v : report.value(QStringLiteral("inventory")).toArray()) {
            w.writeStartElement(QStringLiteral("component"));
            x.members(v.toObject());
            w.writeEndElement();
        }
        w.writeEndElement();
    }

    if (report.contains(QStringLiteral("failedDependencies"))) {
        w.writeStartElement(QStringLiteral("faileddependencyreport"));
        w.writeStartElement(QStringLiteral("system"));
        for (const QJsonValue &v : report.value(QStringLiteral("failedDependencies")).toArray()) {
            const QJsonObject c = v.toObject();
            w.writeStartElement(QStringLiteral("component"));
            // These two keys feed the nested list below and must not appear as plain elements.
            x.members(c, {QStringLiteral("reason"), QStringLiteral("signatureFailure")});
            // signatureFailure must be the JSON boolean true, since toBool gives false for the
            // string "true". When set, its text replaces a reason given in the same entry.
            const QString reason = c.value(QStringLiteral("signatureFailure")).toBool()
                                       ? signatureFailureReason()
                                       : c.value(QStringLiteral("reason")).toString();
            if (!reason.isEmpty()) {
                w.writeStartElement(QStringLiteral("failed_dependencies_list"));
                w.writeTextElement(QStringLiteral("failed_dependency"), reason);
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement();
    return x.finish();
}

// A verify result holds just the two flags, so combinedReportXml renders it without needs_install,
// inventory or failed dependencies. In a stage result the RAID package is in the inventory and
// among the failures, but not in needsInstall. The flags are strings, which jsonText passes
// through unchanged.
QJsonObject defaultCombinedReport(bool verify)
{
    QJsonObject r;
    r.insert(QStringLiteral("hasOmittedComponents"), QStringLiteral("false"));
    if (verify) {
        r.insert(QStringLiteral("hasFailedDependencies"), QStringLiteral("false"));
        return r;
    }
    const QString release = QStringLiteral(DORNSIM_AGENT_RELEASE);
    r.insert(QStringLiteral("needsInstall"),
             QJsonArray{
                 // Typed from the inventory section.
                 component({{"filename", "Firmware_BIOS_2.19.1_A00.vmexe64"},
                            {"name", "System BIOS"},
                            {"version", "2.19.1"},
                            {"typeofcomponent", "Unknown"},
                            {"installedversion", "2.18.0"},
                            {"reboot_required", "Yes"}}),
                 component({{"filename", "Network_Driver_NIC_24.0.5_A00.zip"},
                            {"name", "Network Adapter Driver"},
                            {"version", "24.0.5"},
                            {"typeofcomponent", "Driver"},
                            {"installedversion", "24.0.1"},
                            {"reboot_required", "No"}}),
                 // The agent's own package at the running release.
                 component({{"filename", "Tessara_Tools_" + release + "_A00.zip"},
                            {"name", "Integrated Tessara Tools"},
                            {"version", release},
                            {"typeofcomponent", "Software"},
                            {"installedversion", release},
                            {"reboot_required", "No"}}),
             });
    // Repeats the three file names of needsInstall, giving the BIOS the type Firmware where that
    // list says Unknown. Change a file name in both lists, or the entries no longer name the same
    // package.
    r.insert(QStringLiteral("inventory"),
             QJsonArray{
                 component({{"filename", "Firmware_BIOS_2.19.1_A00.vmexe64"},
                            {"typeofcomponent", "Firmware"}}),
                 component({{"filename", "Network_Driver_NIC_24.0.5_A00.zip"},
                            {"typeofcomponent", "Driver"}}),
                 component({{"filename", "Tessara_Tools_" + release + "_A00.zip"},
                            {"typeofcomponent", "Software"}}),
                 component({{"filename", "Storage_Firmware_RAID_52.1.0_A00.vmexe64"},
                            {"typeofcomponent", "Firmware"}}),
             });
    r.insert(QStringLiteral("hasFailedDependencies"), QStringLiteral("true"));
    r.insert(QStringLiteral("failedDependencies"),
             QJsonArray{component({{"filename", "Storage_Firmware_RAID_52.1.0_A00.vmexe64"},
                                   {"name", "RAID Controller Firmware"},
                                   {"version", "52.1.0"},
                                   {"reason", "Requires a newer version of the system BIOS"}})});
    return r;
}

QByteArray installDetailsXml(const QJsonObject &report)
{
    Xml x;
    QXmlStreamWriter &w = x.w();
    w.writeStartElement(QStringLiteral("InstallDetails"));
    // The array is held back because jsonText would reduce it to an empty element; it follows the
    // plain members as ComponentResults.
    x.members(report, {QStringLiteral("components")});
    if (report.contains(QStringLiteral("components"))) {
        w.writeStartElement(QStringLiteral("ComponentResults"));
        for (const QJsonValue &v : report.value(QStringLiteral("components")).toArray()) {
            w.writeStartElement(QStringLiteral("Component"));
            x.members(v.toObject());
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    return x.finish();
}

// nodeReturnCode affects only the installer's own members. A code of 2 gives IsInstallerSuccess
// false, yet both components still report Success with ResultCode 0.
QJsonObject defaultInstallDetails(int nodeReturnCode)
{
    // The fixed times agree: 10:00:00 to 10:00:42 is the 42 seconds of ComponentInstallTimeInSecs.
    auto result = [](const char *file, const char *description, const char *installed,
                     const char *previous) {
        QJsonObject c = component({{"ComponentName", file},
                                   {"ComponentDescription", description},
                                   {"InstalledVersion", installed},
                                   {"PreviousVersion", previous},
                                   {"ComponentReturnCode", "Success"},
                                   {"ComponentSize", "1048576"},
                                   {"ComponentInstallTimeInSecs", "42"},
                                   {"ComponentStartTime", "2026-01-01T10:00:00"},
                                   {"ComponentEndTime", "2026-01-01T10:00:42"}});
        // Inserted separately because component() takes strings only.
        c.insert(QStringLiteral("ResultCode"), 0);
        c.insert(QStringLiteral("IsComponentSuccess"), true);
        return c;
    };
    QJsonObject r;
    r.insert(QStringLiteral("IsInstallerSuccess"), nodeReturnCode == 0 || nodeReturnCode == 1 ||
                                                       nodeReturnCode == 3);
    r.insert(QStringLiteral("HasOmittedComponents"), false);
    r.insert(QStringLiteral("HasFailedDependencies"), false);
    r.insert(QStringLiteral("NodeReturnCode"), nodeReturnCode);
    // Set by hand, so it has to follow the length of the array below.
    r.insert(QStringLiteral("ComponentCount"), 2);
    r.insert(QStringLiteral("components"),
             QJsonArray{result("Firmware_BIOS_2.19.1_A00.vmexe64", "System BIOS", "2.19.1",
                               "2.18.0"),
                        result("Network_Driver_NIC_24.0.5_A00.zip", "Network Adapter Driver",
                               "24.0.5", "24.0.1")});
    return r;
}

// Breaks off inside the text of filename with five elements open, so a parser gets through valid
// start tags before the early end stops it.
QByteArray malformedXml()
{
    return QByteArrayLiteral("<?xml version=\"1.0\"?>\n<report><system><needs_install>"
                             "<component><filename>broken");
}

} // namespace dornsim
