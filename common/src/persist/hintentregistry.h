#pragma once
// The process-wide class registry: class name to prototype. One CHIntentRegistrar per
// persisted data class, defined as a static object beside the class, fills it before main:
//
//     static const CHIntentRegistrar<CVEKData> s_registerVEKData(QStringLiteral("CVEKData"));
//
// CHIntent::createObject then makes new objects of that class by name. The registry
// operations themselves are static members of CHIntent (hintent.h).
#include "hintent.h"

#include <QString>

template <typename T>
class CHIntentRegistrar
{
public:
    explicit CHIntentRegistrar(const QString &className) : m_prototype(new HSharedPtr(new T()))
    {
        CHIntent::registerClass(className, *m_prototype);
    }
    // The registry keeps its own reference: the prototype outlives the registrar.
    ~CHIntentRegistrar() { delete m_prototype; }

    CHIntentRegistrar(const CHIntentRegistrar &) = delete;
    CHIntentRegistrar &operator=(const CHIntentRegistrar &) = delete;

    // This registrar's own prototype (the registry's may be another one when the name was
    // registered before).
    const HSharedPtr &prototype() const { return *m_prototype; }

private:
    HSharedPtr *m_prototype;
};
