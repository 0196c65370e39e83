// The folders of the two run modes, worked out once at start.
#include "config.hpp"

#include <system_error>

#include "platform/system.hpp"

namespace corvane {

config compute_config(const config_inputs& inputs) {
    namespace fs = std::filesystem;
    // For /work/build/corvane this is /work/build, and ROOT_DIR below becomes /work.
    const fs::path program_dir = inputs.executable.parent_path();
    config c;
    c.port = inputs.port;
    c.background = inputs.background;
    c.ROOT_DIR = program_dir.parent_path();
    std::error_code ignored;
    // This overload reports errors through `ignored` instead of throwing, so a folder that is
    // missing or cannot be examined counts as a development run.
    c.packaged = fs::is_directory(program_dir / "frontend", ignored);
    if (c.packaged) {
        c.BUNDLE_ROOT = program_dir;
        c.DATA_ROOT = inputs.local_app_data.value_or(inputs.home) / "Brenlow" / "Corvane";
    } else {
        c.BUNDLE_ROOT = c.ROOT_DIR;
        c.DATA_ROOT = c.ROOT_DIR;
    }
    c.FRONTEND_DIR = c.BUNDLE_ROOT / "frontend";
    c.LOG_DIR = c.DATA_ROOT / "logs";
    c.LOG_FILE = c.LOG_DIR / "backend.log";
    return c;
}

config_inputs system_config_inputs() {
    // compute_config takes the parent folder twice, so the path has to be absolute: a bare file
    // name has an empty parent.
    return {.executable = std::filesystem::absolute(platform::executable_path()),
            .local_app_data = platform::environment_path("LOCALAPPDATA"),
            .home = platform::home_folder()};
}

}  // namespace corvane
