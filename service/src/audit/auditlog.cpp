/*
 * Sends audit messages to a log store as binary records and, when asked, to syslog as plain text.
 * InitFeeders prepares the store in a fixed order, library first, then class, then feeder, and
 * m_ready records whether all three worked. A message gets an event GUID, cutText splits it to
 * fit, and logToBlackbox wraps each piece in a record, describes the record's code to the store
 * and writes it. A failed description clears m_ready, which log() reads as the sign to set up the
 * feeder anew and try once more. The set-up is undone in reverse order before each new
 * initialisation and on destruction.
 */
#include "auditlog.h"

#include "global.h"
#include "logger.h"
#include "logstoreclient.h"
#include "syslogsink.h"

#include <syslog.h>

namespace {

constexpr unsigned kUnknownHandle = 0xFFFFFFFFu;  // -1: the store no longer knows the feeder
const char kStoreName[] = "VEK";

// One field of a record layout. In the descriptor the type goes into the high half of byte 4, the
// attribute into byte 5 and the name into the text area from byte 8.
struct FieldSpec
{
    int type;
    int attribute;
    const char *name;
};

// The position in the table is the field index sent to the store, so the order must match the
// order in which logToBlackbox appends the data: two leading bytes, identifier, text. kEventFields
// has no entry for the two bytes because event records don't carry them.
const FieldSpec kLogTextFields[] = {
    {2, 2, "Installation Flags"},
    {1, 0, "Installation GUID"},
    {1, 0, "Installation Data"},
};
const FieldSpec kEventFields[] = {
    {1, 0, "Installation GUID"},
    {1, 0, "Event Data"},
};

const LogStoreFunctions &store()
{
    return CLogStoreClient::functions();
}

// Expects a descriptor of DescriptorSize bytes. At most 87 bytes go in from offset 8, so the last
// one lands at index 94 and byte 95 stays zero as the terminator. Bytes behind a shorter text are
// left as they were.
void putText(QByteArray &descriptor, const QString &text)
{
    const QByteArray bytes = text.toUtf8().left(CAuditLog::DescriptionBytes);
    for (int i = 0; i < bytes.size(); ++i)
        descriptor[8 + i] = bytes.at(i);
}

const unsigned char *bytesOf(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

void logInfo(const QString &text)
{
    VEK_LOG(LogLevel::Info, text);
}

// Nothing here keeps the pointer, so the new object belongs to whoever calls the factory.
CAuditSink *createAuditLog()
{
    return new CAuditLog;
}

}  // namespace

CAuditLog::CAuditLog()
{
    InitFeeders();
}

CAuditLog::~CAuditLog()
{
    cleanup();
    m_codes.clear();
    m_currentEventId.clear();
}

void CAuditLog::installAsLoggerSink()
{
    CAuditSink::setFactory(&createAuditLog);
}

// ---------------------------------------------------------------------------------------
// Records and descriptors

std::optional<CAuditLog::CodeRecord> CAuditLog::buildClassNames(int code)
{
    CodeRecord r;
    r.code = code;
    switch (code) {
    case ComponentInstallationLog: r.severity = 5; r.description = QStringLiteral("VEK Component Installation Logs"); break;
    case InformationEvent: r.severity = 3; r.description = QStringLiteral("VEK Information Logs"); break;
    case WarningEvent: r.severity = 2; r.description = QStringLiteral("VEK Warning Event"); break;
    case CriticalEvent: r.severity = 1; r.description = QStringLiteral("VEK Critical Event"); break;
    case OnDemandLog: r.severity = 5; r.description = QStringLiteral("VEK OnDemand Logs"); break;
    case ServiceLog: r.severity = 5; r.description = QStringLiteral("VEK Service Logs"); break;
    case InstallerLog: r.severity = 5; r.description = QStringLiteral("VEK Installer Logs"); break;
    default: return std::nullopt;
    }
    return r;
}

bool CAuditLog::isEventCode(int code)
{
    return code == InformationEvent || code == WarningEvent || code == CriticalEvent;
}

// Starts from all zero bytes, so positions not set here, such as 3, 5 and 7, are zero. Only the
// low byte of the class number and the low four bits of the severity fit.
QByteArray CAuditLog::codeDescriptor(const CodeRecord &record, int classNumber)
{
    QByteArray d(DescriptorSize, '\0');
    d[0] = static_cast<char>(0x84);
    d[1] = static_cast<char>(classNumber & 0xFF);
    d[2] = static_cast<char>(record.code & 0xFF);
    d[4] = static_cast<char>(record.severity & 0x0F);
    d[6] = static_cast<char>(0x01);
    putText(d, record.description);
    return d;
}

QList<QByteArray> CAuditLog::fieldDescriptors(const CodeRecord &record, int classNumber)
{
    QList<QByteArray> out;
    auto add = [&](const FieldSpec *fields, int count) {
        for (int i = 0; i < count; ++i) {
            QByteArray d = codeDescriptor(record, classNumber);
            d[0] = static_cast<char>(0x8C);
            d[3] = static_cast<char>(i);
            // Type and severity share this byte: type 2 with severity 5 gives 0x25, type 1 with
            // severity 3 gives 0x13.
            d[4] = static_cast<char>(((fields[i].type & 0x0F) << 4) | (record.severity & 0x0F));
            d[5] = static_cast<char>(fields[i].attribute);
            // The copied descriptor still holds the record's description. Without clearing it, the
            // short "Event Data" would be followed by the tail of the longer "VEK Information
            // Logs".
            d.replace(8, DescriptionBytes, QByteArray(DescriptionBytes, '\0'));
            putText(d, QString::fromLatin1(fields[i].name));
            out << d;
        }
    };
    if (isEventCode(record.code))
        add(kEventFields, int(sizeof(kEventFields) / sizeof(kEventFields[0])));
    else
        add(kLogTextFields, int(sizeof(kLogTextFields) / sizeof(kLogTextFields[0])));
    return out;
}

int CAuditLog::codeSeverity(int pieceNumber, int pieceCount)
{
    // Tested before the first-piece case, so piece 1 of 1 counts as the last and gives 3. Three
    // pieces give 1, 2, 3.
    if (pieceNumber >= pieceCount)
        return 3;
    return pieceNumber == 1 ? 1 : 2;
}

QList<QByteArray> CAuditLog::cutText(const QString &text, int maxBytes)
{
    QByteArray bytes = text.toUtf8();
    // A zero byte ends a field in the record, so one inside the text would cut the field short.
    bytes.replace('\0', QByteArray());
    QList<QByteArray> pieces;
    if (maxBytes < 4)
        maxBytes = 4;  // room for any one character
    int start = 0;
    // With maxBytes 4, "abc€" is six bytes and the first cut falls at index 4, inside the
    // three-byte euro sign. Backing up to index 3 gives "abc", and the remaining three bytes
    // become the last piece.
    while (bytes.size() - start > maxBytes) {
        int end = start + maxBytes;
        // Back up over continuation bytes so the piece ends before a character, not in it.
        while (end > start && (static_cast<unsigned char>(bytes.at(end)) & 0xC0) == 0x80)
            --end;
        // Without this the piece would be empty and start would never advance, so the loop would
        // not end.
        if (end == start)
            end = start + maxBytes;  // not UTF-8 as QString writes it; cut where the room ends
        pieces << bytes.mid(start, end - start);
        start = end;
    }
    pieces << bytes.mid(start);
    return pieces;
}

QString CAuditLog::installResultText(const QString &component, int result)
{
    if (result < 0)
        return component + QStringLiteral(" Installation Failed");
    // Results above 2 have no wording of their own and give the component name alone.
    switch (result) {
    case 0: return component + QStringLiteral(" Installation Success");
    case 1: return component + QStringLiteral(" Installation Success, Reboot Required");
    case 2: return component + QStringLiteral(" Installation not needed, Upto Date");
    default: return component;
    }
}

// ---------------------------------------------------------------------------------------
// Feeders

void CAuditLog::InitFeeders()
{
    // A renewed initialisation gives back what the previous one still holds, so feeders
    // and library initialisations do not pile up in the store.
    releaseFeeder();
    m_ready = false;
    m_codes.clear();
    // The dereference relies on buildClassNames knowing each code in this list; a code added here
    // needs a case there. Fresh records also start with registered false, so each code must be
    // described again to the new feeder.
    for (int code : {1, 2, 3, 4, 6, 7, 8})
        m_codes.insert(code, *buildClassNames(code));

    if (!initBlackboxLibrary()) {
        logInfo(QStringLiteral("InitBlackboxLibrary failed"));
        VEK_LOG(LogLevel::Error, QStringLiteral("Initialize blackbox lib failed"));
        // After a failure here or below, m_ready stays false. A library already started stays held
        // until the next InitFeeders or cleanup releases it.
        return;
    }
    if (!allocateBlackboxClass()) {
        VEK_LOG(LogLevel::Error, QStringLiteral("TALVVEK Allocation class Failed"));
        return;
    }
    if (!registerBlackboxFeeder()) {
        logInfo(QStringLiteral("Feeder Registration failed %1").arg(static_cast<int>(m_feederHandle)));
        return;
    }
    m_ready = true;
}

bool CAuditLog::initBlackboxLibrary()
{
    // Here a non-zero result means success, unlike the describe, register and write calls, where
    // zero does.
    if (store().InitBlackboxLibrary() != 0) {
        m_libraryHeld = true;
        return true;
    }
    // The library counts every initialisation, also one whose channel could not be made;
    // give it back so that a later attempt starts the library afresh.
    store().TerminateBlackboxLibrary();
    return false;
}

bool CAuditLog::allocateBlackboxClass()
{
    // Failure is -1, other values are the class number. m_classNumber changes only on success, and
    // the feeder registration and the descriptors depend on it.
    const int result = store().AllocateBlackboxClass(kStoreName);
    if (result == -1) {
        logInfo(QStringLiteral("AllocateBlackboxClass failed"));
        return false;
    }
    m_classNumber = result;
    return true;
}

bool CAuditLog::registerBlackboxFeeder()
{
    const int result = store().RegisterBlackboxFeeder(kStoreName, m_classNumber, FeederFlags, MaxRecordBytes,
                                                      &m_feederHandle);
    if (result != 0) {
        logInfo(QStringLiteral("RegisterBlackboxFeeder failed %1").arg(result));
        return false;
    }
    return true;
}

// Describes the code, then its fields, then enables the code for the feeder, stopping at the first
// failure. It runs before each record, not just the first. A failure clears m_ready but leaves an
// earlier registered flag standing, and the warning is given only if the code was never
// registered.
bool CAuditLog::describeCode(CodeRecord &record)
{
    bool ok = true;
    const QByteArray descriptor = codeDescriptor(record, m_classNumber);
    const int result = store().DescribeBlackboxCode(m_feederHandle, DescriptorSize, bytesOf(descriptor));
    if (result != 0) {
        logInfo(QStringLiteral("DescribeBlackboxCode failed %1").arg(result));
        ok = false;
    }
    ok = ok && describeFields(record) && setBlackboxFeederCode(record);
    if (ok) {
        record.registered = true;
        return true;
    }
    m_ready = false;
    if (!record.registered)
        VEK_LOG(LogLevel::Warn, QStringLiteral("Describe code failed."));
    return false;
}

bool CAuditLog::describeFields(const CodeRecord &record)
{
    // The count must come from the same table fieldDescriptors uses for this code, or the index
    // would run past its list.
    const int count = isEventCode(record.code) ? int(sizeof(kEventFields) / sizeof(kEventFields[0]))
                                               : int(sizeof(kLogTextFields) / sizeof(kLogTextFields[0]));
    for (int i = 0; i < count; ++i) {
        if (!describeField(record, i))
            return false;
    }
    return true;
}

bool CAuditLog::describeField(const CodeRecord &record, int index)
{
    return UploadFieldDescriptor(record, index);
}

bool CAuditLog::UploadFieldDescriptor(const CodeRecord &record, int index)
{
    // The descriptor list is a temporary that lives until the end of this statement, so the
    // pointer is valid only during the call.
    int result = store().DescribeBlackboxField(m_feederHandle, DescriptorSize,
                                               bytesOf(fieldDescriptors(record, m_classNumber).at(index)));
    if (result == 0)
        return true;
    // Result 5 is answered by one new class allocation, one new registration and one repeat of the
    // field. InitFeeders itself is not called: it would clear m_codes while logToBlackbox holds a
    // reference into it.
    if (result == 5) {
        logInfo(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
        // If the steps below fail, this value keeps unregisterBlackboxFeeder from handing the old
        // handle back to the store.
        m_feederHandle = kUnknownHandle;
        if (!allocateBlackboxClass()) {
            logInfo(QStringLiteral("UploadFieldDescriptor: DescribeBlackboxField failed %1").arg(5));
            return false;
        }
        if (!registerBlackboxFeeder())
            return false;
        result = store().DescribeBlackboxField(m_feederHandle, DescriptorSize,
                                               bytesOf(fieldDescriptors(record, m_classNumber).at(index)));
        if (result == 0)
            return true;
    }
    logInfo(QStringLiteral("UploadFieldDescriptor: DescribeBlackboxField failed %1").arg(result));
    return false;
}

bool CAuditLog::setBlackboxFeederCode(const CodeRecord &record)
{
    const int result = store().SetBlackboxFeederCode(m_feederHandle, static_cast<unsigned>(record.code));
    if (result != 0) {
        logInfo(QStringLiteral("SetBlackboxFeederCode failed %1").arg(result));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Records

int CAuditLog::logToBlackbox(int selector, const QByteArray &piece, const QString &identifier, int pieceNumber,
                             int pieceCount, bool eventLayout)
{
    QByteArray record;
    // The text layout starts with a zero byte and the piece marker. With the two terminators that
    // makes four bytes around identifier and piece, so a 36-byte identifier and a 935-byte piece
    // give 975, within MaxRecordBytes.
    if (!eventLayout) {
        record.append('\0');
        record.append(static_cast<char>(codeSeverity(pieceNumber, pieceCount)));
    }
    record.append(identifier.toUtf8());
    record.append('\0');
    record.append(piece);
    record.append('\0');

    int code = 0;
    QString choice;
    // The selector has two meanings: an operation result in the event layout, a log kind in the
    // text layout. A result of 1 is therefore a WarningEvent, while kind 1 is a
    // ComponentInstallationLog. An event result above 2 leaves code at 0, so nothing is written
    // and 1 is returned.
    if (eventLayout) {
        if (selector == 0) {
            code = InformationEvent;
            choice = QStringLiteral("success");
        } else if (selector < 0) {
            code = CriticalEvent;
            choice = QStringLiteral("failure");
        } else if (selector == 1) {
            code = WarningEvent;
            choice = QStringLiteral("non-critical");
        } else if (selector == 2) {
            code = InformationEvent;
            choice = QStringLiteral("information");
        }
    } else if (selector == 1) {
        code = ComponentInstallationLog;
        choice = QStringLiteral("component configuration log");
    } else if (selector == 7) {
        const bool service = CGlobal::isService();
        code = service ? ServiceLog : OnDemandLog;
        choice = service ? QStringLiteral("service log") : QStringLiteral("onDemand log");
    } else if (selector == 8) {
        code = InstallerLog;
        choice = QStringLiteral("Installer log");
    } else {
        code = ComponentInstallationLog;
        choice = QStringLiteral("Installation log");
    }

    int result = 1;
    if (code != 0) {
        // Each code chosen above is in the list InitFeeders loads, so this finds an existing
        // record and doesn't insert a blank one.
        CodeRecord &codeRecord = m_codes[code];
        describeCode(codeRecord);
        // The flag decides, not the return value of describeCode: a code described once since the
        // last InitFeeders is still written when describing it again fails.
        if (!codeRecord.registered)
            logInfo(QStringLiteral("Registering VEK Code Type for %1, failed").arg(choice));
        else
            result = store().LogBlackboxData(m_feederHandle, bytesOf(record), static_cast<unsigned>(record.size()));
    }
    if (result != 0)
        logInfo(QStringLiteral("Failed to Logged the Message to Blackbox with error code %1").arg(result));
    return result;
}

bool CAuditLog::logEvent(int selector, const QString &text, const QString &identifier, bool installResult,
                         const QString &component, bool eventLayout)
{
    const QString body = (installResult && eventLayout) ? installResultText(component, selector) : text;
    // The identifier is repeated in each record, so its UTF-8 length comes off the room. An empty
    // text still yields one piece and so one record.
    const QList<QByteArray> pieces = cutText(body, PieceRoom - identifier.toUtf8().size());
    int result = 1;
    for (int i = 0; i < pieces.size(); ++i) {
        result = logToBlackbox(selector, pieces.at(i), identifier, i + 1, pieces.size(), eventLayout);
        logInfo(QStringLiteral("The return code from Blackbox is: %1").arg(result));
    }
    return result == 0;
}

bool CAuditLog::logWithGuid(const QString &message, int result, const QString &component, bool installResult)
{
    m_currentEventId = CGlobal::getEventGuid();
    // An install result becomes two entries under one GUID: an event with the short outcome, then
    // the full message in the text layout. The first fails for results above 2, and any result
    // that gets past it selects ComponentInstallationLog in the second.
    if (installResult) {
        if (!logEvent(result, message, m_currentEventId, true, component, true))
            return false;
        return logEvent(result, message, m_currentEventId, false, QString(), false);
    }
    return logEvent(result, message, m_currentEventId, false, component, true);
}

bool CAuditLog::retryLog(const QString &message, int result, const QString &component, bool installResult)
{
    InitFeeders();
    if (m_ready && logWithGuid(message, result, component, installResult))
        return true;
    VEK_LOG(LogLevel::Warn, QStringLiteral("Log to Blackbox failed"));
    return false;
}

// Writes at LOG_INFO whatever the result. For an install result the message is replaced by the
// outcome text.
void CAuditLog::logInstallResultToSyslog(const QString &message, int result, const QString &component,
                                         bool installResult)
{
    const QString text = installResult ? installResultText(component, result) : message;
    CSyslogSink::instance().write(LOG_INFO, text.toUtf8());
}

bool CAuditLog::log(const QString &message, int result, const QString &component, bool installResult,
                    int destinations, int kind)
{
    Q_UNUSED(kind);
    // A destination must be set both in the object and in the call. Bit 1 is syslog, bit 2 the
    // store; a call with only bit 1 returns true without touching the store.
    const int effective = m_destinations & destinations;
    if (effective & 1)
        logInstallResultToSyslog(message, result, component, installResult);
    if (!(effective & 2))
        return true;
    if (m_ready) {
        if (logWithGuid(message, result, component, installResult))
            return true;
        // Still ready means the descriptions went through and the write itself was refused, so a
        // new feeder is not tried. If describing failed, m_ready is now false and control falls
        // through to the retry.
        if (m_ready) {
            VEK_LOG(LogLevel::Warn, QStringLiteral("Log to Blackbox failed"));
            return false;
        }
    }
    return retryLog(message, result, component, installResult);
}

bool CAuditLog::logText(const QString &text, int kind)
{
    // Unlike log(), this doesn't retry: the set-up serves later calls, and false tells the caller
    // that this text was not written.
    if (!m_ready) {
        InitFeeders();
        return false;
    }
    m_currentEventId = CGlobal::getEventGuid();
    return logEvent(kind, text, m_currentEventId, false, QString(), false);
}

// ---------------------------------------------------------------------------------------
// Clean-up

void CAuditLog::unregisterBlackboxFeeder()
{
    // Neither 0, no feeder, nor the unknown handle names anything the store could unregister. The
    // handle is reset to 0 below even if the call fails.
    if (m_feederHandle != 0 && m_feederHandle != kUnknownHandle) {
        const int result = store().UnregisterBlackboxFeeder(m_feederHandle);
        if (result != 0)
            logInfo(QStringLiteral("UnregisterBlackboxFeeder failed %1").arg(result));
    }
    m_feederHandle = 0;
}

void CAuditLog::terminateBlackboxLibrary()
{
    // The flag pairs each successful start with exactly one termination, so calling this twice
    // does no harm to the store's count.
    if (m_libraryHeld) {
        store().TerminateBlackboxLibrary();
        m_libraryHeld = false;
    }
}

void CAuditLog::releaseFeeder()
{
    // A feeder is registered only after the library has started, so without the library there is
    // nothing to give back. The feeder goes first because unregistering it is a call into that
    // library.
    if (!m_libraryHeld)
        return;
    unregisterBlackboxFeeder();
    terminateBlackboxLibrary();
}

void CAuditLog::cleanup()
{
    logInfo(QStringLiteral("In cleanup of AuditLog"));
    releaseFeeder();
    m_ready = false;
}
