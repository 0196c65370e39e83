// The owning account of a process: from its token where it can be opened, otherwise from the
// system's list of every process and its owner's SID, which needs no right on any of them.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_windows.hpp"

namespace corvane::platform::win32 {

// The user SID of the process's token, as its bytes (the same for an elevated token and the
// unelevated one of the same sign-in).
result<std::vector<std::byte>> token_user(HANDLE process);

// "DOMAIN\user" of the process's token, or nothing when it cannot be read.
std::optional<std::string> owner_of(HANDLE process);

// One process as the system's process list gives it: its image name and its owner's SID.
struct owner_record {
    std::wstring name;
    std::vector<std::byte> sid;
};

using owner_table = std::map<DWORD, owner_record>;

// Every process with a SID, in one call (WTSEnumerateProcessesW on this machine).
result<owner_table> read_owner_table();

// "DOMAIN\user" of a SID held as its bytes, or nothing for one that is not valid or unmapped.
std::optional<std::string> account_of(const std::vector<std::byte>& sid);

}  // namespace corvane::platform::win32
