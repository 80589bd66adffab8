// CRedfishLib: login by security state, the requests, the status mapping, the call with one
// re-login and repeat, and the firmware version.
#include "redfishlib.h"

#include <QRegularExpression>

#include <cstring>

#include "global.h"
#include "logger.h"
#include "talvsrv/brel.h"
#include "talvsrv/brelsecurity.h"
#include "talvsrv/credentials.h"
#include "talvsrv/korm.h"
#include "talvsrv/smbios.h"

namespace {

const char kProviderIdHeader[] = "X-QWRP-MOX-PROVIDER-ID";
// getSecurityState() hands out this text, and login() and executeRedfishCall() compare against it.
const QString kProduction = QStringLiteral("Production");

const char *providerId(bool isTier10OrHigher) { return isTier10OrHigher ? "VEK-PROVIDER" : "TALVVEK-PROVIDER"; }

// A text handed to the library as UTF-8; its bytes are overwritten when it goes (it may hold
// a password).
class Utf8Secret
{
public:
    explicit Utf8Secret(const QString &text) : m_bytes(text.toUtf8()) {}
    // The array comes fresh from toUtf8() and the class cannot be copied, so nothing else shares
    // it and fill() overwrites the bytes that were in use.
    ~Utf8Secret() { m_bytes.fill('\0'); }
    Utf8Secret(const Utf8Secret &) = delete;
    Utf8Secret &operator=(const Utf8Secret &) = delete;
    // Points into m_bytes and is valid only as long as the object lives. A credentials record
    // built on it has to be used in the same scope.
    const char *text() const { return m_bytes.constData(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

private:
    QByteArray m_bytes;
};

void wipe(QString &text)
{
    // Overwritten before it is cleared: clear() alone would let go of the buffer with its
    // characters unchanged.
    text.fill(QChar(0));
    text.clear();
}

// The body of a request as it may be logged: the user information of every URI masked. Each
// JSON text of the body is masked on its own (the masking looks at one URI); the whole body
// once more, for a body that is no JSON.
QString maskedBody(const QString &body)
{
    // Copies the body piece by piece, quotes included, and changes only what lies between quotes.
    // For {"a":"x"} the texts a and x are masked separately, and the closing brace is copied by
    // the branch for no further quote.
    QString shown;
    int from = 0;
    while (from < body.size()) {
        const int open = body.indexOf(QLatin1Char('"'), from);
        if (open < 0) {
            shown += body.mid(from);
            break;
        }
        shown += body.mid(from, open + 1 - from);
        // A backslash skips the character after it, so an escaped quote does not end the text.
        // After a trailing backslash, close may lie one past the end; mid() cuts the length, and
        // the size check below adds no closing quote.
        int close = open + 1;
        while (close < body.size() && body.at(close) != QLatin1Char('"'))
            close += body.at(close) == QLatin1Char('\\') ? 2 : 1;
        QString text = body.mid(open + 1, close - open - 1);
        CGlobal::maskUriCredentials(text);
        shown += text;
        if (close < body.size())
            shown += QLatin1Char('"');
        from = close + 1;
    }
    CGlobal::maskUriCredentials(shown);
    return shown;
}

// A reply arrived and was read: the request worked, or the status was outside 200..299.
bool replyParsed(const talvsrv::HttpResponse &response)
{
    return response.StatusCode != 0 && (response.Result == 0 || response.Result == -12);
}

bool isWord(const QString &operation, const char *word)
{
    return operation.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

}  // namespace

CRedfishLib::CRedfishLib(const QString &userName, const QString &password, bool isTier10OrHigher,
                         const QString &certificatePath, const QString &privateKeyPath,
                         const QString &privateKeyPassword)
    : m_userName(userName),
      m_password(password),
      m_certificatePath(certificatePath),
      m_privateKeyPath(privateKeyPath),
      m_privateKeyPassword(privateKeyPassword),
      m_isTier10OrHigher(isTier10OrHigher)
{
    // Sent by performSend() and performDelete(); performGet() passes no headers, and performPut()
    // builds its own list.
    m_requestHeaders.Set(kProviderIdHeader, providerId(m_isTier10OrHigher), true);
    // A failed login is only logged and the object still exists. executeRedfishCall() logs in
    // again when a request comes back unauthorized.
    if (login() != 0)
        VEK_LOG(LogLevel::Error, QStringLiteral("Unable to login to Velm %1"));
}

CRedfishLib::~CRedfishLib()
{
    m_client.Logout();
    // The transport works through the holder: it goes first.
    m_client.Close();
    closeChannel();
    m_channel.reset();
    wipe(m_password);
    wipe(m_privateKeyPassword);
    m_requestHeaders.Free();
}

// m_moduleHeld pairs one BrelInitialize() with one BrelTerminate(). The hold is taken once and
// kept while the channel is open; closeChannel() gives it back, or this method itself when Open()
// yields no handle.
int CRedfishLib::openChannel()
{
    if (!m_channel)
        m_channel = std::make_unique<KORM::Channel>();
    if (!m_moduleHeld) {
        talvsrv::BrelInitialize(0);
        m_moduleHeld = true;
    }
    const int rc = m_channel->Open(0);
    // The handle decides, not rc: without a handle there is nothing closeChannel() would have to
    // close.
    if (!m_channel->hChannel) {
        talvsrv::BrelTerminate();
        m_moduleHeld = false;
    }
    return rc;
}

void CRedfishLib::closeChannel()
{
    if (!m_channel)
        return;
    if (m_channel->hChannel && m_channel->bOwned)
        m_channel->Close();
    // Resetting both makes a second call harmless, as in the destructor after a failed open. The
    // holder object itself stays, because the client works through its address.
    m_channel->hChannel = nullptr;
    m_channel->bOwned = false;
    if (m_moduleHeld) {
        talvsrv::BrelTerminate();
        m_moduleHeld = false;
    }
}

// Needs an existing holder, so openChannel() must have run before.
void CRedfishLib::renewChannel()
{
    const int closed = m_channel->Close();
    VEK_LOG(LogLevel::Info, QStringLiteral("Channel close return code is %1").arg(closed));
    // Must still follow the Close() above: it resets the holder and gives back the module hold,
    // which openChannel() then takes anew.
    closeChannel();
    const int created = openChannel();
    VEK_LOG(LogLevel::Info, QStringLiteral("Channel create return code is %1").arg(created));
}

// Chooses by what is stored: a certificate first, then user name and password, then neither. A
// refused certificate falls back to user name and password if both are there. The result is that
// of the last attempt, 0 for success.
int CRedfishLib::login()
{
    // Paired with the BrelTerminate() before the return and separate from the hold in
    // openChannel(), so the module stays held while the channel is closed and reopened in between.
    // An early return added here would have to give it back.
    talvsrv::BrelInitialize(0);
    if (m_channel) {
        // The holder exists when executeRedfishCall() logs in again; the channel is then closed
        // first, so that openChannel() does not open over a live handle.
        VEK_LOG(LogLevel::Info, QStringLiteral("Channel is not NULL"));
        closeChannel();
    } else {
        VEK_LOG(LogLevel::Info, QStringLiteral("Channel is  NULL"));
    }
    openChannel();
    VEK_LOG(LogLevel::Info, QStringLiteral("Channel handle value after channel creation is %1")
                                .arg(QString::asprintf("%p", static_cast<void *>(m_channel->hChannel))));

    QString state;
    getSecurityState(state);
    // An unknown state leaves the text empty and so counts as not production, which leads to the
    // branches with security switched on.
    const bool production = state == kProduction;

    int rc = 0;
    bool credentialsLogin = false;
    if (!m_certificatePath.isEmpty()) {
        VEK_LOG(LogLevel::Info, QStringLiteral("Passing available Velm certificate to login"));
        const Utf8Secret certificate(m_certificatePath);
        const Utf8Secret key(m_privateKeyPath);
        const Utf8Secret keyPassword(m_privateKeyPassword);
        talvsrv::BREL_Credentials record;
        talvsrv::InitCredentials(&record);
        record.CredentialType = talvsrv::BREL_CredentialType_Certificate;
        // The record stores only pointers into the three texts above, so they must outlive the
        // Login() call. An empty key password is passed as null, not as an empty text.
        record.Certificate.pszCertificateFile = const_cast<char *>(certificate.text());
        record.Certificate.pszPrivateKeyFile = const_cast<char *>(key.text());
        record.Certificate.pszKeyPassword = keyPassword.isEmpty() ? nullptr : const_cast<char *>(keyPassword.text());
        if (production) {
            talvsrv::BrelDisableSecurity();
        } else {
            // The security-state query prepared the channel before the certificate reached
            // the channel layer: a fresh channel logs in with it.
            renewChannel();
            talvsrv::BrelEnableSecurity();
        }
        m_client.UseLocalServer(m_channel.get());
        rc = m_client.Login(&record);
        // Clears the pointers in the record; the texts they led to are overwritten when the three
        // objects go out of scope.
        std::memset(&record, 0, sizeof(record));
        credentialsLogin = rc != 0 && !m_userName.isEmpty();
    } else if (!m_userName.isEmpty()) {
        // No request has been made yet. This value remains the result when a user name is stored
        // without a password, because the block below then does not run.
        rc = -1;
        credentialsLogin = true;
    } else if (production) {
        talvsrv::BrelDisableSecurity();
        VEK_LOG(LogLevel::Info, QStringLiteral("Performing login in production mode"));
        m_client.UseLocalServer(m_channel.get());
        rc = m_client.Login("", "");
    } else {
        // No login request here: with security on, the channel's session key is the token.
        talvsrv::BrelEnableSecurity();
        // In this branch attaching the channel is the whole login, so its result becomes the
        // login's result.
        rc = m_client.UseLocalServer(m_channel.get());
    }

    // Reached with a user name alone or after a refused certificate. In production mode the stored
    // name and password are not sent, only empty ones.
    if (credentialsLogin && !m_password.isEmpty()) {
        if (production) {
            VEK_LOG(LogLevel::Info, QStringLiteral("Velm is in production mode, passing default credentials"));
            talvsrv::BrelDisableSecurity();
            m_client.UseLocalServer(m_channel.get());
            rc = m_client.Login("", "");
        } else {
            // The channel is renewed before security is switched on and the client attached, in
            // the same order as for the certificate.
            renewChannel();
            talvsrv::BrelEnableSecurity();
            VEK_LOG(LogLevel::Info, QStringLiteral("Passing available Velm credentials to login"));
            // An attached client (after a certificate login) already works through this holder.
            m_client.UseLocalServer(m_channel.get());
            const Utf8Secret user(m_userName);
            const Utf8Secret password(m_password);
            rc = m_client.Login(user.text(), password.text());
        }
    }

    if (!m_isTier10OrHigher)
        m_client.m_NoODataVersion = 1;
    VEK_LOG(LogLevel::Info, QStringLiteral("In CRedfishLib(), retCode of login is %1").arg(rc));
    talvsrv::BrelTerminate();
    return rc;
}

// Takes both values or neither, so a partly filled pair does not replace a working one. Nothing is
// sent here; the next login() uses them.
void CRedfishLib::setVelmCredentials(const QString &userName, const QString &password)
{
    if (userName.isEmpty() || password.isEmpty())
        return;
    m_userName = userName;
    wipe(m_password);
    m_password = password;
}

// The two paths are taken even when empty, and an empty certificate path turns login() to the
// other ways. An empty key password keeps the stored one. Takes effect at the next login().
void CRedfishLib::setVelmCertificate(const QString &certificatePath, const QString &privateKeyPath,
                                     const QString &privateKeyPassword)
{
    VEK_LOG(LogLevel::Info, QStringLiteral("In setVelmCertificate of redfishlib"));
    m_certificatePath = certificatePath;
    m_privateKeyPath = privateKeyPath;
    if (!privateKeyPassword.isEmpty()) {
        wipe(m_privateKeyPassword);
        m_privateKeyPassword = privateKeyPassword;
    }
}

// Returns true when no state was found. An unknown state does not touch the text, so callers must
// pass in an empty one, as login() and executeRedfishCall() do, or an old value would pass for an
// answer.
bool CRedfishLib::getSecurityState(QString &state)
{
    switch (Velm::GetSecurityState(m_channel.get())) {
    case Velm::kSecurityProduction:
        state = kProduction;
        VEK_LOG(LogLevel::Info, QStringLiteral("Velm is in Production mode"));
        break;
    case Velm::kSecurityHigh:
        state = QStringLiteral("High Security");
        VEK_LOG(LogLevel::Info, QStringLiteral("Velm is in High Security mode"));
        break;
    case Velm::kSecurityFips:
        state = QStringLiteral("FIPS");
        VEK_LOG(LogLevel::Info, QStringLiteral("Velm is in FIPS mode"));
        break;
    case Velm::kSecurityCnsa:
        state = QStringLiteral("CNSA");
        VEK_LOG(LogLevel::Info, QStringLiteral("Velm is in CNSA mode"));
        break;
    default:
        VEK_LOG(LogLevel::Info, QStringLiteral("Security State in Velm is unknown"));
        break;
    }
    return state.isEmpty();
}

// Reads "Velm 5 version 2.78" as generation 5 and version 2.78, also inside a longer text. "Velm 5
// version 2.7" does not match, because two decimals are required, and of "2.785" only 2.78 is
// taken. On false both outputs keep their values.
bool CRedfishLib::parseFirmwareVersion(const QString &text, int &generation, float &version)
{
    static const QRegularExpression pattern(QStringLiteral("Velm ([456]) version ([0-9]+\\.[0-9][0-9])"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const float parsed = match.captured(2).toFloat(&ok);
    if (!ok)
        return false;  // digits too many for a float
    generation = match.captured(1).toInt();
    version = parsed;
    return true;
}

// Asks through the object's own channel. Returns 0 on success and 1 if the text does not parse,
// not a RestResultCode.
int CRedfishLib::getFirmwareVersion(int &generation, float &version)
{
    const talvsrv::String text = Velm::GetFirmwareVersionString(m_channel.get());
    if (!parseFirmwareVersion(QString::fromUtf8(text.Text(), static_cast<int>(text.Length())), generation, version)) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to get firmwareversion"));
        return 1;
    }
    return 0;
}

// The same query without a channel of its own: it uses no member and so does not depend on a
// login.
int CRedfishLib::queryFirmwareVersion(int &generation, float &version)
{
    const talvsrv::String text = Velm::GetFirmwareVersionString(nullptr);
    if (!parseFirmwareVersion(QString::fromUtf8(text.Text(), static_cast<int>(text.Length())), generation, version)) {
        VEK_LOG(LogLevel::Warn, QStringLiteral("Unable to get firmwareversion"));
        return 1;
    }
    return 0;
}

bool CRedfishLib::isSmbiosType224Bit0Clear() { return !talvsrv::IsSmbiosType224Bit0Set(); }

void CRedfishLib::releaseChannelDevices() { talvsrv::BrelReleaseDevices(); }

bool CRedfishLib::channelUnreachable() { return talvsrv::BrelDevicesUnreachable(); }

bool CRedfishLib::channelDevicesScarce() { return talvsrv::BrelDevicesScarce(); }

void CRedfishLib::logTransactionError(int code, bool send)
{
    const QString name = QString::fromUtf8(redfish::Client::GetResultMessage(code));
    VEK_LOG(LogLevel::Error, (send ? QStringLiteral("Error value from Transaction is : %1 and error name is is %2")
                                   : QStringLiteral("Error value from Transaction is : %1 and error name is %2"))
                                 .arg(code)
                                 .arg(name));
}

void CRedfishLib::logHttpStatus()
{
    // The client's result -12 stands for a reply with a status outside 200..299. Other failures
    // may have brought no reply, and then there is no status worth logging.
    if (m_client.GetLastResult() != -12)
        return;
    VEK_LOG(LogLevel::Error, QStringLiteral("HTTP status: %1").arg(m_response.StatusCode));
    VEK_LOG(LogLevel::Info,
            QStringLiteral("HTTP status output is: %1").arg(QString::fromUtf8(m_response.StatusText.Text())));
}

int CRedfishLib::performGet(const QString &link)
{
    // Clearing the response and presetting -1 keeps replyParsed() from judging this request by the
    // status of the one before if it fails early. The other request methods do the same.
    m_response.Clear();
    m_response.Result = -1;
    const QByteArray path = link.toUtf8();
    const int rc = m_client.Request("GET", path.constData(), nullptr, nullptr, 0, &m_response);
    if (rc == 0)
        return RestResultCode::Success;
    logTransactionError(rc, false);
    logHttpStatus();
    return mapTransactionResult(rc);
}

// Serves POST, PATCH and PUT. ifMatch goes out unchanged, so it needs the header form with its
// quotes, as lastETagHeader() returns it; the text from extractETag() has lost them.
int CRedfishLib::performSend(const QString &method, const QString &link, const QString &body, const QString &ifMatch)
{
    m_response.Clear();
    m_response.Result = -1;
    const QByteArray verb = method.toUtf8();
    const QByteArray path = link.toUtf8();
    QByteArray bytes = body.toUtf8();
    // The body ends at its first zero character, the same rule responseBody() applies to replies.
    // An empty body is sent as a null pointer with length 0.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // The condition belongs to this one request, not to the object's headers.
    talvsrv::HttpHeaderList conditional;
    if (!ifMatch.isEmpty()) {
        conditional.SetAll(m_requestHeaders);
        conditional.Set("If-Match", ifMatch.toUtf8().constData(), true);
    }
    const int rc = m_client.Request(verb.constData(), path.constData(),
                                    ifMatch.isEmpty() ? &m_requestHeaders : &conditional,
                                    bytes.isEmpty() ? nullptr : bytes.constData(),
                                    static_cast<std::uint64_t>(bytes.size()), &m_response);
    if (rc == 0)
        return RestResultCode::Success;
    logTransactionError(rc, true);
    VEK_LOG(LogLevel::Info, QStringLiteral("Content provided for the Transaction is : %1").arg(maskedBody(body)));
    logHttpStatus();
    return mapTransactionResult(rc);
}

// Takes no condition: an ifMatch given to executeRedfishCall() has no effect on a delete.
int CRedfishLib::performDelete(const QString &link)
{
    m_response.Clear();
    m_response.Result = -1;
    const QByteArray path = link.toUtf8();
    const int rc = m_client.Request("DELETE", path.constData(), &m_requestHeaders, nullptr, 0, &m_response);
    if (rc == 0)
        return RestResultCode::Success;
    logTransactionError(rc, true);
    logHttpStatus();
    return mapTransactionResult(rc);
}

// Sends bytes that are already gzip-compressed JSON. They are passed with their length and not cut
// at a zero byte, which compressed data may contain. The method judges the status itself, since it
// does not pass through executeRedfishCall().
int CRedfishLib::performPut(const QString &link, const char *bytes, int length, bool isTier10OrHigher)
{
    talvsrv::HttpHeaderList headers;
    headers.Set(kProviderIdHeader, providerId(isTier10OrHigher), true);
    headers.Set("Content-Encoding", "gzip", true);
    headers.Set("Content-Type", "application/json", true);
    m_response.Clear();
    m_response.Result = -1;
    const QByteArray path = link.toUtf8();
    const bool hasBody = bytes && length > 0;
    const int rc = m_client.Request("PUT", path.constData(), &headers, hasBody ? bytes : nullptr,
                                    hasBody ? static_cast<std::uint64_t>(length) : 0, &m_response);
    if (rc == 0)
        return validateOutput(QStringLiteral("rawput"), m_response.StatusCode, responseBody());
    logTransactionError(rc, true);
    logHttpStatus();
    return mapTransactionResult(rc);
}

// Result -12 has no case and gives Failure. executeRedfishCall() then replaces that by the code
// for the status, so a 404 ends as NotFound. The three codes named here are kept there as they
// are.
int CRedfishLib::mapTransactionResult(int code)
{
    switch (code) {
    case 0:
        return RestResultCode::Success;
    case -5:
        return RestResultCode::DriverNotInstalled;
    case -8:
        return RestResultCode::AccessDenied;
    case -13:
        return RestResultCode::IoError;
    default:
        return RestResultCode::Failure;
    }
}

int CRedfishLib::validateOutput(const QString &operation, int httpStatus, const QByteArray &output)
{
    VEK_LOG(LogLevel::Info,
            QStringLiteral("In validateOutput(),operation=%1 httpreturncode = %2").arg(operation).arg(httpStatus));
    // Remains for statuses without a case, such as 202 or 503.
    int result = RestResultCode::OtherStatus;
    // For these two operations the HTTP status plays no part.
    if (isWord(operation, "talvgooey") || isWord(operation, "downloadcomp")) {
        result = RestResultCode::Success;
    } else {
        switch (httpStatus) {
        case 200:
            // A read that succeeds must deliver an object: a 200 with the body [] has no opening
            // brace and gives NoJsonObject.
            result = operation == QLatin1String("rawget") && !output.contains('{') ? RestResultCode::NoJsonObject
                                                                                   : RestResultCode::Success;
            break;
        case 201:
            result = RestResultCode::Success;
            break;
        case 204:
            // No Content is how a delete succeeds; for reads and writes it stays its own code.
            result = isWord(operation, "rawdelete") ? RestResultCode::Success : RestResultCode::NoContent;
            break;
        case 400:
            result = RestResultCode::BadRequest;
            break;
        case 401:
            result = RestResultCode::Unauthorized;
            break;
        case 404:
            result = RestResultCode::NotFound;
            break;
        case 412:
            result = RestResultCode::PreconditionFailed;
            break;
        case 415:
            result = RestResultCode::UnsupportedMediaType;
            break;
        case 500:
            result = RestResultCode::InternalServerError;
            break;
        default:
            break;
        }
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Return value from validateOutput() is %1").arg(result));
    return result;
}

// Gives the tag without quotes or weak prefix: "abc" and W/"abc" both become abc. A value without
// quotes is returned whole, one with only an opening quote from there to its end, and an absent
// header gives an empty text.
QString CRedfishLib::extractETag(const talvsrv::HttpHeaderList &headers)
{
    const talvsrv::HttpHeader *field = headers.Find("ETag");
    if (field == headers.End())
        return QString();
    const QString value = QString::fromUtf8(field->Value.Text(), static_cast<int>(field->Value.Length()));
    const int open = value.indexOf(QLatin1Char('"'));
    if (open < 0)
        return value;
    const int close = value.indexOf(QLatin1Char('"'), open + 1);
    return close < 0 ? value.mid(open + 1) : value.mid(open + 1, close - open - 1);
}

// Belongs to the latest request only, because the next one clears m_response. It must be fetched
// directly after the read whose tag is wanted.
QString CRedfishLib::lastETagHeader() const
{
    const talvsrv::HttpHeader *field = m_response.Headers.Find("ETag");
    if (field == m_response.Headers.End())
        return QString();
    return QString::fromUtf8(field->Value.Text(), static_cast<int>(field->Value.Length()));
}

QByteArray CRedfishLib::responseBody() const
{
    const QByteArray body(m_response.Body.Text(), static_cast<int>(m_response.Body.Length()));
    const int nul = body.indexOf('\0');
    return nul < 0 ? body : body.left(nul);
}

// Only POST, PATCH and PUT use ifMatch, and only talvgooey is handed output here. For the raw
// requests, executeRedfishCall() takes the body from m_response afterwards.
int CRedfishLib::dispatch(const QString &operation, const QString &link, const QString &body, QByteArray &output,
                          const QString &ifMatch)
{
    if (isWord(operation, "rawget"))
        return performGet(link);
    if (isWord(operation, "rawpost"))
        return performSend(QStringLiteral("POST"), link, body, ifMatch);
    if (isWord(operation, "rawpatch"))
        return performSend(QStringLiteral("PATCH"), link, body, ifMatch);
    if (isWord(operation, "rawput"))
        return performSend(QStringLiteral("PUT"), link, body, ifMatch);
    if (isWord(operation, "downloadcomp"))
        return downloadComponent(link, body);
    if (isWord(operation, "rawdelete"))
        return performDelete(link);
    if (isWord(operation, "talvgooey"))
        return executeBlobOperation(link, output);
    VEK_LOG(LogLevel::Error, QStringLiteral("The provided operation does not correspond to any of the existing calls"));
    return RestResultCode::Failure;
}

// Runs the operation, judges the reply and, if the session seems to be the trouble, logs in again
// and repeats the call once. Callers start with repeat 0; the inner call gets 1 and may log in
// again but does not repeat, which bounds the recursion.
int CRedfishLib::executeRedfishCall(const QString &operation, const QString &link, const QString &body,
                                    QByteArray &output, QString &etag, int repeat, const QString &ifMatch)
{
    VEK_LOG(LogLevel::Info,
            QStringLiteral("In executeRedfishCall(), the operation is %1 the link is %2").arg(operation, link));
    const bool restRequest = isWord(operation, "rawget") || isWord(operation, "rawpost")
        || isWord(operation, "rawpatch") || isWord(operation, "rawput") || isWord(operation, "rawdelete");
    int result = dispatch(operation, link, body, output, ifMatch);
    // Taken whatever the result; if the request got no reply, the cleared headers give an empty
    // tag. A repeated call overwrites it with its own.
    etag = extractETag(m_response.Headers);
    // A request that brought a reply is judged by its status; one that failed before any reply
    // keeps its own result.
    if (restRequest && result != RestResultCode::DriverNotInstalled && result != RestResultCode::AccessDenied
        && result != RestResultCode::IoError && replyParsed(m_response)) {
        output = responseBody();
        result = validateOutput(operation, m_response.StatusCode, output);
    }

    QString state;
    getSecurityState(state);
    // Refused access leads to a new login only when credentials or a certificate are stored, and
    // an I/O error only outside production mode. A 401 and a driver that is not installed always
    // do.
    const bool relogin = result == RestResultCode::Unauthorized || result == RestResultCode::DriverNotInstalled
        || (result == RestResultCode::AccessDenied
            && ((!m_userName.isEmpty() && !m_password.isEmpty()) || !m_certificatePath.isEmpty()))
        || (result == RestResultCode::IoError && state != kProduction);
    if (relogin) {
        // The client lets go of the channel first, because login() closes that channel before
        // opening a new one.
        m_client.Close();
        if (login() != 0) {
            VEK_LOG(LogLevel::Error, QStringLiteral("Unable to login to Velm"));
            // The caller gets the code of the original request, not that of the failed login.
            return result;
        }
        if (repeat <= 0) {
            // Emptied so that nothing of the first reply remains if the repeated request brings
            // none.
            output.clear();
            result = executeRedfishCall(operation, link, body, output, etag, 1, ifMatch);
        }
    }
    return result;
}
