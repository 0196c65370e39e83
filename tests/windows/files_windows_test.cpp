// What an opened front-end path must be on Windows; Wine makes no links, so the facts are given.
#include <gtest/gtest.h>

#include "platform/files_windows.hpp"

namespace corvane {
namespace {

// Runs a table of attribute and handle-type combinations through is_served_kind without opening a
// file. The rows expect true only for a disk handle with no reparse point bit, whose directory bit
// agrees with the kind asked for.
TEST(windows_files, only_plain_folders_and_disk_files_are_served) {
    struct kind_case {
        const char* what;
        DWORD attributes;
        DWORD file_type;
        // The kind the caller asked for, kept apart from the attributes so that a row can make the
        // two disagree.
        bool folder;
        bool served;
    };
    constexpr DWORD link = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
    // Each refused row breaks just one condition: link | dir with folder true matches in kind and
    // is on disk, so only the reparse bit can refuse it.
    const kind_case cases[] = {
        {"file", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK, false, true},
        {"read-only archived file", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
         FILE_TYPE_DISK, false, true},
        {"folder", dir, FILE_TYPE_DISK, true, true},
        {"symbolic link to a file", link | FILE_ATTRIBUTE_ARCHIVE, FILE_TYPE_DISK, false, false},
        {"junction or folder link", link | dir, FILE_TYPE_DISK, true, false},
        {"folder where a file is named", dir, FILE_TYPE_DISK, false, false},
        {"file where a folder is named", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK, true, false},
        {"pipe", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_PIPE, false, false},
        {"console or device", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_CHAR, false, false},
        {"unknown type", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_UNKNOWN, false, false},
    };
    for (const kind_case& c : cases) {
        // EXPECT lets the later rows run after a mismatch, and the label tells which row failed.
        EXPECT_EQ(platform::win32::is_served_kind(c.attributes, c.file_type, c.folder), c.served)
            << c.what;
    }
}

}  // namespace
}  // namespace corvane
