#pragma once
// Base of every data class. A data class declares no fields: its default constructor sets
// the class name and the default members (and calls enableActiveRecord when its objects
// are saved in the database), and it overrides clone and create. VEK_HINTENT_DATA_CLASS
// declares that family for a class derived directly from CHIntentInheritor:
//
//     class CVEKRebootOptions : public CHIntentInheritor
//     {
//         VEK_HINTENT_DATA_CLASS(CVEKRebootOptions)
//     public:
//         CVEKRebootOptions();
//     };
#include "hintent.h"

#include <typeinfo>

class CHIntentInheritor : public CHIntent
{
public:
    CHIntentInheritor() = default;
    explicit CHIntentInheritor(const QString &className) : CHIntent(className) {}
    CHIntentInheritor(const CHIntentInheritor &other) = default;
    CHIntentInheritor(const CHIntentInheritor &other, SharedMembersTag tag) : CHIntent(other, tag) {}
    CHIntentInheritor &operator=(const CHIntentInheritor &other) = default;
    using CHIntent::operator=;
    ~CHIntentInheritor() override;

    CHIntent *clone() const override = 0;
    CHIntent *create() const override = 0;
};

// The copy, assignment, destruction, clone, create and shareMembers family of a data class T.
#define VEK_HINTENT_DATA_CLASS(T)                                                          \
public:                                                                                   \
    T(const T &other) : CHIntentInheritor(other) {}                                        \
    T &operator=(const T &other)                                                           \
    {                                                                                      \
        CHIntent::operator=(other);                                                        \
        return *this;                                                                      \
    }                                                                                      \
    using CHIntent::operator=;                                                             \
    ~T() override = default;                                                               \
    CHIntent *clone() const override { return new T(*this); }                              \
    CHIntent *create() const override { return new T(); }                                  \
    T(const T &other, CHIntent::SharedMembersTag tag) : CHIntentInheritor(other, tag) {}   \
    HSharedPtr shareMembers() const override                                               \
    {                                                                                      \
        return typeid(*this) == typeid(T) ? HSharedPtr(QSharedPointer<T>::create(*this, CHIntent::SharedMembersTag())) \
                                          : HSharedPtr();                                  \
    }                                                                                      \
                                                                                          \
private:
