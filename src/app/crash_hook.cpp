/*
 * Runs a body under a catch-all that passes the escaping exception's text to the installed
 * handler, or to a default that logs it and exits with status 1. A handler that returns is
 * followed by that default too, and LetFailuresThrough turns the catching off.
 */
#include "app/crash_hook.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/log.h"

namespace qv::app {

namespace {

[[noreturn]] void defaultHandler(std::string_view failure) {
    Logf("panic: {}", failure);
    std::fflush(nullptr);
    std::_Exit(1);
}

CrashHandler gHandler = nullptr;
bool gLetThrough = false;

[[noreturn]] void handle(std::string_view failure) {
    if (gHandler) gHandler(failure);
    // A handler that returns still ends the process.
    defaultHandler(failure);
}

}  // namespace

void SetCrashHandler(CrashHandler handler) { gHandler = handler; }

void LetFailuresThrough(bool on) { gLetThrough = on; }

void RunGuarded(const std::function<void()>& body) {
    if (gLetThrough) {
        body();
        return;
    }
    try {
        body();
    } catch (const std::exception& e) {
        handle(e.what());
    } catch (...) {
        handle("unknown failure");
    }
}

}  // namespace qv::app
