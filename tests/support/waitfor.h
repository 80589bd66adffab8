#pragma once
// Waiting in a test for something another process does: a condition polled every 50 ms
// until it holds or the time is up.
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// True once condition() holds; false when timeoutMs passed first.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}
