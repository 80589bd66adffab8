#pragma once
// Helpers for tests of the executor framework and of the executors: parameter lists as the
// command parser makes them, and an executor that records what is done with it.
#include "commandexecutor.h"
#include "hintent.h"

#include <QString>
#include <QStringList>

// One parameter object per "name" or "name=value" text, as the command parser builds them.
HIntentList makeParameters(const QStringList &texts);

// The parameter list of a command line, through the real parser ({} when it refuses it).
HIntentList parsedParameters(const QString &commandLine);

// An executor that returns `result` from execute() and counts its runs and its destruction.
class RecordingExecutor : public CCommandExecutor
{
public:
    RecordingExecutor(bool silent, bool noConsole, CVEKMetadataInterface *metadataInterface, int result = 0,
                      int *destroyed = nullptr);
    ~RecordingExecutor() override;
    int execute() override;
    bool isCommandAllowed() override { return true; }

    int runs = 0;

private:
    int m_result;
    int *m_destroyed;
};

// A metadata interface pointer for executors that only store it; never dereferenced.
CVEKMetadataInterface *fakeMetadataInterface();
