// The one typed result that every process query returns across the platform boundary.
#pragma once

#include <expected>
#include <string>

namespace corvane::platform {

// The three ways a process query can fail. Each platform maps its own error codes onto these
// once, in its implementation file; callers switch on the kind without a default branch.
enum class failure_kind {
    gone,           // no such process, or a zombie
    access_denied,  // the process exists but we may not look or act
    other,          // anything else: details go to the log, never to a client
};

struct failure {
    failure_kind kind;
    long code = 0;       // errno on Linux, the Win32 error code on Windows
    std::string detail;  // what was being done, for the log
};

template <class T>
using result = std::expected<T, failure>;

inline std::unexpected<failure> fail(failure_kind kind, long code, std::string detail) {
    return std::unexpected(failure{kind, code, std::move(detail)});
}

}  // namespace corvane::platform
