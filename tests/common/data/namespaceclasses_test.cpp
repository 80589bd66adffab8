// The namespace classes: class names, default members, no system members, no registration,
// and copies that keep their class.
#include "coperatingsystemsettingsns.h"
#include "cpltasksettingsns.h"
#include "ctalvtoolsdeployresultns.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "ctalvtoolssysteminventoryns.h"
#include "ctasksettingsns.h"
#include "namespacetestsupport.h"

#include <functional>
#include <memory>
#include <typeinfo>

namespace {

struct ClassCase
{
    const char *className;
    std::function<CHIntent *()> make;
};

const QList<ClassCase> &classCases()
{
    static const QList<ClassCase> cases = {
        {"CTALVToolsNS", [] { return new CTALVToolsNS; }},
        {"CTALVToolsSettingsNS", [] { return new CTALVToolsSettingsNS; }},
        {"CTALVToolsSystemInventoryNS", [] { return new CTALVToolsSystemInventoryNS; }},
        {"CTALVToolsDeployResultNS", [] { return new CTALVToolsDeployResultNS; }},
        {"COperatingSystemSettingsNS", [] { return new COperatingSystemSettingsNS; }},
        {"CTaskSettingsNS", [] { return new CTaskSettingsNS; }},
        {"CPLTaskSettingsNS", [] { return new CPLTaskSettingsNS; }},
    };
    return cases;
}

class NamespaceClassesTest : public NamespaceTest {};

} // namespace

TEST_F(NamespaceClassesTest, DefaultObjectsCarryOnlyTheirClassName)
{
    for (const ClassCase &c : classCases()) {
        SCOPED_TRACE(c.className);
        const std::unique_ptr<CHIntent> object(c.make());
        EXPECT_EQ(object->className(), QString::fromUtf8(c.className));
        EXPECT_FALSE(object->isActiveRecord());
        EXPECT_FALSE(object->hasMember(QStringLiteral("h_id")));
        EXPECT_FALSE(CHIntent::isRegistered(object->className()));
        if (object->className() != QLatin1String("CTALVToolsSystemInventoryNS")) {
            EXPECT_EQ(object->memberCount(), 0);
        }
    }
}

TEST_F(NamespaceClassesTest, TheInventoryNamespaceNamesItsResource)
{
    const CTALVToolsSystemInventoryNS inventory;
    EXPECT_EQ(inventory.memberCount(), 2);
    EXPECT_EQ(inventory.memberKind(QStringLiteral("@odata.id")), HIntentMemberType::STRING);
    EXPECT_EQ(inventory.getString(QStringLiteral("@odata.id")),
              QStringLiteral("/redfish/v1/Systems/1/talvvek/systeminventory/"));
    EXPECT_EQ(inventory.getString(QStringLiteral("@odata.context")), QStringLiteral("/redfish/v1/$metadata#vek.vek/"));
    EXPECT_EQ(inventory.memberKind(QStringLiteral("@odata.context")), HIntentMemberType::STRING);
}

TEST_F(NamespaceClassesTest, ClonesAndCopiesKeepTheClassAndMembers)
{
    for (const ClassCase &c : classCases()) {
        SCOPED_TRACE(c.className);
        const std::unique_ptr<CHIntent> object(c.make());
        object->setString(QStringLiteral("Extra"), QStringLiteral("kept"));
        const std::unique_ptr<CHIntent> clone(object->clone());
        const std::unique_ptr<CHIntent> fresh(object->create());
        const CHIntent &original = *object, &cloned = *clone, &created = *fresh;
        EXPECT_EQ(typeid(cloned), typeid(original));
        EXPECT_EQ(typeid(created), typeid(original));
        EXPECT_EQ(clone->getString(QStringLiteral("Extra")), QStringLiteral("kept"));
        EXPECT_FALSE(fresh->hasMember(QStringLiteral("Extra")));
        EXPECT_EQ(fresh->className(), object->className());
    }
    CTALVToolsNS original;
    original.setInt(QStringLiteral("PollingIntervalInMinutes"), 7);
    const CTALVToolsNS copy(original);
    EXPECT_EQ(copy.getInt(QStringLiteral("PollingIntervalInMinutes")), 7);
    EXPECT_EQ(copy.className(), QStringLiteral("CTALVToolsNS"));
}

TEST_F(NamespaceClassesTest, TaskSettingsPassWhateverTheyHold)
{
    EXPECT_TRUE(validated(CTaskSettingsNS()).result);
    const auto ns = namespaceFromJson<CTaskSettingsNS>(R"({"Mode":"none of these","PollingIntervalInMinutes":0})");
    const ValidationOutcome outcome = validated(ns);
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.entries.isEmpty());
    EXPECT_TRUE(outcome.unchanged);
}
