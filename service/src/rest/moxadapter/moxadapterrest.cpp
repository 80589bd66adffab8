// CMOXAdapter: the REST road. Every call takes the cross-process lock, builds the REST
// library object on first use, retries, reads a write that worked back, and takes the
// controller's error message id out of a failed answer.
#include "moxadapter.h"

#include "clock.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "redfishlib.h"

namespace {

constexpr int kAttempts = 3;
constexpr int kRetryWaitMs = 2000;

bool isWrite(const QString &operation)
{
    for (const char *word : {"rawpatch", "rawput", "rawpost"}) {
        if (operation.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

}  // namespace

void CMOXAdapter::ensureRedfishLib()
{
    if (m_redfishlibReady)
        return;
    buildRedfishLib();
    m_redfishlibReady = true;
}

int CMOXAdapter::executeRedfishCallWithRetry(const QString &operation, const QString &uri, QByteArray &response,
                                             const QString &body, QString &etag, const QString &ifMatch)
{
    int result = RestResultCode::Failure;
    if (lock() != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock velmrest.lock"));
        return result;
    }
    ensureRedfishLib();
    m_redfishlib->setExpectedDownloadSize(m_downloadSizeBytes);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = m_redfishlib->executeRedfishCall(operation, uri, body, response, etag, 0, ifMatch);
        if (result == RestResultCode::Success || result == RestResultCode::NoContent
            || result == RestResultCode::AccessDenied || result == RestResultCode::Unauthorized
            || result == RestResultCode::DriverNotInstalled)
            break;
        // The agent's namespaces are missing because the agent is not registered yet: that
        // does not change in two seconds, registration is what the caller does next.
        if (attempt == 1 && result == RestResultCode::NotFound && notRegisteredYet(uri)) {
            VEK_LOG(LogLevel::Info, QStringLiteral("%1 is not on the controller: VEK is not registered as a provider "
                                                   "yet")
                                        .arg(uri));
            break;
        }
        // The resource changed since it was read: the same condition fails again.
        if (!ifMatch.isEmpty() && result == RestResultCode::PreconditionFailed)
            break;
        // No channel device could be opened after the channel's own opens and resets: a
        // further attempt fails the same way, and so do the command's later calls (at once).
        if (CRedfishLib::channelUnreachable()) {
            VEK_LOG(LogLevel::Error, QStringLiteral("REST call failed: no channel device of Velm can be opened; no "
                                                    "retry"));
            break;
        }
        // A service asked to stop makes one attempt only: it ends promptly, whatever the
        // controller does.
        if (CClock::isStopRequested()) {
            VEK_LOG(LogLevel::Info, QStringLiteral("REST call failed; the service is stopping, no retry"));
            break;
        }
        VEK_LOG(LogLevel::Error, QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
        CClock::instance().sleepMsUnlessStopRequested(kRetryWaitMs);
    }
    noteExchange(result);
    unlock();
    // Only a write that worked is read back; a failed write reports its own answer.
    if (isWrite(operation) && (result == RestResultCode::Success || result == RestResultCode::NoContent))
        return executeRedfishCallWithRetry(QStringLiteral("rawget"), uri, response, body, etag);
    return result;
}

void CMOXAdapter::noteExchange(int result)
{
    m_restCallMade = true;
    const bool worked = result == RestResultCode::Success || result == RestResultCode::NoContent;
    if (worked)
        m_restCallWorked = true;
    else
        m_lastFailure = result;
    // Any status the controller sent back means the channel carried the exchange.
    const bool answered = worked || result == RestResultCode::NotFound || result == RestResultCode::NoJsonObject
                          || RestResultCode::refusedByController(result);
    if (answered)
        m_controllerUnreachable = false;
    else if (CRedfishLib::channelUnreachable())
        m_controllerUnreachable = true;
}

QString CMOXAdapter::controllerUnreachableMessage()
{
    return QStringLiteral("Velm cannot be reached over its host channel: no channel device could be opened. Check "
                          "that Velm is up and responding and that no other program holds its channel devices, then "
                          "retry the command");
}

bool CMOXAdapter::takeUnreachableNotice()
{
    if (m_unreachableShown || !(m_controllerUnreachable || CRedfishLib::channelUnreachable()))
        return false;
    m_unreachableShown = true;
    return true;
}

bool CMOXAdapter::notRegisteredYet(const QString &uri)
{
    if (m_agentNamespaceRoot.isEmpty() || !uri.startsWith(m_agentNamespaceRoot, Qt::CaseInsensitive))
        return false;
    const ResourceReader read = [this](const QString &resource, HSharedPtr &document) {
        QByteArray response;
        QString etag;
        const int rc = m_redfishlib->executeRedfishCall(QStringLiteral("rawget"), resource, QString(), response, etag, 0);
        if (rc == RestResultCode::Success)
            document = parseAnswerObject(response);
        return rc;
    };
    QString provider;
    return findProviderEntry(m_providersUri, m_isTier10OrHigher, read, provider) == RestResultCode::Success
           && provider.isEmpty();
}

HSharedPtr CMOXAdapter::parseAnswerObject(const QByteArray &response)
{
    const int open = response.indexOf('{');
    if (open < 0)
        return HSharedPtr();
    QByteArray text = response.mid(open);
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    if (text.isEmpty())
        return HSharedPtr();
    return CHIntent::fromJSONString(QString::fromUtf8(text));
}

void CMOXAdapter::takeErrorMessageId(const QByteArray &response)
{
    const HSharedPtr answer = parseAnswerObject(response);
    if (!answer)
        return;
    const HSharedPtr error = answer->getHIntent(QStringLiteral("error"));
    if (!error)
        return;
    const HIntentList details = error->getHIntentList(QStringLiteral("@Message.ExtendedInfo"));
    if (details.isEmpty() || !details.first()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("No error details in response"));
        return;
    }
    bool present = false;
    const QString id = details.first()->getString(QStringLiteral("MessageId"), &present);
    if (present)
        g_velmErrorMessageId = id;
    VEK_LOG(LogLevel::Info, QStringLiteral("Velm Error Msg ID is %1").arg(id));
}

int CMOXAdapter::performOperation(const QString &operation, const QString &uri, QByteArray &response, QString &etag,
                                  CHIntent body, const QString &ifMatch)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing %1 onto %2").arg(operation, uri));
    const QString text = body.toJSON();
    const int result = executeRedfishCallWithRetry(operation, uri, response, text, etag, ifMatch);
    const bool serverSettingsRead = operation == QLatin1String("rawget")
        && uri.contains(QLatin1String("TalvServerSettings"), Qt::CaseInsensitive);
    if (result != RestResultCode::Success && !serverSettingsRead && response.contains('{'))
        takeErrorMessageId(response);
    return result;
}

int CMOXAdapter::performGetRequest(const QString &uri, HSharedPtr &result, QString &etag)
{
    QByteArray response;
    const int rc = performOperation(QStringLiteral("rawget"), uri, response, etag, CHIntent());
    if (rc != RestResultCode::Success)
        return rc;
    const HSharedPtr object = parseAnswerObject(response);
    if (!object)
        return RestResultCode::Failure;
    result = object;
    return RestResultCode::Success;
}

int CMOXAdapter::getResource(const QString &uri, HSharedPtr &result, QString &etag)
{
    return performGetRequest(uri, result, etag);
}

int CMOXAdapter::putResource(const HSharedPtr &body, const QString &uri, QString &etag, const QString &ifMatch)
{
    QByteArray scratch;
    return performOperation(QStringLiteral("rawput"), uri, scratch, etag, body ? *body : CHIntent(), ifMatch);
}

QString CMOXAdapter::lastETagHeader() const
{
    return m_redfishlib ? m_redfishlib->lastETagHeader() : QString();
}

int CMOXAdapter::patchResource(const HSharedPtr &body, const QString &uri, QString &etag)
{
    QByteArray scratch;
    return performOperation(QStringLiteral("rawpatch"), uri, scratch, etag, body ? *body : CHIntent());
}

int CMOXAdapter::putResourceWithRetry(const QString &operation, const QString &uri, const char *data, int length)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Performing %1 onto %2").arg(operation, uri));
    if (lock() != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to lock velmrest.lock"));
        return RestResultCode::Failure;
    }
    ensureRedfishLib();
    const int result = m_redfishlib->performPut(uri, data, length, m_isTier10OrHigher);
    noteExchange(result);
    unlock();
    return result;
}

int CMOXAdapter::deleteSession(QString &etag)
{
    Q_UNUSED(etag);
    // The REST client logs out when it goes; the login data stay, and the next call builds a
    // new client with them.
    m_redfishlib.reset();
    m_redfishlibReady = false;
    return RestResultCode::Success;
}
