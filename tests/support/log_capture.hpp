// Routes the logger into temporary files for one test and gives back what was written.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "log.hpp"

namespace corvane::testing {

// Sends log records to two temporary files for as long as the object lives, so a test creates it
// before the code that logs and reads the text afterwards.
struct log_capture {
    std::FILE* file = std::tmpfile();
    std::FILE* console = std::tmpfile();

    log_capture() { log::use_sinks(file, console); }
    ~log_capture() {
        // The logger must let go of both files before they are closed, or a later record would go
        // to a closed stream.
        log::use_sinks(nullptr, stderr);
        std::fclose(file);
        std::fclose(console);
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    static std::string read(std::FILE* sink) {
        std::fflush(sink);
        std::rewind(sink);
        std::string text;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, sink)) > 0;)
            text.append(chunk, n);
        return text;
    }
    std::string file_text() const { return read(file); }
    std::string console_text() const {
        // Waits for pending console output first, for up to a minute.
        log::drain_console(std::chrono::minutes(1));
        return read(console);
    }
};

}  // namespace corvane::testing
