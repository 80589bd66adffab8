#pragma once
// Starts the deployment engine's stand-in as the agent does, in a process group of its own,
// and writes its encrypted input file with OpenSSL the way the agent writes it.
#include "dornsimfixture.h"
#include "standintest.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct EngineResult
{
    bool exited = false;    // ended by exit(); else by a signal or killed at the limit
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false;  // killed (whole group) at the limit
    QByteArray out;
    pid_t pid = 0;
};

// The lower-case hexadecimal form of AES-128-CBC (zero IV) over 16 bytes of value p, the
// Latin-1 text and p bytes of value p.
QByteArray encryptInputText(const QByteArray &latin1Text, const QByteArray &key16);

class DornSimTest : public StandInTest
{
protected:
    using Generation = DornSimFixture::Generation;

    void SetUp() override;
    void TearDown() override;

    // Runs <staging>/x64/<name> with `args` in <staging>/x64, writing `input` to its
    // standard input without closing it; kills its group after `limitMs`.
    EngineResult runEngine(Generation generation, const QStringList &args, const QByteArray &input,
                           const QMap<QByteArray, QByteArray> &env = {}, int limitMs = 20000);
    // Writes the encrypted input file <staging>/<name> and returns the key line (with "\n").
    QByteArray writeInput(const QString &name, const QString &text,
                          const QByteArray &key = QByteArray());
    // A well-formed newer stage text for this staging and source directory.
    QString newerStageText() const;

    DornSimFixture *sim = nullptr;
    QString staging;
    QString source;
};
