// A child process for the tests of the process runners. It carries out its arguments as a
// list of steps, in order:
//   out TEXT     write TEXT to standard output ("\n", "\t" and "\\" are unescaped)
//   err TEXT     the same to standard error
//   stdin        read one line from standard input and write it as "[line]"
//   env NAME     write the value of the environment variable NAME, or "<unset>"
//   pwd          write the working directory
//   pidfile PATH write the process id to PATH
//   sleep MS     sleep MS milliseconds
//   signal N     raise signal N
//   exit N       exit with status N
// Without an exit step it exits with status 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

std::string unescape(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
            out.push_back(*p == 'n' ? '\n' : *p == 't' ? '\t' : *p);
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

void put(FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const char *arg = i + 1 < argc ? argv[i + 1] : "";
        if (step == "out") {
            put(stdout, unescape(arg));
            ++i;
        } else if (step == "err") {
            put(stderr, unescape(arg));
            ++i;
        } else if (step == "stdin") {
            std::string line;
            int c;
            while ((c = std::fgetc(stdin)) != EOF && c != '\n')
                line.push_back(static_cast<char>(c));
            put(stdout, "[" + line + "]");
        } else if (step == "env") {
            const char *value = std::getenv(arg);
            put(stdout, value ? value : "<unset>");
            ++i;
        } else if (step == "pwd") {
            char buf[4096];
            put(stdout, getcwd(buf, sizeof buf) ? buf : "?");
        } else if (step == "pidfile") {
            FILE *f = std::fopen(arg, "w");
            if (f) {
                std::fprintf(f, "%ld", static_cast<long>(getpid()));
                std::fclose(f);
            }
            ++i;
        } else if (step == "sleep") {
            const long ms = std::atol(arg);
            struct timespec ts;
            ts.tv_sec = ms / 1000;
            ts.tv_nsec = (ms % 1000) * 1000000L;
            while (nanosleep(&ts, &ts) != 0) {
            }
            ++i;
        } else if (step == "signal") {
            std::signal(std::atoi(arg), SIG_DFL);
            std::raise(std::atoi(arg));
            ++i;
        } else if (step == "exit") {
            return std::atoi(arg);
        } else {
            put(stderr, "vek_testprog: unknown step " + step + "\n");
            return 125;
        }
    }
    return 0;
}
