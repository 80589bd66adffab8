/*
 * Takes a certificate file, a private key file and an optional password, tries them as a
 * controller login and stores them only if that login works. execute() runs the steps in a fixed
 * order: version check, certificate file, key file, password, then addCertificate(). Each step
 * that fails ends the command before the next question is asked. The collected values are kept in
 * members, from which addCertificate() reads them.
 */
#include "addcertificatecommandexecutor.h"

#include "global.h"
#include "logger.h"
#include "moxadapter.h"

namespace {

constexpr float kMinimumVersion = 2.1f;
const QString kMissingFile = QStringLiteral("The file %1 is not present in the provided location");

// A password as typed: only the line end is dropped (a terminal or a pipe may give "\r\n").
QString withoutLineEnd(QString text)
{
    // Spaces are kept, since they may belong to the password: "ab \r\n" becomes "ab ".
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// Why the file the administrator named cannot be taken; empty when it can. A link or a pipe
// at the name is refused with a line naming it.
QString refusalOf(const QString &path)
{
    QString refusal;
    if (CGlobal::canReadNamedFile(path, CGlobal::NamedFileOwner::Anyone, refusal))
        return QString();
    // The specific reason is preferred; the general missing-file line is used when the check gave
    // none.
    return refusal.isEmpty() ? kMissingFile.arg(path) : refusal;
}

}  // namespace

CAddCertificateCommandExecutor::CAddCertificateCommandExecutor(bool silent, bool noConsole,
                                                               CVEKMetadataInterface *metadataInterface,
                                                               CMOXAdapter *moxAdapter, const HIntentList &arguments)
    : CCommandExecutor(silent, noConsole, metadataInterface), m_adapter(moxAdapter), m_arguments(arguments)
{
}

CAddCertificateCommandExecutor::~CAddCertificateCommandExecutor()
{
    // The key password does not outlive the command in this object.
    m_privateKeyPassword.fill(QLatin1Char('\0'));
}

bool CAddCertificateCommandExecutor::isCommandAllowed()
{
    int generation = 0;
    float version = 0.0f;
    // A missing adapter is treated like a failed version read: the command is refused with a log
    // entry and no message on the console.
    if (!m_adapter || m_adapter->getVelmFirmwareVersion(generation, version, true) != 0) {
        VEK_LOG(LogLevel::Error, QStringLiteral("Failed to get Velm version"));
        return false;
    }
    VEK_LOG(LogLevel::Info, QStringLiteral("Velm version is %1, %2").arg(generation).arg(static_cast<double>(version), 0, 'g', 6));
    // Both conditions must hold: generation 4 is refused whatever its firmware, and so is
    // generation 6 with firmware 2.0.
    if (generation > 4 && version >= kMinimumVersion)
        return true;
    displayMessage(
        QStringLiteral("Adding certificates is supported only for Velm 5 with version greater than or equal to 2.10"),
        true, true, MessageKind::Info, 7);
    return false;
}

int CAddCertificateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 15;
    // value(0) yields a null pointer for an empty list. Without a first parameter named FILENAME
    // the path stays empty, and refusalOf() has to turn it down.
    const HSharedPtr first = m_arguments.value(0);
    if (first && first->getString(QStringLiteral("parameter_name")) == QLatin1String("FILENAME"))
        m_certificatePath = first->getString(QStringLiteral("parameter_value"));
    QString refusal = refusalOf(m_certificatePath);
    if (!refusal.isEmpty()) {
        displayMessage(refusal, true, true, MessageKind::Error, 0);
        return 1;
    }
    m_privateKeyPath = CGlobal::readConsoleInput(QStringLiteral("Enter private key path :"), true).simplified();
    refusal = refusalOf(m_privateKeyPath);
    if (!refusal.isEmpty()) {
        displayMessage(refusal, true, true, MessageKind::Error, 0);
        return 1;
    }
    const QString answer =
        CGlobal::readConsoleInput(QStringLiteral("Does private key has an associated password(yes/no) :"), true)
            .simplified();
    // Any answer containing "yes" in any letter case counts; "y" does not, and the password then
    // stays empty. The false flag turns the echo off for this input.
    if (answer.contains(QLatin1String("yes"), Qt::CaseInsensitive))
        m_privateKeyPassword = withoutLineEnd(CGlobal::readConsoleInput(QStringLiteral("Enter private key password :"), false));
    return addCertificate();
}

int CAddCertificateCommandExecutor::addCertificate()
{
    VEK_LOG(LogLevel::Info, QStringLiteral("Adding the certificate"));
    if (!m_adapter)
        return 1;
    // The adapter must hold the certificate before the login test, because verifyVelmAccess() is
    // not given it.
    m_adapter->setVelmCertificate(m_certificatePath, m_privateKeyPath, m_privateKeyPassword);
    QString etag;
    QString outcome;
    // Failure is the preset; only the branch that stored the certificate sets 0.
    int result = 1;
    if (!m_adapter->verifyVelmAccess(etag)) {
        outcome = QStringLiteral("Velm connection was unsuccessful. Try again or verify Velm is in CAC mode and that "
                                 "this certificate has been imported");
    } else if (m_adapter->updateVelmCertificateFromFile(m_certificatePath, m_privateKeyPath, m_privateKeyPassword)
               == 0) {
        outcome = QStringLiteral("Successfully connected to Velm. Use the command vek -clearcertificate to clear stored "
                                 "Velm certificate.");
        result = 0;
    } else {
        outcome = QStringLiteral("Error while saving certificate to database.");
    }
    CGlobal::printToConsole(outcome, true);
    VEK_LOG(LogLevel::Info, outcome);
    return result;
}
