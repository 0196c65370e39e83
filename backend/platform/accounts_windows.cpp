// Owning accounts: the token's user, or the SID the system's process list gives. Account names
// are cached per SID, since a listing asks for the same few accounts hundreds of times and a
// lookup can be slow.
#include "platform/accounts_windows.hpp"

#include <memory>
#include <mutex>
#include <span>

// After windows.h, which the header above brings in.
#include <wtsapi32.h>

namespace corvane::platform::win32 {
namespace {

std::optional<std::string> lookup_account(PSID sid) {
    DWORD name_size = 0;
    DWORD domain_size = 0;
    SID_NAME_USE use{};
    LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size, &use);
    if (name_size == 0) return std::nullopt;
    std::wstring name(name_size, L'\0');
    std::wstring domain(domain_size, L'\0');
    if (!LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size,
                           &use)) {
        return std::nullopt;
    }
    // On success the sizes count characters without the terminator.
    name.resize(name_size);
    domain.resize(domain_size);
    if (domain.empty()) return utf8(name);
    return utf8(domain + L"\\" + name);
}

// Unmapped SIDs are cached too: asking again would only fail as slowly again.
std::optional<std::string> cached_account(PSID sid) {
    static std::mutex lock;
    static std::map<std::string, std::optional<std::string>> names;
    const auto* bytes = static_cast<const char*>(sid);
    std::string key(bytes, GetLengthSid(sid));
    const std::lock_guard guard(lock);
    if (const auto found = names.find(key); found != names.end()) return found->second;
    auto account = lookup_account(sid);
    names.emplace(std::move(key), account);
    return account;
}

std::vector<std::byte> bytes_of_sid(PSID sid) {
    const auto* bytes = static_cast<const std::byte*>(sid);
    return {bytes, bytes + GetLengthSid(sid)};
}

}  // namespace

result<std::vector<std::byte>> token_user(HANDLE process) {
    HANDLE token_handle = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token_handle)) {
        return fail_on(process, GetLastError(), "OpenProcessToken");
    }
    const owned_handle token(token_handle, &::CloseHandle);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return fail_on(process, GetLastError(), "GetTokenInformation(TokenUser)");
    // Operator new aligns the buffer well enough for TOKEN_USER and the SID inside it.
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return fail_on(process, GetLastError(), "GetTokenInformation(TokenUser)");
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (!IsValidSid(user->User.Sid)) {
        return fail(failure_kind::other, ERROR_INVALID_SID, "GetTokenInformation(TokenUser)");
    }
    return bytes_of_sid(user->User.Sid);
}

std::optional<std::string> owner_of(HANDLE process) {
    const auto sid = token_user(process);
    if (!sid) return std::nullopt;
    return account_of(*sid);
}

result<owner_table> read_owner_table() {
    WTS_PROCESS_INFOW* list = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count)) {
        return fail_with(GetLastError(), "WTSEnumerateProcessesW");
    }
    const std::unique_ptr<WTS_PROCESS_INFOW, decltype(&::WTSFreeMemory)> owned(list,
                                                                               &::WTSFreeMemory);
    owner_table owners;
    for (const WTS_PROCESS_INFOW& process : std::span(list, count)) {
        if (process.pUserSid == nullptr || !IsValidSid(process.pUserSid)) continue;
        owners[process.ProcessId] = {
            .name = process.pProcessName == nullptr ? L"" : process.pProcessName,
            .sid = bytes_of_sid(process.pUserSid)};
    }
    return owners;
}

std::optional<std::string> account_of(const std::vector<std::byte>& sid) {
    // A SID's fixed part (revision, count, authority) is 8 bytes; its length must fit too.
    const PSID bytes = const_cast<std::byte*>(sid.data());
    if (sid.size() < 8 || !IsValidSid(bytes) || GetLengthSid(bytes) > sid.size()) {
        return std::nullopt;
    }
    return cached_account(bytes);
}

}  // namespace corvane::platform::win32
