// Front-end files on Windows: each segment opened without following a reparse point, its
// handle's attributes checked, and every folder on the way held so it cannot be swapped.
#include <array>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/files_windows.hpp"

namespace corvane::platform {
namespace {

using win32::owned_handle;

// Shared for reading and writing but not for deleting: while we hold a folder, nobody can
// rename it, remove it or put a link in its place (CreateFileW, "dwShareMode").
constexpr DWORD SHARE_ALL_BUT_DELETE = FILE_SHARE_READ | FILE_SHARE_WRITE;

owned_handle open_segment(const std::wstring& path, bool folder) {
    const DWORD access = folder ? FILE_READ_ATTRIBUTES : GENERIC_READ;
    // Folders open only with backup semantics; FILE_FLAG_OPEN_REPARSE_POINT opens a link (a
    // symbolic link, a junction) itself rather than what it points at.
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    const HANDLE handle = ::CreateFileW(path.c_str(), access, SHARE_ALL_BUT_DELETE, nullptr,
                                        OPEN_EXISTING, flags, nullptr);
    return {handle == INVALID_HANDLE_VALUE ? nullptr : handle, &::CloseHandle};
}

bool has_served_kind(HANDLE handle, bool folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    return win32::is_served_kind(info.dwFileAttributes, ::GetFileType(handle), folder);
}

std::optional<std::string> read_whole(HANDLE file) {
    std::string content;
    std::array<char, 16384> chunk{};
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) return content;
        content.append(chunk.data(), got);
    }
}

}  // namespace

bool win32::is_served_kind(DWORD attributes, DWORD file_type, bool folder) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    const bool is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_folder != folder) return false;
    return folder || file_type == FILE_TYPE_DISK;
}

std::optional<std::string> read_file_below(const std::filesystem::path& folder,
                                           std::span<const std::string> segments) {
    if (segments.empty()) return std::nullopt;
    // The folder itself is the one configured, links and all; it is held like the others.
    std::wstring path = folder.wstring();
    std::vector<owned_handle> held;
    const HANDLE root = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL_BUT_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == INVALID_HANDLE_VALUE) return std::nullopt;
    held.emplace_back(root, &::CloseHandle);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool folder_segment = i + 1 < segments.size();
        path += L'\\';
        path += win32::wide(segments[i]);
        owned_handle opened = open_segment(path, folder_segment);
        if (!opened || !has_served_kind(opened.get(), folder_segment)) return std::nullopt;
        if (!folder_segment) return read_whole(opened.get());
        held.push_back(std::move(opened));
    }
    return std::nullopt;
}

}  // namespace corvane::platform
