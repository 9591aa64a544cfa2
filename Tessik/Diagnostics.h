// The system's one diagnostic text form and its three deliveries: warnings that let the run
// go on, fatal errors that end the process, and the exception of broken invariants.
// Each reporter instance (one list of message-part types) owns its own lock; a fatal
// reporter keeps its lock until the process is gone, so concurrent reports give one text.
#pragma once

#include "Tessik/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

namespace Quorvel {

// Every fatal error is a failure: the process ends with this status.
inline constexpr int FatalExitStatus = 1;

template <typename... Args>
std::string ComposeMessage(const std::string& header, const std::string& fileName, int line,
                           const std::string& functionName, const char* message,
                           const Args&... args) {
    std::stringstream stream;
    // The later lines start under the file name.
    const std::string indent(header.size() + 1, ' ');
    stream << header << " " << fileName << " (Line " << line << ")" << std::endl;
    stream << indent << functionName << std::endl;
    stream << indent << message;
    ((stream << args), ...);
    return stream.str();
}

template <typename... Args>
void ReportWarning(const char* fileName, int line, const char* functionName, const char* message,
                   Args... args) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::cerr << ComposeMessage("[WARNING]", fileName, line, functionName, message, args...)
              << std::endl;
}

// Ends the process at once from any thread: no static destructor runs and no other thread
// (a running parallel loop's tasks included) is waited for. Both streams are flushed first
// so nothing already written is lost.
[[noreturn]] inline void EndProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

template <typename... Args>
[[noreturn]] void ReportError(const char* fileName, int line, const char* functionName,
                              const char* message, Args... args) {
    static std::mutex lock;
    lock.lock();
    std::cerr << ComposeMessage("[ERROR]", fileName, line, functionName, message, args...)
              << std::endl;
    EndProcess(FatalExitStatus);
}

// The report of last resort, for a failure met when a report may already be under way: a
// report that could not allocate its text keeps its instance's lock for good. It takes no
// lock, allocates nothing and writes its fixed parts one after another.
[[noreturn]] inline void ReportFixedError(std::initializer_list<const char*> parts) noexcept {
    for (const char* part : parts)
        Platform::WriteToStandardError(part);
    EndProcess(FatalExitStatus);
}

// Runs a program's body. Running out of memory or failing to start a thread is not a fault of
// the input but of the machine: it ends the run with a fixed report and the failure status
// instead of an abort, whichever report was being composed when it struck.
template <typename Body>
int RunReportingExhaustion(Body body, const char* outOfMemoryText, const char* systemErrorHead) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ReportFixedError({outOfMemoryText});
    } catch (const std::system_error& e) {
        ReportFixedError({systemErrorHead, e.what(), "\n"});
    }
}

struct Exception : public std::exception {
    std::string message;

    template <typename... Args>
    Exception(const char* fileName, int line, const char* functionName, const char* message,
              Args... args)
        : message(ComposeMessage("[EXCEPTION]", fileName, line, functionName, message, args...)) {}

    const char* what() const noexcept override { return message.c_str(); }
};

} // namespace Quorvel
