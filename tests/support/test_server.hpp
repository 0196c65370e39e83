// An in-process server on an ephemeral loopback port, and a raw HTTP client for it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config.hpp"
#include "http/listener.hpp"

namespace corvane::testing {

struct running_server {
    http::serving_threads threads;
    std::thread connections;
    unsigned short port = 0;
    explicit running_server(const http::limits& limit) : threads(limit) {}
    ~running_server() {
        http::stop_serving(threads);
        if (connections.joinable()) connections.join();
        threads.handlers.join();
    }
};

// The service's own route table and error handler, serving `cfg.FRONTEND_DIR`.
std::unique_ptr<running_server> start_server(const config& cfg, http::limits limit = {});

struct reply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    bool closed_without_answer = false;
};

// `text` with its first "@" standing for `port`, as the request tables write the bound port.
std::string with_port(std::string text, unsigned short port);

// Sends `raw` as it stands (in writes of `piece` bytes each, when given) and reads until the
// server closes or one answer is complete.
reply send_raw(unsigned short port, std::string_view raw, std::size_t piece = 0);

// A well-formed request with Host 127.0.0.1:<port> unless `headers` brings its own.
reply get(unsigned short port, std::string_view target, std::vector<std::string> headers = {});
reply post(unsigned short port, std::string_view target, std::string_view body,
           std::vector<std::string> headers = {});

}  // namespace corvane::testing
