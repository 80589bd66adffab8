// ISSELFUPDATE against the controller simulator: the word for IsSelfUpdate of the agent
// namespace, printed unless silent, always logged, and the result 1 on every path.
#include "isselfupdatecommandexecutor.h"

#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include "constants.h"
#include "logentries.h"
#include "logger.h"

namespace {

class IsSelfUpdateTest : public ServiceCommandTest
{
};

}  // namespace

TEST_F(IsSelfUpdateTest, PrintsYesOrNoAndAlwaysEndsWithOne)
{
    struct Row { bool flag; bool silent; const char *console; const char *word; };
    const Row rows[] = {{true, false, "yes\n", "yes"}, {false, false, "no\n", "no"}, {true, true, "", "yes"}};
    LogEntryReader reader(log);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.word);
        ASSERT_EQ(metadata->setBool(AGENT_NAMESPACE, QStringLiteral("IsSelfUpdate"), r.flag), 0);
        reader.next();
        CIsSelfUpdateCommandExecutor executor(r.silent, false, metadata);
        std::string console;
        EXPECT_EQ(run(executor, &console), 1);
        EXPECT_EQ(console, r.console);
        EXPECT_TRUE(reader.next().contains(LogEntry{LogLevel::Info, QLatin1String(r.word)}));
    }
}

#endif  // VEK_TESTBED
