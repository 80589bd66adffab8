// The one entry point of `vek`, the service and the on-demand command-line tool.
#include "processentry.h"

int main(int argc, char **argv)
{
    return CProcessEntry::run(argc, argv);
}
