#pragma once
// Copies of damaged documents, kept beside them so that no damaged content is lost when a
// document is rewritten: "<document>.bad" when that name is free, else "<document>.bad.<n>"
// (n from 1), the names in order of age, the oldest first. At most MaxKept copies are kept:
// a new copy drops the oldest one and the others move down one name. A copy never replaces
// another, and the same damaged content is kept once, however often it is read.
#include <QByteArray>
#include <QString>
#include <QStringList>

class CDamagedCopies
{
public:
    static constexpr int MaxKept = 5;

    // The names a copy of the document at documentPath may have, oldest first.
    static QStringList copyNames(const QString &documentPath);
    // The kept copy (a regular file) that holds exactly bytes, or an empty text.
    static QString copyHolding(const QString &documentPath, const QByteArray &bytes);
    // The free path for a new copy, after dropping the oldest copy when MaxKept are kept
    // and moving the others down to close gaps; empty when no name can be had (something
    // other than a copy stands in the way).
    static QString pathForNewCopy(const QString &documentPath);
};
