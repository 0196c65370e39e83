// Reading a front-end file so that the file read is the file checked, once per system.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace corvane::platform {

// The content of the regular file that `segments` (UTF-8 names, none empty, "." or "..") names
// below `folder`. Each segment is opened on its own, relative to the folder opened before it,
// without following a link, and the file without waiting on a special one such as a FIFO; what
// was opened is then checked, not the name. Nothing when a segment is missing or a link, a
// segment before the last is no folder, or the last is no regular file.
std::optional<std::string> read_file_below(const std::filesystem::path& folder,
                                           std::span<const std::string> segments);

}  // namespace corvane::platform
