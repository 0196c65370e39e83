// Stands in for the browser and Explorer in the tests: the shell runs it for a URL or a folder,
// and it appends what it was given, as one UTF-8 line, to the file CORVANE_TEST_LAUNCHES names.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    const wchar_t* record = _wgetenv(L"CORVANE_TEST_LAUNCHES");
    if (record == nullptr || argc < 2) return 1;
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, line.data(), size, nullptr, nullptr);
    line.back() = '\n';
    std::FILE* file = _wfopen(record, L"ab");
    if (file == nullptr) return 1;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
    return 0;
}
