// The system seam on Windows. Paths go to the system as UTF-16 (the wide calls), so
// file names in any script work whatever the ANSI code page is.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: these depend on its types.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>

#include "quellbrook/platform/cleanup_registry.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/platform/process_mark.h"

namespace quellbrook::platform {

namespace fs = std::filesystem;

namespace {

std::error_code windows_error(DWORD code = GetLastError()) {
  return {static_cast<int>(code), std::system_category()};
}

std::wstring wide(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length);
  out.resize(static_cast<std::size_t>(length - 1));
  return out;
}

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<fs::path> environment_value(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return fs::path(value);
}

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
fs::file_time_type file_time(const FILETIME& when) {
  using namespace std::chrono;
  constexpr std::int64_t STEPS_FROM_1601_TO_1970 = 116444736000000000LL;
  std::int64_t steps = (static_cast<std::int64_t>(when.dwHighDateTime) << 32) | when.dwLowDateTime;
  auto since_1970 =
      duration<std::int64_t, std::ratio<1, 10'000'000>>(steps - STEPS_FROM_1601_TO_1970);
  return file_clock::from_sys(sys_time<nanoseconds>(duration_cast<nanoseconds>(since_1970)));
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr std::intptr_t NO_HANDLE = -1;  // INVALID_HANDLE_VALUE's value

}  // namespace

// ---------------------------------------------------------------- the system

const char* os_family() { return "nt"; }

namespace {

// The machine a process number belongs to: its DNS name, hashed into sixteen
// hexadecimal digits (process creation times are absolute, so no start of the
// machine is needed); empty when the system does not tell it.
std::string system_of_processes() {
  wchar_t name[256];
  DWORD length = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name, &length) || length == 0) return {};
  // The UTF-16 units' bytes, in the system's order.
  return process_mark_detail::system_digits(
      std::string_view(reinterpret_cast<const char*>(name), length * sizeof(wchar_t)));
}

// A process's creation time in 100-nanosecond steps since 1601; empty when the
// process cannot be asked. `ended` tells whether it has exited.
std::string start_of(HANDLE process, bool& ended) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
  DWORD code = 0;
  ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return std::to_string(ticks);
}

}  // namespace

std::string process_mark() {
  const std::string system = system_of_processes();
  bool ended = false;
  const std::string start = start_of(GetCurrentProcess(), ended);
  if (system.empty() || start.empty()) return {};
  return system + "-" + std::to_string(GetCurrentProcessId()) + "-" + start;
}

bool process_ended(std::string_view mark) {
  const std::optional<process_mark_detail::MarkParts> parts = process_mark_detail::parse_mark(mark);
  if (!parts) return false;
  const std::string own = system_of_processes();
  if (own.empty() || parts->system != own) return false;
  const unsigned long long number = std::strtoull(parts->number.c_str(), nullptr, 10);
  if (number > MAXDWORD) return false;
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(number));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  bool ended = false;
  const std::string now = start_of(process, ended);
  CloseHandle(process);
  return !now.empty() && (now != parts->start || ended);
}

std::string os_description() {
  // GetVersionEx reports the version the program is manifested for; the kernel's
  // own call tells the truth.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto get_version = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version != nullptr && get_version(&info) == 0) {
      return "Windows " + std::to_string(info.dwMajorVersion) + "." +
             std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
    }
  }
  return "Windows";
}

fs::path executable_path(std::error_code& error) {
  error.clear();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      error = windows_error();
      return {};
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<fs::path> environment_path(const char* name) {
  return environment_value(wide(name).c_str());
}

bool set_environment(const char* name, const fs::path& value) {
  return _wputenv_s(wide(name).c_str(), value.c_str()) == 0;
}

std::vector<fs::path> application_data_folders() {
  std::vector<fs::path> folders;
  if (auto local = environment_value(L"LOCALAPPDATA")) folders.push_back(*local);
  if (auto roaming = environment_value(L"APPDATA")) folders.push_back(*roaming);
  return folders;
}

fs::path installed_data_home() {
  std::vector<fs::path> folders = application_data_folders();
  return folders.empty() ? fs::path() : folders.front();
}

std::string own_home() {
  if (auto profile = environment_value(L"USERPROFILE")) return utf8(*profile);
  auto drive = environment_value(L"HOMEDRIVE");
  auto rest = environment_value(L"HOMEPATH");
  if (drive && rest) return utf8(*drive) + utf8(*rest);
  return {};
}

std::string home_of(const std::string& user) {
  // Other users' profiles sit beside the current one.
  std::string home = own_home();
  if (home.empty()) return {};
  fs::path sibling = fs::path(std::u8string(home.begin(), home.end())).parent_path() /
                     fs::path(std::u8string(user.begin(), user.end()));
  return utf8(sibling);
}

std::string_view line_end() { return "\r\n"; }

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool file_names_ignore_case() { return true; }

std::string path_bytes(const fs::path& path) {
  // By hand rather than u8string(): a lone surrogate becomes U+FFFD, not an error.
  const std::wstring& name = path.native();
  std::string out;
  auto append = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = static_cast<char16_t>(name[i]);
    bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(name[++i]) - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append(c);
  }
  return out;
}

std::tm utc_calendar(std::time_t seconds) {
  std::tm parts{};
  gmtime_s(&parts, &seconds);
  return parts;
}

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

// ---------------------------------------------------------------- the desktop

std::string desktop_opener() { return ""; }

std::string_view all_files_pattern() { return "*.*"; }

bool window_system_always_present() { return true; }

// ---------------------------------------------------------------- crash traces

std::size_t capture_backtrace(void** frames, std::size_t capacity, std::size_t skip) {
  // This function's own frame is one more to leave out.
  return RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1),
                                  static_cast<DWORD>(std::min<std::size_t>(capacity, 62)), frames,
                                  nullptr);
}

std::optional<CodeLocation> locate_code(void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return std::nullopt;
  }
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  name.resize(length);
  CodeLocation location;
  location.module = utf8(fs::path(name));
  location.module_offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  // Names need the debug-help library and symbol files; the module offset locates
  // the call exactly with them at hand.
  return location;
}

// ---------------------------------------------------------------- memory

void* map_memory(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* remap_memory(void* area, std::size_t old_bytes, std::size_t new_bytes) {
  // There is no moving remap: a new area, a copy, and the old one given back.
  void* fresh = map_memory(new_bytes);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, area, std::min(old_bytes, new_bytes));
  unmap_memory(area, old_bytes);
  return fresh;
}

void unmap_memory(void* area, std::size_t) {
  if (area != nullptr) VirtualFree(area, 0, MEM_RELEASE);
}

// Large pages need a privilege ordinary users lack; the hint is ignored.
void prefer_huge_pages(void*, std::size_t) {}

// Committed memory gets its pages on first touch; there is no cheaper way to ask.
void populate_memory(void*, std::size_t) {}

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

std::optional<std::uint64_t> process_memory_limit() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A null job handle asks about the job this process runs in, if any.
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                 nullptr)) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> smallest;
  const DWORD flags = limits.BasicLimitInformation.LimitFlags;
  if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) smallest = limits.ProcessMemoryLimit;
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0 &&
      (!smallest || limits.JobMemoryLimit < *smallest)) {
    smallest = limits.JobMemoryLimit;
  }
  return smallest;
}

// ---------------------------------------------------------------- files

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, NO_HANDLE)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != NO_HANDLE) CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, NO_HANDLE);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (handle_ != NO_HANDLE) CloseHandle(as_handle(handle_));
}

ReadableFile ReadableFile::open(const fs::path& path, std::error_code& error) {
  error.clear();
  // Others may go on reading and writing the file meanwhile, as spreadsheet programs
  // expect; FILE_FLAG_BACKUP_SEMANTICS lets a folder open so it can be told apart.
  HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ReadableFile file;
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows_error();
    return file;
  }
  file.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return file;
}

bool ReadableFile::is_open() const { return handle_ != NO_HANDLE; }

FileFacts ReadableFile::facts(std::error_code& error) const {
  error.clear();
  FileFacts facts;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) {
    error = windows_error();
    return facts;
  }
  DWORD type = GetFileType(as_handle(handle_));
  facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.regular = type == FILE_TYPE_DISK && !facts.directory;
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.modified = file_time(info.ftLastWriteTime);
  facts.identity = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return facts;
}

std::size_t ReadableFile::read_at(std::uint64_t offset, char* into, std::size_t bytes,
                                  std::error_code& error) const {
  error.clear();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_), into, wanted, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = windows_error();
    return 0;
  }
  return got;
}

std::size_t ReadableFile::read(char* into, std::size_t bytes, std::error_code& error) {
  error.clear();
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_), into, wanted, &got, nullptr)) {
    // A pipe whose writer has gone simply ends.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    error = windows_error();
    return 0;
  }
  return got;
}

// ---------------------------------------------------------------- mapped files

// The system refuses to shrink a file while a view of it is mapped, so a mapping
// never loses bytes and needs no guard.

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_(std::exchange(other.guard_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_ = std::exchange(other.guard_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

MappedFile MappedFile::map(const ReadableFile& file, std::uint64_t size, std::error_code& error) {
  error.clear();
  MappedFile mapped;
  if (size == 0 || size > SIZE_MAX) {
    error = std::make_error_code(std::errc::invalid_argument);
    return mapped;
  }
  HANDLE mapping =
      CreateFileMappingW(as_handle(file.handle_), nullptr, PAGE_READONLY,
                         static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) {
    error = windows_error();
    return mapped;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) error = windows_error();
  // The view keeps the mapping object alive.
  CloseHandle(mapping);
  if (view == nullptr) return mapped;
  mapped.data_ = static_cast<const char*>(view);
  mapped.size_ = static_cast<std::size_t>(size);
  return mapped;
}

void MappedFile::populate(std::size_t, std::size_t) const {}

// Unlocking pages that are not locked takes them out of the working set.
void MappedFile::release(std::size_t offset, std::size_t bytes) const {
  if (offset >= size_) return;
  VirtualUnlock(const_cast<char*>(data_ + offset), std::min(bytes, size_ - offset));
}

bool MappedFile::damaged() const { return false; }

std::FILE* ReadableFile::into_stdio(std::error_code& error) {
  error.clear();
  int fd = _open_osfhandle(handle_, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = std::make_error_code(std::errc::too_many_files_open);
    CloseHandle(as_handle(std::exchange(handle_, NO_HANDLE)));
    return nullptr;
  }
  handle_ = NO_HANDLE;  // the descriptor owns the handle now
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    error = std::error_code(errno, std::generic_category());
    _close(fd);
  }
  return stream;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  std::error_code error;
  ReadableFile file = ReadableFile::open(path, error);
  if (error) return std::nullopt;
  FileFacts facts = file.facts(error);
  if (error) return std::nullopt;
  return facts.identity;
}

std::FILE* open_stdio_file(const fs::path& path, const char* mode) {
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

bool sync_stdio_file(std::FILE* file) { return _commit(_fileno(file)) == 0; }

// The system's lazy writer already writes modified pages out steadily.
void start_writeback(std::FILE*) {}

std::error_code sync_file(const fs::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows_error();
  std::error_code error;
  if (!FlushFileBuffers(handle)) error = windows_error();
  CloseHandle(handle);
  return error;
}

// A rename on NTFS is recorded in the journal with the rename itself.
void sync_folder(const fs::path&) {}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return windows_error();
  }
  return {};
}

std::optional<std::uint64_t> free_disk_space(const fs::path& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

bool is_link(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// ---------------------------------------------------------------- ending on request

namespace {

detail::CleanupRegistry<wchar_t, 2048> cleanup_registry;
std::atomic<int> termination_holds{0};
std::atomic<bool> handler_installed{false};

// The system runs this on a thread of its own.
BOOL WINAPI on_termination_request(DWORD request) {
  if (request != CTRL_C_EVENT && request != CTRL_BREAK_EVENT && request != CTRL_CLOSE_EVENT &&
      request != CTRL_LOGOFF_EVENT && request != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  // Renames under a TerminationHold finish first; a few milliseconds at most.
  for (int waited = 0; termination_holds.load() > 0 && waited < 2000; ++waited) Sleep(1);
  cleanup_registry.drain([](const wchar_t* file) { DeleteFileW(file); },
                         [](const wchar_t* folder) { RemoveDirectoryW(folder); });
  // The next handler (in the end the system's) ends the process.
  return FALSE;
}

}  // namespace

int register_cleanup(const fs::path& path, bool folder) {
  if (!handler_installed.exchange(true)) SetConsoleCtrlHandler(on_termination_request, TRUE);
  return cleanup_registry.add(path.c_str(), path.native().size(), folder);
}

void unregister_cleanup(int registration) { cleanup_registry.remove(registration); }

// The handler runs on a thread of its own, so no thread needs shielding.
TerminationHold::TerminationHold() { termination_holds.fetch_add(1); }

TerminationHold::~TerminationHold() { termination_holds.fetch_sub(1); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, NO_HANDLE)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != NO_HANDLE) CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, NO_HANDLE);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ != NO_HANDLE) CloseHandle(as_handle(handle_));
}

std::optional<FileLock> FileLock::lock_opened(std::intptr_t opened, bool bytes_free,
                                              std::error_code& error) {
  HANDLE handle = reinterpret_cast<HANDLE>(opened);
  // Windows keeps others from reading the bytes a lock covers: a lock that must leave
  // them free covers one byte far beyond any file's end instead of the whole file.
  OVERLAPPED at{};
  if (bytes_free) {
    at.Offset = MAXDWORD;
    at.OffsetHigh = 0x7FFFFFFF;
  }
  const DWORD low = bytes_free ? 1 : MAXDWORD;
  const DWORD high = bytes_free ? 0 : MAXDWORD;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at)) {
    DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION) error = windows_error(code);
    CloseHandle(handle);
    return std::nullopt;
  }
  // Closing the handle gives the lock up, also when the process ends.
  FileLock lock;
  lock.handle_ = opened;
  return lock;
}

void FileLock::release_removing() {
  if (handle_ == NO_HANDLE) return;
  // Every handle on the file shares deletion, so the name goes once the handle is
  // closed; until then a new open of the name fails rather than finding the file.
  DeleteFileW(path_.c_str());
  CloseHandle(as_handle(std::exchange(handle_, NO_HANDLE)));
}

std::optional<FileLock> FileLock::try_acquire(const fs::path& path, std::error_code& error) {
  error.clear();
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted at the path is opened itself, never
  // followed.
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows_error();
    return std::nullopt;
  }
  std::optional<FileLock> lock = lock_opened(reinterpret_cast<std::intptr_t>(handle), false, error);
  if (lock) lock->path_ = path;
  return lock;
}

std::optional<FileLock> FileLock::try_acquire_on_file(const fs::path& path,
                                                      std::error_code& error) {
  error.clear();
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows_error();
    return std::nullopt;
  }
  return lock_opened(reinterpret_cast<std::intptr_t>(handle), true, error);
}

}  // namespace quellbrook::platform
