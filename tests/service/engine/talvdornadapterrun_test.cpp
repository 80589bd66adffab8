#ifdef VEK_TESTBED
// The engine run through the stand-in engine: exit codes, signals and a hang and their
// results, the root variable, the key on standard input, the argument lists, and the
// progress watcher beside the run posting through the application's metadata interface.
#include "cjsoninterface.h"
#include "clock.h"
#include "dornenginefixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

class TalvDornRunTest : public DornOperationTest
{
protected:
    // The controller's current additional message: its ID and arguments.
    std::pair<std::string, Json::Value> controllerMessage()
    {
        // Only the first entry is looked at. The arguments stay a JSON value so that a test can
        // check their number as well as their text.
        const Json::Value first = resource(settingsPath)["AdditionalMessageIDs"][0];
        return {first["MessageID"].asString(), first["MessageArgs"]};
    }
    // Counts occurrences in the whole log text so far, earlier runs of the same test included, so
    // an unchanged count after a run means that the run added none.
    int linesWith(const QString &text) const { return log->text().count(text); }
};

TEST_F(TalvDornRunTest, ExitCodesMapToResults)
{
    auto a = adapter(Generation::Newer);
    struct Case { int code; int result; };
    // The four codes at the top of the byte range appear in both spellings, unsigned and negative:
    // -1 cut to eight bits is 255, -2 is 254, -3 is 253 and -4 is 252. Each pair has to give the
    // same result.
    const Case table[] = {{0, 2}, {1, 3}, {2, 1}, {3, 4}, {4, 1}, {255, 5}, {-1, 5}, {254, 6}, {-2, 6},
                          {253, 7}, {-3, 7}, {252, 1}, {-4, 1}};
    for (const Case &c : table)
        EXPECT_EQ(a->validateCommandResponse(c.code), c.result) << c.code;
    EXPECT_TRUE(logged("In CTALVDORNAdapter::validateCommandResponse():\n"));

    // Through a real process only the unsigned forms can arrive, since an exit status carries
    // eight bits. The negative codes are therefore left to the direct calls above.
    const Case engineExits[] = {{0, 2}, {1, 3}, {2, 1}, {3, 4}, {4, 1}, {252, 1}, {253, 7}, {254, 6}, {255, 5}};
    for (const Case &c : engineExits) {
        // With no steps the engine writes no progress file, so the exit code alone decides the
        // result.
        scenario({{"deploy", QJsonObject{{"exit", c.code}, {"steps", QJsonArray()}}}});
        EXPECT_EQ(runOperation(*a, "Deploy"), c.result) << c.code;
    }
}

TEST_F(TalvDornRunTest, AnEndBySignalIsAFailure)
{
    auto a = adapter(Generation::Newer);
    // On Linux these are SIGHUP, SIGQUIT, SIGKILL and SIGTERM. A process ended this way leaves no
    // exit code to look up in the map, so the adapter has to notice the signal itself, and the log
    // line carries its number.
    for (int signal : {1, 3, 9, 15}) {
        scenario({{"verify", QJsonObject{{"signal", signal}, {"steps", QJsonArray()}}}});
        EXPECT_EQ(runOperation(*a, "Verify"), CTALVDORNAdapter::RunFailure) << signal;
        EXPECT_TRUE(logged(QStringLiteral("DORN was ended by signal %1").arg(signal)));
    }
}

TEST_F(TalvDornRunTest, RootVariableKeyLineAndArgumentsOfEachOperation)
{
    const QString source = root->path("/baseline/packages");
    for (Generation generation : {Generation::Newer, Generation::Older}) {
        // Both passes number their runs from 1 again, on a directory emptied and staged afresh, so
        // nothing of one generation is left over for the other.
        QDir(root->path("/testbed/dorn")).removeRecursively();
        stageEngine(generation);
        auto a = adapter(generation, source);
        QString key;
        EXPECT_EQ(runOperation(*a, "Stage", nullptr, &key), CTALVDORNAdapter::RunSuccess);
        const QJsonObject stageRun = engine.run(1);
        const char *variable = generation == Generation::Newer ? "DORN_ROOT" : "TALVDORN_ROOT";
        // The recorded object is compared whole: the variable of this generation must be there
        // with the source path, and the other generation's name must not.
        EXPECT_EQ(stageRun.value("environment").toObject(), QJsonObject({{variable, source}}));
        // The key the run handed out through its last parameter must be the line the engine read,
        // and that line must have been closed by a line end.
        EXPECT_EQ(stageRun.value("stdin").toObject(), QJsonObject({{"line", key}, {"terminated", true}}));
        EXPECT_EQ(key.size(), 32);
        EXPECT_EQ(stageRun.value("arguments").toArray(),
                  QJsonArray({"-overridedb", "-inputfileenc", stage() + "/stageinputfile.txt"}));
        // Canonical paths compare the directories themselves, so a link or a relative part in
        // either spelling makes no difference.
        EXPECT_EQ(QDir(stageRun.value("workingDirectory").toString()).canonicalPath(),
                  QDir(stage() + "/x64").canonicalPath());

        // Only the stage run carries the root variable and -overridedb; deploy and verify get
        // neither. The mixed spellings Stage, deploy and VERIFY also show that the operation name
        // is taken in any case.
        EXPECT_EQ(runOperation(*a, "deploy"), CTALVDORNAdapter::RunSuccess);
        EXPECT_TRUE(engine.run(2).value("environment").toObject().isEmpty());
        EXPECT_EQ(engine.run(2).value("arguments").toArray(),
                  QJsonArray({"-inputfileenc", stage() + "/deployinputfile.txt"}));
        EXPECT_EQ(runOperation(*a, "VERIFY"), CTALVDORNAdapter::RunSuccess);
        EXPECT_EQ(engine.run(3).value("arguments").toArray(),
                  QJsonArray({"-inputfileenc", stage() + "/verifyinputfile.txt"}));
    }
    // The older generation ran last, so the logged program is talvdorn_bin_x64 and not the newer
    // dorn_bin_x64.
    EXPECT_TRUE(logged("In runTALVDORN(); programName=" + QDir(stage() + "/x64").absolutePath()
                              + "/talvdorn_bin_x64 argList=-inputfileenc " + stage() + "/verifyinputfile.txt"));
}

TEST_F(TalvDornRunTest, MissingEngineIsAFailureAndAWrongKeyLeavesTheEnginesErrorCode)
{
    auto a = adapter(Generation::Newer);
    // With the binary gone the process cannot start at all. The run must still take its full way
    // out: the watcher is stopped and the empty output and error texts are logged.
    QFile::remove(stage() + "/x64/dorn_bin_x64");
    QStringList arguments;
    a->prepareArgumentList(arguments, stage() + "/verifyinputfile.txt", "Verify");
    EXPECT_EQ(a->runTALVDORN(arguments, 60000, QString(32, QLatin1Char('0')), QString()), CTALVDORNAdapter::RunFailure);
    EXPECT_TRUE(logged("Stopped File Watcher"));
    EXPECT_TRUE(logged("output = [] error = []"));

    // Puts back the binary removed above. The argument list built earlier stays valid because it
    // names the same input file, which is written next.
    stageEngine(Generation::Newer);
    QString text = a->prepareInputFileContents("Verify");
    QString key;
    ASSERT_EQ(a->writeEncryptedInputFile(text, stage() + "/verifyinputfile.txt", key), 0);
    // Changes one character and keeps the length: a key that begins with a gets b there, and one
    // that begins otherwise gets a, so the result differs from the real key in both cases.
    const QString wrongKey = QString(key).replace(0, 1, key.at(0) == QLatin1Char('a') ? "b" : "a");
    // This time the engine did start and report, so the result is the general failure and not the
    // plain one, and its error code 1004 can be read from the details file.
    EXPECT_EQ(a->runTALVDORN(arguments, 60000, wrongKey, QString()), CTALVDORNAdapter::RunGeneralFailure);
    EXPECT_EQ(CTALVDORNAdapter::parseExecutionDetails(), QStringLiteral("1004"));
    EXPECT_TRUE(logged("error = [dornsim: start-up error 1004"));
}

TEST_F(TalvDornRunTest, AHungEngineIsKilledWithItsGroupAfterTheWatcherPostedItsLastStep)
{
    auto a = adapter(Generation::Newer);
    // The engine also starts a child of its own, because killing the engine's process alone would
    // leave that child running.
    scenario({{"deploy", QJsonObject{{"hang", true}, {"spawnChild", true}}}});
    // Real time for the limit: the watcher and the engine run beside the wait.
    CClock::install(nullptr);
    const int result = runOperation(*a, "Deploy", nullptr, nullptr, 1500);
    // The virtual clock goes back in before the checks, so the real one is in force for this
    // single run only.
    CClock::install(&virtualClock);
    EXPECT_EQ(result, CTALVDORNAdapter::RunFailure);
    EXPECT_TRUE(logged("Timeout occurred = 1500 \n"));
    // The last step was posted before the run returned.
    const auto message = controllerMessage();
    EXPECT_EQ(message.first, "DORN.Deploy.ComponentDeploymentInProgress");
    EXPECT_EQ(message.second.size(), 2u);
    const QString text = log->text();
    // The watcher has to be stopped, its last pass done, before the run goes on to log the
    // engine's output.
    EXPECT_LT(text.indexOf("Stopped File Watcher"), text.indexOf("output = ["));
    const QJsonObject run = engine.run(1);
    EXPECT_TRUE(processGone(run.value("pid").toVariant().toLongLong()));
    // Stops here if no child was recorded: a missing value would convert to 0, and the check below
    // would then ask about process 0.
    ASSERT_TRUE(run.contains("childPid"));
    EXPECT_TRUE(processGone(run.value("childPid").toVariant().toLongLong()));
}

TEST_F(TalvDornRunTest, ProgressIsPostedWhileTheEngineRunsAndItsLastStepAfterIt)
{
    auto a = adapter(Generation::Newer);
    // A poll every 20 ms fits about twenty times into the 400 ms between two steps, so each step
    // can be seen before the next one replaces it.
    a->setProgressPollInterval(20);
    const QJsonArray steps = {
        QJsonObject{{"node", QJsonObject{{"statusCode", "DORN.Inventory.Started"}}}, {"baselineStatusCode", "DORN.Baseline.Running"}},
        QJsonObject{{"delayMs", 400}, {"truncated", true}, {"node", QJsonObject{{"statusCode", "DORN.Inventory.Broken"}}}},
        QJsonObject{{"delayMs", 400}, {"node", QJsonObject{{"statusCode", "DORN.Inventory.Running"}, {"statusArgs", "1,4"}}}},
        QJsonObject{{"delayMs", 300}, {"node", QJsonObject{{"statusCode", "DORN.Inventory.InventoryCompleted"}, {"statusArgs", "4,4"}}}},
    };
    scenario({{"stage", QJsonObject{{"firstFileDelayMs", 300}, {"steps", steps}}}});
    EXPECT_EQ(runOperation(*a, "Stage"), CTALVDORNAdapter::RunSuccess);
    // The same state is polled many times over but logged once. The truncated step must never show
    // its status; it leaves a read error in the log, and the watcher carries on with the step
    // after it.
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Inventory.Started"), 1);
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Inventory.Running"), 1);
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Inventory.Broken"), 0);
    EXPECT_TRUE(logged("Error in reading the file"));
    const auto message = controllerMessage();
    EXPECT_EQ(message.first, "DORN.Inventory.InventoryCompleted");
    // The statusArgs text "4,4" is split at the comma into two separate message arguments, both
    // strings.
    ASSERT_EQ(message.second.size(), 2u);
    EXPECT_EQ(message.second[0].asString(), "4");
    EXPECT_EQ(message.second[1].asString(), "4");
    EXPECT_TRUE(document("CVEKSettingsData").toStyledString().find("DORN.Inventory.InventoryCompleted")
                != std::string::npos);
}

TEST_F(TalvDornRunTest, TheFinalStateOfAFileRewrittenInPlaceWithinOneTimeStampIsPosted)
{
    // The engine rewrites its file in place and keeps the time stamp of the write the watcher
    // has read already: only the final pass can see the change.
    auto a = adapter(Generation::Newer);
    a->setProgressPollInterval(20);
    const QJsonArray steps = {
        QJsonObject{{"node", QJsonObject{{"statusCode", "DORN.Inventory.Running"}, {"statusArgs", "1,4"}}}},
        QJsonObject{{"delayMs", 400}, {"inPlace", true},
                    {"node", QJsonObject{{"statusCode", "DORN.Inventory.InventoryCompleted"}, {"statusArgs", "4,4"}}}},
    };
    scenario({{"stage", QJsonObject{{"steps", steps}}}});
    EXPECT_EQ(runOperation(*a, "Stage"), CTALVDORNAdapter::RunSuccess);
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Inventory.Running"), 1) << "the first write was read while the engine ran";
    // One line and not two: the last pass posts the changed state once.
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Inventory.InventoryCompleted"), 1);
    const auto message = controllerMessage();
    EXPECT_EQ(message.first, "DORN.Inventory.InventoryCompleted");
    ASSERT_EQ(message.second.size(), 2u);
    EXPECT_EQ(message.second[0].asString(), "4");
}

TEST_F(TalvDornRunTest, AnEarlierRunsFileUnderTheSameNameIsNotReadAgain)
{
    auto a = adapter(Generation::Newer);
    a->setProgressPollInterval(20);
    const QJsonArray one = {QJsonObject{{"node", QJsonObject{{"statusCode", "DORN.Verify.RunOne"}}}}};
    // The fixed file name makes all three runs share one path, which is what lets an old file be
    // mistaken for a new one.
    scenario({{"verify", QJsonObject{{"fileName", "DORN_Execution_Details.xml"}, {"steps", one}}}});
    EXPECT_EQ(runOperation(*a, "Verify"), CTALVDORNAdapter::RunSuccess);
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Verify.RunOne"), 1);
    // The second run writes no file of its own, slowly.
    scenario({{"verify", QJsonObject{{"fileName", "DORN_Execution_Details.xml"}, {"delayMs", 200}, {"steps", QJsonArray()}}}});
    EXPECT_EQ(runOperation(*a, "Verify"), CTALVDORNAdapter::RunSuccess);
    // The log covers both runs, so a count still at 1 means the second run posted nothing; 2 would
    // mean that the first run's file had been read again.
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Verify.RunOne"), 1);
    EXPECT_EQ(linesWith("DORN_Execution_Details xml "), 1);
    // A third run that writes under that name is followed.
    const QJsonArray three = {QJsonObject{{"node", QJsonObject{{"statusCode", "DORN.Verify.RunThree"}}}}};
    scenario({{"verify", QJsonObject{{"fileName", "DORN_Execution_Details.xml"}, {"steps", three}}}});
    EXPECT_EQ(runOperation(*a, "Verify"), CTALVDORNAdapter::RunSuccess);
    EXPECT_EQ(linesWith("Node Status Code is  DORN.Verify.RunThree"), 1);
    EXPECT_EQ(controllerMessage().first, "DORN.Verify.RunThree");
}

TEST_F(TalvDornRunTest, TheErrorCodeOfARunIsReadFromItsOwnFileOnly)
{
    auto a = adapter(Generation::Newer);
    // An earlier run's file with its error code.
    root->writeFile(QStringLiteral("/var/log/dorn/DORN_Execution_Details_old.xml"),
                    "<executiondetails><startuperror>true</startuperror><errorreport><errorcode>2"
                    "</errorcode></errorreport></executiondetails>");
    // Shows that the old file is readable and would be picked up, so the empty codes expected
    // below cannot come from a file that does not parse.
    ASSERT_EQ(CTALVDORNAdapter::parseExecutionDetails(), QStringLiteral("2"));
    QStringList arguments;
    a->prepareArgumentList(arguments, stage() + "/verifyinputfile.txt", "Verify");
    struct Case
    {
        const char *what;
        bool engineThere;
        bool rightKey;
        const char *code;
    };
    // The engine missing (never started), a run that writes its start-up error, missing again.
    const Case cases[] = {{"never started", false, true, ""},
                          {"start-up error", true, false, "1004"},
                          {"never started again", false, true, ""}};
    // The order matters: the last case follows a run that left code 1004 behind, and must come
    // back empty all the same.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case stages the engine anew, since the case before it may have removed the binary.
        stageEngine(Generation::Newer);
        QString key;
        ASSERT_EQ(a->writeEncryptedInputFile(a->prepareInputFileContents("Verify"), stage() + "/verifyinputfile.txt",
                                             key),
                  0);
        if (!c.engineThere)
            QFile::remove(stage() + "/x64/dorn_bin_x64");
        if (!c.rightKey)
            key.replace(0, 1, key.at(0) == QLatin1Char('a') ? "b" : "a");
        EXPECT_NE(a->runTALVDORN(arguments, 60000, key, QString()), CTALVDORNAdapter::RunSuccess);
        EXPECT_EQ(a->parseLastRunExecutionDetails(), QLatin1String(c.code));
        // The file name is empty exactly when the code is: a run that never started has no details
        // file to point to.
        EXPECT_EQ(a->lastRunExecutionDetailsFile().isEmpty(), QByteArray(c.code).isEmpty());
    }
    // The newest file is the failed run's, which the rule of the newest file would read.
    EXPECT_EQ(CTALVDORNAdapter::parseExecutionDetails(), QStringLiteral("1004"));
}

#endif  // VEK_TESTBED
