// CMOXAdapter: the controller's virtual media (connect an image by URL, disconnect it, ask
// whether media is inserted, the insert and eject actions) and the download of a component
// from the controller's repository.
#include "moxadapter.h"

#include "logger.h"
#include "restresultcode.h"

namespace {

// Searched for in the answer without regard to case. An answer worded differently leaves the plain
// BadRequest in place.
const char kConnectionsTaken[] = "Maximum number of connections are already established";

// A refused connect whose answer says that every connection is in use.
int connectResult(int result, const QByteArray &response)
{
    // Both conditions are needed: the same text with another status, or BadRequest with another
    // text, keeps its original code.
    if (result == RestResultCode::BadRequest
        && QString::fromUtf8(response).contains(QLatin1String(kConnectionsTaken), Qt::CaseInsensitive))
        return RestResultCode::MediaConnectionsTaken;
    return result;
}

}  // namespace

int CMOXAdapter::lookUpVirtualMedia(const QString &mediaType, QString &uri)
{
    const int found = getVirtualMediaUri(uri, mediaType);
    VEK_LOG(LogLevel::Info, QStringLiteral("Virtual Media path:%1").arg(uri));
    return found;
}

// Builds the target of the insert and eject actions from the two stored URIs, without the lookup
// that mounting uses. On Tier10 or higher the action "EjectVirtualMedia" appends
// "Actions/Oem/Talve/TalveVelmVirtualMedia.EjectVirtualMedia/"; the stored URI must end with a
// slash, since none is added here. Below Tier10 the resource itself is the target and the body
// names the action.
QString CMOXAdapter::virtualMediaActionUri(const QString &mediaType, const char *action) const
{
    // Only the exact word selects the floppy drive.
    QString uri = mediaType == QLatin1String("Floppy") ? m_virtualMedia1Uri : m_virtualMedia2Uri;
    if (m_isTier10OrHigher)
        uri += QStringLiteral("Actions/Oem/Talve/TalveVelmVirtualMedia.%1/").arg(QLatin1String(action));
    return uri;
}

// Connects an image by patching the "Image" member of the media resource found for the type. A
// failed lookup gives Failure whatever its own code was, and no request is sent.
int CMOXAdapter::mountVirtualMedia(const QString &imageUrl, const QString &mediaType, QString &etag)
{
    QString uri;
    if (lookUpVirtualMedia(mediaType, uri) != RestResultCode::Success) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Not able to retreive the virtual media path"));
        return RestResultCode::Failure;
    }
    CHIntent body;
    body.setString(QStringLiteral("Image"), imageUrl);
    // For a DVD in any letter case the body also carries Oem, m_oemWord, BootOnNextServerReset =
    // false, so connecting the image does not ask for a boot from it. Other media types send the
    // image alone.
    if (mediaType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
        HSharedPtr word(new CHIntent);
        word->setBool(QStringLiteral("BootOnNextServerReset"), false);
        HSharedPtr oem(new CHIntent);
        oem->setHIntent(m_oemWord, word, false);
        body.setHIntent(QStringLiteral("Oem"), oem, false);
    }
    QByteArray response;
    // connectResult takes response by reference, so it sees the body that performOperation fills
    // in, although both are arguments of the same call.
    return connectResult(performOperation(QStringLiteral("rawpatch"), uri, response, etag, body), response);
}

int CMOXAdapter::unmountVirtualMedia(const QString &mediaType)
{
    QString uri;
    if (lookUpVirtualMedia(mediaType, uri) != RestResultCode::Success) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Not able to retreive the virtual media path"));
        return RestResultCode::Failure;
    }
    // The member has to be present with the value null: in a patch, a member that is left out
    // means "unchanged", not "disconnect".
    const HSharedPtr body = CHIntent::fromJSONString(QStringLiteral("{\"Image\":null}"));
    QByteArray response;
    QString etag;
    const int result = performOperation(QStringLiteral("rawpatch"), uri, response, etag, body ? *body : CHIntent());
    VEK_LOG(LogLevel::Info, QStringLiteral("ret:%1").arg(result));
    return result;
}

// False stands for "nothing inserted" as well as for a failed lookup or read; only the log shows
// which it was.
bool CMOXAdapter::getVirtualMediaStatus(const QString &mediaType, QString &etag)
{
    QString uri;
    if (lookUpVirtualMedia(mediaType, uri) != RestResultCode::Success) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Unable to get Virtual Media path"));
        return false;
    }
    HSharedPtr media;
    const int result = performGetRequest(uri, media, etag);
    if (result != RestResultCode::Success || !media) {
        VEK_LOG(LogLevel::Info, QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(uri));
        return false;
    }
    const bool inserted = media->getBool(QStringLiteral("Inserted"));
    VEK_LOG(LogLevel::Info,
            QStringLiteral("Velm Virtual media is mounted :%1").arg(inserted ? QLatin1String("YES") : QLatin1String("NO")));
    return inserted;
}

int CMOXAdapter::insertVirtualMedia(const QString &imageUrl, const QString &mediaType, QString &etag)
{
    CHIntent body;
    body.setString(QStringLiteral("Image"), imageUrl);
    // Below Tier10 the request goes to the media resource itself, so the body must name the action
    // and its target. On Tier10 or higher the URI already does that.
    if (!m_isTier10OrHigher) {
        body.setString(QStringLiteral("Action"), QStringLiteral("InsertVirtualMedia"));
        body.setString(QStringLiteral("Target"), QStringLiteral("/Oem/") + m_oemWord);
    }
    QByteArray response;
    const QString uri = virtualMediaActionUri(mediaType, "InsertVirtualMedia");
    return connectResult(performOperation(QStringLiteral("rawpost"), uri, response, etag, body), response);
}

int CMOXAdapter::ejectVirtualMedia(const QString &mediaType, QString &etag)
{
    CHIntent body;
    if (!m_isTier10OrHigher) {
        body.setString(QStringLiteral("Action"), QStringLiteral("EjectVirtualMedia"));
        body.setString(QStringLiteral("Target"), QStringLiteral("/Oem/") + m_oemWord);
    }
    QByteArray response;
    return performOperation(QStringLiteral("rawpost"), virtualMediaActionUri(mediaType, "EjectVirtualMedia"), response,
                            etag, body);
}

int CMOXAdapter::downloadComponent(const QString &componentUri, const QString &localPath, qint64 sizeBytes)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing component download from %1 to path %2").arg(componentUri, localPath));
    QByteArray response;
    QString etag;
    // Handed over through a member because the call below has no parameter for the size. It is put
    // back to 0 afterwards, on failure too, so that no later request sees the size of this
    // download.
    m_downloadSizeBytes = sizeBytes;
    const int result =
        executeRedfishCallWithRetry(QStringLiteral("downloadcomp"), componentUri, response, localPath, etag);
    m_downloadSizeBytes = 0;
    return result;
}
