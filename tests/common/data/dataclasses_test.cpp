// The agent's data classes: their default members, copying and cloning, and registration.
#include "ccomponentinventory.h"
#include "cfaileddependencycomponents.h"
#include "cpldata.h"
#include "cplinstallschedule.h"
#include "cplinstallstate.h"
#include "csysteminventory.h"
#include "cvekdata.h"
#include "cvekinstallationoptions.h"
#include "cvekoptionalcomponents.h"
#include "cvekrebootoptions.h"
#include "cvekschedule.h"
#include "cveksettingsdata.h"
#include "cvekvelmdetails.h"
#include "constants.h"
#include "hintentregistry.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <functional>
#include <memory>
#include <typeinfo>

namespace {

using K = HIntentMemberType;

// One default member: for HINTENT the value is the child's class name, for HINTENTLIST it
// is unused (the list is empty).
struct Member
{
    const char *name;
    K kind;
    // Its type has to match the kind, because the comparison is made on the variant itself.
    QVariant value;
};

// Ties a class to a way of making it and to the members it adds itself. The five system members
// are not listed in the rows; they are counted and checked separately.
struct ClassCase
{
    const char *className;
    // Gives a new object with each call, and the caller owns it.
    std::function<CHIntent *()> make;
    QList<Member> members;
};

// An empty literal becomes an empty string value and not an invalid variant, so members whose
// default is "" can be compared like the others.
QVariant text(const char *s)
{
    return QVariant(QString::fromUtf8(s));
}

// A plain number such as 5 would make a variant of type int; this keeps the 64-bit type that the
// LONGLONG members hold.
QVariant ll(qlonglong v)
{
    return QVariant(v);
}

// The expected defaults are written out in full and not taken from the classes. A nested object
// appears only by its class name, and its own defaults are checked by the row of that class:
// InstallationOptions, for instance, points to the row CVEKInstallationOptions.
const QList<ClassCase> &classCases()
{
    static const QList<ClassCase> cases = {
        {"CVEKData", [] { return new CVEKData; },
         {{"ServiceState", K::STRING, text("Disabled")},
          {"ServiceVersion", K::STRING, text("4.6.0.")},
          {"Mode", K::STRING, text("autostage")},
          {"PollingIntervalInMinutes", K::LONGLONG, ll(5)},
          {"OperationRequestor", K::STRING, text("OS Administrator")},
          {"StagingDirectory", K::STRING, text("/opt/vek/tmp/stagingdirectory")},
          {"IsSelfUpdate", K::BOOL, false},
          {"TALVDORNPID", K::LONGLONG, ll(0)},
          {"LastBootUptime", K::STRING, text("None")},
          {"LastOperationTime", K::STRING, text("None")},
          {"Verify", K::STRING, text("autoVerify")},
          {"SelfUpdateStatus", K::STRING, text("None")},
          {"VEKCompName", K::STRING, text("")},
          {"ID", K::STRING, text("TALVVEK")},
          {"etag", K::STRING, text("")},
          {"isWriteSynced", K::BOOL, true},
          {"Capabilities", K::STRINGLIST, QStringList{QStringLiteral("BundleRuntimeUpdate")}},
          {"IsStagingPathValid", K::BOOL, true}}},
        {"CVEKSettingsData", [] { return new CVEKSettingsData; },
         {{"AdditionalBaseline", K::STRING, text("None")},
          {"IgnoreWarnings", K::BOOL, false},
          {"InstallationOptions", K::HINTENT, text("CVEKInstallationOptions")},
          {"MessageID", K::STRING, text("None")},
          {"InstallOrStageOccurredViaMode", K::STRING, text("None")},
          {"OptionalComponents", K::HINTENT, text("CVEKOptionalComponents")},
          {"RebootOptions", K::HINTENT, text("CVEKRebootOptions")},
          {"RebootAllowed", K::BOOL, false},
          {"RequestStatus", K::STRING, text("Idle")},
          {"SaveLogs", K::BOOL, true},
          {"TpmByPassFlag", K::BOOL, true},
          {"Schedule", K::HINTENT, text("CVEKSchedule")},
          {"OperationMode", K::STRING, text("Online")},
          {"UriBaseline", K::STRING, text("None")},
          {"StageRetryCount", K::LONGLONG, ll(2)},
          {"StageRetryDelay", K::LONGLONG, ll(600)},
          {"UriBaselineVersion", K::STRING, text("")},
          {"InstallSet", K::HINTENTLIST, {}},
          {"AdditionalMessageIDs", K::HINTENTLIST, {}},
          {"DirectDeploy", K::BOOL, false},
          {"EnableVelmQueuedUpdates", K::BOOL, true},
          {"WaitTimeInSeconds", K::LONGLONG, ll(0)},
          {"UpdateSubOperationAllowed", K::STRING, text("Ignore")},
          {"etag", K::STRING, text("")},
          {"isWriteSynced", K::BOOL, true}}},
        {"CVEKInstallationOptions", [] { return new CVEKInstallationOptions; },
         {{"Downgrade", K::BOOL, false},
          {"FirmwareOnly", K::BOOL, false},
          {"Rewrite", K::BOOL, false},
          {"SoftwareOnly", K::BOOL, false}}},
        {"CVEKOptionalComponents", [] { return new CVEKOptionalComponents; },
         {{"WOLK", K::BOOL, false}, {"SNMP", K::BOOL, false}, {"WBEM", K::BOOL, false}}},
        {"CVEKRebootOptions", [] { return new CVEKRebootOptions; },
         {{"Action", K::STRING, text("IfNeeded")},
          {"DelaySeconds", K::LONGLONG, ll(60)},
          {"RebootMessage", K::STRING, text("Rebooting this server")}}},
        {"CVEKSchedule", [] { return new CVEKSchedule; },
         {{"DateTime", K::STRING, text("")},
          {"Recurrence", K::LONGLONG, ll(0)},
          {"ScheduleType", K::STRING, text("")},
          {"ScheduleStatus", K::STRING, text("")},
          {"ScheduleOptions", K::STRING, text("")}}},
        {"CPLData", [] { return new CPLData; },
         {{"BaselineUri", K::STRING, text("")},
          {"EnableVelmQueuedUpdates", K::BOOL, false},
          {"InstallState", K::HINTENT, text("CPLInstallState")},
          {"InstallSchedule", K::HINTENT, text("CPLInstallSchedule")},
          {"InstallType", K::STRING, text("")},
          {"etag", K::STRING, text("")},
          {"isWriteSynced", K::BOOL, true}}},
        {"CPLInstallState", [] { return new CPLInstallState; },
         {{"AdditionalMessageIDs", K::HINTENTLIST, {}},
          {"InstallOrStageOccurredViaMode", K::STRING, text("")},
          {"InstalledStateTimestamp", K::STRING, text("")},
          {"MessageID", K::STRING, text("")},
          {"State", K::STRING, text("Uninitialized")}}},
        {"CPLInstallSchedule", [] { return new CPLInstallSchedule; },
         {{"DateTime", K::STRING, text("")},
          {"ScheduleOptions", K::STRING, text("")},
          {"ScheduleType", K::STRING, text("")},
          {"ScheduledDelayedDateTime", K::STRING, text("")}}},
        {"CSystemInventory", [] { return new CSystemInventory; },
         {{"FailedDependencyComponents", K::HINTENT, text("CFailedDependencyComponents")},
          {"ComponentInventory", K::HINTENT, text("CComponentInventory")},
          {"IsInstallerSuccess", K::BOOL, false},
          {"hasFailedDependency", K::BOOL, false},
          {"HasOmittedComponents", K::BOOL, false},
          {"NodeStatus", K::STRING, text("")},
          {"RebootRequiredAfterDeploy", K::BOOL, false},
          {"ComponentCount", K::LONGLONG, ll(0)},
          {"SoftwareAndDriverComponentCount", K::LONGLONG, ll(0)},
          {"FirmwareComponentCount", K::LONGLONG, ll(0)}}},
        {"CComponentInventory", [] { return new CComponentInventory; },
         {{"ComponentFile", K::STRING, text("")},
          {"ComponentName", K::STRING, text("")},
          {"ComponentType", K::STRING, text("")},
          {"VersionInBaseline", K::STRING, text("")},
          {"InstalledVersion", K::STRING, text("")},
          {"PreviousInstalledVersion", K::STRING, text("")},
          {"RebootRequired", K::STRING, text("")},
          {"DeploymentResult", K::STRING, text("")}}},
        {"CFailedDependencyComponents", [] { return new CFailedDependencyComponents; },
         {{"ComponentFile", K::STRING, text("")},
          {"ComponentName", K::STRING, text("")},
          {"ComponentType", K::STRING, text("")},
          {"VersionInBaseline", K::STRING, text("")},
          {"InstalledVersion", K::STRING, text("")},
          {"ReasonForFailedDependency", K::STRING, text("")}}},
        {"CVEKVelmDetails", [] { return new CVEKVelmDetails; },
         {{"velmname", K::STRING, text("localvelm")},
          {"passphrase", K::STRING, text("")},
          {"username", K::STRING, text("")},
          {"password", K::STRING, text("")},
          {"certificatepath", K::STRING, text("")},
          {"privatekeypath", K::STRING, text("")},
          {"privatekeypassword", K::STRING, text("")},
          {"providertype", K::LONGLONG, ll(0)},
          {"vekversionDB", K::STRING, text("4.6.0.")},
          {"isread", K::BOOL, false}}},
    };
    return cases;
}

// The classes that can be made by name. CVEKInstallationOptions, CVEKOptionalComponents and
// CVEKRebootOptions have rows above but must not be registered. CVELMInstallSetComponent is the
// reverse case: it is registered but has no row, so here only the test with the separate program
// looks for it.
const QStringList kRegistered = {
    "CComponentInventory", "CFailedDependencyComponents", "CPLData", "CPLInstallSchedule",
    "CPLInstallState", "CSystemInventory", "CVEKData", "CVEKSchedule", "CVEKSettingsData",
    "CVEKVelmDetails", "CVELMInstallSetComponent"};

// Through a reference to a polymorphic object typeid gives the type the object really has, so a
// clone that was cut down to its base class would be noticed.
const std::type_info &typeOf(const CHIntent &object)
{
    return typeid(object);
}

// Checks the five members that active records have besides their own. In a new object both ids are
// -1 and the three texts are empty. The second argument only names the object in failure messages.
void expectSystemMembers(const CHIntent &object, const std::string &where)
{
    EXPECT_TRUE(object.isActiveRecord()) << where;
    EXPECT_EQ(object.getLongLong(QStringLiteral("h_id")), -1) << where;
    EXPECT_EQ(object.getLongLong(QStringLiteral("attachable_id")), -1) << where;
    for (const char *name : {"attachable_type", "created_at", "update_at"}) {
        EXPECT_EQ(object.memberKind(QLatin1String(name)), K::STRING) << where << name;
        EXPECT_TRUE(object.getString(QLatin1String(name)).isEmpty()) << where << name;
    }
}

} // namespace

TEST(DataClasses, DefaultObjectsHoldTheirMembersKindsAndValues)
{
    for (const ClassCase &c : classCases()) {
        const std::unique_ptr<CHIntent> object(c.make());
        const std::string where = c.className;
        EXPECT_EQ(object->className().toStdString(), where);
        // The exact count rules out unexpected members. CVEKData, for example, has 18 rows and so
        // must report 18 + 5 = 23.
        EXPECT_EQ(object->memberCount(), c.members.size() + 5) << where;
        expectSystemMembers(*object, where);
        for (const Member &m : c.members) {
            const QString name = QLatin1String(m.name);
            // Stops the test on a wrong or missing member, because the kind decides which accessor
            // the branches below use.
            ASSERT_EQ(object->memberKind(name), m.kind) << where << "." << m.name;
            const std::string member = where + "." + m.name;
            if (m.kind == K::HINTENT) {
                // A nested object exists from the start, so code can use it without creating it
                // first. It must know the outer object as its parent and carries system members of
                // its own.
                const HSharedPtr child = object->getHIntent(name);
                ASSERT_TRUE(child) << member;
                EXPECT_EQ(child->className(), m.value.toString()) << member;
                EXPECT_EQ(child->parent(), object.get()) << member;
                expectSystemMembers(*child, member);
            } else if (m.kind == K::HINTENTLIST) {
                // Lists of objects start empty, so the row needs no value and only the size is
                // checked.
                EXPECT_EQ(object->listSize(name), 0) << member;
            } else {
                EXPECT_EQ(*object->memberValue(name), m.value) << member;
            }
        }
    }
}

TEST(DataClasses, SharedTextsMatchTheConstants)
{
    // The table above spells the version out, while this compares with the constant. Both have to
    // hold, so a new release version means changing the constant and the two rows that contain it.
    EXPECT_EQ(CVEKData().getString(QStringLiteral("ServiceVersion")), VEK_RELEASE_VERSION_DOTTED);
    EXPECT_EQ(CVEKVelmDetails().getString(QStringLiteral("vekversionDB")), VEK_RELEASE_VERSION_DOTTED);
    EXPECT_EQ(CVEKData().getString(QStringLiteral("ID")), AGENT_NAMESPACE);
    // The default path is put together from the fixed directory and the constant for the last
    // part, so a renamed staging directory must show up in the data class as well.
    EXPECT_EQ(CVEKData().getString(QStringLiteral("StagingDirectory")),
              QStringLiteral("/opt/vek/tmp/") + DEFAULT_STAGING_DIRECTORY_NAME);
}

TEST(DataClasses, EmptyObjectListsRefuseStringLists)
{
    CVEKSettingsData settings;
    // An empty list has no elements that could give away their kind. The member must remember that
    // it holds objects, refuse the strings and keep its kind.
    EXPECT_FALSE(settings.setStringList(QStringLiteral("InstallSet"), {QStringLiteral("x")}));
    EXPECT_FALSE(settings.setStringList(QStringLiteral("AdditionalMessageIDs"), {QStringLiteral("x")}));
    EXPECT_EQ(settings.memberKind(QStringLiteral("InstallSet")), K::HINTENTLIST);
    CPLInstallState state;
    EXPECT_FALSE(state.setStringList(QStringLiteral("AdditionalMessageIDs"), {QStringLiteral("x")}));

    CSystemInventory inventory;
    // Starts as the opposite of what is expected, so the false below proves that the call has
    // written it. The next call then has to turn it back to true.
    bool ok = true;
    // ComponentInventory is a single object despite its name. Asking for a list is reported as a
    // failure and not answered with a list of one.
    inventory.getHIntentList(QStringLiteral("ComponentInventory"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(inventory.getHIntent(QStringLiteral("ComponentInventory"), &ok));
    EXPECT_TRUE(ok);
}

TEST(DataClasses, CopiesAndClonesAreIndependentAndKeepTheirClass)
{
    CVEKSettingsData source;
    const std::unique_ptr<CHIntent> clone(source.clone());
    ASSERT_NE(dynamic_cast<CVEKSettingsData *>(clone.get()), nullptr);
    // The change is made one level down, in a nested object. A clone that copied only the
    // reference to it would change the source too, and "IfNeeded" would be gone there.
    clone->getHIntent(QStringLiteral("RebootOptions"))->setString(QStringLiteral("Action"), QStringLiteral("Never"));
    clone->setString(QStringLiteral("RequestStatus"), QStringLiteral("Staging"));
    EXPECT_EQ(source.getHIntent(QStringLiteral("RebootOptions"))->getString(QStringLiteral("Action")), QStringLiteral("IfNeeded"));
    EXPECT_EQ(source.getString(QStringLiteral("RequestStatus")), QStringLiteral("Idle"));
    // The nested object must point to its new owner; a parent still leading to the source would
    // dangle once the source is destroyed.
    EXPECT_EQ(clone->getHIntent(QStringLiteral("RebootOptions"))->parent(), clone.get());

    const CPLData data;
    // The copy constructor has to go as deep as clone does. Here too a nested value is changed in
    // the copy, and the source must keep "Uninitialized".
    CPLData copy(data);
    copy.getHIntent(QStringLiteral("InstallState"))->setString(QStringLiteral("State"), QStringLiteral("Installed"));
    EXPECT_EQ(data.getHIntent(QStringLiteral("InstallState"))->getString(QStringLiteral("State")), QStringLiteral("Uninitialized"));
    // Compares the objects' identity and not their content: equal values in one shared object
    // would not be good enough.
    EXPECT_NE(copy.getHIntent(QStringLiteral("InstallSchedule")), data.getHIntent(QStringLiteral("InstallSchedule")));

    for (const ClassCase &c : classCases()) {
        const std::unique_ptr<CHIntent> object(c.make());
        // create and clone are called through the base class, so a class that does not override
        // them would give back the wrong type here.
        const std::unique_ptr<CHIntent> made(object->create());
        const std::unique_ptr<CHIntent> cloned(object->clone());
        EXPECT_EQ(typeOf(*made), typeOf(*object)) << c.className;
        EXPECT_EQ(typeOf(*cloned), typeOf(*object)) << c.className;
        // Only the sizes are compared; the values of a new object are covered by the test of the
        // defaults.
        EXPECT_EQ(cloned->toJSON().size(), object->toJSON().size()) << c.className;
    }
}

TEST(DataClasses, TheRegisteredClassesAreInTheRegistry)
{
    for (const ClassCase &c : classCases()) {
        const QString name = QLatin1String(c.className);
        // Works in both directions: a listed class missing from the registry fails, and so does a
        // class that is registered without being listed.
        EXPECT_EQ(CHIntent::isRegistered(name), kRegistered.contains(name)) << c.className;
        // The other classes end here, since the registry has nothing to make them from.
        if (!kRegistered.contains(name))
            continue;
        const std::unique_ptr<CHIntent> made(CHIntent::createObject(name, false));
        const std::unique_ptr<CHIntent> expected(c.make());
        ASSERT_TRUE(made) << c.className;
        EXPECT_EQ(typeOf(*made), typeOf(*expected)) << c.className;
    }

    // The prototype belongs to the registry and is only used to make a new object, which the
    // caller owns and may change.
    const std::unique_ptr<CHIntent> schedule(CHIntent::registeredPrototype(QStringLiteral("CVEKSchedule"))->create());
    // Five members of its own and the five system members give 10.
    EXPECT_EQ(schedule->memberCount(), 10);
    EXPECT_EQ(schedule->getLongLong(QStringLiteral("Recurrence")), 0);
}

TEST(DataClasses, ASecondRegistrationKeepsTheFirstPrototype)
{
    const HSharedPtr first = CHIntent::registeredPrototype(QStringLiteral("CFailedDependencyComponents"));
    ASSERT_TRUE(first);
    EXPECT_NE(dynamic_cast<CFailedDependencyComponents *>(first.data()), nullptr);
    {
        // The registrar lives only in this block. While it exists it has its own prototype, but a
        // lookup must still give the first one.
        const CHIntentRegistrar<CFailedDependencyComponents> again(QStringLiteral("CFailedDependencyComponents"));
        EXPECT_NE(again.prototype(), first);
        EXPECT_EQ(CHIntent::registeredPrototype(QStringLiteral("CFailedDependencyComponents")), first);
    }
    // Asked again after the second registrar is gone: its destruction must not remove or replace
    // the entry that the first one made.
    EXPECT_EQ(CHIntent::registeredPrototype(QStringLiteral("CFailedDependencyComponents")), first);
}

// A separate program is needed because this one uses the data classes by name and so links them in
// any case. Registrations made by static objects can be lost when a linker leaves out parts of a
// library that nothing refers to.
TEST(DataClasses, EveryExecutableHasTheRegistrations)
{
    // The probe links vekservice and nothing else, and names no data class.
    QProcess probe;
    probe.start(QStringLiteral(VEK_REGISTRY_PROBE), QStringList());
    // Waits up to 30 seconds. The result is also false if the program could not be started, so the
    // exit code is read only after a real run.
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitCode(), 0);
    // The program prints one name per line; skipping empty parts drops the piece after the last
    // line feed.
    const QStringList names = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Further names in the output are accepted; only the listed ones have to be there.
    for (const QString &name : kRegistered)
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
}
