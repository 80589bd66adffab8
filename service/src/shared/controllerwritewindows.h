#pragma once
// The short windows in which the process's own controller writes may wait for the controller:
// the start's (before the pid file, and a stop command's reach for the log store), closed by
// its scope, and the stop sequence's, opened once. Outside a window a stop request ends every
// wait of the controller access library; once the start's window has passed, its waits end
// too until it is closed. One object per application, so a new application starts with both
// windows closed.
#include <QtGlobal>

#include <atomic>

class CControllerWriteWindows
{
public:
    static constexpr int StartMs = 1000;
    static constexpr int StopMs = 5000;

    // What the controller access library asks before and during each of its waits.
    bool waitsEnd() const;
    // The start's window of `ms` milliseconds from now, until endStart.
    void beginStart(int ms = StartMs);
    void endStart();
    // The stop's window of `ms` milliseconds, opened by the first call only.
    void beginStop(int ms = StopMs);

    // The start's window for the scope of the object, closed on every way out.
    class StartScope
    {
    public:
        explicit StartScope(CControllerWriteWindows &windows, int ms = StartMs) : m_windows(windows)
        {
            m_windows.beginStart(ms);
        }
        ~StartScope() { m_windows.endStart(); }
        StartScope(const StartScope &) = delete;
        StartScope &operator=(const StartScope &) = delete;

    private:
        CControllerWriteWindows &m_windows;
    };

private:
    // 0 when closed; else the monotonic millisecond at which the window closes.
    std::atomic<qint64> m_startUntilMs{0};
    std::atomic<qint64> m_stopUntilMs{0};
};
