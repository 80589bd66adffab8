/*
 * Defines the defaults of the object test classes and registers each class by name, so that a
 * reader which meets only the name in a text gets an object of that class with these members
 * already set. The registrars are static objects of one source file, so they run from top to
 * bottom before the tests start.
 */
#include "hintenttestclasses.h"

#include "hintentregistry.h"

int CTestItem::copies = 0;

CTestOptions::CTestOptions()
{
    setClassName(QStringLiteral("CTestOptions"));
    setString(QStringLiteral("Action"), "IfNeeded");
    // The kind of a default matters as much as its value: a Delay read as "5" is stored as the
    // number 5, and one that is no number leaves 60.
    setInt(QStringLiteral("Delay"), 60);
    enableActiveRecord();
}

CTestItem::CTestItem()
{
    setClassName(QStringLiteral("CTestItem"));
    setString(QStringLiteral("Name"), "");
    setInt(QStringLiteral("Count"), 0);
    enableActiveRecord();
}

CTestRecord::CTestRecord()
{
    setClassName(QStringLiteral("CTestRecord"));
    setString(QStringLiteral("Title"), "record");
    CTestOptions options;
    setHIntentFromPointer(QStringLiteral("Options"), &options, true);
    setHIntentList(QStringLiteral("Items"), HIntentList(), true);
    enableActiveRecord();
}

CTestNote::CTestNote()
{
    setClassName(QStringLiteral("CTestNote"));
}

// Registered in this order; the second "CTestRecord" is ignored.
static const CHIntentRegistrar<CTestRecord> s_registerRecord(QStringLiteral("CTestRecord"));
static const CHIntentRegistrar<CTestOptions> s_registerOptions(QStringLiteral("CTestOptions"));
static const CHIntentRegistrar<CTestItem> s_registerItem(QStringLiteral("CTestItem"));
static const CHIntentRegistrar<CTestNote> s_registerNote(QStringLiteral("CTestNote"));
static const CHIntentRegistrar<CTestNote> s_registerRecordAgain(QStringLiteral("CTestRecord"));
