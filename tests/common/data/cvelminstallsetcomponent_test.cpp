// The install-set component record: its seventeen members and defaults, the registry that
// makes it by name, no table at start-up, and independent clones.
#include "cvelminstallsetcomponent.h"
#include "dbtestsupport.h"
#include "hintent.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using K = HIntentMemberType;

// One expected member. The value is not used for string lists, which are only checked for being
// empty.
struct Member
{
    const char *name;
    K kind;
    QVariant value;
};

// The list is built at the first call and shared by later ones. A member added to the record needs
// a row here and a new count in expectDefaults.
const QList<Member> &defaults()
{
    static const QList<Member> members = {
        {"id", K::STRING, QString()},          {"name", K::STRING, QString()},
        {"filename", K::STRING, QString()},    {"sequence_name", K::STRING, QString()},
        {"waittime", K::LONGLONG, 0LL},        {"action", K::LONGLONG, 0LL},
        {"version", K::STRING, QString()},     {"installed_version", K::STRING, QString()},
        {"locked", K::BOOL, false},            {"type", K::STRING, QString()},
        {"criticality", K::LONGLONG, 0LL},     {"updatableby", K::STRINGLIST, QStringList()},
        {"size", K::LONGLONG, 0LL},            {"activates", K::LONGLONG, 0LL},
        {"deviceGUID", K::STRING, QString()},  {"targetGUIDs", K::STRINGLIST, QStringList()},
        {"uri", K::STRING, QString()},
    };
    return members;
}

// Checks a record that nobody has changed yet. The exact count together with the presence of each
// listed name also rules out members that are not in the list.
void expectDefaults(const CHIntent &record)
{
    EXPECT_EQ(record.className(), QStringLiteral("CVELMInstallSetComponent"));
    EXPECT_FALSE(record.isActiveRecord());
    EXPECT_EQ(record.memberCount(), 17);
    // The system members of active records, such as h_id, must be missing, because this record is
    // not stored in a table.
    EXPECT_FALSE(record.hasMember(QStringLiteral("h_id")));
    for (const Member &m : defaults()) {
        const QString name = QLatin1String(m.name);
        // A wrong kind leaves this helper at once, since the value check below is chosen by kind.
        // It does not end the calling test.
        ASSERT_EQ(record.memberKind(name), m.kind) << m.name;
        // The cast on the other branch only makes memberValue callable on the const record; the
        // value is read and nothing is written through it.
        if (m.kind == K::STRINGLIST)
            EXPECT_TRUE(record.getStringList(name).isEmpty()) << m.name;
        else
            EXPECT_EQ(*const_cast<CHIntent &>(record).memberValue(name), m.value) << m.name;
    }
}

// An own name is needed because GoogleTest does not allow TEST and TEST_F to share one suite name.
class InstallSetComponentDbTest : public DbTest
{
};

}  // namespace

TEST(CVELMInstallSetComponentTest, TheRegistryMakesTheRecordWithItsDefaults)
{
    ASSERT_TRUE(CHIntent::isRegistered(QStringLiteral("CVELMInstallSetComponent")));
    // The caller owns the object that createObject returns, so it goes straight into a smart
    // pointer.
    const std::unique_ptr<CHIntent> made(CHIntent::createObject(QStringLiteral("CVELMInstallSetComponent"), false));
    ASSERT_TRUE(made);
    // The class name is only text inside the object; the cast proves that the registry made the
    // real C++ type.
    EXPECT_NE(dynamic_cast<CVELMInstallSetComponent *>(made.get()), nullptr);
    expectDefaults(*made);
    expectDefaults(CVELMInstallSetComponent());
}

TEST(CVELMInstallSetComponentTest, ACloneIsIndependentOfItsRecord)
{
    CVELMInstallSetComponent record;
    record.setString(QStringLiteral("filename"), QStringLiteral("bios.zip"));
    record.setLongLong(QStringLiteral("criticality"), 3);
    record.setStringList(QStringLiteral("updatableby"), {QStringLiteral("Uefi")});
    const std::unique_ptr<CHIntent> clone(record.clone());
    ASSERT_NE(dynamic_cast<CVELMInstallSetComponent *>(clone.get()), nullptr);
    // Both name lists are sorted before the comparison, so the order in which members are listed
    // does not matter.
    QStringList names = clone->memberNames();
    names.sort();
    QStringList expected = record.memberNames();
    expected.sort();
    ASSERT_EQ(names, expected);
    for (const QString &name : names)
        EXPECT_EQ(*clone->memberValue(name), *record.memberValue(name)) << name.toStdString();

    // One plain member and one list are changed in the clone after the values were found equal. If
    // the two shared storage, the change would show up in the record below.
    clone->setString(QStringLiteral("filename"), QStringLiteral("nic.zip"));
    clone->setStringList(QStringLiteral("updatableby"), {QStringLiteral("VELM")});
    EXPECT_EQ(record.getString(QStringLiteral("filename")), QStringLiteral("bios.zip"));
    EXPECT_EQ(record.getStringList(QStringLiteral("updatableby")), QStringList{QStringLiteral("Uefi")});
    EXPECT_EQ(record.getLongLong(QStringLiteral("criticality")), 3);

    // create gives a new object with default values even though the record has been changed by
    // now, whereas clone carries the current values over.
    const std::unique_ptr<CHIntent> fresh(record.create());
    expectDefaults(*fresh);
}

TEST_F(InstallSetComponentDbTest, StartUpCreatesNoTableForTheRecord)
{
    initializePool();
    captureStdout();
    CHIntent::createTablesForRegisteredClasses();
    EXPECT_EQ(capturedStdout().find("Error"), std::string::npos);
    RawDb raw(dbPath);
    const QStringList tables = raw.tables();
    // CVEKData is the counter-check: its table shows that creation really ran, so the missing
    // table below means that the record was passed over. Being registered is not enough for a
    // table; the record also reports that it is not an active record.
    EXPECT_TRUE(tables.contains(QStringLiteral("CVEKData")));
    EXPECT_FALSE(tables.contains(QStringLiteral("CVELMInstallSetComponent")));
}
