// A component program for the deployment tests, used as a firmware component file and as
// the "./Execute_Component" payload of a VMware component. Fixtures under
// $VEK_TEST_ROOT/testbed/:
//   component.log       each run appends "pid=<pid> cwd=<working directory> args=<arguments joined by |>"
//   component_exit      the exit status (default 0)
//   component_mode      "silent": write no installation log; "hang": sleep until killed;
//                       "signal N": end by signal N
// Unless silent, it appends an installation log holding control characters to
// $VEK_TEST_ROOT/var/zbq/Component.log, and prints a line to standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readFixture(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    const char *rootEnv = std::getenv("VEK_TEST_ROOT");
    if (!rootEnv) {
        std::fprintf(stderr, "vek_component: VEK_TEST_ROOT is not set\n");
        return 2;
    }
    const std::string root = rootEnv;
    const std::string testbed = root + "/testbed/";

    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += (i > 1 ? "|" : "") + std::string(argv[i]);
    {
        std::ofstream calls(testbed + "component.log", std::ios::app);
        calls << "pid=" << getpid() << " cwd=" << cwd << " args=" << args << "\n";
    }

    const std::string mode = readFixture(testbed + "component_mode");
    if (mode != "silent") {
        std::ofstream log(root + "/var/zbq/Component.log", std::ios::app);
        log << "Component update started\n\x1b[1mFlashing\x1b[0m\tstep 1\f\nComponent update done\n";
    }
    std::printf("vek_component ran with %s\n", args.c_str());
    std::fflush(stdout);

    if (mode == "hang") {
        for (;;)
            pause();
    }
    if (mode.rfind("signal ", 0) == 0)
        raise(std::atoi(mode.c_str() + 7));
    const std::string code = readFixture(testbed + "component_exit");
    return code.empty() ? 0 : std::atoi(code.c_str());
}
