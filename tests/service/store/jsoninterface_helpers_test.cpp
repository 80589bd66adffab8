// The local namespace store's helpers: message IDs, the operation time, the operation
// requestor, the reset of the request status, and the controller's clock.
#include "jsoninterfacetest.h"

#include "clock.h"

#include <QDateTime>
#include <QFile>

namespace {

// Empty input is not parsed: it gives an intent built directly with no member set. That lets a
// list hold a message without any MessageID beside one whose MessageID is an empty text, which has
// to come from JSON.
HSharedPtr message(const QByteArray &json)
{
    return json.isEmpty() ? HSharedPtr(new CHIntent(QStringLiteral("M"))) : CHIntent::fromJSONUtf8(json);
}

} // namespace

TEST_F(JsonInterfaceTest, MessageIDsAreCollectedInOrderWithoutEmptyOnes)
{
    // Four messages yield two IDs: the empty MessageID and the absent one are both skipped, and
    // the extra member beside B plays no part.
    const HIntentList list{message("{\"MessageID\":\"A\"}"), message("{\"MessageID\":\"\"}"), message(""),
                           message("{\"MessageID\":\"B\",\"Other\":1}")};
    EXPECT_EQ(CJsonInterface::getMessageIDs(list), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(CJsonInterface::getMessageIDs(HIntentList()).isEmpty());
    // Collecting works on the given list alone, so no document has come into being.
    EXPECT_TRUE(documents().isEmpty());
}

TEST_F(JsonInterfaceTest, AdditionalMessageIDsAreSplitKeepingEmptyParts)
{
    // Without a settings document nothing is written, and initDB does not run.
    store->setAdditionalMessageIDs(QStringLiteral("A,B"), QStringLiteral("ignored"), ',');
    EXPECT_FALSE(documentExists(kSettings));

    // The setter writes only into an existing settings document, so it has to be made before the
    // cases can store anything.
    ASSERT_EQ(store->initDB(kSettings), 0);
    // Splitting drops nothing: "A,,B" gives three parts with an empty one in the middle, and an
    // empty text gives a list of one empty text, not an empty list. With ';' as separator "A,B"
    // stays a single entry.
    const struct
    {
        QString ids;
        char separator;
        QStringList stored;
    } cases[] = {
        {QStringLiteral("A,,B"), ',', {QStringLiteral("A"), QString(), QStringLiteral("B")}},
        {QString(), ',', {QString()}},
        {QStringLiteral("a;B;b"), ';', {QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("b")}},
        {QStringLiteral("A,B"), ';', {QStringLiteral("A,B")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(str(c.ids));
        // Each pass replaces the list that the previous case stored, so no part of an earlier list
        // may remain.
        store->setAdditionalMessageIDs(c.ids, QStringLiteral("ignored"), c.separator);
        EXPECT_EQ(store->getStringList(kSettings, QStringLiteral("AdditionalMessageIDs")), c.stored);
    }
    // The raw bytes are searched, so the second argument would be found under whatever member it
    // had been stored.
    EXPECT_FALSE(documentBytes(kSettings).contains("ignored"));
}

TEST_F(JsonInterfaceTest, AdditionalMessageIDsReplaceAListOfMessageObjects)
{
    writeDocument(kSettings, "{\"AdditionalMessageIDs\":[{\"MessageID\":\"Old\"}],\"etag\":\"E\",\"isWriteSynced\":false}");
    // Makes sure the starting point is really a list of objects; otherwise the change of list kind
    // would not be exercised.
    ASSERT_EQ(document(kSettings)->memberKind(QStringLiteral("AdditionalMessageIDs")), HIntentMemberType::HINTENTLIST);
    store->setAdditionalMessageIDs(QStringLiteral("X,Y"), QString(), ',');
    EXPECT_EQ(store->getStringList(kSettings, QStringLiteral("AdditionalMessageIDs")),
              (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
    // No etag and no isWriteSynced change.
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("etag")), QStringLiteral("E"));
    // The flag was laid out as false, so a write that marked the document synced would turn it
    // true.
    EXPECT_FALSE(store->getBool(kSettings, QStringLiteral("isWriteSynced")));
}

TEST_F(JsonInterfaceTest, TheLastOperationTimeIsUtcToTheSecond)
{
    CVirtualClock virtualClock(QDateTime(QDate(2026, 12, 15), QTime(9, 11, 19, 450), Qt::UTC));
    // The virtual clock is a local object, so it is installed just for the one call and taken out
    // again before the checks.
    CClock::install(&virtualClock);
    store->setLastOperationTime();
    CClock::install(nullptr);

    // 09:11:19.450 is stored as 09:11:19Z: the milliseconds do not appear, and the Z marks UTC.
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("LastOperationTime")), QStringLiteral("2026-12-15T09:11:19Z"));
    EXPECT_TRUE(log->contains(QStringLiteral("Last Operation Time is set to 2026-12-15T09:11:19Z")));
    // The status document was made with its defaults by that first write.
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("ServiceState")), QStringLiteral("Disabled"));

    // Defaults are made once for a class in this process. A status document deleted after that is
    // not made again: the next call logs its failure and leaves the file missing.
    ASSERT_TRUE(QFile::remove(root->path(vital(QStringLiteral("CVEKData.json")))));
    store->setLastOperationTime();
    EXPECT_TRUE(log->contains(QStringLiteral("Setting Last Operation Time is failed")));
    EXPECT_FALSE(documentExists(kStatus));
}

// ---- The operation requestor ----------------------------------------------------------------

class JsonInterfaceRequestorTest : public JsonInterfaceTest
{
protected:
    // Writes the files directly, without the store's setters. The etag E0 and the true sync flag
    // are known starting values for later checks. The requestor goes into the JSON unescaped, so
    // it must hold no quote or backslash. An empty managerDocument writes no central-manager file.
    void layOut(const QString &requestor, const QByteArray &managerDocument)
    {
        writeDocument(kStatus, "{\"OperationRequestor\":\"" + requestor.toUtf8() + "\",\"etag\":\"E0\",\"isWriteSynced\":true}");
        if (!managerDocument.isEmpty())
            writeDocument(kManager, managerDocument);
    }
    QString requestor() const { return store->getString(kStatus, QStringLiteral("OperationRequestor")); }
};

TEST_F(JsonInterfaceRequestorTest, TheCentralManagersRequestIsNotReadBeforeItsDocumentIsInitialised)
{
    // A damaged central-manager document would be logged and kept aside if it were read.
    layOut(QStringLiteral("talvpalisar"), "garbage");
    // No initDB has run for the central manager here, so the requestor falls back to the
    // administrator although the stored one named the manager, and the call still succeeds.
    EXPECT_EQ(store->setOperationRequestor(QString(), false), 0);
    EXPECT_EQ(requestor(), QStringLiteral("OS Administrator"));
    EXPECT_FALSE(root->exists(vital(QStringLiteral("CPLData.json.bad"))));
    EXPECT_EQ(documentBytes(kManager), QByteArray("garbage"));
}

TEST_F(JsonInterfaceRequestorTest, TheInstallStateDecides)
{
    // The state is compared without regard to case: "pending" selects the manager and
    // "UNINITIALIZED" the administrator. Another state such as "Staging", or no InstallState at
    // all, keeps the current requestor and still returns 0.
    const struct
    {
        const char *what;
        QString current;
        QByteArray manager;
        int result;
        QString after;
    } cases[] = {
        {"pending in lower case", QStringLiteral("OS Administrator"), "{\"InstallState\":{\"State\":\"pending\"}}", 0,
         QStringLiteral("TALVPalisar")},
        {"uninitialized after the manager", QStringLiteral("TALVPalisar"), "{\"InstallState\":{\"State\":\"UNINITIALIZED\"}}", 0,
         QStringLiteral("OS Administrator")},
        {"uninitialized after an administrator", QStringLiteral("OS Administrator"),
         "{\"InstallState\":{\"State\":\"Uninitialized\"}}", 0, QStringLiteral("OS Administrator")},
        {"another state", QStringLiteral("TALVPalisar"), "{\"InstallState\":{\"State\":\"Staging\"}}", 0,
         QStringLiteral("TALVPalisar")},
        {"no install state", QStringLiteral("TALVPalisar"), "{\"BaselineUri\":\"x\"}", 0, QStringLiteral("TALVPalisar")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CJsonInterface fresh(false, clock);
        layOut(c.current, c.manager);
        // This step is what makes the central manager's document count, in contrast to the test
        // above. It has to keep the InstallState already laid out, since the decision rests on it.
        ASSERT_EQ(fresh.initDB(kManager), 0);
        EXPECT_EQ(fresh.setOperationRequestor(QString(), false), c.result);
        // Read through the fixture's store and not the fresh one, so the value must have reached
        // the document.
        EXPECT_EQ(requestor(), c.after);
    }
    // Checked once for the whole loop: a failed read is logged although every case returned 0.
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to read from talvserversettings")));
}

TEST_F(JsonInterfaceRequestorTest, AnEtagIsStoredWhateverTheOutcome)
{
    layOut(QStringLiteral("OS Administrator"), "{\"InstallState\":{\"State\":\"Pending\"}}");
    ASSERT_EQ(store->initDB(kManager), 0);
    // Removed after initDB, so the store still tries to read the document and fails, instead of
    // skipping it as it does before initialisation.
    ASSERT_TRUE(QFile::remove(root->path(vital(QStringLiteral("CPLData.json")))));

    // The central manager's document is gone: 1, but the etag and the sync flag are written.
    EXPECT_EQ(store->setOperationRequestor(QStringLiteral("E5"), false), 1);
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("etag")), QStringLiteral("E5"));
    EXPECT_FALSE(store->getBool(kStatus, QStringLiteral("isWriteSynced")));
    // A failed read decides nothing, so the requestor stays as laid out while the etag moves from
    // E0 to E5.
    EXPECT_EQ(requestor(), QStringLiteral("OS Administrator"));

    // Once the document is back, the same store reads it again without another initDB.
    writeDocument(kManager, "{\"InstallState\":{\"State\":\"Pending\"}}");
    EXPECT_EQ(store->setOperationRequestor(QStringLiteral("E6"), true), 0);
    EXPECT_EQ(requestor(), QStringLiteral("TALVPalisar"));
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("etag")), QStringLiteral("E6"));
    EXPECT_TRUE(store->getBool(kStatus, QStringLiteral("isWriteSynced")));

    // Without an etag neither is touched.
    ASSERT_EQ(store->setBool(kStatus, QStringLiteral("isWriteSynced"), false, QString(), false), 0);
    // The flag was set to false just before, so the true passed here would show if it were written
    // without an etag.
    EXPECT_EQ(store->setOperationRequestor(QString(), true), 0);
    EXPECT_EQ(store->getString(kStatus, QStringLiteral("etag")), QStringLiteral("E6"));
    EXPECT_FALSE(store->getBool(kStatus, QStringLiteral("isWriteSynced")));
}

// ---- The request status ---------------------------------------------------------------------

TEST_F(JsonInterfaceTest, TheRequestStatusIsResetWhicheverListKindTheDocumentHolds)
{
    const QByteArray lists[] = {
        "[\"A\",\"B\",\"C\"]",
        "[{\"MessageID\":\"A\"},{\"MessageID\":\"B\"}]",
    };
    for (const QByteArray &list : lists) {
        SCOPED_TRACE(list.constData());
        // Every member to be reset starts with a value other than its reset value, and the whole
        // document is rewritten for each list kind, so the second pass does not start from an
        // already reset one.
        writeDocument(kSettings, "{\"RequestStatus\":\"StageFailed\",\"MessageID\":\"M7\",\"AdditionalMessageIDs\":" + list
                                     + ",\"UriBaseline\":\"https://h/b.iso\",\"UriBaselineVersion\":\"1.2\",\"etag\":\"E\","
                                       "\"isWriteSynced\":false}");
        EXPECT_EQ(store->resetRequestStatus(), 0);
        const HSharedPtr settings = document(kSettings);
        EXPECT_EQ(settings->getString(QStringLiteral("RequestStatus")), QStringLiteral("Idle"));
        EXPECT_EQ(settings->getString(QStringLiteral("MessageID")), QString());
        EXPECT_EQ(settings->listSize(QStringLiteral("AdditionalMessageIDs")), 0);
        // The baseline goes back to the text "None", whereas MessageID and UriBaselineVersion
        // become empty.
        EXPECT_EQ(settings->getString(QStringLiteral("UriBaseline")), QStringLiteral("None"));
        EXPECT_EQ(settings->getString(QStringLiteral("UriBaselineVersion")), QString());
        // The reset passes on no etag and does not mark the document synced, so both keep what was
        // laid out.
        EXPECT_EQ(settings->getString(QStringLiteral("etag")), QStringLiteral("E"));
        EXPECT_FALSE(settings->getBool(QStringLiteral("isWriteSynced")));
    }
}

TEST_F(JsonInterfaceTest, AResetWithARefusedWriteIsReported)
{
    // The last write succeeds, an earlier one is refused (MessageID holds a list).
    writeDocument(kSettings, "{\"RequestStatus\":\"Staged\",\"MessageID\":[\"x\"],\"UriBaselineVersion\":\"1\"}");
    // One refused write is enough for the result 1, but it does not stop the others: the status
    // and the baseline version are still reset.
    EXPECT_EQ(store->resetRequestStatus(), 1);
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("RequestStatus")), QStringLiteral("Idle"));
    EXPECT_EQ(store->getString(kSettings, QStringLiteral("UriBaselineVersion")), QString());

    // No settings document at all (its class already handled in this process).
    ASSERT_TRUE(QFile::remove(root->path(vital(QStringLiteral("CVEKSettingsData.json")))));
    EXPECT_EQ(store->resetRequestStatus(), 1);
    EXPECT_FALSE(documentExists(kSettings));
}

// ---- The controller's clock -----------------------------------------------------------------

TEST_F(JsonInterfaceTest, TheControllersClockIsReadOnlyWhenAsked)
{
    clock.dateTime = QStringLiteral("2026-12-15T09:11:19+00:00");
    // The etag and the sync flag are given on purpose: even a write that stores both must not ask
    // the controller for its time.
    ASSERT_EQ(store->setString(kSettings, QStringLiteral("RequestStatus"), QStringLiteral("Staging"), QStringLiteral("E"), true), 0);
    store->setLastOperationTime();
    store->setOperationRequestor(QStringLiteral("E"), true);
    store->resetRequestStatus();
    EXPECT_EQ(clock.calls, 0);

    // The answer is handed on as it came, with its offset +00:00 and not rewritten to Z.
    EXPECT_EQ(store->controllerDateTime(), QStringLiteral("2026-12-15T09:11:19+00:00"));
    clock.dateTime.clear();
    EXPECT_EQ(store->controllerDateTime(), QString());
    // Two requests make two calls, so the first answer is not kept and reused. An empty answer
    // comes back as an empty text.
    EXPECT_EQ(clock.calls, 2);
    EXPECT_EQ(clock.etagsPassed, (QStringList{QString(), QString()}));
}
