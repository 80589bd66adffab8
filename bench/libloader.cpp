// A bare process for memory comparisons: loads the shared libraries named on its command line
// (as another process has them mapped), says so on its standard output, and waits to be ended.
// It runs none of their code beyond what loading runs, so its memory is what the libraries
// alone cost.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    int loaded = 0;
    for (int i = 1; i < argc; ++i) {
        if (::dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL))
            ++loaded;
        else
            std::fprintf(stderr, "not loaded: %s\n", argv[i]);
    }
    std::printf("loaded %d of %d\n", loaded, argc - 1);
    std::fflush(stdout);
    ::pause();
    return 0;
}
