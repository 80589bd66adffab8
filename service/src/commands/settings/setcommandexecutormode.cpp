// CSetCommandExecutor: the MODE key with its change rules, and the STAGINGDIRECTORY key.
//
// A new staging directory is where the stage later runs the deployment engine from: besides
// the setter's own rules it must pass the path rule of the staging directory (stagingdirectory.h:
// resolved once, every directory on the way root's or the agent's and not writable by others),
// and it may neither lie inside the current one nor hold it, since the current one is copied
// into the new one and then removed (compared ignoring letter case, as given and as resolved).
// Two spellings of the current directory are the current directory: nothing moves. The new
// directory is marked as the agent's own; a failed copy takes back what it wrote. Staged content
// moves only out of a previous directory that is the agent's own (CStoredStagingDirectory);
// from any other nothing is copied and the request goes back to be staged again.
#include "setcommandexecutor.h"

#include "constants.h"
#include "ctalvtoolsns.h"
#include "ctalvtoolssettingsns.h"
#include "executorsupport.h"
#include "global.h"
#include "globals.h"
#include "logger.h"
#include "privatedirectory.h"
#include "stagingdirectory.h"
#include "storedstagingdirectory.h"
#include "vekmetadatainterface.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using ExecutorSupport::containsText;
using ExecutorSupport::sameText;

namespace {

bool isAutomatic(const QString &mode)
{
    return containsText(mode, QStringLiteral("auto"));
}

bool isOneOf(const QString &text, std::initializer_list<const char *> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char *w) { return sameText(text, QLatin1String(w)); });
}

void auditModeChange(const QString &text)
{
    VEK_LOG_AUDIT(LogLevel::Info, text, 7);
    ExecutorSupport::writeAuditEvent(text);
}

// Every entry below `directory`, hidden ones included, links not followed.
QSet<QString> entriesBelow(const QString &directory)
{
    QSet<QString> entries;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.insert(it.next());
    return entries;
}

// Removes what appeared below `directory` since `before` was taken: files and links first,
// then the directories, deepest first.
void removeNewEntries(const QString &directory, const QSet<QString> &before)
{
    QStringList added;
    for (const QString &entry : entriesBelow(directory))
        if (!before.contains(entry))
            added.append(entry);
    std::sort(added.begin(), added.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &entry : qAsConst(added)) {
        const QFileInfo info(entry);
        if (info.isDir() && !info.isSymLink())
            QDir().rmdir(entry);
        else
            QFile::remove(entry);
    }
}

}  // namespace

bool CSetCommandExecutor::isModeChangeAllowed(const QString &newMode)
{
    const StoredState &state = stored();
    const QString &current = state.mode;
    const QString &status = state.requestStatus;
    if (sameText(newMode, current))
        return true;
    bool allowed = false;
    if (sameText(current, QStringLiteral("ondemand"))) {
        allowed = sameText(status, QStringLiteral("Pending")) || !ExecutorSupport::isBusyState(status);
    } else if (sameText(status, QStringLiteral("Idle"))) {
        allowed = true;
    } else if (sameText(current, QStringLiteral("autostage"))) {
        if (sameText(newMode, QStringLiteral("ondemand")))
            allowed = !sameText(status, QStringLiteral("Staging"));
        else
            allowed = isOneOf(newMode, {"AutoDeploy", "AutoDeployReboot"});
    } else if (sameText(current, QStringLiteral("autodeploy"))) {
        allowed = isOneOf(newMode, {"ondemand", "AutoStage", "AutoDeployReboot"})
                  && isOneOf(status, {"Pending", "StageFailed", "InstallFailed", "InstalledPendingReboot", "Activated",
                                      "ActivateFailed", "Scheduled", "ScheduleFailed"});
    } else if (sameText(current, QStringLiteral("autodeployreboot"))) {
        allowed = isOneOf(newMode, {"ondemand", "AutoStage", "AutoDeploy"})
                  && isOneOf(status, {"Pending", "StageFailed", "InstallFailed", "Activated", "ActivateFailed",
                                      "Scheduled", "ScheduleFailed"});
    }
    // A self-update may change the mode while it installs.
    if (allowed || (state.isSelfUpdate && sameText(status, QStringLiteral("Installing"))))
        return true;
    displayMessage(QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, newMode, status), true,
                   true, MessageKind::Warn, 0);
    return false;
}

bool CSetCommandExecutor::applyMode(const QString &value, CTALVToolsNS &agent, CTALVToolsSettingsNS &settings,
                                    Run &run)
{
    QString newMode = value;
    if (isTier10OrHigher() && m_selfUpdateSeen && m_isImport) {
        bool present = false;
        const QString occurred = settings.getString(QStringLiteral("InstallOrStageOccurredViaMode"), &present);
        // A self-update that deployed on demand comes back in the automatic stage mode.
        if (present && isOneOf(occurred, {"DeployedInOnDemandVelmQueuedMode", "DeployedInOnDemandMode"}))
            newMode = QStringLiteral("autostage");
    }
    const bool changed = setMode(newMode, agent, run.agentMessages, run.registerService, run.unregisterService);
    if (changed)
        run.agentChanged = true;
    run.modeApplied = true;
    return changed || sameText(newMode, stored().mode);
}

bool CSetCommandExecutor::setMode(const QString &newMode, CTALVToolsNS &agent, QString &messages,
                                  bool &registerService, bool &unregisterService)
{
    const StoredState &state = stored();
    const QString &current = state.mode;
    const bool disabled = sameText(state.serviceState, QStringLiteral("Disabled"));
    if (sameText(newMode, current)) {
        if (isAutomatic(current) && disabled) {
            registerService = true;
            g_isService = true;
            return true;
        }
        displayMessage(QStringLiteral("Mode already set to %1").arg(newMode), true, true, MessageKind::Info, 0);
        return false;
    }
    if (!agent.setString(QStringLiteral("Mode"), newMode)) {
        messages += QStringLiteral("Failed to set Mode");
        return false;
    }
    messages += QStringLiteral("Set Mode: %1\n").arg(newMode);

    const auto toAutomatic = [&](const QString &auditText) {
        if (!g_isEsxi700) {
            registerService = true;
            messages += QStringLiteral("Service will be registered and started");
        }
        auditModeChange(auditText);
        g_isService = true;
    };
    if (sameText(current, QStringLiteral("ondemand")) && isAutomatic(newMode)) {
        toAutomatic(QStringLiteral("VEK's mode of operation is changing from OnDemand to Automatic"));
    } else if (isAutomatic(current) && sameText(newMode, QStringLiteral("ondemand"))) {
        if (!g_isEsxi700) {
            unregisterService = true;
            messages += QStringLiteral("Service will be stopped and unregistered");
        }
        auditModeChange(QStringLiteral("VEK's mode of operation is changing from Automatic to OnDemand"));
        g_isService = false;
    } else if (isAutomatic(current) && isAutomatic(newMode) && disabled) {
        toAutomatic(QStringLiteral("VEK's mode of operation is changing from %1 to %2").arg(current, newMode));
    }
    return true;
}

bool CSetCommandExecutor::checkNewStagingDirectory(const QString &previous, const QString &target, QString &messages,
                                                   bool &created, QString &resolved)
{
    created = false;
    const auto notAllowed = [&messages](const QString &reason) {
        VEK_LOG(LogLevel::Error, QStringLiteral("The staging directory is not changed: %1").arg(reason));
        messages += QStringLiteral("Failed to set StagingDirectory: Target directory is not allowed as a staging "
                                   "directory: %1\n")
                        .arg(reason);
        return false;
    };
    QString reason;
    if (!CStagingDirectory::isAcceptableText(target, &reason))
        return notAllowed(reason);
    CStagingDirectory::Resolution resolution;
    if (!CStagingDirectory::resolve(target, resolution))
        return notAllowed(resolution.reason);
    // Inside or around the current one, by the paths as given or as resolved.
    const QString current = QDir::cleanPath(previous);
    CStagingDirectory::Resolution currentResolution;
    const bool currentResolved = !previous.isEmpty() && CStagingDirectory::resolve(current, currentResolution);
    const auto nested = [](const QString &a, const QString &b) {
        const auto inside = [](const QString &path, const QString &directory) {
            return path.compare(directory, Qt::CaseInsensitive) == 0
                   || path.startsWith(directory + QLatin1Char('/'), Qt::CaseInsensitive) || directory == QLatin1String("/");
        };
        return inside(a, b) || inside(b, a);
    };
    if (!previous.isEmpty()
        && (nested(target, current) || (currentResolved && nested(resolution.directory, currentResolution.directory)))) {
        messages += QStringLiteral("Failed to set StagingDirectory: Target directory cannot be inside the current "
                                   "staging directory\n");
        return false;
    }
    if (!resolution.exists) {
        // Only the last directory of the path is created, owner-only, where the path leads.
        if (::mkdir(QFile::encodeName(resolution.directory).constData(), 0700) != 0) {
            messages += QStringLiteral("Failed to set StagingDirectory: Target directory could not be created\n");
            return false;
        }
        created = true;
        const QString made = resolution.directory;
        if (!CStagingDirectory::resolve(target, resolution) || !resolution.exists || resolution.directory != made) {
            QDir().rmdir(made);
            created = false;
            return notAllowed(resolution.reason.isEmpty() ? QStringLiteral("%1 could not be created").arg(made)
                                                          : resolution.reason);
        }
    }
    resolved = resolution.directory;
    return true;
}

bool CSetCommandExecutor::setStagingDirectory(const QString &previous, const QString &value, CTALVToolsNS &agent,
                                              QString &messages, bool &stagingMoved, bool &restage)
{
    const QString target = QDir::cleanPath(value);
    // Two spellings of one directory (letter case, or a link to it): nothing moves.
    if (CStagingDirectory::isSameDirectory(target, previous)) {
        displayMessage(QStringLiteral("Set StagingDirectory: %1\n").arg(target), true, true, MessageKind::Info, 0);
        return true;
    }
    const QString status = stored().requestStatus;
    if (value.startsWith(QLatin1Char('\\'))) {
        messages += QStringLiteral("Failed to set StagingDirectory: Target directory cannot be a UNC path\n");
        return false;
    }
    bool created = false;
    QString directory;
    if (!checkNewStagingDirectory(previous, target, messages, created, directory))
        return false;
    bool marked = false;
    const auto undo = [&] {
        if (marked)
            QFile::remove(directory + QLatin1Char('/') + QLatin1String(CGlobal::kOwnerMarkerName));
        if (created)
            QDir().rmdir(directory);
    };
    const bool empty = CStagingDirectory::isEmpty(directory, false);
    if (!m_isImport && !m_selfUpdateSeen && !empty) {
        messages += QStringLiteral("Failed to set StagingDirectory: Target directory is not empty\n");
        return false;
    }
    // The agent's own from now on: made here or taken over empty. A full directory that an
    // import names is not taken over; the staging roads refuse it until it is emptied.
    if (!CStagingDirectory::isMarked(directory)) {
        if (empty) {
            if (!CStagingDirectory::mark(directory)) {
                undo();
                messages += QStringLiteral("Failed to set StagingDirectory: Target directory could not be created\n");
                return false;
            }
            marked = true;
        } else {
            VEK_LOG(LogLevel::Warn, CStagingDirectory::notOursText(target));
        }
    }
    if (isOneOf(status, {"Staged", "Scheduled", "InstalledPendingReboot"})) {
        // Staged content moves only out of the agent's own directory, copied without following
        // a link; from any other nothing is read, and the request is staged again.
        const CStoredStagingDirectory from = CStoredStagingDirectory::open(previous);
        QString why;
        const int to = from.isOpen() ? CPrivateDirectory::openWay(directory, CPrivateDirectory::WayEnd::Private, why) : -1;
        if (!from.isOpen()) {
            VEK_LOG(LogLevel::Error, from.refusal());
            messages += QStringLiteral("Staged components were not moved: %1. Nothing was taken from it; the request is "
                                       "Pending again, to be staged into %2\n")
                            .arg(from.reason(), target);
            restage = true;
        } else {
            const QSet<QString> before = entriesBelow(directory);
            const bool copied = to >= 0 && CStoredStagingDirectory::copyTree(from.fd(), to, why);
            if (to >= 0)
                ::close(to);
            if (!copied) {
                VEK_LOG(LogLevel::Error, QStringLiteral("The staged components were not moved: %1").arg(why));
                removeNewEntries(directory, before);
                undo();
                messages += QStringLiteral("Failed to set StagingDirectory: Copy operation Failed\n");
                return false;
            }
            messages += QStringLiteral("Staged components moved to %1\n").arg(target);
        }
    }
    // The path as given is stored, not the directory it leads to.
    if (!agent.setString(QStringLiteral("StagingDirectory"), target)) {
        messages += QStringLiteral("Failed to set StagingDirectory\n");
        return false;
    }
    messages += QStringLiteral("Set StagingDirectory: %1\n").arg(target);
    stagingMoved = true;
    return true;
}

void CSetCommandExecutor::recordRestage()
{
    CVEKMetadataInterface &metadata = *m_metadata;
    if (metadata.setString(SETTINGS_NAMESPACE, QStringLiteral("RequestStatus"), QStringLiteral("Pending")) == 0) {
        VEK_LOG_AUDIT(LogLevel::Info, QStringLiteral("Install state set to pending: the staged components were not moved"),
                      7);
        displayMessage(QStringLiteral("Issue stage/deploy/deployreboot command to stage the baseline again"), true, true,
                       MessageKind::Info, 0);
    } else {
        displayMessage(QStringLiteral("Failed to set deploy state to pending"), true, true, MessageKind::Error, 0);
    }
}
