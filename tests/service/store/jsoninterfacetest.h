#pragma once
// Fixture of the local namespace store's tests: a store over the test root's data directory
// with a fake controller clock, and helpers to lay out and read documents directly.
#include "cjsoninterface.h"
#include "fakecontrollerclocksource.h"
#include "hintent.h"
#include "logentries.h"
#include "logger.h"
#include "testroot.h"

#include <json/reader.h>
#include <json/value.h>

#include <QDir>

#include <memory>
#include <string>

class JsonInterfaceTest : public VekTest
{
protected:
    void SetUp() override
    {
        VekTest::SetUp();
        store.reset(new CJsonInterface(false, clock));
    }
    void TearDown() override
    {
        store.reset();
        VekTest::TearDown();
    }

    static QString vital(const QString &file) { return QStringLiteral("/opt/vek/vital/") + file; }
    void writeDocument(const QString &name, const QByteArray &json) const { root->writeFile(vital(name + QStringLiteral(".json")), json); }
    QByteArray documentBytes(const QString &name) const { return root->readFile(vital(name + QStringLiteral(".json"))); }
    bool documentExists(const QString &name) const { return root->exists(vital(name + QStringLiteral(".json"))); }
    // The document as the store's loader reads it (null when it does not load).
    HSharedPtr document(const QString &name) const
    {
        bool ok = false;
        return CHIntent::loadFromJSONFile(name, &ok);
    }
    // The .json documents (and their kept copies) in the data directory.
    QStringList documents() const
    {
        return QDir(root->path(QStringLiteral("/opt/vek/vital")))
            .entryList(QStringList{QStringLiteral("*.json"), QStringLiteral("*.json.bad")}, QDir::Files, QDir::Name);
    }
    int occurrences(const QString &text) const { return log->text().count(text); }
    // The messages logged at ERROR that hold text, blanks ignored (the logger cuts long
    // messages, and a blank at a cut is lost).
    QStringList errorsWith(const QString &text) const
    {
        const auto squash = [](QString s) { return s.remove(QLatin1Char(' ')); };
        QStringList found;
        for (const LogEntry &entry : parseLogEntries(log->text())) {
            if (entry.level == LogLevel::Error && squash(entry.message).contains(squash(text)))
                found.append(entry.message);
        }
        return found;
    }

    FakeControllerClockSource clock;
    std::unique_ptr<CJsonInterface> store;
};

inline std::string str(const QString &text)
{
    return text.toStdString();
}

// A JSON text as a plain jsoncpp value, to compare documents whose member order is not fixed.
inline Json::Value jsonValue(const QByteArray &text)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    reader->parse(text.constData(), text.constData() + text.size(), &value, &errors);
    return value;
}

const QString kStatus = QStringLiteral("CVEKData");
const QString kSettings = QStringLiteral("CVEKSettingsData");
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kManager = QStringLiteral("CPLData");
