// The running services from the service control manager: one EnumServicesStatusExW pass gives
// each with the id of its process (svchost.exe hosts several), shared by the facts calls of
// the next two seconds; how each is started is read only on demand, for one process.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/services.hpp"
#include "platform/win32_windows.hpp"

// After windows.h.
#include <winsvc.h>

namespace corvane::platform {
namespace {

using clock = std::chrono::steady_clock;

constexpr auto SHARED_FOR = std::chrono::seconds(2);

struct service_handle_closer {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using service_handle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, service_handle_closer>;

service_handle open_manager() {
    return service_handle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
}

// Every active Win32 service (own or shared process, per-user instances included) that runs
// in a process; none when the manager cannot be asked, as an empty list of what we may see.
std::vector<running_service> enumerate_running() {
    std::vector<running_service> services;
    const service_handle manager = open_manager();
    if (!manager) return services;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0;
        DWORD returned = 0;
        const BOOL done = EnumServicesStatusExW(
            manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
            static_cast<DWORD>(buffer.size()), &needed, &returned, &resume, nullptr);
        if (!done && GetLastError() != ERROR_MORE_DATA) break;
        const auto* items = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            const DWORD pid = items[i].ServiceStatusProcess.dwProcessId;
            if (pid == 0) continue;  // starting or stopping: no process yet, or none any more
            services.push_back({.pid = pid,
                                .name = win32::utf8(items[i].lpServiceName),
                                .display_name = win32::utf8(items[i].lpDisplayName)});
        }
        if (done) break;
        // More follow from `resume`; a buffer that held none of them grows to what is needed.
        if (returned == 0) buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed));
    }
    std::ranges::stable_sort(services, {}, &running_service::pid);
    return services;
}

struct shared_enumeration {
    std::mutex lock;
    clock::time_point taken;
    std::shared_ptr<const std::vector<running_service>> services;
};

shared_enumeration& shared() {
    static shared_enumeration instance;
    return instance;
}

start_type start_type_of(DWORD type) {
    switch (type) {
        case SERVICE_AUTO_START: return start_type::automatic;
        case SERVICE_DEMAND_START: return start_type::manual;
        case SERVICE_DISABLED: return start_type::disabled;
        default: return start_type::other;  // a driver's boot or system start
    }
}

// How the service is started; "other" when its configuration may not be read.
start_type read_start_type(SC_HANDLE manager, const std::string& name) {
    const service_handle service(
        OpenServiceW(manager, win32::wide(name).c_str(), SERVICE_QUERY_CONFIG));
    if (!service) return start_type::other;
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return start_type::other;
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return start_type::other;
    return start_type_of(config->dwStartType);
}

}  // namespace

std::shared_ptr<const std::vector<running_service>> running_services() {
    auto& cache = shared();
    const std::lock_guard guard(cache.lock);
    const clock::time_point now = clock::now();
    if (!cache.services || now - cache.taken > SHARED_FOR) {
        cache.services = std::make_shared<const std::vector<running_service>>(enumerate_running());
        cache.taken = now;
    }
    return cache.services;
}

std::vector<service_setting> services_in(pid_type pid) {
    const auto services = running_services();
    const auto own = std::ranges::equal_range(*services, pid, {}, &running_service::pid);
    std::vector<service_setting> settings;
    if (own.empty()) return settings;
    const service_handle manager = open_manager();
    for (const running_service& service : own) {
        settings.push_back(
            {.name = service.name,
             .display_name = service.display_name,
             .start = manager ? read_start_type(manager.get(), service.name) : start_type::other});
    }
    return settings;
}

// Windows has no units; its services are listed by services_in.
result<unit_read> read_unit(pid_type /*pid*/) {
    return unit_read{};
}

}  // namespace corvane::platform
