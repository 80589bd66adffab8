/*
 * Keeps one gatherer for the process behind a mutex; installed() hands out a shared_ptr copy, so
 * replacing the gatherer cannot destroy one still in use.
 */
#include "loggatherer.h"

#include <mutex>

namespace {

std::mutex g_gathererMutex;
std::shared_ptr<CLogGatherer> g_gatherer;

}  // namespace

void CLogGatherer::install(std::shared_ptr<CLogGatherer> gatherer)
{
    const std::lock_guard<std::mutex> lock(g_gathererMutex);
    g_gatherer = std::move(gatherer);
}

std::shared_ptr<CLogGatherer> CLogGatherer::installed()
{
    const std::lock_guard<std::mutex> lock(g_gathererMutex);
    return g_gatherer;
}
