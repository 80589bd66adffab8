// CMOXInterface's install-state and agent-state operations against the controller simulator:
// the requestor decided from the central manager's install state, the last operation time,
// the reset of the request status, and the install-state comparisons.
#include "moxinterface.h"

#include "moxinterfacestatesimfixture.h"

#ifdef VEK_TESTBED

#include "logentries.h"

namespace {

// Starting from an object value matters for an empty list: members({}) gives an empty object,
// where a default Json::Value would be null.
Json::Value members(std::initializer_list<std::pair<const char *, Json::Value>> list)
{
    Json::Value v(Json::objectValue);
    for (const auto &m : list)
        v[m.first] = m.second;
    return v;
}

// A null state leaves out the InstallState member altogether. That differs from an InstallState
// that is there but has no State inside, which the comparison test builds by hand.
CHIntent withState(const char *state)
{
    CHIntent object;
    if (state) {
        HSharedPtr installState(new CHIntent);
        installState->setString(QStringLiteral("State"), QString::fromLatin1(state));
        object.setHIntent(QStringLiteral("InstallState"), installState, false);
    }
    return object;
}

using MOXInterfaceStateTest = MOXInterfaceStateSimTest;

// Every case lays down its own agent, Settings and server settings documents and then takes a
// fresh interface, so that nothing cached for the previous case can decide the next one.
TEST_F(MOXInterfaceStateTest, OperationRequestorFollowsTheCentralManagersState)
{
    struct Case
    {
        const char *name;
        const char *state;  // nullptr: no server settings
        bool enabled;
        const char *requestor;
        const char *expected;
        bool reset;
    };
    // The requestor goes to TALVPalisar when the state is pending in any letter case, or staged
    // with the flag on; otherwise it is OS Administrator. The request status is reset in one
    // situation, when an uninitialized central manager loses the requestor role it held. With the
    // settings absent the role changes hands too, but the Settings are left alone.
    const Case cases[] = {
        {"settings absent", nullptr, false, "TALVPalisar", "OS Administrator", false},
        {"settings absent, administrator", nullptr, true, "OS Administrator", "OS Administrator", false},
        {"uninitialized", "Uninitialized", false, "TALVPalisar", "OS Administrator", true},
        {"uninitialized, administrator", "Uninitialized", true, "OS Administrator", "OS Administrator", false},
        {"staged, switched off", "Staged", false, "OS Administrator", "OS Administrator", false},
        {"staged, switched on", "Staged", true, "OS Administrator", "TALVPalisar", false},
        {"pending in capitals", "PENDING", false, "OS Administrator", "TALVPalisar", false},
        {"pending, unchanged", "Pending", false, "TALVPalisar", "TALVPalisar", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        putAgent(members({{"OperationRequestor", c.requestor}}));
        putSettings(members({{"RequestStatus", "Staged"}, {"MessageID", "VEK0001"}}));
        putServerSettings(c.state ? centralManagerSettings(c.state, c.enabled) : Json::Value());
        freshInterface();
        // Emptied after the documents are in place, so the PATCH counts below belong to
        // setOperationRequestor alone.
        restLog(true);
        QString etag;
        EXPECT_EQ(mox->setOperationRequestor(etag), 0);
        EXPECT_EQ(document(kAgentPath)["OperationRequestor"].asString(), c.expected);
        // One side is made a std::string so that the texts are compared; two plain char pointers
        // would compare addresses.
        const bool changed = std::string(c.requestor) != c.expected;
        // An unchanged requestor sends nothing.
        EXPECT_EQ(requests("PATCH", kAgentPath), changed ? 1 : 0);
        // Whether the Settings were written at all is what counts here. The exact series of writes
        // is checked in the reset test further down.
        EXPECT_EQ(requests("PATCH", kSettingsPath) > 0, c.reset);
        EXPECT_EQ(document(kSettingsPath)["RequestStatus"].asString(), c.reset ? "Idle" : "Staged");
    }
}

TEST_F(MOXInterfaceStateTest, LastOperationTimeAndRefresh)
{
    putAgent(members({{"OperationRequestor", "TALVPalisar"}}));
    putSettings();
    QString etag;
    EXPECT_EQ(mox->setLastOperationTime(etag), 0);
    // The expected text comes from the virtual clock, which allows an exact comparison. T and Z
    // are quoted because they are literal characters in the format, and toUTC is what makes the
    // trailing Z true.
    const QString expected = virtualClock.now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    EXPECT_EQ(document(kAgentPath)["LastOperationTime"].asString(), expected.toStdString());
    EXPECT_TRUE(log->contains(QStringLiteral("Last Operation Time is set to ") + expected));

    // The queue read's answer is the result; the requestor is still decided and logged.
    virtualClock.advance(61 * 1000);
    scriptAt("GET", kQueuePath, 500, 0);
    // 18 is the failed queue read coming back as the result. The refresh carries on regardless:
    // the requestor leaves TALVPalisar, and the time is written again. The clock was moved by 61
    // seconds first, so the time expected below differs from the one stored earlier and the old
    // value cannot satisfy the check.
    EXPECT_EQ(mox->refreshFromVelm(true, true, etag), 18);
    EXPECT_EQ(document(kAgentPath)["OperationRequestor"].asString(), "OS Administrator");
    EXPECT_TRUE(log->contains(QStringLiteral("Successfully set the Operation Requestor to OS Administrator")));
    EXPECT_EQ(document(kAgentPath)["LastOperationTime"].asString(),
              virtualClock.now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString());

    // Without the queue nothing is read of it; without the requestor nothing is written.
    sim(R"({"cmd":"restClearScripts"})");
    restLog(true);
    // With both flags off the call succeeds without a single request, so the last operation time
    // is not written either.
    EXPECT_EQ(mox->refreshFromVelm(false, false, etag), 0);
    EXPECT_EQ(restLog().size(), 0u);

    // A failed write of the time is reported.
    scriptAt("PATCH", kAgentPath, 500, 0);
    virtualClock.advance(1000);
    EXPECT_EQ(mox->setLastOperationTime(etag), 18);
    EXPECT_TRUE(log->contains(QStringLiteral("Setting Last Operation Time is failed")));
}

// The reset is a series of single-member writes. A refused member must not stop the ones after it,
// yet its error has to survive as the result even though later writes succeed.
TEST_F(MOXInterfaceStateTest, ResetRequestStatusMakesEveryWriteAndReportsTheFirstFailure)
{
    putSettings(members({{"RequestStatus", "Staged"}, {"MessageID", "VEK0001"}, {"UriBaseline", "https://depot.example/b.iso"}, {"UriBaselineVersion", "1.2"}}));
    QString etag;
    ASSERT_TRUE(mox->hasMember(QStringLiteral("Settings"), QStringLiteral("RequestStatus"), etag));
    restLog(true);
    // RequestStatus is taken, MessageID refused on every try, the rest taken.
    scriptAt("PATCH", kSettingsPath, 200, 1, members({}));
    // The scripted answers are used up in order: the first PATCH gets 200, the next three get 500,
    // and later ones are handled normally. RequestStatus takes the first, the three tries of
    // MessageID take the failures, and AdditionalMessageIDs, UriBaseline and UriBaselineVersion
    // then go through.
    scriptAt("PATCH", kSettingsPath, 500, 3);
    EXPECT_EQ(mox->resetRequestStatus(etag), 18);
    const Json::Value patches = ofMethod(restLog(), "PATCH");
    QStringList sent;
    // Each body carries one member, so the text between the first and second quotation mark is its
    // name: {"MessageID":""} yields MessageID.
    for (const Json::Value &p : patches)
        sent << QString::fromStdString(p["body"].asString()).section(QLatin1Char('"'), 1, 1);
    EXPECT_EQ(sent, (QStringList{"RequestStatus", "MessageID", "MessageID", "MessageID", "AdditionalMessageIDs",
                                 "UriBaseline", "UriBaselineVersion"}));
    const Json::Value settings = document(kSettingsPath);
    // The refused member keeps its old value while the later ones are reset, UriBaseline to the
    // word None and its version to an empty text.
    EXPECT_EQ(settings["MessageID"].asString(), "VEK0001");
    EXPECT_EQ(settings["UriBaseline"].asString(), "None");
    EXPECT_EQ(settings["UriBaselineVersion"].asString(), "");
}

TEST_F(MOXInterfaceStateTest, InstallStatesAndMessageIds)
{
    EXPECT_FALSE(CMOXInterface::getInstallState(withState("Pending"), withState("Staged")));
    EXPECT_TRUE(CMOXInterface::getInstallState(withState("Pending"), withState("pending")));
    EXPECT_FALSE(CMOXInterface::getInstallState(withState("Pending"), withState(nullptr)));
    // A missing state on the second side is not a plain mismatch: Staged on the first side gives
    // true, whereas Pending in the line above gives false. A missing state on the first side gives
    // false.
    EXPECT_TRUE(CMOXInterface::getInstallState(withState("Staged"), withState(nullptr)));
    EXPECT_FALSE(CMOXInterface::getInstallState(withState("UNINITIALIZED"), withState("Pending")));
    EXPECT_FALSE(CMOXInterface::getInstallState(withState(nullptr), withState("Pending")));
    EXPECT_FALSE(CMOXInterface::getInstallState(CHIntent(), withState("Pending")));

    // Zero means equal without regard to letter case. -1 is returned when either side has no state
    // to compare.
    EXPECT_EQ(mox->compareInstallStates(withState("Staged"), withState("staged")), 0);
    EXPECT_NE(mox->compareInstallStates(withState("Staged"), withState("Pending")), 0);
    EXPECT_EQ(mox->compareInstallStates(withState("Staged"), CHIntent()), -1);
    CHIntent noState;
    // InstallState is present but holds no State, which has to end in the same -1 as a missing
    // InstallState.
    noState.setHIntent(QStringLiteral("InstallState"), HSharedPtr(new CHIntent), false);
    EXPECT_EQ(mox->compareInstallStates(noState, withState("Staged")), -1);

    HIntentList messages;
    for (const char *id : {"A", "", "B"}) {
        HSharedPtr m(new CHIntent);
        m->setString(QStringLiteral("MessageID"), QString::fromLatin1(id));
        messages.append(m);
    }
    // A message without any MessageID is skipped just like the one with an empty text, and the
    // remaining ids keep their order.
    messages.append(HSharedPtr(new CHIntent));
    EXPECT_EQ(CMOXInterface::readMessageId(messages), (QStringList{"A", "B"}));
}

TEST_F(MOXInterfaceStateTest, ModeProviderTypeAndServerSettings)
{
    // The two type members differ on purpose, so the result shows that @odata.type is the one
    // taken.
    putAgent(members({{"@odata.type", "#TalvVek.v1_0_0.TalvVek"}, {"Type", "TalvVek.0"}}));
    putSettings(members({{"OperationMode", "Offline"}}));
    QString mode;
    QString type;
    QString etag;
    EXPECT_EQ(mox->getOperationMode(mode), 0);
    EXPECT_EQ(mode, QStringLiteral("Offline"));
    EXPECT_EQ(mox->getProviderType(type, etag), 0);
    EXPECT_EQ(type, QStringLiteral("#TalvVek.v1_0_0.TalvVek"));
    EXPECT_EQ(mox->getScheduleStatus(), 1);

    putServerSettings(Json::Value());
    EXPECT_FALSE(mox->hasServerSettings());
    putServerSettings(centralManagerSettings("Pending", false));
    // Read once, successful or not, until invalidated.
    EXPECT_FALSE(mox->hasServerSettings());
    mox->invalidateNamespace(QStringLiteral("TalvServerSettings"));
    EXPECT_TRUE(mox->hasServerSettings());
}

}  // namespace

#endif  // VEK_TESTBED
