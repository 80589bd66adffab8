// The factory's rows of the service-control, clear-staging and credential commands, and the
// service-control set and workflow steps it builds for other executors: the classes, the
// flags handed on, and one service manager shared within a chain.
#include "commandexecutorfactory.h"

#include "servicecommandtest.h"

#ifdef VEK_TESTBED

#include "addcertificatecommandexecutor.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "clearvelmcredscommandexecutor.h"
#include "commandindex.h"
#include "deletecertificatecommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "executortest.h"
#include "registercommandexecutor.h"
#include "registerprovidercommandexecutor.h"
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

namespace {

class ServiceCommandRowsTest : public ServiceCommandTest
{
protected:
    // Builds one executor through a fresh factory and checks what the rows have in common: the
    // silent flag, the console flag and the metadata interface. The checks are EXPECT and not
    // ASSERT because a fatal assertion cannot be used in a function that returns a value; callers
    // must therefore test the result for null.
    CCommandExecutorSharedPtr build(int command, bool silent, bool noConsole, bool queued, bool installer = false,
                                    const HIntentList &parameters = HIntentList())
    {
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, silent, false, noConsole,
                                        queued);
        CCommandExecutorSharedPtr executor;
        EXPECT_TRUE(factory.createExecutor(command, parameters, executor, installer));
        // A row that built nothing has already been reported above; the guard keeps the null
        // pointer from being used.
        if (executor) {
            EXPECT_EQ(executor->isSilent(), silent);
            EXPECT_EQ(executor->hasNoConsole(), noConsole);
            EXPECT_EQ(executor->metadataInterface(), metadata);
        }
        return executor;
    }
};

// Runs every row through the eight combinations of silent, noConsole and queued. dynamicCast gives
// null for an object of another class, so the assertion on the pointer is also the check of the
// executor's class.
TEST_F(ServiceCommandRowsTest, RowsBuildTheirExecutorsWithTheFactorysFlags)
{
    for (const bool silent : {false, true}) {
        for (const bool noConsole : {false, true}) {
            for (const bool queued : {false, true}) {
                // The label shows the three flags as digits: 010 means not silent, no console, not
                // queued.
                SCOPED_TRACE(std::to_string(silent) + std::to_string(noConsole) + std::to_string(queued));
                const auto registerExecutor =
                    build(CommandIndex::Register, silent, noConsole, queued).dynamicCast<CRegisterCommandExecutor>();
                ASSERT_TRUE(registerExecutor);
                EXPECT_FALSE(registerExecutor->registersInAnyMode());
                EXPECT_FALSE(registerExecutor->skipsStart());
                ASSERT_TRUE(registerExecutor->startExecutor());
                // Start and register must hold the same manager object, so that what one does to
                // the service is seen by the other.
                EXPECT_EQ(registerExecutor->startExecutor()->serviceManager(), registerExecutor->serviceManager());
                // The queued flag reaches the nested start executor as its permission to run in a
                // busy state, just as it does for the plain Start row further down.
                EXPECT_EQ(registerExecutor->startExecutor()->allowsBusyState(), queued);
                EXPECT_EQ(registerExecutor->startExecutor()->hasNoConsole(), noConsole);

                // The installer flag changes only whether lock files are deleted; provider removal
                // is on in both cases.
                for (const bool installer : {false, true}) {
                    const auto deregister = build(CommandIndex::Deregister, silent, noConsole, queued, installer)
                                                .dynamicCast<CDeregisterCommandExecutor>();
                    ASSERT_TRUE(deregister);
                    EXPECT_TRUE(deregister->removesProvider());
                    EXPECT_EQ(deregister->deletesLockFiles(), installer);
                    ASSERT_TRUE(deregister->stopExecutor());
                    EXPECT_EQ(deregister->stopExecutor()->serviceManager(), deregister->serviceManager());
                }

                const auto clear = build(CommandIndex::ClearStaging, silent, noConsole, queued)
                                       .dynamicCast<CClearStagingDirectoryCommandExecutor>();
                ASSERT_TRUE(clear);
                // As a command of its own this executor refuses a busy state even when queued. The
                // workflow step from buildClearStagingStep differs on both points.
                EXPECT_FALSE(clear->isSubExecutor());
                EXPECT_FALSE(clear->allowsBusyState());

                EXPECT_TRUE(build(CommandIndex::Stop, silent, noConsole, queued).dynamicCast<CStopCommandExecutor>());
                const auto start =
                    build(CommandIndex::Start, silent, noConsole, queued).dynamicCast<CStartCommandExecutor>();
                ASSERT_TRUE(start);
                EXPECT_EQ(start->allowsBusyState(), queued);
                EXPECT_TRUE(build(CommandIndex::ClearVelmCreds, silent, noConsole, queued)
                                .dynamicCast<CClearVELMCredsCommandExecutor>());
                // This is the one row given a parameter, a FILENAME entry; the others are built
                // from an empty list.
                EXPECT_TRUE(build(CommandIndex::AddCertificate, silent, noConsole, queued,
                                  false, makeParameters({QStringLiteral("FILENAME=/c.pem")}))
                                .dynamicCast<CAddCertificateCommandExecutor>());
                EXPECT_TRUE(build(CommandIndex::ClearCertificate, silent, noConsole, queued)
                                .dynamicCast<CDeleteCertificateCommandExecutor>());
            }
        }
    }
}

// Checks the executors that the factory hands to other workflows. All of a set's members must be
// wired to each other: the register executor holds the set's own start executor, the deregister
// executor its stop executor, and the manager is common to them.
TEST_F(ServiceCommandRowsTest, ServiceControlSetAndWorkflowSteps)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued);
        // Silent is true and noConsole false here, so the checks below can tell the two flags
        // apart.
        CCommandExecutorFactory factory(metadata, &objects->adapter, &objects->moxInterface, true, false, false, queued);
        for (const bool chain : {false, true}) {
            // The two arguments arrive in the register executor as registering in any mode and
            // skipping the start.
            const CCommandExecutorFactory::ServiceControlSet set = factory.buildServiceControlSet(chain, chain);
            ASSERT_TRUE(set.serviceManager && set.start && set.stop && set.registerExecutor && set.deregisterExecutor);
            EXPECT_EQ(set.start->serviceManager(), set.serviceManager);
            EXPECT_EQ(set.stop->serviceManager(), set.serviceManager);
            EXPECT_EQ(set.registerExecutor->serviceManager(), set.serviceManager);
            EXPECT_EQ(set.registerExecutor->startExecutor(), set.start);
            EXPECT_EQ(set.deregisterExecutor->stopExecutor(), set.stop);
            EXPECT_EQ(set.registerExecutor->registersInAnyMode(), chain);
            EXPECT_EQ(set.registerExecutor->skipsStart(), chain);
            // Unlike the Deregister command row, a set built for a workflow leaves the provider
            // entry and the lock files alone.
            EXPECT_FALSE(set.deregisterExecutor->removesProvider());
            EXPECT_FALSE(set.deregisterExecutor->deletesLockFiles());
            EXPECT_EQ(set.start->allowsBusyState(), queued);
            EXPECT_TRUE(set.start->isSilent());
            EXPECT_FALSE(set.deregisterExecutor->hasNoConsole());
        }
        // A chain that fixes no console output (IMPORTCONFIGFROMQUORL).
        const CCommandExecutorFactory::ServiceControlSet quiet = factory.buildServiceControlSet(false, false, true);
        // The casts give the list one element type, without which the loop over the braces would
        // not compile.
        for (const CCommandExecutor *e : {static_cast<CCommandExecutor *>(quiet.start.data()),
                                          static_cast<CCommandExecutor *>(quiet.stop.data()),
                                          static_cast<CCommandExecutor *>(quiet.registerExecutor.data()),
                                          static_cast<CCommandExecutor *>(quiet.deregisterExecutor.data())})
            EXPECT_TRUE(e->hasNoConsole());
        // Two sets never share a manager.
        EXPECT_NE(factory.buildServiceControlSet(false, false).serviceManager,
                  factory.buildServiceControlSet(false, false).serviceManager);

        const auto clear = factory.buildClearStagingStep();
        ASSERT_TRUE(clear);
        EXPECT_TRUE(clear->isSubExecutor());
        // As a step inside a workflow, clearing follows the queued flag.
        EXPECT_EQ(clear->allowsBusyState(), queued);
        EXPECT_TRUE(factory.buildRegisterProviderStep());
    }
}

}  // namespace

#endif  // VEK_TESTBED
