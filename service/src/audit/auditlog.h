#pragma once
// The audit log: writes audit events and the logger's audit text into the controller's log
// store as the feeder "VEK" of the class "VEK", and mirrors install results to syslog.
// The logger owns the one audit log and reaches it under its own lock; CAuditLog has no
// lock of its own and its messages re-enter the logger on the same thread.
#include "auditsink.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class CAuditLog : public QObject, public CAuditSink
{
    Q_OBJECT
public:
    // Codes of the log store; also the logger's audit kinds.
    enum EAuditCode {
        ComponentInstallationLog = 1,
        InformationEvent = 2,
        WarningEvent = 3,
        CriticalEvent = 4,
        OnDemandLog = 6,
        ServiceLog = 7,
        InstallerLog = 8,
    };

    struct CodeRecord
    {
        int severity = 0;
        QString description;
        int code = 0;
        bool registered = false;
    };

    static constexpr int DescriptorSize = 96;
    static constexpr int DescriptionBytes = 87;
    static constexpr int MaxRecordBytes = 976;
    static constexpr unsigned FeederFlags = 0x02000000;
    // The longest piece: the room of a record less what the identifier takes.
    static constexpr int PieceRoom = 971;

    // Initialises the feeders at once; the log store may well stay out of reach.
    CAuditLog();
    ~CAuditLog() override;

    bool isReady() const override { return m_ready; }
    bool logText(const QString &text, int kind) override;
    bool log(const QString &message, int result, const QString &component, bool installResult,
             int destinations, int kind) override;

    // Makes the logger create CAuditLog as its audit log (done once at process start).
    static void installAsLoggerSink();

    // The code record of `code`; none for 0, 5 and codes above 8.
    static std::optional<CodeRecord> buildClassNames(int code);
    // The 96-byte code descriptor of `record` in class `classNumber`.
    static QByteArray codeDescriptor(const CodeRecord &record, int classNumber);
    // The 96-byte descriptors of the fields of `record`'s layout, in field order.
    static QList<QByteArray> fieldDescriptors(const CodeRecord &record, int classNumber);
    // The piece marker: 3 for the only or last piece, 1 for the first of several, 2 between.
    static int codeSeverity(int pieceNumber, int pieceCount);
    // `text` in UTF-8 cut into pieces of at most `maxBytes` bytes, each ending on a
    // character boundary; zero bytes are left out. An empty text is one empty piece.
    static QList<QByteArray> cutText(const QString &text, int maxBytes);
    // The component followed by the words of an install result.
    static QString installResultText(const QString &component, int result);
    // True for codes whose records use the event layout (2, 3 and 4).
    static bool isEventCode(int code);

private:
    void InitFeeders();
    bool initBlackboxLibrary();
    bool allocateBlackboxClass();
    bool registerBlackboxFeeder();
    bool describeCode(CodeRecord &record);
    bool describeFields(const CodeRecord &record);
    bool describeField(const CodeRecord &record, int index);
    bool UploadFieldDescriptor(const CodeRecord &record, int index);
    bool setBlackboxFeederCode(const CodeRecord &record);
    int logToBlackbox(int selector, const QByteArray &piece, const QString &identifier, int pieceNumber,
                      int pieceCount, bool eventLayout);
    bool logEvent(int selector, const QString &text, const QString &identifier, bool installResult,
                  const QString &component, bool eventLayout);
    bool logWithGuid(const QString &message, int result, const QString &component, bool installResult);
    bool retryLog(const QString &message, int result, const QString &component, bool installResult);
    void logInstallResultToSyslog(const QString &message, int result, const QString &component,
                                  bool installResult);
    void releaseFeeder();
    void unregisterBlackboxFeeder();
    void terminateBlackboxLibrary();
    void cleanup();

    int m_destinations = 3;
    bool m_ready = false;
    QMap<int, CodeRecord> m_codes;
    QString m_currentEventId;
    int m_classNumber = 0;
    unsigned m_feederHandle = 0;
    // True while this audit log holds one initialisation of the store's library.
    bool m_libraryHeld = false;
};
