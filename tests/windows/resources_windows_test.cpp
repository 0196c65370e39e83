// corvane.exe carries what Explorer, Apps & features and the loader read from it: its version
// information, the icon and the application manifest.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_paths.hpp"
#include "windows/spawn.hpp"

namespace corvane {
namespace {

// Looks a name up in the 040904B0 string table only, so a string stored under another table comes
// back empty, just like a missing or zero-length one. The result is a copy, since the pointer
// VerQueryValueW yields leads into info itself.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return {};
    return static_cast<const wchar_t*>(value);
}

TEST(windows_resources, version_information_names_product_version_and_company) {
    const std::wstring program = testing::service_program().wstring();
    // Zero here means the version information could not be found or read; otherwise it is the byte
    // count the buffer must have for the next call.
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

    // Set to point inside info rather than to a block of its own, so it is never freed and is
    // valid only as long as info is.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit parts, the major number in the high half: 0x00010000 is 1 and 0.
    // These numbers are fixed here, while the strings below follow CORVANE_PROJECT_VERSION, so a
    // new version means changing both lines by hand.
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);           // .0.0
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The empty wide literal before CORVANE_PROJECT_VERSION joins with the macro's narrow one and
    // makes the whole string wide.
    const struct {
        const wchar_t* name;
        std::wstring expected;
    } strings[] = {
        {L"ProductName", L"Corvane"},
        {L"ProductVersion", L"" CORVANE_PROJECT_VERSION},
        {L"FileVersion", L"" CORVANE_PROJECT_VERSION},
        {L"CompanyName", L"Brenlow"},
        {L"OriginalFilename", L"corvane.exe"},
    };
    for (const auto& s : strings) {
        EXPECT_EQ(version_string(info, s.name), s.expected) << platform::win32::utf8(s.name);
    }
    EXPECT_FALSE(version_string(info, L"FileDescription").empty());
}

// The program file opened as data, so its resources are read without running it.
struct program_image {
    HMODULE module = LoadLibraryExW(testing::service_program().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~program_image() {
        if (module != nullptr) FreeLibrary(module);
    }
};

TEST(windows_resources, icon_and_manifest_are_embedded) {
    const program_image image;
    ASSERT_NE(image.module, nullptr) << GetLastError();

    // Loaded without LR_SHARED, so the icon belongs to the test and has to be destroyed.
    const auto icon = static_cast<HICON>(
        LoadImageW(image.module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    EXPECT_NE(icon, nullptr) << GetLastError();
    if (icon != nullptr) DestroyIcon(icon);

    const HRSRC found = FindResourceW(image.module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr) << GetLastError();
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(image.module, found)));
    // Resource data has no terminating null to rely on, so the length comes from SizeofResource.
    const std::string manifest(bytes, SizeofResource(image.module, found));
    for (const char* part : {R"(level="asInvoker")",
                             // The project's version, as VERSIONINFO gives it.
                             "version=\"" CORVANE_PROJECT_VERSION ".0\"",
                             // Windows 10 and 11
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", ">true</longPathAware>",
                             ">UTF-8</activeCodePage>", ">PerMonitorV2</dpiAwareness>"}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part << " missing in\n" << manifest;
    }
}

// Windows makes a console (or, on Windows 11, a terminal window) for every start of a console
// program, from Explorer and at sign-in too; for a GUI-subsystem program it makes none.
TEST(windows_resources, the_program_is_a_gui_program_for_which_windows_makes_no_console) {
    std::ifstream file(testing::service_program(), std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    file.read(reinterpret_cast<char*>(&dos), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS64 headers{};
    // The DOS header holds the file offset of the NT headers, which is why its signature is
    // checked before the offset is used.
    file.seekg(dos.e_lfanew);
    file.read(reinterpret_cast<char*>(&headers), sizeof headers);
    // A failed seek or a short read leaves the stream failed, so this one check covers both.
    ASSERT_TRUE(file);
    ASSERT_EQ(headers.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace corvane
