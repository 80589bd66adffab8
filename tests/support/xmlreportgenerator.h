/*
 * Writes the report as text in three passes: the wrappers' opening tags, the components, then the
 * closing tags from the innermost outwards. Values come from the component's index alone, so equal
 * arguments give equal bytes.
 */
#pragma once
// Builds large deployment-engine reports for tests and benchmarks: a combined report whose
// repeated `Component` elements stand at a chosen nesting depth (the document element is
// depth 1), each with an attribute and six leaf children.
#include <QByteArray>
#include <QString>

inline QByteArray makeComponentReport(int components, int componentDepth = 6)
{
    static const char *const wrappers[] = {"combinedreport", "updatetobeappliedreport", "system", "needs_install",
                                           "componentlist"};
    // Depth 6 gives five wrappers. A depth of 1 or less gives none, and the result then has a
    // single document element just for one component.
    const int wrapperCount = componentDepth > 1 ? componentDepth - 1 : 0;
    auto wrapperName = [](int level) {
        // Levels count from 0, so depth 8 goes past the five names with "group5" and "group6".
        return level < 5 ? QByteArray(wrappers[level]) : QByteArray("group") + QByteArray::number(level);
    };
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    for (int level = 0; level < wrapperCount; ++level)
        xml += QByteArray(level * 2, ' ') + '<' + wrapperName(level) + ">\n";
    const QByteArray indent(wrapperCount * 2, ' ');
    // An estimate that spares regrowth; a longer text still fits, as appending grows the array.
    xml.reserve(xml.size() + components * 330);
    for (int i = 0; i < components; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += indent + "<Component id=\"" + n + "\">\n";
        xml += indent + "  <filename>component-" + n + ".zip</filename>\n";
        xml += indent + "  <name>Component " + n + " firmware &amp; driver</name>\n";
        xml += indent + "  <version>2." + QByteArray::number(i % 97) + ".0</version>\n";
        xml += indent + "  <typeofcomponent>" + (i % 2 ? "Driver" : "Firmware") + "</typeofcomponent>\n";
        xml += indent + "  <installedversion>1.0." + n + "</installedversion>\n";
        xml += indent + "  <reboot_required>" + (i % 3 ? "false" : "true") + "</reboot_required>\n";
        xml += indent + "</Component>\n";
    }
    for (int level = wrapperCount - 1; level >= 0; --level)
        xml += QByteArray(level * 2, ' ') + "</" + wrapperName(level) + ">\n";
    return xml;
}
