/*
 * Saves, updates and reloads trees of persistent objects and checks that SQLite and memory agree
 * afterwards. A typical test builds a tree, calls save() or update(), then compares the ids,
 * holders and stamps in memory with the text that rows() and rowCount() read back. Tests that
 * count statements create a StatementRecorder just before the call under test, so that setup does
 * not blur the counts. Faults are planted through raw, as triggers or deleted rows, and time moves
 * when a test advances the clock. Throughout, an h_id of -1 marks an object without a row, and a
 * return of 0 means that nothing was saved or loaded.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbsavesupport.h"

#include <QPair>

#include <sqlite3.h>

#include <functional>

namespace {

// The stamp a save writes while the clock has not been advanced. The last group before "pm" is
// milliseconds, so advancing by 1000 gives 03:07:10:045 and by 60000 gives 03:08:09:045.
const QString kStamp = QStringLiteral("Mar-02-2024 03:07:09:045 pm");

// SQL promises no row order without ORDER BY, so tests sort both the rows and the expected list
// before comparing them. The list is taken by value, which leaves the caller's own list in its
// order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

HSharedPtr partLabelled(const QString &label)
{
    HSharedPtr part(new CDbPart);
    part->setString(QStringLiteral("label"), label);
    return part;
}

} // namespace

// The expected rows are built from the ids found in memory after the save, so the test assumes no
// particular numbering and at the same time proves that each object was given the id of its own
// row.
TEST_F(DbSaveTest, ANewTreeIsInsertedRowByRowWithItsLinksInOneTransaction)
{
    CDbWidget widget;
    widget.setString(QStringLiteral("name"), "w1");
    widget.getHIntent(QStringLiteral("part"))->setString(QStringLiteral("label"), "held");
    // Together with the part held under "part" this makes three children: one in a single member
    // and two in a list. Both kinds must end up as the same sort of child row and link row.
    widget.setHIntentList(QStringLiteral("parts"), HIntentList{partLabelled("first"), partLabelled("second")}, true);

    StatementRecorder recorder;
    const int id = widget.save(-1, QString());
    ASSERT_GT(id, 0);
    EXPECT_EQ(recorder.count("BEGIN"), 1);
    EXPECT_EQ(recorder.count("COMMIT"), 1);
    EXPECT_EQ(recorder.count("ROLLBACK"), 0);

    EXPECT_EQ(widget.getInt("h_id"), id);
    // The columns for held children contain a class name, not an id; which child is meant is known
    // from the link table alone. The list column names the class once although it has two
    // elements. In SQL, joining with NULL gives NULL, so a NULL in one of these columns would
    // spoil the whole row and fail the comparison. The trailing comma stands before an empty
    // attachable_type.
    EXPECT_EQ(rows("SELECT h_id_h_LONGLONG || ',' || name_h_STRING || ',' || part_h_HINTENT || ',' || "
                   "parts_h_HINTENTLIST || ',' || attachable_id_h_LONGLONG || ',' || attachable_type_h_STRING FROM CDbWidget"),
              QStringList{QStringLiteral("%1,w1,CDbPart,CDbPart,-1,").arg(id)});

    // Every child: its own row, attached to the widget, and one link row under its member.
    const HSharedPtr held = widget.getHIntent(QStringLiteral("part"));
    const HIntentList listed = widget.getHIntentList(QStringLiteral("parts"));
    QStringList expectedParts;
    QStringList expectedLinks;
    const QList<QPair<HSharedPtr, QString>> children{{held, "part"}, {listed.at(0), "parts"}, {listed.at(1), "parts"}};
    for (const auto &child : children) {
        const int childId = child.first->getInt("h_id");
        EXPECT_GT(childId, 0);
        EXPECT_EQ(child.first->getInt("attachable_id"), id);
        EXPECT_EQ(child.first->getString("attachable_type"), "CDbWidget");
        // For a widget with id 1 and a held part with id 2 this gives "2,held,1,CDbWidget", and
        // the link below becomes "1,2,CDbPart,part". Each arg() fills the lowest marker still
        // left, so the order of the calls matters.
        expectedParts << QStringLiteral("%1,%2,%3,CDbWidget").arg(childId).arg(child.first->getString("label")).arg(id);
        expectedLinks << QStringLiteral("%1,%2,CDbPart,%3").arg(id).arg(childId).arg(child.second);
    }
    EXPECT_EQ(sorted(rows("SELECT h_id_h_LONGLONG || ',' || label_h_STRING || ',' || attachable_id_h_LONGLONG || ',' || "
                          "attachable_type_h_STRING FROM CDbPart")),
              sorted(expectedParts));
    EXPECT_EQ(sorted(rows("SELECT parent_id || ',' || child_id || ',' || child_type || ',' || child_name "
                          "FROM CDbWidget_polymorphic")),
              sorted(expectedLinks));
    // The parts hold no children, so their own link table stays empty.
    EXPECT_EQ(rowCount("CDbPart_polymorphic"), 0);
}

// Each case saves a fresh widget and reads a single column back by id, so cases cannot disturb one
// another even though their rows stay in the same table.
TEST_F(DbSaveTest, MemberValuesAreStoredInTheirColumnForms)
{
    struct Case
    {
        // Pasted into the SELECT as it stands, so it may also be an expression, as in the hex()
        // case that looks at the stored bytes.
        const char *column;
        std::function<void(CHIntent &)> set;
        const char *stored;
    };
    // A single bool is stored as the word TRUE or FALSE, while the elements of a bool list become
    // 1 and 0. List elements are joined with |$|, and an empty list reads back as empty text.
    // 5000000000 does not fit in 32 bits, so it would come back changed if the value were narrowed
    // on its way. The quote in O'Brien would end a string literal early if values were pasted into
    // the SQL text.
    const Case cases[] = {
        {"enabled_h_BOOL", [](CHIntent &w) { w.setBool("enabled", true); }, "TRUE"},
        {"enabled_h_BOOL", [](CHIntent &w) { w.setBool("enabled", false); }, "FALSE"},
        {"tags_h_STRINGLIST", [](CHIntent &w) { w.setStringList("tags", {"a", "b"}); }, "a|$|b"},
        {"sizes_h_INTLIST", [](CHIntent &w) { w.setIntList("sizes", {1, -2}); }, "1|$|-2"},
        {"weights_h_DOUBLELIST", [](CHIntent &w) { w.setDoubleList("weights", {1.5, 2}); }, "1.5|$|2"},
        {"flags_h_BOOLLIST", [](CHIntent &w) { w.setBoolList("flags", {true, false}); }, "1|$|0"},
        {"tags_h_STRINGLIST", [](CHIntent &w) { w.setStringList("tags", {}); }, ""},
        {"sizes_h_INTLIST", [](CHIntent &w) { w.setIntList("sizes", {}); }, ""},
        {"weights_h_DOUBLELIST", [](CHIntent &w) { w.setDoubleList("weights", {}); }, ""},
        {"flags_h_BOOLLIST", [](CHIntent &w) { w.setBoolList("flags", {}); }, ""},
        {"parts_h_HINTENTLIST", [](CHIntent &) {}, ""},
        {"count_h_LONGLONG", [](CHIntent &w) { w.setLongLong("count", 5000000000LL); }, "5000000000"},
        {"ratio_h_DOUBLE", [](CHIntent &w) { w.setDouble("ratio", 0.25); }, "0.25"},
        {"name_h_STRING", [](CHIntent &w) { w.setString("name", QStringLiteral("O'Brien \u00e4")); }, "O'Brien \xc3\xa4"},
        {"hex(name_h_STRING)", [](CHIntent &w) { w.setString("name", QStringLiteral("\u00e4")); }, "C3A4"},
    };
    int n = 0;
    for (const Case &c : cases) {
        CDbWidget widget;
        // Set before the case runs, so that the cases about the name can replace it.
        widget.setString("name", QStringLiteral("w%1").arg(n++));
        c.set(widget);
        const int id = widget.save(-1, QString());
        ASSERT_GT(id, 0) << c.column;
        EXPECT_EQ(rows(QStringLiteral("SELECT %1 FROM CDbWidget WHERE h_id_h_LONGLONG = %2").arg(c.column).arg(id)),
                  QStringList{QString::fromUtf8(c.stored)})
            << c.column << " " << c.stored;
    }
    // Numbers keep their SQL types.
    EXPECT_EQ(rows("SELECT DISTINCT typeof(count_h_LONGLONG) || typeof(ratio_h_DOUBLE) FROM CDbWidget"),
              QStringList{"integerreal"});
}

// No shelf is saved here, so the holder's id 7 and its class are taken as given and stored without
// a matching row.
TEST_F(DbSaveTest, ATopLevelSaveStampsItsAttachableValuesAndOwnsItsTransaction)
{
    CDbPart part;
    StatementRecorder recorder;
    const int id = part.save(7, QStringLiteral("CDbShelf"));
    ASSERT_GT(id, 0);
    EXPECT_EQ(recorder.count("BEGIN"), 1);
    EXPECT_EQ(recorder.count("COMMIT"), 1);
    EXPECT_EQ(part.getInt("attachable_id"), 7);
    EXPECT_EQ(part.getString("attachable_type"), "CDbShelf");
    EXPECT_EQ(part.getString("created_at"), kStamp);
    EXPECT_EQ(part.getString("update_at"), kStamp);
    EXPECT_EQ(rows("SELECT attachable_id_h_LONGLONG || ',' || attachable_type_h_STRING || ',' || created_at_h_STRING || "
                   "',' || update_at_h_STRING FROM CDbPart"),
              QStringList{"7,CDbShelf," + kStamp + "," + kStamp});

    // A later write refreshes update_at only.
    clock.advance(60000);
    // The clock has moved by one minute, so update_at must read 03:08 while created_at stays at
    // 03:07, in memory as well as in the row.
    part.setString("label", "changed");
    EXPECT_EQ(part.update(true), id);
    EXPECT_EQ(part.getString("update_at"), "Mar-02-2024 03:08:09:045 pm");
    EXPECT_EQ(rows("SELECT label_h_STRING || ',' || created_at_h_STRING || ',' || update_at_h_STRING FROM CDbPart"),
              QStringList{"changed," + kStamp + ",Mar-02-2024 03:08:09:045 pm"});
}

// After the first save the object has an id, and that id turns a second save() into an update: the
// same id comes back and no second row appears.
TEST_F(DbSaveTest, SavingASavedObjectWritesItInPlace)
{
    CDbWidget widget;
    widget.setString("name", "before");
    const int id = widget.save(-1, QString());
    ASSERT_GT(id, 0);
    widget.setString("name", "after");
    EXPECT_EQ(widget.save(-1, QString()), id);
    EXPECT_EQ(rows("SELECT h_id_h_LONGLONG || ',' || name_h_STRING FROM CDbWidget"),
              QStringList{QStringLiteral("%1,after").arg(id)});
    // The widget holds a part from the start, without the test setting one. One part row and one
    // link row after two saves show that children and links are not written twice.
    EXPECT_EQ(rowCount("CDbPart"), 1);
    EXPECT_EQ(rowCount("CDbWidget_polymorphic"), 1);
}

// Without a row there is nothing to reload, so update(false) returns 0 and runs no statement.
// update(true) on the same object acts like save(-1, QString()): it inserts the row with holder id
// -1 and an empty holder type.
TEST_F(DbSaveTest, UpdateOfANewObjectReadsNothingAndWritesItAsATopLevelObject)
{
    CDbWidget widget;
    {
        StatementRecorder recorder;
        EXPECT_EQ(widget.update(false), 0);
        EXPECT_TRUE(recorder.statements().isEmpty()) << recorder.statements().join("\n").toStdString();
    }
    EXPECT_EQ(widget.getInt("h_id"), -1);
    EXPECT_EQ(rowCount("CDbWidget"), 0);

    const int id = widget.update(true);
    ASSERT_GT(id, 0);
    EXPECT_EQ(widget.getInt("h_id"), id);
    EXPECT_EQ(rows("SELECT attachable_id_h_LONGLONG || ',' || attachable_type_h_STRING FROM CDbWidget"),
              QStringList{"-1,"});
}

TEST_F(DbSaveTest, UpdateReplacesAHeldChildAndDeletesTheOldOneWithItsDescendants)
{
    // The arguments are the shelf's title, the label of the part inside its held box, and the
    // number of boxes in its list.
    CDbShelf shelf = makeShelf("s", "old part", 0);
    const int shelfId = shelf.save(-1, QString());
    ASSERT_GT(shelfId, 0);
    // The old ids must be noted before the replacement, because afterwards the shelf no longer
    // leads to these objects.
    const int oldBox = shelf.getHIntent("box")->getInt("h_id");
    const int oldPart = shelf.getHIntent("box")->getHIntent("part")->getInt("h_id");
    ASSERT_EQ(rowCount("CDbBox_polymorphic"), 1);

    CDbBox replacement;
    replacement.setString("label", "new box");
    replacement.getHIntent("part")->setString("label", "new part");
    shelf.setHIntentFromPointer("box", &replacement, true);
    EXPECT_EQ(shelf.update(true), shelfId);

    // The new ids are read through the shelf and not from the local replacement, so the checks
    // concern the objects the shelf really holds.
    const HSharedPtr box = shelf.getHIntent("box");
    const int newBox = box->getInt("h_id");
    const int newPart = box->getHIntent("part")->getInt("h_id");
    EXPECT_GT(newBox, 0);
    EXPECT_GT(newPart, 0);
    EXPECT_EQ(rows("SELECT h_id_h_LONGLONG || ',' || label_h_STRING FROM CDbBox"),
              QStringList{QStringLiteral("%1,new box").arg(newBox)});
    EXPECT_EQ(rows("SELECT h_id_h_LONGLONG || ',' || label_h_STRING FROM CDbPart"),
              QStringList{QStringLiteral("%1,new part").arg(newPart)});
    EXPECT_EQ(rows("SELECT parent_id || ',' || child_id || ',' || child_name FROM CDbShelf_polymorphic"),
              QStringList{QStringLiteral("%1,%2,box").arg(shelfId).arg(newBox)});
    EXPECT_EQ(rows("SELECT parent_id || ',' || child_id FROM CDbBox_polymorphic"),
              QStringList{QStringLiteral("%1,%2").arg(newBox).arg(newPart)});
    // SQLite can give the id of a deleted last row to the next insert when a table does not use
    // AUTOINCREMENT. Different ids therefore show that the new rows did not take over the old
    // ones' ids.
    EXPECT_NE(newBox, oldBox);
    EXPECT_NE(newPart, oldPart);
}

TEST_F(DbSaveTest, UpdateDeletesAListElementNoLongerHeldAndRewritesTheOthers)
{
    CDbShelf shelf = makeShelf("s", "p", 3);
    const int shelfId = shelf.save(-1, QString());
    ASSERT_GT(shelfId, 0);
    const HIntentList boxes = shelf.getHIntentList("boxes");
    const int gone = boxes.at(1)->getInt("h_id");
    const int gonePart = boxes.at(1)->getHIntent("part")->getInt("h_id");

    ASSERT_TRUE(shelf.removeListElementAt("boxes", 1));
    // Moves the time so that rewritten rows can be told from untouched ones by their stamp.
    clock.advance(1000);
    // The list is fetched again after the removal; element 0 is the former first box. The change
    // reaches the shelf because the list carries shared pointers.
    shelf.getHIntentList("boxes").at(0)->setString("label", "renamed");
    EXPECT_EQ(shelf.update(true), shelfId);

    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CDbBox WHERE h_id_h_LONGLONG = %1").arg(gone)), QStringList{"0"});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CDbPart WHERE h_id_h_LONGLONG = %1").arg(gonePart)),
              QStringList{"0"});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CDbBox_polymorphic WHERE parent_id = %1").arg(gone)),
              QStringList{"0"});
    // Three rows are left: the held box with its empty label, the first list box under its new
    // label, and the former third one, b2.
    EXPECT_EQ(sorted(rows(QStringLiteral("SELECT label_h_STRING FROM CDbBox"))), sorted({"", "b2", "renamed"}));
    // A single distinct stamp means that the boxes nobody changed were rewritten too, not just the
    // renamed one.
    EXPECT_EQ(rows("SELECT DISTINCT update_at_h_STRING FROM CDbBox"), QStringList{"Mar-02-2024 03:07:10:045 pm"});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CDbShelf_polymorphic WHERE child_name = 'boxes'")),
              QStringList{"2"});
}

// The part already has a row with holder id -1. Saving the widget must keep that row and its id,
// change its holder columns and add the link, instead of inserting a copy.
TEST_F(DbSaveTest, AChildSavedOnItsOwnIsAttachedToItsNewHolder)
{
    CDbPart part;
    part.setString("label", "loose");
    const int partId = part.save(-1, QString());
    ASSERT_GT(partId, 0);

    CDbWidget widget;
    widget.setHIntentFromPointer("part", &part, false);
    const int widgetId = widget.save(-1, QString());
    ASSERT_GT(widgetId, 0);
    EXPECT_EQ(widget.getHIntent("part")->getInt("h_id"), partId);
    EXPECT_EQ(rows("SELECT h_id_h_LONGLONG || ',' || attachable_id_h_LONGLONG || ',' || attachable_type_h_STRING FROM CDbPart"),
              QStringList{QStringLiteral("%1,%2,CDbWidget").arg(partId).arg(widgetId)});
    EXPECT_EQ(rows("SELECT parent_id || ',' || child_id || ',' || child_name FROM CDbWidget_polymorphic"),
              QStringList{QStringLiteral("%1,%2,part").arg(widgetId).arg(partId)});
}

// Each case is refused by a check that runs before the database is touched, which is why the
// recorder must stay empty and not merely show a rollback.
TEST_F(DbSaveTest, ObjectsThatDoNotMatchTheirPrototypeAreRefusedBeforeAnyStatement)
{
    struct Case
    {
        const char *name;
        // Builds the object anew for its case; it runs before the recorder exists.
        std::function<HSharedPtr()> make;
        const char *message;
    };
    const Case cases[] = {
        {"unregistered class",
         [] {
             HSharedPtr object(new CHIntent(QStringLiteral("CNotRegistered")));
             object->enableActiveRecord();
             return object;
         },
         "Save failed : class CNotRegistered is not registered with CHIntent\n"},
        {"a member replaced by another",
         [] {
             // One member goes and one comes, so the number of members still fits the registered
             // class and the mismatch has to be found by name.
             HSharedPtr part(new CDbPart);
             part->removeMember("label");
             part->setString("title", "");
             return part;
         },
         "Save failed : CDbPart registered member label type is different from the saving member type\n"},
        {"a member more",
         [] {
             HSharedPtr part(new CDbPart);
             part->setString("extra", "");
             return part;
         },
         "Save failed : Original registered members list:\n"},
        {"a child that does not match",
         [] {
             // The odd member sits two levels down, so the whole tree has to be checked before the
             // shelf itself is written.
             HSharedPtr shelf(new CDbShelf);
             shelf->getHIntent("box")->getHIntent("part")->setString("extra", "");
             return shelf;
         },
         "Current saveing members list: \n"},
        {"list elements of two classes",
         [] {
             HSharedPtr widget(new CDbWidget);
             const CDbPart part;
             // Copies the part as its base class, so the list receives elements of two different
             // C++ types.
             const CHIntent lookalike(part);
             widget->setHIntentList("parts", HIntentList{HSharedPtr(new CDbPart), HSharedPtr(new CHIntent(lookalike))},
                                    true);
             return widget;
         },
         "Save failed : HIntent array parts has mismatched objects."},
        {"a text list element holding the separator",
         [] {
             HSharedPtr widget(new CDbWidget);
             // Joined for storage, these two elements would read plain|$|a|$|b, which splits into
             // three. The save refuses such text instead of changing the list; the 1 in the
             // message is the element's index counted from zero.
             widget->setStringList("tags", {"plain", "a|$|b"});
             return widget;
         },
         "Save failed : CDbWidget member tags element 1 holds the list separator |$|\n"},
    };
    for (const Case &c : cases) {
        const HSharedPtr object = c.make();
        StatementRecorder recorder;
        captureStdout();
        EXPECT_EQ(object->save(-1, QString()), 0) << c.name;
        const std::string printed = capturedStdout();
        EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
        EXPECT_TRUE(recorder.statements().isEmpty()) << c.name;
        captureStdout();
        EXPECT_EQ(object->update(true), 0) << c.name;
        capturedStdout();
    }
    for (const char *table : {"CDbWidget", "CDbPart", "CDbShelf", "CDbBox", "CDbWidget_polymorphic"})
        EXPECT_EQ(rowCount(table), 0) << table;
}

// The member keeps its name but changes its kind. Columns are named after both, as in
// label_h_STRING and count_h_LONGLONG, so the column of the registered string member does not fit
// it. The failure must leave the id at -1 and the stamp empty, as before the call.
TEST_F(DbSaveTest, AMemberOfAnotherKindFailsTheInsertAndLeavesTheObjectUnsaved)
{
    CDbPart part;
    part.removeMember("label");
    part.setLongLong("label", 4);
    captureStdout();
    EXPECT_EQ(part.save(-1, QString()), 0);
    EXPECT_NE(capturedStdout().find("CDbPart Error"), std::string::npos);
    EXPECT_EQ(rowCount("CDbPart"), 0);
    EXPECT_EQ(part.getInt("h_id"), -1);
    EXPECT_EQ(part.getString("created_at"), "");
}

TEST_F(DbSaveTest, AnObjectThatIsNoActiveRecordCannotBeSaved)
{
    CDbNote note;
    // Compared again at the end, since a refused save must not leave extra members behind in the
    // object.
    const QStringList before = sorted(note.memberNames());
    captureStdout();
    EXPECT_EQ(note.save(-1, QString()), 0);
    EXPECT_EQ(note.update(true), 0);
    capturedStdout();
    EXPECT_EQ(sorted(note.memberNames()), before);
}

TEST_F(DbSaveTest, AFailingGrandchildRollsBackTheWholeTreeAndItsIds)
{
    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open. The rows
    // written earlier in the tree therefore vanish only if the save itself issues a ROLLBACK,
    // which is counted below.
    raw->exec("CREATE TRIGGER refuse BEFORE INSERT ON CDbPart WHEN NEW.label_h_STRING = 'boom' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    CDbShelf shelf = makeShelf("s", "fine", 2);
    shelf.getHIntentList("boxes").at(1)->getHIntent("part")->setString("label", "boom");

    // Attached to a holder, and still in one transaction of its own.
    StatementRecorder recorder;
    captureStdout();
    EXPECT_EQ(shelf.save(3, QStringLiteral("CDbWidget")), 0);
    EXPECT_NE(capturedStdout().find("refused"), std::string::npos);
    EXPECT_EQ(recorder.count("BEGIN"), 1);
    EXPECT_EQ(recorder.count("ROLLBACK"), 1);
    for (const char *table : {"CDbShelf", "CDbBox", "CDbPart", "CDbShelf_polymorphic", "CDbBox_polymorphic"})
        EXPECT_EQ(rowCount(table), 0) << table;

    // Nothing in memory names a row that the rollback took away.
    std::function<void(const HSharedPtr &)> unsaved = [&](const HSharedPtr &object) {
        // Ids, holders and stamps must be back at their values from before the call. An id left
        // behind would make the next save try to update a row that does not exist.
        EXPECT_EQ(object->getInt("h_id"), -1) << object->className().toStdString();
        EXPECT_EQ(object->getInt("attachable_id"), -1);
        EXPECT_EQ(object->getString("attachable_type"), "");
        EXPECT_EQ(object->getString("created_at"), "");
        // Shelf, box and part have different members, so the walk asks before it goes down: a box
        // leads to a part, while a shelf leads to its held box and its list.
        if (object->hasMember("part"))
            unsaved(object->getHIntent("part"));
        if (object->hasMember("box"))
            unsaved(object->getHIntent("box"));
        for (const HSharedPtr &box : object->getHIntentList("boxes"))
            unsaved(box);
    };
    // (The clone carries the ids of the whole tree as they are.)
    unsaved(HSharedPtr(shelf.clone()));

    // Once the fault is gone the same objects save as new.
    raw->exec("DROP TRIGGER refuse");
    // Works because the ids are back at -1, which sends each object down the insert path again.
    EXPECT_GT(shelf.save(-1, QString()), 0);
    // One part in the held box and one in each of the two list boxes.
    EXPECT_EQ(rowCount("CDbPart"), 3);
}

TEST_F(DbSaveTest, AFailingGrandchildWriteRollsBackTheUpdate)
{
    CDbShelf shelf = makeShelf("before", "p", 1);
    const int shelfId = shelf.save(-1, QString());
    ASSERT_GT(shelfId, 0);
    // Created after the first save and limited to UPDATE, so the tree is stored normally and just
    // the later write hits the fault.
    raw->exec("CREATE TRIGGER refuse BEFORE UPDATE ON CDbPart BEGIN SELECT RAISE(ABORT, 'refused'); END");

    // A stamp that survived the rollback would read 03:07:14:045 instead of kStamp.
    clock.advance(5000);
    shelf.setString("title", "after");
    captureStdout();
    EXPECT_EQ(shelf.update(true), 0);
    capturedStdout();
    EXPECT_EQ(rows("SELECT title_h_STRING || ',' || update_at_h_STRING FROM CDbShelf"), QStringList{"before," + kStamp});
    EXPECT_EQ(shelf.getString("update_at"), kStamp);
    EXPECT_EQ(shelf.getHIntent("box")->getString("update_at"), kStamp);
    // Unlike after a failed insert, the id stays, because the row from the first save is still
    // there.
    EXPECT_EQ(shelf.getInt("h_id"), shelfId);
}

// An SQL UPDATE that matches no row is not an error, so the save code has to notice the missing
// row itself and report it.
TEST_F(DbSaveTest, ADeletedRowMakesUpdateFail)
{
    CDbShelf shelf = makeShelf("before", "p", 0);
    const int shelfId = shelf.save(-1, QString());
    ASSERT_GT(shelfId, 0);
    const int boxId = shelf.getHIntent("box")->getInt("h_id");

    // The object's own row gone.
    raw->exec(QStringLiteral("DELETE FROM CDbShelf WHERE h_id_h_LONGLONG = %1").arg(shelfId));
    shelf.setString("title", "after");
    captureStdout();
    EXPECT_EQ(shelf.update(true), 0);
    // The object still carries its old id, so save() also takes the update path and must fail
    // instead of quietly inserting a new row.
    EXPECT_EQ(shelf.save(-1, QString()), 0);
    EXPECT_NE(capturedStdout().find(QStringLiteral("CDbShelf Error :: no row with id %1 to update").arg(shelfId).toStdString()),
              std::string::npos);
    EXPECT_EQ(rowCount("CDbShelf"), 0);

    // A child's row gone: the holder's write fails as a whole and adds no link row.
    CDbShelf other = makeShelf("other", "p", 0);
    const int otherId = other.save(-1, QString());
    ASSERT_GT(otherId, 0);
    const int otherBox = other.getHIntent("box")->getInt("h_id");
    // Removes the box row but leaves its link row, so the count of 1 below means that the failed
    // update neither added nor removed a link.
    raw->exec(QStringLiteral("DELETE FROM CDbBox WHERE h_id_h_LONGLONG = %1").arg(otherBox));
    other.setString("title", "changed");
    captureStdout();
    EXPECT_EQ(other.update(true), 0);
    capturedStdout();
    EXPECT_EQ(rows(QStringLiteral("SELECT title_h_STRING FROM CDbShelf WHERE h_id_h_LONGLONG = %1").arg(otherId)),
              QStringList{"other"});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CDbShelf_polymorphic WHERE parent_id = %1").arg(otherId)),
              QStringList{"1"});
    // Just the first shelf's own row was deleted, so its box still occupies its id and the second
    // box must have another.
    EXPECT_NE(boxId, otherBox);
}

// If a column or parameter name were derived by dropping underscores, a_b and ab would become the
// same name and one value would overwrite the other. Both the insert and the update are checked
// for this.
TEST_F(DbSaveTest, MembersDifferingOnlyByUnderscoresKeepTheirOwnValues)
{
    CDbPair pair;
    pair.setString("a_b", "with underscore");
    pair.setString("ab", "without");
    const int id = pair.save(-1, QString());
    ASSERT_GT(id, 0);
    EXPECT_EQ(rows("SELECT a_b_h_STRING || ',' || ab_h_STRING FROM CDbPair"), QStringList{"with underscore,without"});

    pair.setString("ab", "rewritten");
    EXPECT_EQ(pair.update(true), id);
    EXPECT_EQ(rows("SELECT a_b_h_STRING || ',' || ab_h_STRING FROM CDbPair"), QStringList{"with underscore,rewritten"});
}

TEST_F(DbSaveTest, AFailedCommitLeavesNoTransactionOpenOnThePooledConnection)
{
    // A deferred foreign key fails at COMMIT, which leaves SQLite's transaction open.
    {
        CDBConnectionPool &pool = CDBConnectionPool::instance();
        const QSharedPointer<CDBConnection> connection = pool.getConnection();
        // Foreign key enforcement is a setting of each SQLite connection, so it has to be switched
        // on for the pooled connection that will run the save, not for raw.
        ASSERT_EQ(sqlite3_exec(connection->handle(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), SQLITE_OK);
        pool.releaseConnection(connection);
    }
    raw->exec("CREATE TABLE target (id INTEGER PRIMARY KEY)");
    raw->exec("CREATE TABLE guard (ref INTEGER REFERENCES target(id) DEFERRABLE INITIALLY DEFERRED)");
    // The table target is empty, so 42 refers to nothing. As the constraint is deferred, the
    // insert itself succeeds and the violation comes up at COMMIT.
    raw->exec("CREATE TRIGGER dangle AFTER INSERT ON CDbPart WHEN NEW.label_h_STRING = 'dangling' "
              "BEGIN INSERT INTO guard VALUES (42); END");

    CDbPart part;
    part.setString("label", "dangling");
    captureStdout();
    EXPECT_EQ(part.save(-1, QString()), 0);
    EXPECT_NE(capturedStdout().find("CDbPart Error"), std::string::npos);
    EXPECT_EQ(part.getInt("h_id"), -1);
    EXPECT_EQ(rowCount("CDbPart"), 0);

    // The same pooled connection serves the next call.
    part.setString("label", "fine");
    // If the failed COMMIT had not been followed by a rollback, the BEGIN of this save would fail,
    // since SQLite does not nest transactions. The label no longer fires the trigger.
    EXPECT_GT(part.save(-1, QString()), 0);
    EXPECT_EQ(rows("SELECT label_h_STRING FROM CDbPart"), QStringList{"fine"});
}

// With an id and no write, update() copies the row back into the object and throws away unsaved
// changes, down to the grandchild. It opens no transaction.
TEST_F(DbSaveTest, UpdateWithoutWriteReloadsASavedObjectFromItsRow)
{
    CDbShelf shelf = makeShelf("stored", "stored part", 0);
    const int id = shelf.save(-1, QString());
    ASSERT_GT(id, 0);
    shelf.setString("title", "in memory only");
    shelf.getHIntent("box")->getHIntent("part")->setString("label", "in memory only");

    StatementRecorder recorder;
    EXPECT_EQ(shelf.update(false), id);
    EXPECT_EQ(recorder.count("BEGIN"), 0);
    EXPECT_EQ(recorder.count("UPDATE"), 0);
    EXPECT_EQ(shelf.getString("title"), "stored");
    EXPECT_EQ(shelf.getHIntent("box")->getHIntent("part")->getString("label"), "stored part");
    EXPECT_EQ(rows("SELECT title_h_STRING FROM CDbShelf"), QStringList{"stored"});
}

// A clock whose time moves on by a millisecond every time it is read.
class TickingClock : public CVirtualClock
{
public:
    QDateTime now() override
    {
        // The time is taken before the step, so the first reading is the starting time and the
        // second is one millisecond later.
        const QDateTime time = CVirtualClock::now();
        advance(1);
        return time;
    }
};

TEST_F(DbSaveTest, OneSaveOrUpdateCallStampsItsWholeTreeWithOneTime)
{
    TickingClock ticking;
    CClock::install(&ticking);
    CDbShelf shelf = makeShelf("s", "p", 2);
    const int id = shelf.save(-1, QString());
    // The ticking clock lives on the stack, and a failing ASSERT leaves the function at once. The
    // fixture's clock is therefore put back before the result is checked; otherwise a pointer to a
    // dead object could stay installed.
    CClock::install(&clock);
    ASSERT_GT(id, 0);
    // UNION drops duplicates across the three tables, so a single row means that shelf, boxes and
    // parts share one stamp. Had the clock been read once per object, several times would appear.
    EXPECT_EQ(rows("SELECT DISTINCT created_at_h_STRING || ',' || update_at_h_STRING FROM CDbShelf UNION "
                   "SELECT DISTINCT created_at_h_STRING || ',' || update_at_h_STRING FROM CDbBox UNION "
                   "SELECT DISTINCT created_at_h_STRING || ',' || update_at_h_STRING FROM CDbPart"),
              QStringList{kStamp + "," + kStamp});
    const HSharedPtr box = shelf.getHIntentListAt("boxes", 1);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->getString("created_at"), kStamp);
    EXPECT_EQ(box->getString("update_at"), kStamp);

    // The next call takes the time anew, once.
    CClock::install(&ticking);
    shelf.setString("title", "changed");
    const int updated = shelf.update(true);
    CClock::install(&clock);
    ASSERT_EQ(updated, id);
    // The save read the clock once and moved it from 045 to 046, so this one stamp also shows that
    // there was no further reading in between.
    EXPECT_EQ(rows("SELECT DISTINCT update_at_h_STRING FROM CDbShelf UNION SELECT DISTINCT update_at_h_STRING FROM "
                   "CDbBox"),
              QStringList{"Mar-02-2024 03:07:09:046 pm"});
}
