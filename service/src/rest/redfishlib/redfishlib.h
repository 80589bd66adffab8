#pragma once
// CRedfishLib: the agent's REST session with the controller across the local host channel.
// Each object has its own controller channel with a redfish::Client on it. How it logs in
// depends on the controller's security state and the credentials it has. Every request's
// reply ETag is kept and every result mapped to a RestResultCode; if the result says the
// session was lost or refused, it logs in again and retries that call one time. BLOB store
// commands and the component download use separate channels (redfishlibblob.cpp).
//
// While its holder has a channel the object keeps its own reference on the channel module,
// so other users releasing the module cannot invalidate it. Non-copyable; one thread at a
// time (the REST adapter serialises calls).
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

#include "restresultcode.h"
#include "talvsrv/httpheaderlist.h"
#include "talvsrv/httpresponse.h"
#include "talvsrv/redfishclient.h"

namespace KORM {
struct Channel;
}

class CRedfishLib
{
public:
    // Stores the texts and logs in (a failed login leaves a usable object whose requests fail
    // until a later re-login works).
    CRedfishLib(const QString &userName, const QString &password, bool isTier10OrHigher,
                const QString &certificatePath, const QString &privateKeyPath,
                const QString &privateKeyPassword);
    ~CRedfishLib();
    CRedfishLib(const CRedfishLib &) = delete;
    CRedfishLib &operator=(const CRedfishLib &) = delete;

    // Opens a new channel and logs in as the security state decides: the library result,
    // 0 on success.
    int login();
    // Both are kept only when both are non-empty; used by the next login.
    void setVelmCredentials(const QString &userName, const QString &password);
    // Both paths always, the key password only when non-empty; used by the next login.
    void setVelmCertificate(const QString &certificatePath, const QString &privateKeyPath,
                            const QString &privateKeyPassword);

    // "Production", "High Security", "FIPS" or "CNSA" into `state`; an unknown state leaves
    // it. True when `state` is empty afterwards.
    bool getSecurityState(QString &state);
    // The controller's generation and firmware version on the object's channel: 0, or 1 with
    // both left unchanged.
    int getFirmwareVersion(int &generation, float &version);
    // The same on a channel the library opens for the query.
    static int queryFirmwareVersion(int &generation, float &version);
    static bool isSmbiosType224Bit0Clear();
    // Gives back the channel devices of every channel of the process (this object's, the log
    // store's); the channels stay and open a device again on their next exchange.
    static void releaseChannelDevices();
    // True while no channel device of the controller could be opened, after the channel's full
    // opens and resets: further channel opens are tried once, without waiting.
    static bool channelUnreachable();
    // The channel library's note that the last device open found every device taken.
    static bool channelDevicesScarce();

    int performGet(const QString &link);
    // `method` is "POST", "PATCH" or "PUT". A non-empty `ifMatch` is sent as the If-Match
    // header of this one request.
    int performSend(const QString &method, const QString &link, const QString &body,
                    const QString &ifMatch = QString());
    int performDelete(const QString &link);
    // The bytes as given (gzip-compressed JSON), with the provider id `isTier10OrHigher`
    // selects.
    int performPut(const QString &link, const char *bytes, int length, bool isTier10OrHigher);

    static int mapTransactionResult(int code);
    static int validateOutput(const QString &operation, int httpStatus, const QByteArray &output);
    // One call by operation word ("rawget", "rawpost", "rawpatch", "rawput", "rawdelete",
    // "talvgooey", "downloadcomp", any case); `output` receives the reply body, `etag` the
    // reply's ETag. `repeat` is 0 from every outside caller. A non-empty `ifMatch` goes with
    // a POST, PATCH or PUT as its If-Match header (also with the repeat after a re-login).
    int executeRedfishCall(const QString &operation, const QString &link, const QString &body,
                           QByteArray &output, QString &etag, int repeat, const QString &ifMatch = QString());
    // The ETag field of the last reply as it came (weak prefix and quotes kept), for a
    // conditional write of what that reply held; empty without the field.
    QString lastETagHeader() const;

    // BLOB store commands ("--list --namespace tmp", "--delete --key K --namespace tmp",
    // "--read --key K --namespace tmp -f FILE", "--write --key K --namespace tmp -f FILE"):
    // 0 or 1. A list appends one name per line to `output`.
    int executeBlobOperation(const QString &command, QByteArray &output);
    // The switch words (whole words, any case, each at most once, each followed by one value
    // word that is no switch) into the out texts; false for a command that is not valid.
    static bool parseBlobArguments(const QString &command, QString &nameSpace, QString &key, QString &file);
    int listBlobs(KORM::Channel &holder, const QString &command, QByteArray &output);
    int deleteBlob(KORM::Channel &holder, const QString &command);
    int readBlob(KORM::Channel &holder, const QString &command);
    int writeBlob(KORM::Channel &holder, const QString &command);
    // Copies a file of the controller's component repository to `destination`: 0 or 1. The
    // transfer stops and fails (leaving nothing) when it passes the expected size (when one is
    // set) or the free space of the destination's directory; an entry already at
    // `destination`, a link included, fails it.
    int downloadComponent(const QString &componentName, const QString &destination);
    // The size the repository gives for the components downloaded next; 0 or less: none.
    void setExpectedDownloadSize(qint64 sizeBytes) { m_expectedDownloadBytes = sizeBytes; }

    // The ETag of a reply's headers: the first "ETag" field (any case); with a double quote,
    // the text between the first one and the next (or the end); empty without the field.
    static QString extractETag(const talvsrv::HttpHeaderList &headers);
    // Generation and version from a firmware version text; false (outputs unchanged) when it
    // holds no "Velm <4|5|6> version <n>.<nn>".
    static bool parseFirmwareVersion(const QString &text, int &generation, float &version);

private:
    // Closes the holder's channel and releases the object's module reference.
    void closeChannel();
    // Opens a new channel into the holder (taking a module reference when none is held).
    int openChannel();
    // Closes the holder's channel and opens a new one into it (logging both results).
    void renewChannel();
    int dispatch(const QString &operation, const QString &link, const QString &body, QByteArray &output,
                 const QString &ifMatch);
    void logTransactionError(int code, bool send);
    // The status lines of a reply whose status was outside 200..299.
    void logHttpStatus();
    // The body of the last reply up to its first NUL byte.
    QByteArray responseBody() const;

    redfish::Client m_client;
    talvsrv::HttpResponse m_response;
    talvsrv::HttpHeaderList m_requestHeaders;
    QString m_userName;
    QString m_password;
    QString m_certificatePath;
    QString m_privateKeyPath;
    QString m_privateKeyPassword;
    bool m_isTier10OrHigher;
    std::unique_ptr<KORM::Channel> m_channel;
    bool m_moduleHeld = false;
    qint64 m_expectedDownloadBytes = 0;
};
