// Process query failures written as log records, with their kind, code and detail.
#pragma once

#include <string>
#include <string_view>

#include "log.hpp"
#include "platform/failure.hpp"

namespace corvane::safety {

inline void write_failure(log::level lvl, std::string_view message, const platform::failure& f) {
    std::string_view kind;
    switch (f.kind) {
        case platform::failure_kind::gone: kind = "process query failure (gone)"; break;
        case platform::failure_kind::access_denied:
            kind = "process query failure (access denied)";
            break;
        case platform::failure_kind::other: kind = "process query failure (other)"; break;
    }
    log::write_failure(lvl, message, {}, kind, f.detail + " (code " + std::to_string(f.code) + ")");
}

}  // namespace corvane::safety
