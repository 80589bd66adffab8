/*
 * Deletes saved object trees through remove(), removeWhere(), removeAll(), deleteRow() and
 * deleteQueryResults(), then compares the tables, the ids in memory and the statements that ran. A
 * successful removal takes the descendants and their link rows with it and sets the ids in memory
 * to -1; a failed one must leave rows and ids as they were. Link rows in the tables ending in
 * _polymorphic record parent id, child id, child class and member name, and lead the removal to
 * children that memory no longer holds. Tests that need broken or foreign rows write them through
 * raw.
 */
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "dbsavesupport.h"

#include <functional>

namespace {

// Takes the list by value, so it accepts temporaries and brace lists and leaves the caller's list
// alone.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Every object of a tree in memory, depth first.
void forTree(const HSharedPtr &object, const std::function<void(const HSharedPtr &)> &visit)
{
    // The parent comes before its children, so two walks over trees of the same shape give their
    // ids in the same order and can be compared as lists.
    visit(object);
    for (const char *member : {"part", "box"}) {
        // The classes hold different members: a box has a part, a shelf has a box.
        if (object->hasMember(member))
            forTree(object->getHIntent(member), visit);
    }
    for (const HSharedPtr &box : object->getHIntentList("boxes"))
        forTree(box, visit);
}

} // namespace

class DbRemoveTest : public DbSaveTest
{
protected:
    // Total rows of the test classes' tables and link tables.
    int allRows()
    {
        // Zero means that nothing is left anywhere; the same total before and after shows that a
        // refused removal took no rows.
        int total = 0;
        for (const char *table : {"CDbShelf", "CDbBox", "CDbPart", "CDbWidget", "CDbShelf_polymorphic",
                                  "CDbBox_polymorphic", "CDbWidget_polymorphic"})
            total += rowCount(table);
        return total;
    }
};

TEST_F(DbRemoveTest, RemovingATreeDeletesEveryRowAndLinkAndResetsEveryId)
{
    CDbWidget widget;
    // A widget already holds one part, so with these two it saves three. The other widget adds its
    // own, which makes the 4 parts checked below.
    widget.setHIntentList("parts", HIntentList{HSharedPtr(new CDbPart), HSharedPtr(new CDbPart)}, true);
    ASSERT_GT(widget.save(-1, QString()), 0);
    CDbWidget other;
    other.setString("name", "other");
    ASSERT_GT(other.save(-1, QString()), 0);
    ASSERT_EQ(rowCount("CDbPart"), 4);

    // Created after the saves, so their transactions are not counted: the whole tree must go in a
    // single BEGIN and COMMIT.
    StatementRecorder recorder;
    EXPECT_TRUE(widget.remove());
    EXPECT_EQ(recorder.count("BEGIN"), 1);
    EXPECT_EQ(recorder.count("COMMIT"), 1);

    // The other widget and its part stay.
    EXPECT_EQ(rows("SELECT name_h_STRING FROM CDbWidget"), QStringList{"other"});
    EXPECT_EQ(rows("SELECT h_id_h_LONGLONG FROM CDbPart"),
              QStringList{QString::number(other.getHIntent("part")->getInt("h_id"))});
    // The link from the other widget to its part.
    EXPECT_EQ(rowCount("CDbWidget_polymorphic"), 1);

    EXPECT_EQ(widget.getInt("h_id"), -1);
    EXPECT_EQ(widget.getHIntent("part")->getInt("h_id"), -1);
    for (const HSharedPtr &part : widget.getHIntentList("parts")) {
        EXPECT_EQ(part->getInt("h_id"), -1);
        // The reference to the former holder is cleared as well as the id, so a removed part no
        // longer points at a deleted widget.
        EXPECT_EQ(part->getInt("attachable_id"), -1);
        EXPECT_EQ(part->getString("attachable_type"), "");
        EXPECT_EQ(part->getString("created_at"), "");
    }
    // Removed objects save anew.
    EXPECT_GT(widget.save(-1, QString()), 0);
    // With their ids at -1 the three parts are inserted again, next to the one of the other
    // widget.
    EXPECT_EQ(rowCount("CDbPart"), 4);
}

TEST_F(DbRemoveTest, RemovingAHeldChildDeletesItsLinkRowInTheHolder)
{
    CDbShelf shelf = makeShelf("s", "p", 1);
    const int shelfId = shelf.save(-1, QString());
    ASSERT_GT(shelfId, 0);
    const HSharedPtr box = shelf.getHIntent("box");
    // Read before the removal, which sets it to -1.
    const int boxId = box->getInt("h_id");

    EXPECT_TRUE(box->remove());
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM CDbBox WHERE h_id_h_LONGLONG = %1").arg(boxId)), QStringList{"0"});
    // The shelf had two boxes with a part each. Removing one box takes its part along and leaves
    // the part of the list box.
    EXPECT_EQ(rowCount("CDbPart"), 1);
    // Only the link of the list box is left; the row that named the removed box as "box" is gone
    // although the shelf itself was not touched.
    EXPECT_EQ(rows("SELECT child_name FROM CDbShelf_polymorphic"), QStringList{"boxes"});
    EXPECT_EQ(rowCount("CDbShelf"), 1);
    EXPECT_EQ(box->getInt("h_id"), -1);
    EXPECT_EQ(shelf.getInt("h_id"), shelfId);
}

TEST_F(DbRemoveTest, AnUnsavedObjectRemovesTheSavedChildrenItHolds)
{
    CDbShelf shelf = makeShelf("s", "p", 0);
    ASSERT_GT(shelf.save(-1, QString()), 0);
    CDbShelf holder;
    holder.setHIntentFromPointer("box", shelf.getHIntent("box").data(), false);
    const int boxId = holder.getHIntent("box")->getInt("h_id");
    // Makes sure that the holder really has a saved box; with an unsaved one the removal would
    // have nothing to delete and the test would prove nothing.
    ASSERT_GT(boxId, 0);
    // An unsaved child is left alone.
    HSharedPtr fresh(new CDbBox);
    fresh->setString("label", "fresh");
    holder.setHIntentList("boxes", HIntentList{fresh}, false);

    EXPECT_TRUE(holder.remove());
    EXPECT_EQ(rowCount("CDbBox"), 0);
    EXPECT_EQ(rowCount("CDbPart"), 0);
    // The link row belonged to the saved shelf, not to the holder, and is deleted with the box.
    // The shelf's own row stays.
    EXPECT_EQ(rowCount("CDbShelf_polymorphic"), 0);
    EXPECT_EQ(rowCount("CDbShelf"), 1);
    EXPECT_EQ(holder.getInt("h_id"), -1);
    EXPECT_EQ(holder.getString("update_at"), "");
    EXPECT_EQ(holder.getHIntentList("boxes").at(0)->getString("label"), "fresh");
}

TEST_F(DbRemoveTest, AChildRecordedButNoLongerHeldIsDeletedWithItsDescendants)
{
    CDbShelf shelf = makeShelf("s", "p", 2);
    ASSERT_GT(shelf.save(-1, QString()), 0);
    // The single box and the two list boxes.
    ASSERT_EQ(rowCount("CDbBox"), 3);
    // The box in memory is replaced by an unsaved one; the saved box and list stay recorded.
    CDbBox unsaved;
    shelf.setHIntentFromPointer("box", &unsaved, true);
    shelf.setHIntentList("boxes", HIntentList(), true);

    // Memory no longer leads to the three saved boxes, so they and their parts can be found only
    // through the link rows.
    EXPECT_TRUE(shelf.remove());
    EXPECT_EQ(allRows(), 0);
}

TEST_F(DbRemoveTest, DeleteRowComparesOnlyTheParentAndChildIds)
{
    raw->exec("INSERT INTO CDbPart (h_id_h_LONGLONG, label_h_STRING) VALUES (5, 'five')");
    // The first two rows share parent 1 and child 5 but differ in type and name; the third has the
    // same child under another parent.
    raw->exec("INSERT INTO CDbWidget_polymorphic (parent_id, child_id, child_type, child_name) VALUES "
              "(1, 5, 'CDbPart', 'part'), (1, 5, 'CDbBox', 'other'), (2, 5, 'CDbPart', 'part')");
    CDbWidget context;
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const QSharedPointer<CDBConnection> connection = pool.getConnection();
    // Deletes part 5 and its links under widget 1. Both rows of that pair go, even the one with
    // another type and name, and the row of parent 2 stays.
    EXPECT_TRUE(context.deleteRow(connection, 5, "CDbPart", "ignored", 1, "CDbWidget"));
    pool.releaseConnection(connection);
    EXPECT_EQ(rowCount("CDbPart"), 0);
    EXPECT_EQ(rows("SELECT parent_id FROM CDbWidget_polymorphic"), QStringList{"2"});
}

TEST_F(DbRemoveTest, AQueryWithoutRowsDeletesNothingAndBeginsNoTransaction)
{
    CDbPart part;
    ASSERT_GT(part.save(-1, QString()), 0);
    const HSharedPtr prototype = CHIntent::registeredPrototype("CDbPart");
    StatementRecorder recorder;
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const QSharedPointer<CDBConnection> connection = pool.getConnection();
    // "WHERE 0" is never true, so the query runs but finds nothing, which is reported as false.
    EXPECT_FALSE(prototype->deleteQueryResults(connection, "SELECT h_id_h_LONGLONG FROM CDbPart WHERE 0"));
    pool.releaseConnection(connection);
    // The full list of statements: the SELECT runs before any BEGIN, so an empty result opens no
    // transaction.
    EXPECT_EQ(recorder.statements(), QStringList{"SELECT h_id_h_LONGLONG FROM CDbPart WHERE 0"});
    EXPECT_FALSE(CHIntent::removeWhere("CDbPart", "label", "no such label"));
    EXPECT_EQ(rowCount("CDbPart"), 1);
}

TEST_F(DbRemoveTest, AQueryOfIdsAloneLeavesTheLinksInTheHoldersTables)
{
    CDbShelf shelf = makeShelf("s", "p", 1);
    const int shelfId = shelf.save(-1, QString());
    ASSERT_GT(shelfId, 0);
    const HSharedPtr prototype = CHIntent::registeredPrototype("CDbBox");
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    const QSharedPointer<CDBConnection> connection = pool.getConnection();
    // The rows carry only ids and so do not say which shelf holds the boxes. The boxes' own link
    // rows are found by parent id and deleted, but the shelf's two links, for "box" and "boxes",
    // stay behind.
    EXPECT_TRUE(prototype->deleteQueryResults(connection, "SELECT h_id_h_LONGLONG FROM CDbBox"));
    pool.releaseConnection(connection);
    EXPECT_EQ(rowCount("CDbBox"), 0);
    EXPECT_EQ(rowCount("CDbPart"), 0);
    EXPECT_EQ(rowCount("CDbBox_polymorphic"), 0);
    EXPECT_EQ(rowCount("CDbShelf_polymorphic"), 2);

    // With the attachable columns they go too.
    CDbShelf second = makeShelf("t", "p", 1);
    ASSERT_GT(second.save(-1, QString()), 0);
    EXPECT_TRUE(CHIntent::removeWhere("CDbShelf", "title", "t"));
    EXPECT_EQ(rows("SELECT title_h_STRING FROM CDbShelf"), QStringList{"s"});
    // Both remaining links belong to the first shelf, so DISTINCT gives one id. None of the second
    // shelf's are left.
    EXPECT_EQ(rows("SELECT DISTINCT parent_id FROM CDbShelf_polymorphic"), QStringList{QString::number(shelfId)});
}

TEST_F(DbRemoveTest, RemoveWhereDeletesTheMatchingTreesOnly)
{
    // Each shelf brings two boxes, two parts, one of them unlabelled, and two link rows. Two of
    // the four shelves share a title, so one call must remove both and leave 4 boxes and 4 links.
    for (const char *title : {"keep", "drop", "drop", "it's"}) {
        CDbShelf shelf = makeShelf(title, title, 1);
        ASSERT_GT(shelf.save(-1, QString()), 0);
    }
    EXPECT_TRUE(CHIntent::removeWhere("CDbShelf", "title", "drop"));
    EXPECT_EQ(sorted(rows("SELECT title_h_STRING FROM CDbShelf")), sorted({"keep", "it's"}));
    EXPECT_EQ(sorted(rows("SELECT label_h_STRING FROM CDbPart")), sorted({"keep", "it's", "", ""}));
    EXPECT_EQ(rowCount("CDbBox"), 4);
    EXPECT_EQ(rowCount("CDbShelf_polymorphic"), 4);

    // Several members: a pair with an empty value is left out; a quote is only a quote.
    EXPECT_TRUE(CHIntent::removeWhere("CDbShelf", QStringList{"title", "update_at"}, QStringList{"it's", ""}));
    EXPECT_EQ(rows("SELECT title_h_STRING FROM CDbShelf"), QStringList{"keep"});
    EXPECT_EQ(rowCount("CDbBox"), 2);

    EXPECT_TRUE(CHIntent::removeAll("CDbShelf"));
    EXPECT_EQ(allRows(), 0);
}

TEST_F(DbRemoveTest, RemovalsByMemberValuesRefuseWhatTheyCannotName)
{
    CDbShelf shelf = makeShelf("s", "p", 0);
    ASSERT_GT(shelf.save(-1, QString()), 0);
    const int before = allRows();
    StatementRecorder recorder;
    EXPECT_FALSE(CHIntent::removeWhere("CDbShelf", "title", ""));
    EXPECT_FALSE(CHIntent::removeWhere("CDbShelf", "", "s"));
    EXPECT_FALSE(CHIntent::removeWhere("CDbShelf", "no such member", "s"));
    EXPECT_FALSE(CHIntent::removeWhere("CNotRegistered", "title", "s"));
    EXPECT_FALSE(CHIntent::removeWhere("CDbShelf", QStringList{"title"}, QStringList{}));
    EXPECT_FALSE(CHIntent::removeWhere("CDbShelf", QStringList{"title", "title"}, QStringList{"s"}));
    // The only pair has an empty value and would be left out. The call must be refused, because a
    // removal without any condition would match every shelf.
    EXPECT_FALSE(CHIntent::removeWhere("CDbShelf", QStringList{"title"}, QStringList{""}));
    EXPECT_FALSE(CHIntent::removeAll("CNotRegistered"));
    EXPECT_FALSE(CHIntent::removeByQuery(CHIntent::registeredPrototype("CDbShelf"), QString()));
    // The refusals come before the database is used: not even a SELECT or BEGIN is sent.
    EXPECT_TRUE(recorder.statements().isEmpty()) << recorder.statements().join("\n").toStdString();
    EXPECT_EQ(allRows(), before);
}

TEST_F(DbRemoveTest, ClassNamesFromLinkRowsNameTablesOnlyWhenRegistered)
{
    CDbShelf shelf = makeShelf("s", "p", 0);
    const int shelfId = shelf.save(-1, QString());
    ASSERT_GT(shelfId, 0);
    // The single arg() call fills both places marked %1. One type carries SQL text; the other,
    // sqlite_master, is an existing SQLite table but no registered class, so existing as a table
    // is not enough.
    raw->exec(QStringLiteral("INSERT INTO CDbShelf_polymorphic (parent_id, child_id, child_type, child_name) VALUES "
                             "(%1, 1, 'CDbPart\" ; DROP TABLE CDbBox; --', 'x'), (%1, 1, 'sqlite_master', 'y')")
                  .arg(shelfId));
    const int before = allRows();
    captureStdout();
    // Tried from the object in memory and from the class name, as both ways read the child types
    // from the link rows.
    EXPECT_FALSE(shelf.remove());
    EXPECT_FALSE(CHIntent::removeAll("CDbShelf"));
    const std::string printed = capturedStdout();
    EXPECT_NE(printed.find("is not a registered active-record class"), std::string::npos) << printed;
    EXPECT_EQ(allRows(), before);
    EXPECT_TRUE(raw->tables().contains("CDbBox"));
    // The failed removal is rolled back, and so are the ids in memory.
    EXPECT_EQ(shelf.getInt("h_id"), shelfId);
    EXPECT_GT(shelf.getHIntent("box")->getInt("h_id"), 0);
}

TEST_F(DbRemoveTest, AFailedDeletionRollsBackTheTreeAndKeepsItsIds)
{
    CDbShelf shelf = makeShelf("s", "p", 2);
    ASSERT_GT(shelf.save(-1, QString()), 0);
    // The shelf lives on the stack, and a shared pointer made from its address would delete it;
    // the walk therefore runs over a clone.
    const HSharedPtr tree(shelf.clone());
    QList<int> ids;
    forTree(tree, [&](const HSharedPtr &object) { ids.append(object->getInt("h_id")); });
    // The trigger refuses only the shelf's own row. Whatever the removal deleted before reaching
    // it must come back with the rollback.
    raw->exec("CREATE TRIGGER refuse BEFORE DELETE ON CDbShelf BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const int before = allRows();

    captureStdout();
    EXPECT_FALSE(shelf.remove());
    EXPECT_NE(capturedStdout().find("refused"), std::string::npos);
    EXPECT_EQ(allRows(), before);
    QList<int> after;
    forTree(HSharedPtr(shelf.clone()), [&](const HSharedPtr &object) { after.append(object->getInt("h_id")); });
    // Compares the shelf, its box, the list boxes and their parts, so an id left at -1 at any
    // depth shows up.
    EXPECT_EQ(after, ids);
}

TEST_F(DbRemoveTest, ACycleOfLinkRowsIsRemovedWithoutEndlessDescent)
{
    raw->exec("INSERT INTO CDbBox (h_id_h_LONGLONG, label_h_STRING) VALUES (1, 'one'), (2, 'two')");
    // Box 1 leads to 2, 2 leads back to 1, and 2 also leads to itself. Following links without
    // remembering the boxes already met would never end.
    raw->exec("INSERT INTO CDbBox_polymorphic (parent_id, child_id, child_type, child_name) VALUES "
              "(1, 2, 'CDbBox', 'part'), (2, 1, 'CDbBox', 'part'), (2, 2, 'CDbBox', 'part')");
    EXPECT_TRUE(CHIntent::removeAll("CDbBox"));
    EXPECT_EQ(rowCount("CDbBox"), 0);
    EXPECT_EQ(rowCount("CDbBox_polymorphic"), 0);

    // A chain deeper than any tree the agent saves is refused as a whole.
    QStringList boxes;
    QStringList links;
    // Box i links to box i + 1, so the chain from box 1 runs through all 70 and passes the limit
    // of 64 levels. The last link names box 71, which does not exist.
    for (int i = 1; i <= 70; ++i) {
        boxes << QStringLiteral("(%1, 'b')").arg(i);
        links << QStringLiteral("(%1, %2, 'CDbBox', 'part')").arg(i).arg(i + 1);
    }
    raw->exec("INSERT INTO CDbBox (h_id_h_LONGLONG, label_h_STRING) VALUES " + boxes.join(","));
    raw->exec("INSERT INTO CDbBox_polymorphic (parent_id, child_id, child_type, child_name) VALUES " + links.join(","));
    captureStdout();
    EXPECT_FALSE(CHIntent::removeWhere("CDbBox", "h_id", "1"));
    EXPECT_NE(capturedStdout().find("nest deeper than 64 levels"), std::string::npos);
    // All 70 boxes are still there, so a refused chain is not deleted in part.
    EXPECT_EQ(rowCount("CDbBox"), 70);
}

TEST_F(DbRemoveTest, LinkRowsThatCannotBeReadStopTheRemovalInsteadOfOrphaningChildren)
{
    CDbShelf shelf = makeShelf("s", "p", 0);
    ASSERT_GT(shelf.save(-1, QString()), 0);
    CDbBox unsaved;
    // The saved box is now known only from the link rows, which the renamed column makes
    // unreadable.
    shelf.setHIntentFromPointer("box", &unsaved, true);
    raw->exec("ALTER TABLE CDbShelf_polymorphic RENAME COLUMN child_name TO renamed");
    const int before = allRows();

    captureStdout();
    EXPECT_FALSE(shelf.remove());
    EXPECT_NE(capturedStdout().find("child_name"), std::string::npos);
    EXPECT_EQ(allRows(), before);
    // Deleting the shelf regardless would leave this box without a holder and without a way to
    // find it.
    EXPECT_EQ(rowCount("CDbBox"), 1);
    EXPECT_EQ(rowCount("CDbShelf"), 1);
}

TEST_F(DbRemoveTest, AHeldChildsLinkRowGoesWithItsHoldersLinkRows)
{
    CDbWidget widget;
    widget.setHIntentList("parts", HIntentList{HSharedPtr(new CDbPart), HSharedPtr(new CDbPart)}, true);
    ASSERT_GT(widget.save(-1, QString()), 0);
    // One link for "part" and two for "parts".
    ASSERT_EQ(rowCount("CDbWidget_polymorphic"), 3);

    StatementRecorder recorder;
    EXPECT_TRUE(widget.remove());
    // One deletion of the widget's link rows, none for each child's own.
    EXPECT_EQ(recorder.count("DELETE FROM \"CDbWidget_polymorphic\" WHERE parent_id=?1"), 1);
    // Removing the holder already clears its links by parent id, so a statement for a single
    // parent and child pair is needed only when a child is removed on its own.
    EXPECT_EQ(recorder.count("DELETE FROM \"CDbWidget_polymorphic\" WHERE parent_id=?1 AND child_id"), 0);
    EXPECT_EQ(rowCount("CDbWidget_polymorphic"), 0);
    EXPECT_EQ(rowCount("CDbPart"), 0);
    EXPECT_EQ(rowCount("CDbWidget"), 0);
}
