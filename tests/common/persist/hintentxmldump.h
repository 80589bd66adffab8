#pragma once
// A canonical text of an object tree for the XML tests: class name, then the members sorted
// by name with their kinds visible, children nested the same way. Two trees are the same
// exactly when their texts are.
//
//     Report{code="0",count=5,flag=true,items=["a","b"],node=node{...},nodes=[n{...},n{...}]}
//
// STRING "text", STRINGLIST ["a"], LONGLONG 5, BOOL true, DOUBLE 2.5d, INTLIST i[1,2],
// DOUBLELIST d[2.5], BOOLLIST b[true], HINTENT Class{...}, HINTENTLIST [Class{...}].
#include "hintent.h"

#include <QString>

QString dumpTree(const HSharedPtr &object);
// "null" for no object; gtest prints QString poorly, so the tests compare std::string.
std::string dumpTreeStd(const HSharedPtr &object);
