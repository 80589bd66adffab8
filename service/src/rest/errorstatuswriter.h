#pragma once
// CErrorStatusWriter: the service side of CGlobal::writeErrorStatus. In the deployment image a
// fatal start-up error leaves the engine's logs in the controller's BLOB store: an adapter and
// a controller interface of its own, for this one call, gather them with the label "Error"
// (chunk files in the staging directory "stagingdirectory" of the log directory).
#include <QString>

class CErrorStatusWriter
{
public:
    CErrorStatusWriter() = delete;

    // Makes CGlobal::writeErrorStatus call write().
    static void install();
    // The gathering's result is not reported.
    static void write(const QString &applicationDirectory, bool isTier10OrHigher, bool isMiniImage);
};
