#include "hintentregistry.h"

#include <QHash>
#include <QMetaType>
#include <QTextCodec>

namespace {

// Created by the first registration and never destroyed: registrations run during static
// initialisation, in no particular order between files, and lookups may run until exit.
QHash<QString, HSharedPtr> *s_registry = nullptr;

HIntentTypeIds registerTypes()
{
    HIntentTypeIds ids;
    // Registering a list type also registers its converter to the sequential-iterable form.
    ids.hSharedPtr = qRegisterMetaType<HSharedPtr>("HSharedPtr");
    ids.hIntentList = qRegisterMetaType<HIntentList>("HIntentList");
    ids.intList = qRegisterMetaType<IntList>("IntList");
    ids.doubleList = qRegisterMetaType<DoubleList>("DoubleList");
    ids.boolList = qRegisterMetaType<BoolList>("BoolList");
    return ids;
}

// The member value types are known to Qt before main.
[[maybe_unused]] const HIntentTypeIds &s_typeIdsAtStart = CHIntent::registerMemberTypes();

} // namespace

const HIntentTypeIds &CHIntent::registerMemberTypes()
{
    static const HIntentTypeIds ids = registerTypes();
    return ids;
}

void CHIntent::registerClass(const QString &className, const HSharedPtr &prototype)
{
    if (!s_registry) {
        s_registry = new QHash<QString, HSharedPtr>();
        registerMemberTypes();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    }
    if (!prototype || s_registry->contains(className))
        return;
    s_registry->insert(className, prototype);
}

bool CHIntent::isRegistered(const QString &className)
{
    return s_registry && s_registry->contains(className);
}

HSharedPtr CHIntent::registeredPrototype(const QString &className)
{
    return s_registry ? s_registry->value(className) : HSharedPtr();
}

QStringList CHIntent::registeredClassNames()
{
    return s_registry ? s_registry->keys() : QStringList();
}

CHIntent *CHIntent::createObject(const QString &className, bool allowUnregistered)
{
    if (const HSharedPtr prototype = registeredPrototype(className)) {
        CHIntent *object = prototype->create();
        if (object)
            object->setClassName(className);
        return object;
    }
    if (allowUnregistered)
        return new CHIntent(className);
    return nullptr;
}

HSharedPtr CHIntent::createSharedObject(const QString &className, bool allowUnregistered)
{
    if (isRegistered(className))
        return HSharedPtr(createObject(className, false));
    // A plain object shares one allocation with its reference count.
    return allowUnregistered ? HSharedPtr::create(className) : HSharedPtr();
}
