/*
 * Asks the factory for executors by command number and checks what comes back: the class, the
 * flags and context handed on, and who owns the result. A call to createExecutor can end in three
 * ways, and the tests keep them apart: true with the caller's pointer replaced, false with the
 * pointer untouched, or a runtime_error with the pointer untouched. Tests that merely compare
 * context pointers use fake addresses, while those whose executors copy the metadata interface use
 * real objects. Test builders are registered on the class and not on one factory, so they outlive
 * a test unless they are cleared.
 */
#include "commandexecutorfactory.h"
#include "commandindex.h"
#include "consolecapture.h"
#include "executortest.h"
#include "helpcommandexecutor.h"
#include "metadatasimfixture.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "velmqueuedupdateexecutor.h"
#include "verifycommandexecutor.h"
#include "rebootcommandexecutor.h"
#include "registercommandexecutor.h"
#include "registerprovidercommandexecutor.h"
#include "isselfupdatecommandexecutor.h"
#include "setcommandexecutor.h"
#include "testroot.h"
#include "versioncommandexecutor.h"

#include <QSet>

#include <stdexcept>

namespace {

// Compared whole with the exception's text, so a change of wording in the factory has to be made
// here too.
const char kUnsupported[] = "Failed to initialize command execution object; unsupported command";

// Numbers that have a row in the factory's table; a row added to the factory is added here.
const QSet<int> kBuiltRows = {CommandIndex::Help,           CommandIndex::Status,           CommandIndex::ExportConfig,
                              CommandIndex::Version,        CommandIndex::Register,         CommandIndex::Deregister,
                              CommandIndex::ClearStaging,   CommandIndex::Stop,             CommandIndex::Start,
                              CommandIndex::ClearVelmCreds, CommandIndex::AddCertificate,   CommandIndex::ClearCertificate,
                              CommandIndex::Stage,          CommandIndex::Set,              CommandIndex::ImportConfig,
                              CommandIndex::Configure,      CommandIndex::ImportKeys,       CommandIndex::ImportConfigFromQuorl,
                              CommandIndex::Activate,       CommandIndex::Verify,           CommandIndex::Deploy,
                              CommandIndex::DeployReboot,   CommandIndex::IsSelfUpdate,     CommandIndex::DeployFinish,
                              CommandIndex::Recover,        CommandIndex::Schedule};
// Numbers whose row builds an executor only in the queued-update mode.
const QSet<int> kQueuedRows = {CommandIndex::VelmQueuedUpdate};

// Gives an address that is not null and stays the same for the whole program, good for comparing
// and nothing else. There is a single char behind it, so code that used it as an adapter would
// read foreign memory.
CMOXAdapter *fakeAdapter()
{
    static char marker;
    return reinterpret_cast<CMOXAdapter *>(&marker);
}

CMOXInterface *fakeMoxInterface()
{
    // A marker of its own, so this address differs from the adapter's and a mix-up of the two
    // arguments would be noticed.
    static char marker;
    return reinterpret_cast<CMOXInterface *>(&marker);
}

// A factory as the on-demand path makes it, with the given output and queued-update flags.
struct Factory
{
    // The flags are in another order here than in the product's constructor, which takes silent,
    // image, noConsole, queued. The defaults describe a plain call: output allowed, no queued
    // update, no image.
    explicit Factory(bool silent = false, bool noConsole = false, bool queued = false, bool image = false)
        : factory(fakeMetadataInterface(), fakeAdapter(), fakeMoxInterface(), silent, image, noConsole, queued)
    {
    }
    CCommandExecutorFactory factory;
};

}  // namespace

class CommandExecutorFactoryTest : public VekTest
{
protected:
    void TearDown() override
    {
        // Clears the same span of numbers that the test of missing rows walks through, -1 to 30.
        // It also covers a test that left early through an ASSERT, whose builder would otherwise
        // still refer to local variables that are gone.
        for (int n = -1; n <= 30; ++n)
            CCommandExecutorFactory::clearTestBuilder(n);
        VekTest::TearDown();
    }
};

TEST_F(CommandExecutorFactoryTest, HelpRowHandsOnTheFactorysFlagsAndContext)
{
    // All four combinations are tried, so two flags swapped on the way to the executor would show
    // in the mixed ones.
    for (const bool silent : {false, true}) {
        for (const bool noConsole : {false, true}) {
            Factory f(silent, noConsole);
            CCommandExecutorSharedPtr executor;
            ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Help, {}, executor, false));
            ASSERT_TRUE(executor.dynamicCast<CHelpCommandExecutor>());
            EXPECT_EQ(executor->isSilent(), silent);
            EXPECT_EQ(executor->hasNoConsole(), noConsole);
            EXPECT_EQ(executor->metadataInterface(), fakeMetadataInterface());
        }
    }
}

TEST_F(CommandExecutorFactoryTest, IsSelfUpdateIsBuiltInBothModesWithTheFactorysFlags)
{
    // The queued mode does not replace this row, in contrast to DeployFinish, which turns into the
    // queued-update executor there.
    for (const bool queued : {false, true}) {
        Factory f(true, false, queued);
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(f.factory.createExecutor(CommandIndex::IsSelfUpdate, {}, executor, false));
        ASSERT_TRUE(executor.dynamicCast<CIsSelfUpdateCommandExecutor>());
        EXPECT_TRUE(executor->isSilent());
        EXPECT_EQ(executor->metadataInterface(), fakeMetadataInterface());
    }
}

TEST_F(CommandExecutorFactoryTest, DeployFinishBuildsTheInstallFinishChainOutsideTheQueuedMode)
{
    struct Row { QStringList parameters; const char *code; };
    // The return code is taken from the first parameter only, its name matched in any case.
    // Without it the text is "1", which is also what the last row gets, because vekreturncode
    // comes second there. The value is trimmed but not checked for being a number, so " abc "
    // becomes "abc".
    const Row rows[] = {{{}, "1"},
                        {{"vekreturncode=0"}, "0"},
                        {{"VEKRETURNCODE= abc "}, "abc"},
                        {{"other=2", "vekreturncode=2"}, "1"}};
    // The chain's clear-staging step copies the metadata interface: the application's objects.
    MetadataObjects objects;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.parameters.join(' ').toStdString());
        CCommandExecutorFactory factory(&objects.metadata, &objects.adapter, &objects.moxInterface, true, false, false,
                                        false);
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(factory.createExecutor(CommandIndex::DeployFinish, makeParameters(r.parameters), executor, false));
        const auto finish = executor.dynamicCast<CInstallFinishCommandExecutor>();
        ASSERT_TRUE(finish);
        EXPECT_EQ(finish->returnCodeText(), QLatin1String(r.code));
        // The finish command initialises for itself. The one held by the recover command, tested
        // further down, does not.
        EXPECT_TRUE(finish->performsInitialisation());
        EXPECT_FALSE(finish->rebootAfterDeploy());
        EXPECT_FALSE(finish->isOfflineEnvironment());
        EXPECT_TRUE(finish->isSilent());
        EXPECT_TRUE(finish->registerProviderExecutor().dynamicCast<CRegisterProviderCommandExecutor>());
        // The deploy run again after a self-update reboots when the deploy needs it, and
        // shares its steps with the finish.
        const auto install = finish->installExecutor().dynamicCast<CInstallCommandExecutor>();
        ASSERT_TRUE(install);
        EXPECT_TRUE(install->rebootAfterDeploy());
        EXPECT_FALSE(install->isOfflineEnvironment());
        // These compare the pointers: install and finish must hold the very same step objects, not
        // two of the same class.
        EXPECT_EQ(install->rebootExecutor(), finish->rebootExecutor());
        EXPECT_EQ(install->registerExecutor(), finish->registerExecutor());
        EXPECT_EQ(install->verifyExecutor(), finish->verifyExecutor());
        EXPECT_TRUE(finish->rebootExecutor().dynamicCast<CRebootCommandExecutor>());
        EXPECT_TRUE(finish->registerExecutor().dynamicCast<CRegisterCommandExecutor>());
        EXPECT_TRUE(finish->verifyExecutor().dynamicCast<CVerifyCommandExecutor>());
    }
    // The same number in the queued mode builds a different class, even with no parameters at all.
    CCommandExecutorFactory queued(&objects.metadata, &objects.adapter, &objects.moxInterface, false, false, false,
                                   true);
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(queued.createExecutor(CommandIndex::DeployFinish, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CVELMQueuedUpdateExecutor>());
}

TEST_F(CommandExecutorFactoryTest, RecoverHoldsADeployFinishWithoutInitialisation)
{
    MetadataObjects objects;
    CCommandExecutorFactory factory(&objects.metadata, &objects.adapter, &objects.moxInterface, true, false, false,
                                    false);
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(factory.createExecutor(CommandIndex::Recover, {}, executor, false));
    const auto recover = executor.dynamicCast<CRecoverCommandExecutor>();
    ASSERT_TRUE(recover);
    // Recover wraps a finish executor built like the one of DeployFinish without parameters, hence
    // the return code "1". The difference to look for is the initialisation, which is switched off
    // here.
    const auto finish = recover->deployFinishExecutor().dynamicCast<CInstallFinishCommandExecutor>();
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->returnCodeText(), QLatin1String("1"));
    EXPECT_FALSE(finish->performsInitialisation());
    EXPECT_FALSE(finish->rebootAfterDeploy());
    EXPECT_FALSE(finish->isOfflineEnvironment());
    EXPECT_TRUE(finish->registerProviderExecutor().dynamicCast<CRegisterProviderCommandExecutor>());
    const auto install = finish->installExecutor().dynamicCast<CInstallCommandExecutor>();
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->rebootAfterDeploy());
}

TEST_F(CommandExecutorFactoryTest, VersionIsShortExactlyWhenTheFirstParameterIsNamedShort)
{
    struct Row { QStringList parameters; bool shortForm; };
    // The first parameter alone decides, by its whole name in any case: "short" in second place
    // does not count, and neither does "shorter".
    const Row rows[] = {{{}, false},
                        {{"short"}, true},
                        {{"SHORT"}, true},
                        {{"Short"}, true},
                        {{"long", "short"}, false},
                        {{"shorter"}, false}};
    for (const Row &r : rows) {
        Factory f;
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Version, makeParameters(r.parameters), executor, false));
        ASSERT_TRUE(executor.dynamicCast<CVersionCommandExecutor>());
        // The short form is matched to the character, with its final point and line end. For the
        // other rows it is enough that the output differs from it.
        const std::string out = captureStdout([&] { EXPECT_EQ(executor->execute(), 0); });
        EXPECT_EQ(out == "4.6.0.\n", r.shortForm) << r.parameters.join(' ').toStdString() << ": " << out;
    }
    // As the parser hands it over.
    Factory f;
    CCommandExecutorSharedPtr executor;
    // The rows above use hand-made parameters; this one goes through the parser, so the two have
    // to agree on how a bare word is named.
    ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Version, parsedParameters("-version SHORT"), executor, false));
    EXPECT_EQ(captureStdout([&] { executor->execute(); }), "4.6.0.\n");
}

TEST_F(CommandExecutorFactoryTest, NumbersWithoutARowThrowAndLeaveThePointerAsItWas)
{
    for (const bool queued : {false, true}) {
        Factory f(false, false, queued);
        // Starts below the first number and goes on to 30, so numbers outside the table are tried
        // along with the gaps in it.
        for (int n = -1; n <= 30; ++n) {
            // Leaves out what does not throw: the rows that build, the queued update in its own
            // mode, and the queued update outside it, which is refused with false and has its own
            // test.
            if (kBuiltRows.contains(n) || (queued && kQueuedRows.contains(n))
                || (n == CommandIndex::VelmQueuedUpdate && !queued))
                continue;
            int destroyed = 0;
            // The pointer starts out filled. If the factory reset it before finding out that there
            // is no row, the counter would go to 1 and the address would change.
            CCommandExecutorSharedPtr held(new RecordingExecutor(false, false, nullptr, 0, &destroyed));
            CCommandExecutor *before = held.data();
            try {
                f.factory.createExecutor(n, makeParameters({"short"}), held, false);
                // Reached only if the call came back without throwing.
                ADD_FAILURE() << "no exception for " << n;
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), kUnsupported) << n;
            }
            EXPECT_EQ(held.data(), before) << n;
            EXPECT_EQ(destroyed, 0) << n;
        }
    }
}

TEST_F(CommandExecutorFactoryTest, QueuedUpdateOutsideTheQueuedModeIsRefusedWithFalse)
{
    // Refusal is tried with an empty pointer and with a filled one: the first must stay null, the
    // second must keep its executor.
    Factory f(false, false, false);
    CCommandExecutorSharedPtr empty;
    EXPECT_FALSE(f.factory.createExecutor(CommandIndex::VelmQueuedUpdate, {}, empty, false));
    EXPECT_TRUE(empty.isNull());

    CCommandExecutorSharedPtr held(new RecordingExecutor(false, false, nullptr));
    CCommandExecutor *before = held.data();
    EXPECT_FALSE(f.factory.createExecutor(CommandIndex::VelmQueuedUpdate, makeParameters({"vekreturncode=1"}), held, false));
    EXPECT_EQ(held.data(), before);
}

TEST_F(CommandExecutorFactoryTest, TheCallersPointerBecomesTheOnlyOwnerAndTheOldExecutorIsReleased)
{
    Factory f;
    int destroyed = 0;
    // The recording executor counts its own destruction, so a 1 after the next call shows that the
    // old object was released at once and not held elsewhere.
    CCommandExecutorSharedPtr executor(new RecordingExecutor(false, false, nullptr, 0, &destroyed));
    ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Version, {}, executor, false));
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(executor.dynamicCast<CVersionCommandExecutor>());

    // A weak pointer watches without owning. It turns null as soon as the last owner lets go, so a
    // null here proves that the factory kept no reference of its own.
    QWeakPointer<CCommandExecutor> watch = executor;
    ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Help, {}, executor, false));
    EXPECT_TRUE(watch.isNull());
    watch = executor;
    executor.reset();
    EXPECT_TRUE(watch.isNull());
}

TEST_F(CommandExecutorFactoryTest, ReadDeployOptionsFindsBothNamesAnywhereInAnyCase)
{
    struct Row { QStringList parameters; bool noAutoVerify; bool offline; };
    // Only the name counts, not the value: "noautoverify=false" still switches the option on.
    // Names must match in full, so "autoverify" and "offline" set nothing.
    const Row rows[] = {{{}, false, false},
                        {{"NOAUTOVERIFY"}, true, false},
                        {{"simulate", "noautoverify"}, true, false},
                        {{"VELMUSERNAME=root", "OfflineHighSecurity"}, false, true},
                        {{"offlinehighsecurity", "simulate", "NoAutoVerify"}, true, true},
                        {{"noautoverify=false"}, true, false},
                        {{"autoverify", "offline"}, false, false}};
    Factory f;
    for (const Row &r : rows) {
        bool noAutoVerify = false, offline = false;
        f.factory.readDeployOptions(makeParameters(r.parameters), noAutoVerify, offline);
        EXPECT_EQ(noAutoVerify, r.noAutoVerify) << r.parameters.join(' ').toStdString();
        EXPECT_EQ(offline, r.offline) << r.parameters.join(' ').toStdString();
    }
    // The method only ever raises the two flags. Called without parameters it leaves both at true,
    // so a caller has to set them to false before the call, as the loop above does.
    bool noAutoVerify = true, offline = true;
    f.factory.readDeployOptions({}, noAutoVerify, offline);
    EXPECT_TRUE(noAutoVerify);
    EXPECT_TRUE(offline);
    noAutoVerify = offline = false;
    f.factory.readDeployOptions(parsedParameters("-deploy simulate NOAUTOVERIFY"), noAutoVerify, offline);
    EXPECT_TRUE(noAutoVerify);
    EXPECT_FALSE(offline);
}

TEST_F(CommandExecutorFactoryTest, ATestBuilderStandsInForOneRowUntilItIsTakenOut)
{
    CCommandExecutorFactory::Request seen;
    const CCommandExecutorFactory *seenFactory = nullptr;
    // The builder keeps references to the two locals, so it must not be called after this test has
    // ended. It is taken out further down, and TearDown does it again.
    CCommandExecutorFactory::setTestBuilder(
        CommandIndex::Set, [&](const CCommandExecutorFactory &factory, const CCommandExecutorFactory::Request &request) {
            seen = request;
            seenFactory = &factory;
            // The 34 is the value execute() returns, which lets the test recognise this executor
            // later on.
            return CCommandExecutorSharedPtr(new RecordingExecutor(factory.isSilent(), factory.hasNoConsole(),
                                                                   factory.metadataInterface(), 34));
        });
    // Silent, queued and image are set while noConsole is not.
    Factory f(true, false, true, true);
    CCommandExecutorSharedPtr executor;
    ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Set, makeParameters({"MODE=autodeploy", "SERVERSETTINGS"}),
                                         executor, true));
    EXPECT_EQ(seenFactory, &f.factory);
    EXPECT_EQ(seen.commandIndex, CommandIndex::Set);
    EXPECT_TRUE(seen.serverSettings);
    // This is the last argument of createExecutor, passed as true here and false in the other
    // tests of this file.
    EXPECT_TRUE(seen.installer);
    // SERVERSETTINGS raises the flag in the request and still stays in the parameter list, so both
    // entries are there.
    ASSERT_EQ(seen.parameters.size(), 2);
    EXPECT_EQ(seen.parameters.at(0)->getString("parameter_value"), "autodeploy");
    EXPECT_TRUE(seenFactory->queuedUpdateMode());
    EXPECT_TRUE(seenFactory->deploymentImageMode());
    EXPECT_EQ(seenFactory->moxAdapter(), fakeAdapter());
    EXPECT_EQ(seenFactory->moxInterface(), fakeMoxInterface());
    EXPECT_EQ(executor->execute(), 34);
    EXPECT_TRUE(executor->isSilent());

    // The other rows are untouched; taking the builder out puts the product row back.
    ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Help, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CHelpCommandExecutor>());
    // Until this call the row for Set would go on giving the recording executor, for other
    // factories as well.
    CCommandExecutorFactory::clearTestBuilder(CommandIndex::Set);
    ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Set, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CSetCommandExecutor>());
}

TEST_F(CommandExecutorFactoryTest, ATestBuilderReplacesAProductRowAndMayRefuseWithFalse)
{
    CCommandExecutorFactory::setTestBuilder(CommandIndex::Help,
                                            [](const CCommandExecutorFactory &, const CCommandExecutorFactory::Request &) {
                                                // A null pointer from a builder is how a row
                                                // refuses: createExecutor turns it into false and
                                                // leaves the caller's pointer alone, just as for the
                                                // queued update outside its mode.
                                                return CCommandExecutorSharedPtr();
                                            });
    Factory f;
    CCommandExecutorSharedPtr held(new RecordingExecutor(false, false, nullptr));
    CCommandExecutor *before = held.data();
    EXPECT_FALSE(f.factory.createExecutor(CommandIndex::Help, {}, held, false));
    EXPECT_EQ(held.data(), before);
    CCommandExecutorFactory::clearTestBuilder(CommandIndex::Help);
    ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Help, {}, held, false));
    EXPECT_TRUE(held.dynamicCast<CHelpCommandExecutor>());
}

TEST_F(CommandExecutorFactoryTest, ServerSettingsIsSeenAnywhereInAnyCase)
{
    CCommandExecutorFactory::Request seen;
    CCommandExecutorFactory::setTestBuilder(
        CommandIndex::Status, [&](const CCommandExecutorFactory &, const CCommandExecutorFactory::Request &request) {
            // Copies the request, because the checks happen after createExecutor has returned.
            seen = request;
            return CCommandExecutorSharedPtr(new RecordingExecutor(false, false, nullptr));
        });
    struct Row { QStringList parameters; bool serverSettings; };
    // The name is found in second place as well as in first and in any case, but must be complete:
    // "serversetting", one letter short, does not count.
    const Row rows[] = {{{}, false},
                        {{"serversettings"}, true},
                        {{"VELMUSERNAME=root", "ServerSettings"}, true},
                        {{"serversetting"}, false}};
    Factory f;
    for (const Row &r : rows) {
        CCommandExecutorSharedPtr executor;
        ASSERT_TRUE(f.factory.createExecutor(CommandIndex::Status, makeParameters(r.parameters), executor, false));
        EXPECT_EQ(seen.serverSettings, r.serverSettings) << r.parameters.join(' ').toStdString();
    }
}
