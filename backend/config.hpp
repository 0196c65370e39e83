// The run's configuration: version, port, folders of the two run modes, start-up constants.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view APP_VERSION = "v1.0.0 EARLY ACCESS";
inline constexpr std::string_view BIND_ADDRESS = "127.0.0.1";
inline constexpr unsigned short DEFAULT_PORT = 5000;
inline constexpr std::chrono::milliseconds BROWSER_DELAY{800};

// The page's address on `port`: "http://127.0.0.1:5000/".
inline std::string page_url(unsigned short port) {
    return "http://" + std::string(BIND_ADDRESS) + ":" + std::to_string(port) + "/";
}

struct config {
    unsigned short port = DEFAULT_PORT;  // the one port of this run: listener, Host check, URLs
    bool background = false;             // no browser at start
    bool packaged = false;
    std::filesystem::path ROOT_DIR;
    std::filesystem::path BUNDLE_ROOT;
    std::filesystem::path FRONTEND_DIR;
    std::filesystem::path DATA_ROOT;
    std::filesystem::path LOG_DIR;
    std::filesystem::path LOG_FILE;
};

// What the configuration is computed from, so both run modes can be tested without moving
// the test program.
struct config_inputs {
    std::filesystem::path executable;                     // absolute path of the server program
    std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA, when set
    std::filesystem::path home;                           // the user's home folder
    unsigned short port = DEFAULT_PORT;                   // from the command line
    bool background = false;                              // from the command line
};

// A packaged build is recognised by a "frontend" folder beside the program, as an unpacked
// release has it; a development run keeps its program one folder below the project root.
config compute_config(const config_inputs& inputs);

// The inputs of the running program, read from the system; the command line's are left at
// their defaults.
config_inputs system_config_inputs();

}  // namespace corvane
