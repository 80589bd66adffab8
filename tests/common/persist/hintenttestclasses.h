#pragma once
// Small data classes of the object tests: a record with an options child and a list of
// items (all three active records), and a note that is not an active record.
#include "hintentinheritor.h"

class CTestOptions : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTestOptions)
public:
    CTestOptions();
};

class CTestItem : public CHIntentInheritor
{
public:
    CTestItem();
    CTestItem(const CTestItem &other) : CHIntentInheritor(other) { ++copies; }
    CHIntent *clone() const override { return new CTestItem(*this); }
    CHIntent *create() const override { return new CTestItem(); }

    // Copy constructions so far, to see that copying a tree copies each node once.
    static int copies;
};

class CTestRecord : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTestRecord)
public:
    CTestRecord();
};

class CTestNote : public CHIntentInheritor
{
    VEK_HINTENT_DATA_CLASS(CTestNote)
public:
    CTestNote();
};
