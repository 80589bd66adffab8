// Prints the names in the class registry, sorted, one per line. It links vekservice and
// references no data class, so it sees only what the link brings in by itself.
#include "hintent.h"

#include <cstdio>

int main()
{
    QStringList names = CHIntent::registeredClassNames();
    names.sort();
    for (const QString &name : names)
        std::printf("%s\n", name.toUtf8().constData());
    return 0;
}
