// The component value sets: the parsers of Activates and Criticality texts and the
// normalisation of UpdatableBy lists.
#include "componentvaluesets.h"
#include "velmupdatetask.h"

#include <gtest/gtest.h>

TEST(ComponentValueSets, TextsParseIgnoringCaseButNotBlanks)
{
    // Each text goes through both parsers, so a row also pins that a valid text of one set gives 0
    // in the other: "AFTERREBOOT" expects activates 2 and criticality 0. Blanks are neither
    // trimmed nor skipped, so " Immediately" and "After Reboot" expect 0 twice, as does the empty
    // text.
    struct Row { const char *text; int activates; int criticality; };
    const Row rows[] = {
        {"Immediately", 1, 0},       {"immediately", 1, 0},      {"AFTERREBOOT", 2, 0},
        {"AfterDeviceReset", 3, 0},  {"afterhardpowercycle", 4, 0},
        {"Optional", 0, 1},          {"RECOMMENDED", 0, 2},      {"critical", 0, 3},
        {" Immediately", 0, 0},      {"Critical ", 0, 0},        {"After Reboot", 0, 0},
        {"", 0, 0},                  {"Reboot", 0, 0},
    };
    for (const Row &r : rows) {
        const QString text = QString::fromUtf8(r.text);
        EXPECT_EQ(ComponentActivates::fromText(text), r.activates) << r.text;
        EXPECT_EQ(ComponentCriticality::fromText(text), r.criticality) << r.text;
        // The update task's static functions must agree with the sets' own parsers.
        EXPECT_EQ(CVELMUpdateTask::toComponentActivates(text), r.activates) << r.text;
        EXPECT_EQ(CVELMUpdateTask::toComponentCriticality(text), r.criticality) << r.text;
    }
}

TEST(ComponentValueSets, UpdatableByListsTakeTheirStoredFormInPlace)
{
    struct Row { QStringList in; QStringList out; };
    const Row rows[] = {
        {{"bmc", "RuntimeAgent", "UEFI", "Controller"}, {"VELM", "DORN/VEK", "UEFI", "Controller"}},
        {{}, {}},
        {{"DORN/VEK", "VELM", "Uefi"}, {"DORN/VEK", "VELM", "Uefi"}},
        {{"runtimeagent", "BMC", "runtimeagent"}, {"DORN/VEK", "VELM", "DORN/VEK"}},
        {{" Bmc"}, {" Bmc"}},
    };
    for (const Row &r : rows) {
        // normalise changes its argument, so it gets a copy and r.in stays intact for the failure
        // message.
        QStringList list = r.in;
        // Order and duplicates survive, and names already in stored form pass through unchanged.
        ComponentUpdatableBy::normalise(list);
        EXPECT_EQ(list, r.out) << r.in.join(',').toStdString();
    }
}
