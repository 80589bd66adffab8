// Saving, loading (findAll, findByMember) and removing controller-details objects (one row
// each) and system-inventory trees (three rows and two link rows each) through CHIntent,
// beside plain SQLite doing the same work on the same schema: one prepared statement per
// table and purpose reused (INSERT with sqlite3_last_insert_rowid, bound SELECTs and
// DELETEs; a load looks up link rows only for the rows of a table with child columns, as
// ours skips them for a leaf); once with one transaction per object and once with one
// transaction for all.
// N = 100, 1 000 and 10 000, on a file database in WAL mode on disk (/tmp) and on tmpfs
// (/dev/shm, where no fsync hides our CPU time). Prints ours / plain for both plain forms,
// the goals (ours at most 1.5 times plain: a save or removal against plain-txn-per-object, a
// load against plain reading in one transaction, as our finders do; from N = 1 000 on) with
// their verdicts, and the statements our code runs per object. Each storage and size has its own
// pair of databases; a load finds the rows an earlier repetition left and is timed after
// one untimed load, so that both sides run warm.
#include "cvekvelmdetails.h"
#include "csysteminventory.h"
#include "dbconnection.h"
#include "dbconnectionpool.h"
#include "hintent.h"

#include <benchmark/benchmark.h>

#include "ratioreporter.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<int> sizes()
{
    if (vekbench::tiny())
        return {10, 100};
    return {100, 1000, 10000};
}

// The sizes the goals are judged at.
bool judgedSize(int n)
{
    return vekbench::tiny() ? n == 100 : n >= 1000;
}

// Repetitions of one operation and size: fewer saves and removes of the large size, whose
// runs take seconds each on disk; more of the loads, which take milliseconds, so that their
// medians hold on a busy machine.
int repetitionsOf(bool load, int n)
{
    if (load)
        return n >= 10000 ? 9 : 15;
    return n >= 10000 ? 3 : 7;
}

// The goal: ours over plain SQLite with one transaction per object.
constexpr double kGoal = 1.5;

QString makeDirectory(const char *base)
{
    QByteArray tmpl = QByteArray(base) + "/vekdbsave.XXXXXX";
    const char *made = ::mkdtemp(tmpl.data());
    return made ? QString::fromLocal8Bit(made) : QString();
}

struct Storage
{
    const char *name;
    QString directory;
};

std::vector<Storage> &storages()
{
    static std::vector<Storage> list = [] {
        std::vector<Storage> made;
        made.push_back({"disk", makeDirectory("/tmp")});
        if (QDir(QStringLiteral("/dev/shm")).exists())
            made.push_back({"tmpfs", makeDirectory("/dev/shm")});
        return made;
    }();
    return list;
}

// ---- The objects ------------------------------------------------------------------------

enum class Shape { Details, Inventory };

const char *shapeName(Shape shape)
{
    return shape == Shape::Details ? "details" : "inventory";
}

const QStringList &shapeClasses(Shape shape)
{
    static const QStringList details{QStringLiteral("CVEKVelmDetails")};
    static const QStringList inventory{QStringLiteral("CSystemInventory"), QStringLiteral("CFailedDependencyComponents"),
                                       QStringLiteral("CComponentInventory")};
    return shape == Shape::Details ? details : inventory;
}

// The member findByMember looks for, unique per object.
QString keyMember(Shape shape)
{
    return shape == Shape::Details ? QStringLiteral("velmname") : QStringLiteral("NodeStatus");
}

QString keyValue(Shape shape, int i)
{
    return (shape == Shape::Details ? QStringLiteral("velm%1") : QStringLiteral("node%1")).arg(i);
}

HSharedPtr makeObject(Shape shape, int i)
{
    if (shape == Shape::Details) {
        HSharedPtr details(new CVEKVelmDetails);
        details->setString(keyMember(shape), keyValue(shape, i));
        details->setString(QStringLiteral("username"), QStringLiteral("user%1").arg(i));
        details->setString(QStringLiteral("certificatepath"), QStringLiteral("/opt/vek/vital/cert%1.pem").arg(i));
        details->setInt(QStringLiteral("providertype"), i % 3);
        return details;
    }
    HSharedPtr inventory(new CSystemInventory);
    inventory->setString(keyMember(shape), keyValue(shape, i));
    inventory->setInt(QStringLiteral("ComponentCount"), i);
    for (const char *member : {"ComponentInventory", "FailedDependencyComponents"}) {
        const HSharedPtr child = inventory->getHIntent(QLatin1String(member));
        child->setString(QStringLiteral("ComponentName"), QStringLiteral("component%1").arg(i));
        child->setString(QStringLiteral("InstalledVersion"), QStringLiteral("1.2.%1").arg(i));
    }
    return inventory;
}

// The rows of one object as plain SQLite writes them: table, columns and values in the
// stored forms, children with the member that holds them.
struct PlainCell
{
    enum Type { Integer, Real, Text } type = Text;
    qint64 integer = 0;
    double real = 0;
    QByteArray text;
};

struct PlainRow
{
    QString table;
    QStringList columns;
    std::vector<PlainCell> cells;
    int attachableIdCell = -1;
    std::vector<std::pair<QString, PlainRow>> children;
};

PlainRow plainRow(const CHIntent &object)
{
    PlainRow row;
    row.table = object.className();
    object.forEachMember([&](const QString &name, const QVariant &value) {
        if (name == QLatin1String(CHIntent::IdMember))
            return;
        PlainCell cell;
        switch (CHIntent::kindOf(value)) {
        case HIntentMemberType::LONGLONG:
            cell.type = PlainCell::Integer;
            cell.integer = value.toLongLong();
            break;
        case HIntentMemberType::DOUBLE:
            cell.type = PlainCell::Real;
            cell.real = value.toDouble();
            break;
        case HIntentMemberType::BOOL:
            cell.text = value.toBool() ? "TRUE" : "FALSE";
            break;
        case HIntentMemberType::STRING:
            cell.text = value.toString().toUtf8();
            break;
        case HIntentMemberType::HINTENT: {
            const HSharedPtr child = value.value<HSharedPtr>();
            cell.text = child->className().toUtf8();
            row.children.emplace_back(name, plainRow(*child));
            break;
        }
        default:
            break;
        }
        if (name == QLatin1String(CHIntent::AttachableIdMember))
            row.attachableIdCell = int(row.cells.size());
        row.columns.append(object.columnName(name, &value));
        row.cells.push_back(cell);
    });
    return row;
}

// ---- Plain SQLite -------------------------------------------------------------------------

class PlainDb
{
public:
    PlainDb(const QString &path, const QStringList &schema)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA cache_size = 10000");
        for (const QString &sql : schema)
            exec(sql.toUtf8().constData());
        m_begin = prepare("BEGIN");
        m_commit = prepare("COMMIT");
    }
    ~PlainDb()
    {
        for (auto &entry : m_statements)
            sqlite3_finalize(entry.second);
        sqlite3_finalize(m_begin);
        sqlite3_finalize(m_commit);
        sqlite3_close(m_db);
    }
    PlainDb(const PlainDb &) = delete;
    PlainDb &operator=(const PlainDb &) = delete;

    void exec(const char *sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    sqlite3 *handle() const { return m_db; }
    bool begin() { return step(m_begin) == SQLITE_DONE; }
    bool commit() { return step(m_commit) == SQLITE_DONE; }

    // Inserts the row and its children with their link rows; the new id, 0 on failure.
    qint64 insert(const PlainRow &row, qint64 attachableId)
    {
        sqlite3_stmt *statement = cached(QStringLiteral("insert ") + row.table, [&] {
            QStringList parameters;
            for (int i = 0; i < row.columns.size(); ++i)
                parameters << QStringLiteral("?");
            return QStringLiteral("INSERT INTO \"%1\" (\"%2\") VALUES(%3)")
                .arg(row.table, row.columns.join(QStringLiteral("\",\"")), parameters.join(QLatin1Char(',')));
        });
        for (int i = 0; i < int(row.cells.size()); ++i) {
            const PlainCell &cell = row.cells[std::size_t(i)];
            if (i == row.attachableIdCell)
                sqlite3_bind_int64(statement, i + 1, attachableId);
            else if (cell.type == PlainCell::Integer)
                sqlite3_bind_int64(statement, i + 1, cell.integer);
            else if (cell.type == PlainCell::Real)
                sqlite3_bind_double(statement, i + 1, cell.real);
            else
                sqlite3_bind_text(statement, i + 1, cell.text.constData(), cell.text.size(), SQLITE_TRANSIENT);
        }
        if (step(statement) != SQLITE_DONE)
            return 0;
        const qint64 id = sqlite3_last_insert_rowid(m_db);
        for (const auto &child : row.children) {
            const qint64 childId = insert(child.second, id);
            sqlite3_stmt *link = cached(QStringLiteral("link ") + row.table, [&] {
                return QStringLiteral("INSERT INTO \"%1_polymorphic\" (parent_id,child_id,child_type,child_name) "
                                      "VALUES(?1,?2,?3,?4)")
                    .arg(row.table);
            });
            const QByteArray type = child.second.table.toUtf8();
            const QByteArray name = child.first.toUtf8();
            sqlite3_bind_int64(link, 1, id);
            sqlite3_bind_int64(link, 2, childId);
            sqlite3_bind_text(link, 3, type.constData(), type.size(), SQLITE_TRANSIENT);
            sqlite3_bind_text(link, 4, name.constData(), name.size(), SQLITE_TRANSIENT);
            if (childId == 0 || step(link) != SQLITE_DONE)
                return 0;
        }
        return id;
    }

    // Deletes the object id of table with its recorded children and their link rows.
    bool remove(const QString &table, qint64 id)
    {
        sqlite3_stmt *links = cached(QStringLiteral("links ") + table, [&] {
            return QStringLiteral("SELECT child_id,child_type,child_name FROM \"%1_polymorphic\" WHERE parent_id=?1").arg(table);
        });
        sqlite3_bind_int64(links, 1, id);
        std::vector<std::pair<qint64, QString>> children;
        while (sqlite3_step(links) == SQLITE_ROW)
            children.emplace_back(sqlite3_column_int64(links, 0),
                                  QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(links, 1))));
        sqlite3_reset(links);
        for (const auto &child : children) {
            if (!remove(child.second, child.first))
                return false;
        }
        sqlite3_stmt *deleteLinks = cached(QStringLiteral("delete links ") + table, [&] {
            return QStringLiteral("DELETE FROM \"%1_polymorphic\" WHERE parent_id=?1").arg(table);
        });
        sqlite3_bind_int64(deleteLinks, 1, id);
        sqlite3_stmt *deleteRow = cached(QStringLiteral("delete ") + table, [&] {
            return QStringLiteral("DELETE FROM \"%1\" WHERE h_id_h_LONGLONG=?1").arg(table);
        });
        sqlite3_bind_int64(deleteRow, 1, id);
        return step(deleteLinks) == SQLITE_DONE && step(deleteRow) == SQLITE_DONE;
    }

    // Reads the row of id in table and, through its link rows, its children's rows; the
    // number of values read (0 when there is no row).
    int load(const QString &table, qint64 id)
    {
        sqlite3_stmt *select = cached(QStringLiteral("select ") + table, [&] {
            return QStringLiteral("SELECT * FROM \"%1\" WHERE h_id_h_LONGLONG=?1").arg(table);
        });
        sqlite3_bind_int64(select, 1, id);
        int values = 0;
        if (sqlite3_step(select) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(select);
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(select, i)) {
                case SQLITE_INTEGER:
                    benchmark::DoNotOptimize(sqlite3_column_int64(select, i));
                    break;
                case SQLITE_FLOAT:
                    benchmark::DoNotOptimize(sqlite3_column_double(select, i));
                    break;
                default: {
                    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, i)),
                                                           sqlite3_column_bytes(select, i));
                    benchmark::DoNotOptimize(text.size());
                    break;
                }
                }
                ++values;
            }
        }
        const bool parent = values > 0 && holdsChildren(table, select);
        sqlite3_reset(select);
        if (values == 0)
            return 0;
        // A row of a table without child columns has no children: its link rows are not
        // looked up, as our loader does not look them up for a leaf.
        if (!parent)
            return values;
        sqlite3_stmt *links = cached(QStringLiteral("links ") + table, [&] {
            return QStringLiteral("SELECT child_id,child_type,child_name FROM \"%1_polymorphic\" WHERE parent_id=?1").arg(table);
        });
        sqlite3_bind_int64(links, 1, id);
        std::vector<std::pair<qint64, QString>> children;
        while (sqlite3_step(links) == SQLITE_ROW)
            children.emplace_back(sqlite3_column_int64(links, 0),
                                  QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(links, 1))));
        sqlite3_reset(links);
        for (const auto &child : children)
            values += load(child.second, child.first);
        return values;
    }

    // Whether the table has a column of a child or a list of children (known from the
    // column names of its row statement, once per table).
    bool holdsChildren(const QString &table, sqlite3_stmt *select)
    {
        auto it = m_holdsChildren.find(table);
        if (it == m_holdsChildren.end()) {
            const QByteArray separator(CHIntent::ColumnTagSeparator);
            const QByteArray child = separator + CHIntent::kindTag(HIntentMemberType::HINTENT).toUtf8();
            const QByteArray children = separator + CHIntent::kindTag(HIntentMemberType::HINTENTLIST).toUtf8();
            bool holds = false;
            for (int i = 0; i < sqlite3_column_count(select) && !holds; ++i) {
                const QByteArray name(sqlite3_column_name(select, i));
                holds = name.endsWith(child) || name.endsWith(children);
            }
            it = m_holdsChildren.emplace(table, holds).first;
        }
        return it->second;
    }

    // The ids of the first limit objects of table, by id.
    std::vector<qint64> ids(const QString &table, int limit)
    {
        sqlite3_stmt *select = cached(QStringLiteral("ids ") + table, [&] {
            return QStringLiteral("SELECT h_id_h_LONGLONG FROM \"%1\" ORDER BY h_id_h_LONGLONG ASC LIMIT ?1").arg(table);
        });
        sqlite3_bind_int(select, 1, limit);
        std::vector<qint64> found;
        while (sqlite3_step(select) == SQLITE_ROW)
            found.push_back(sqlite3_column_int64(select, 0));
        sqlite3_reset(select);
        return found;
    }

    // The lowest id of table whose column holds value; 0 when there is none.
    qint64 findId(const QString &table, const QString &column, const QString &value)
    {
        sqlite3_stmt *select = cached(QStringLiteral("find ") + table + column, [&] {
            return QStringLiteral("SELECT h_id_h_LONGLONG FROM \"%1\" WHERE \"%2\"=?1 ORDER BY h_id_h_LONGLONG ASC LIMIT 1")
                .arg(table, column);
        });
        const QByteArray text = value.toUtf8();
        sqlite3_bind_text(select, 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        const qint64 id = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int64(select, 0) : 0;
        sqlite3_reset(select);
        return id;
    }

private:
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        return statement;
    }
    sqlite3_stmt *cached(const QString &key, const std::function<QString()> &sql)
    {
        auto it = m_statements.find(key);
        if (it == m_statements.end())
            it = m_statements.emplace(key, prepare(sql().toUtf8().constData())).first;
        return it->second;
    }
    static int step(sqlite3_stmt *statement)
    {
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return result;
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_begin = nullptr;
    sqlite3_stmt *m_commit = nullptr;
    std::map<QString, sqlite3_stmt *> m_statements;
    std::map<QString, bool> m_holdsChildren;
};

// ---- Databases of one storage -------------------------------------------------------------

// Our database (through the pool) and the plain one beside it, with the same schema.
struct Databases
{
    QString ourPath;
    std::unique_ptr<PlainDb> plain;
};

QStringList tablesOf(Shape shape)
{
    QStringList tables;
    for (const QString &name : shapeClasses(shape))
        tables << name << CHIntent::linkTableName(name);
    return tables;
}

void clearTables(sqlite3 *db, Shape shape)
{
    for (const QString &table : tablesOf(shape))
        sqlite3_exec(db, QStringLiteral("DELETE FROM \"%1\"").arg(table).toUtf8().constData(), nullptr, nullptr, nullptr);
}

// The size of the objects of each shape the tables of a database (a storage's ours or
// plain) were last filled with for a load, so that further loads of that shape and size
// find them in place; a save or remove of the shape forgets it.
std::map<std::string, int> &filledSizes()
{
    static std::map<std::string, int> sizes;
    return sizes;
}

std::string filledKey(const Storage &storage, int n, Shape shape, bool ours)
{
    return std::string(storage.name) + "/" + std::to_string(n) + "/" + shapeName(shape) + (ours ? "/ours" : "/plain");
}

void forgetFilled(const Storage &storage, int n, Shape shape)
{
    filledSizes().erase(filledKey(storage, n, shape, true));
    filledSizes().erase(filledKey(storage, n, shape, false));
}

void clearOurs(Shape shape)
{
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().getConnection();
    clearTables(connection->handle(), shape);
    CDBConnectionPool::instance().releaseConnection(connection);
}

std::map<std::string, Databases> &madeDatabases()
{
    static std::map<std::string, Databases> made;
    return made;
}

// The database our pool was last pointed at.
QString &currentPath()
{
    static QString path;
    return path;
}

// The databases of a storage for one size (each size its own, so that the loads of every
// size keep their rows between repetitions), our pool pointed at ours.
Databases &databases(const Storage &storage, int n)
{
    std::map<std::string, Databases> &made = madeDatabases();
    const std::string key = std::string(storage.name) + "/" + std::to_string(n);
    auto it = made.find(key);
    if (it != made.end()) {
        // Pointing the pool at the database it already uses would still set the connection
        // up again and give it back, which empties its cache of prepared statements.
        if (currentPath() != it->second.ourPath) {
            CDBConnectionPool::instance().initialize(it->second.ourPath);
            currentPath() = it->second.ourPath;
        }
        return it->second;
    }
    Databases &dbs = made[key];
    dbs.ourPath = storage.directory + QStringLiteral("/ours-%1.pdb").arg(n);
    CDBConnectionPool::instance().initialize(dbs.ourPath);
    currentPath() = dbs.ourPath;
    QStringList schema;
    for (Shape shape : {Shape::Details, Shape::Inventory}) {
        for (const QString &name : shapeClasses(shape))
            CHIntent::registeredPrototype(name)->createTable();
    }
    const QSharedPointer<CDBConnection> connection = CDBConnectionPool::instance().getConnection();
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(connection->handle(),
                       "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY type DESC",
                       -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        schema << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    CDBConnectionPool::instance().releaseConnection(connection);
    dbs.plain.reset(new PlainDb(storage.directory + QStringLiteral("/plain-%1.pdb").arg(n), schema));
    return dbs;
}

// ---- The benchmarks -----------------------------------------------------------------------

enum class Form { Ours, PlainPerObject, PlainOneTransaction };

const char *formName(Form form)
{
    switch (form) {
    case Form::Ours:
        return "ours";
    case Form::PlainPerObject:
        return "plain-txn-per-object";
    case Form::PlainOneTransaction:
        return "plain-one-txn";
    }
    return "";
}

HIntentList makeObjects(Shape shape, int n)
{
    HIntentList objects;
    objects.reserve(n);
    for (int i = 0; i < n; ++i)
        objects.append(makeObject(shape, i));
    return objects;
}

std::vector<PlainRow> plainRows(const HIntentList &objects)
{
    std::vector<PlainRow> rows;
    rows.reserve(std::size_t(objects.size()));
    for (const HSharedPtr &object : objects)
        rows.push_back(plainRow(*object));
    return rows;
}

bool saveOurs(const HIntentList &objects)
{
    for (const HSharedPtr &object : objects) {
        if (object->save(-1, QString()) == 0)
            return false;
    }
    return true;
}

bool insertPlain(PlainDb &plain, const std::vector<PlainRow> &rows, Form form, std::vector<qint64> *ids)
{
    const bool one = form == Form::PlainOneTransaction;
    if (one && !plain.begin())
        return false;
    for (const PlainRow &row : rows) {
        if (!one && !plain.begin())
            return false;
        const qint64 id = plain.insert(row, -1);
        if (id == 0)
            return false;
        if (ids)
            ids->push_back(id);
        if (!one && !plain.commit())
            return false;
    }
    return !one || plain.commit();
}

bool removePlain(PlainDb &plain, const QString &table, const std::vector<qint64> &ids, Form form)
{
    const bool one = form == Form::PlainOneTransaction;
    if (one && !plain.begin())
        return false;
    for (const qint64 id : ids) {
        if (!one && !plain.begin())
            return false;
        if (!plain.remove(table, id))
            return false;
        if (!one && !plain.commit())
            return false;
    }
    return !one || plain.commit();
}

// Loads either the first n objects (findAll) or the one whose key member holds the last
// object's value (findByMember).
enum class Load { All, ByMember };

bool loadPlain(PlainDb &plain, Shape shape, Load load, int n, Form form)
{
    const QString table = shapeClasses(shape).first();
    const bool one = form == Form::PlainOneTransaction;
    if (one && !plain.begin())
        return false;
    std::vector<qint64> ids;
    if (load == Load::All) {
        ids = plain.ids(table, n);
    } else {
        const QString column = makeObject(shape, 0)->columnName(keyMember(shape));
        const qint64 id = plain.findId(table, column, keyValue(shape, n - 1));
        if (id != 0)
            ids.push_back(id);
    }
    if (ids.size() != (load == Load::All ? std::size_t(n) : 1U))
        return false;
    for (const qint64 id : ids) {
        if (!one && !plain.begin())
            return false;
        if (plain.load(table, id) == 0)
            return false;
        if (!one && !plain.commit())
            return false;
    }
    return !one || plain.commit();
}

bool loadOurs(Shape shape, Load load, int n)
{
    const QString className = shapeClasses(shape).first();
    bool ok = false;
    if (load == Load::All) {
        const HIntentList objects = CHIntent::findAll(className, &ok, 0, n, QStringLiteral("h_id"), true);
        return ok && objects.size() == n;
    }
    const HSharedPtr object = CHIntent::findByMember(className, &ok, keyMember(shape), keyValue(shape, n - 1));
    return ok && object;
}

// ---- One timed run ---------------------------------------------------------------------

enum class Operation { Save, LoadAll, LoadByMember, Remove };

const Operation kAllOperations[] = {Operation::Save, Operation::LoadAll, Operation::LoadByMember, Operation::Remove};

const char *operationName(Operation operation)
{
    switch (operation) {
    case Operation::Save:
        return "save";
    case Operation::LoadAll:
        return "load-all";
    case Operation::LoadByMember:
        return "load-by-member";
    case Operation::Remove:
        return "remove";
    }
    return "";
}

bool isLoad(Operation operation)
{
    return operation == Operation::LoadAll || operation == Operation::LoadByMember;
}

// Seconds of the timed part of a run: wall time and the CPU time of the running thread; a
// wall time of 0 for a run that failed.
using vekbench::Timing;

class Stopwatch
{
public:
    Stopwatch() : m_wall(std::chrono::steady_clock::now()), m_cpu(vekbench::threadCpuSeconds()) {}
    Timing stop(bool ok, int runs = 1) const
    {
        Timing timing;
        if (!ok || runs < 1)
            return timing;
        timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count() / runs;
        timing.cpu = (vekbench::threadCpuSeconds() - m_cpu) / runs;
        return timing;
    }
    double elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(); }

private:
    std::chrono::steady_clock::time_point m_wall;
    double m_cpu;
};

// A load of a paired round is repeated for at least this long (once in a tiny pass), so
// that the short ones are timed over many calls.
constexpr double kPairedLoadSeconds = 0.01;

// One run of the operation over n objects of the shape in the storage's databases of that
// size, by our code or one plain form: what it needs is set up first (and for a load one
// untimed call made: our pool opens its connection again after it was pointed at another
// database, and SQLite then reads the schema and fills its page cache, while the plain
// connection stays open, so both sides are timed warm, as a running agent is; not when
// the caller has just loaded the same); then the operation is timed, a load repeated for
// at least loadSeconds.
Timing timedRun(Operation operation, const Storage &storage, Shape shape, Form form, int n, bool warm = false,
                double loadSeconds = 0)
{
    Databases &dbs = databases(storage, n);
    const bool ours = form == Form::Ours;
    if (operation == Operation::Save) {
        forgetFilled(storage, n, shape);
        clearOurs(shape);
        clearTables(dbs.plain->handle(), shape);
        const HIntentList objects = makeObjects(shape, n);
        const std::vector<PlainRow> rows = ours ? std::vector<PlainRow>() : plainRows(objects);
        const Stopwatch watch;
        return watch.stop(ours ? saveOurs(objects) : insertPlain(*dbs.plain, rows, form, nullptr));
    }
    if (operation == Operation::Remove) {
        forgetFilled(storage, n, shape);
        clearOurs(shape);
        clearTables(dbs.plain->handle(), shape);
        const HIntentList objects = makeObjects(shape, n);
        std::vector<qint64> ids;
        if (!(ours ? saveOurs(objects) : insertPlain(*dbs.plain, plainRows(objects), Form::PlainOneTransaction, &ids)))
            return Timing();
        const QString table = shapeClasses(shape).first();
        const Stopwatch watch;
        bool ok = true;
        if (ours) {
            for (const HSharedPtr &object : objects)
                ok = ok && object->remove();
        } else {
            ok = removePlain(*dbs.plain, table, ids, form);
        }
        return watch.stop(ok);
    }
    const Load load = operation == Operation::LoadAll ? Load::All : Load::ByMember;
    int &filled = filledSizes()[filledKey(storage, n, shape, ours)];
    if (filled != n) {
        filled = 0;
        if (ours)
            clearOurs(shape);
        else
            clearTables(dbs.plain->handle(), shape);
        const HIntentList objects = makeObjects(shape, n);
        if (!(ours ? saveOurs(objects) : insertPlain(*dbs.plain, plainRows(objects), Form::PlainOneTransaction, nullptr)))
            return Timing();
        filled = n;
    }
    const auto loadOnce = [&] { return ours ? loadOurs(shape, load, n) : loadPlain(*dbs.plain, shape, load, n, form); };
    if (!warm && !loadOnce())
        return Timing();
    const Stopwatch watch;
    int runs = 0;
    bool ok = true;
    do {
        ok = loadOnce();
        ++runs;
    } while (ok && watch.elapsed() < loadSeconds);
    return watch.stop(ok, runs);
}

void BM_Run(benchmark::State &state, const Storage *storage, Shape shape, Form form, Operation operation)
{
    const int n = int(state.range(0));
    // The iterations of a load follow one another: only the first loads warm first.
    bool warm = false;
    for (auto _ : state) {
        const Timing timing = timedRun(operation, *storage, shape, form, n, warm);
        warm = isLoad(operation);
        if (timing.wall <= 0) {
            state.SkipWithError("the run failed");
            break;
        }
        state.SetIterationTime(timing.wall);
    }
    state.SetItemsProcessed(state.iterations() * (operation == Operation::LoadByMember ? 1 : n));
}

std::string benchmarkName(Operation operation, Shape shape, const Storage &storage, Form form)
{
    return std::string(operationName(operation)) + "/" + shapeName(shape) + "/" + storage.name + "/" + formName(form);
}

// Every benchmark times only its operation (the manual time of each run); the setup
// around it is left out.
void registerAll()
{
    for (int n : sizes()) {
        for (const Storage &storage : storages()) {
            for (Shape shape : {Shape::Details, Shape::Inventory}) {
                for (Form form : {Form::Ours, Form::PlainPerObject, Form::PlainOneTransaction}) {
                    for (Operation operation : kAllOperations) {
                        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
                            benchmarkName(operation, shape, storage, form).c_str(), BM_Run, &storage, shape, form,
                            operation);
                        b->Arg(n)->Unit(benchmark::kMillisecond)->UseManualTime();
                        if (!vekbench::tiny())
                            b->Repetitions(repetitionsOf(isLoad(operation), n));
                    }
                }
            }
        }
    }
}

// ---- Statements per object ------------------------------------------------------------

int traceCount(unsigned, void *context, void *, void *)
{
    ++*static_cast<int *>(context);
    return 0;
}

// The statements our code runs for one operation over n objects, per object.
double statementsPerObject(const std::function<bool()> &operation, int n)
{
    CDBConnectionPool &pool = CDBConnectionPool::instance();
    int count = 0;
    const QSharedPointer<CDBConnection> connection = pool.getConnection();
    sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_STMT, &traceCount, &count);
    pool.releaseConnection(connection);
    const bool ok = operation();
    sqlite3_trace_v2(connection->handle(), 0, nullptr, nullptr);
    return ok ? double(count) / n : -1;
}

void printStatementCounts()
{
    const Storage &storage = storages().back();
    const int n = 100;
    databases(storage, n);
    for (Shape shape : {Shape::Details, Shape::Inventory}) {
        clearOurs(shape);
        const HIntentList objects = makeObjects(shape, n);
        const double saved = statementsPerObject([&] { return saveOurs(objects); }, n);
        const double loadedAll = statementsPerObject([&] { return loadOurs(shape, Load::All, n); }, n);
        const double loadedOne = statementsPerObject([&] { return loadOurs(shape, Load::ByMember, n); }, 1);
        for (const HSharedPtr &object : objects)
            object->setString(keyMember(shape), QStringLiteral("changed"));
        const double updated = statementsPerObject(
            [&] {
                for (const HSharedPtr &object : objects) {
                    if (object->update(true) == 0)
                        return false;
                }
                return true;
            },
            n);
        const double removed = statementsPerObject(
            [&] {
                for (const HSharedPtr &object : objects) {
                    if (!object->remove())
                        return false;
                }
                return true;
            },
            n);
        std::printf("statements per %s object (ours, all the pool runs included): save %.1f, "
                    "update %.1f, findAll %.2f, findByMember %.1f, remove %.1f\n",
                    shapeName(shape), saved, updated, loadedAll, loadedOne, removed);
        // The plain side's loads of the same objects, in one transaction: the statements
        // beside ours show that both read the same rows.
        PlainDb &plain = *databases(storage, n).plain;
        clearTables(plain.handle(), shape);
        forgetFilled(storage, n, shape);
        if (!insertPlain(plain, plainRows(makeObjects(shape, n)), Form::PlainOneTransaction, nullptr))
            continue;
        const auto plainStatements = [&](Load load, int per) {
            int count = 0;
            sqlite3_trace_v2(plain.handle(), SQLITE_TRACE_STMT, &traceCount, &count);
            const bool ok = loadPlain(plain, shape, load, n, Form::PlainOneTransaction);
            sqlite3_trace_v2(plain.handle(), 0, nullptr, nullptr);
            return ok ? double(count) / per : -1;
        };
        const double plainAll = plainStatements(Load::All, n);
        const double plainOne = plainStatements(Load::ByMember, 1);
        std::printf("statements per %s object (plain, BEGIN and COMMIT included): findAll %.2f, findByMember %.1f\n",
                    shapeName(shape), plainAll, plainOne);
    }
}

void printRatios(const RatioReporter &reporter)
{
    std::printf("\n%-42s %9s %10s %10s\n", "operation/shape/storage/N", "ours ms", "/per-obj", "/one-txn");
    for (Operation operation : kAllOperations) {
        for (const Storage &storage : storages()) {
            for (Shape shape : {Shape::Details, Shape::Inventory}) {
                for (int n : sizes()) {
                    const std::string suffix = "/" + std::to_string(n);
                    const auto name = [&](Form form) { return benchmarkName(operation, shape, storage, form) + suffix; };
                    const double ours = reporter.time(name(Form::Ours));
                    const double perObject = reporter.ratio(name(Form::Ours), name(Form::PlainPerObject));
                    const double oneTransaction = reporter.ratio(name(Form::Ours), name(Form::PlainOneTransaction));
                    if (perObject <= 0 || oneTransaction <= 0)
                        continue;
                    const std::string label = std::string(operationName(operation)) + "/" + shapeName(shape) + "/"
                        + storage.name + "/" + std::to_string(n);
                    std::printf("%-42s %9.2f %10.2f %10.2f\n", label.c_str(), ours, perObject, oneTransaction);
                }
            }
        }
    }
}

// The plain side a goal compares with: a save or a removal writes each object in a
// transaction of its own, as ours does; a load reads a finder's trees in one read
// transaction, so the plain side reads the same rows in one transaction too.
Form goalForm(Operation operation)
{
    return isLoad(operation) ? Form::PlainOneTransaction : Form::PlainPerObject;
}

// The ratio ours / the goal's plain side of paired rounds (both sides straight after one
// another), each side one timed run.
vekbench::PairedRatio pairedRatio(Operation operation, const Storage &storage, Shape shape, int n, int rounds)
{
    const double loadSeconds = vekbench::tiny() ? 0 : kPairedLoadSeconds;
    const auto run = [&](Form form) { return timedRun(operation, storage, shape, form, n, false, loadSeconds); };
    const Form plain = goalForm(operation);
    return vekbench::pairedRounds([&] { return run(Form::Ours); }, [&] { return run(plain); }, rounds);
}

// Every goal: ours over the goal's plain side, each operation, shape and storage at the
// judged sizes, judged by the median of paired rounds; the interleaved repetitions'
// ratio beside it. False when one is missed.
bool printGoals(const RatioReporter &reporter)
{
    std::printf("\ngoals: ours / %s for saves and removals, ours / %s for loads; median of paired rounds "
                "(both sides run one after the other)\n",
                formName(Form::PlainPerObject), formName(Form::PlainOneTransaction));
    bool met = true;
    for (Operation operation : kAllOperations) {
        for (const Storage &storage : storages()) {
            for (Shape shape : {Shape::Details, Shape::Inventory}) {
                for (int n : sizes()) {
                    if (!judgedSize(n))
                        continue;
                    const std::string suffix = "/" + std::to_string(n);
                    const std::string label = std::string(operationName(operation)) + "/" + shapeName(shape) + "/"
                        + storage.name + "/" + std::to_string(n);
                    const double interleaved = reporter.ratio(benchmarkName(operation, shape, storage, Form::Ours) + suffix,
                                                              benchmarkName(operation, shape, storage, goalForm(operation)) + suffix);
                    // Only the goals whose benchmarks ran (a filter may leave some out).
                    const int rounds = interleaved <= 0 ? 0 : vekbench::tiny() ? 1 : repetitionsOf(isLoad(operation), n);
                    const vekbench::PairedRatio paired = pairedRatio(operation, storage, shape, n, rounds);
                    met = vekbench::printGoal(label, paired.wall, kGoal, paired.rounds, "paired rounds", paired.cpu,
                                              interleaved, "interleaved", reporter.load())
                        && met;
                }
            }
        }
    }
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    for (const Storage &storage : storages()) {
        if (storage.directory.isEmpty()) {
            std::fprintf(stderr, "dbsave_bench: no temporary directory for %s\n", storage.name);
            return 1;
        }
    }
    if (!vekbench::initialize(argc, argv))
        return 1;
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    printGoals(reporter);
    printStatementCounts();
    benchmark::Shutdown();
    CDBConnectionPool::instance().reset();
    madeDatabases().clear();
    for (const Storage &storage : storages())
        QDir(storage.directory).removeRecursively();
    return 0;
}
