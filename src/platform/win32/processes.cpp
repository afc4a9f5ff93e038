// Processes on Windows: CreateProcessW to start, the process handle to wait and to hold on to
// one process, and a Toolhelp snapshot for the processes an ended one left running.

#include "platform/processes.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/win32/windows_api.h"
#include <tlhelp32.h>

namespace orvanel::platform {

struct ProcessHandle::Impl {
  HANDLE process = nullptr;
  DWORD id = 0;
  uint64_t created = 0;  // creation time (FILETIME): with the id, it names one process
  ~Impl() {
    if (process != nullptr) CloseHandle(process);
  }
};

namespace {

using ProcessIdentity = std::pair<DWORD, uint64_t>;

// Processes already reported by ProcessesLeftBy.
std::mutex g_reported_mutex;
std::set<ProcessIdentity> g_reported;  // guarded by g_reported_mutex

uint64_t CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

ProcessHandle MakeHandle(HANDLE process, DWORD id) {
  auto impl = std::make_unique<ProcessHandle::Impl>();
  impl->process = process;
  impl->id = id;
  impl->created = CreationTime(process);
  return ProcessHandle(std::move(impl));
}

}  // namespace

std::string ProgramFileName(const std::string& base) { return base + ".exe"; }

ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

uint32_t ProcessHandle::id() const { return impl_->id; }

bool ProcessHandle::WaitForExit(uint32_t timeout_ms) {
  return WaitForSingleObject(impl_->process, timeout_ms) == WAIT_OBJECT_0;
}

// The path is read first and the process checked afterwards, so the path was its own.
std::optional<std::string> ProcessHandle::ExecutablePath() const {
  wchar_t path[32768];
  DWORD size = sizeof path / sizeof path[0];
  if (!QueryFullProcessImageNameW(impl_->process, 0, path, &size)) return std::nullopt;
  if (HasEnded(impl_->process)) return std::nullopt;
  return win32::WideToAnsi(std::wstring_view(path, size));
}

// A game gets a console of its own (CREATE_NEW_CONSOLE) and none of our handles.
std::optional<ProcessHandle> StartProcess(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const StartOptions& options) {
  std::wstring line = win32::CommandLine(program, args);
  std::wstring directory = win32::AnsiToWide(options.working_directory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  DWORD flags = options.own_session ? CREATE_NEW_CONSOLE : 0;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
    return std::nullopt;
  }
  CloseHandle(started.hThread);
  return MakeHandle(started.hProcess, started.dwProcessId);
}

// The running processes whose parent id is the ended process's. A process created before the
// ended one only carries a reused id, so it is no child of it.
std::optional<std::vector<ProcessHandle>> ProcessesLeftBy(const ProcessHandle& ended) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ProcessHandle> left;
  std::set<DWORD> present;
  std::lock_guard lock(g_reported_mutex);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    present.insert(entry.th32ProcessID);
    if (entry.th32ParentProcessID != ended.impl_->id || entry.th32ProcessID == ended.impl_->id) continue;
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    ProcessHandle handle = MakeHandle(process, entry.th32ProcessID);
    ProcessIdentity identity{handle.impl_->id, handle.impl_->created};
    if (handle.impl_->created < ended.impl_->created || HasEnded(process) ||
        !g_reported.insert(identity).second) {
      continue;
    }
    left.push_back(std::move(handle));
  }
  CloseHandle(snapshot);
  // Forget the reported processes that have gone, so the set stays small.
  std::erase_if(g_reported, [&](const ProcessIdentity& id) { return present.count(id.first) == 0; });
  return left;
}

}  // namespace orvanel::platform
