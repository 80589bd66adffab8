// The bare start the start-up benchmark compares the agent's commands with: a QCoreApplication
// program linked with the shared libraries the agent links (Qt Core, SQLite, jsoncpp, minizip,
// zlib), which loads the crypto library named on its command line, as the agent's start does,
// and ends. It runs nothing else, so its time is what starting such a process costs.
#include <QCoreApplication>

#include <json/value.h>
#include <sqlite3.h>
#include <unzip.h>
#include <zlib.h>

#include <dlfcn.h>

namespace {

// One function of each library: the linker keeps every library the agent needs, also where
// it drops those a program does not use.
const void *const kLinked[] = {reinterpret_cast<const void *>(&sqlite3_libversion),
                               reinterpret_cast<const void *>(&zlibVersion),
                               reinterpret_cast<const void *>(&unzOpen)};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The jsoncpp type is made, so that its library is needed as well.
    const Json::Value value(Json::objectValue);
    const void *const *volatile linked = kLinked;
    if (!value.isObject() || !linked[0])
        return 1;
    if (argc > 1 && !::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL))
        return 1;
    return 0;
}
