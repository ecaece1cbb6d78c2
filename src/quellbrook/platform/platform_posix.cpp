// The system seam on Linux and other Unix-like systems.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "quellbrook/platform.h"
#include "quellbrook/platform/cleanup_registry.h"

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define QUELLBROOK_HAVE_BACKTRACE 1
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace quellbrook::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

fs::file_time_type file_time(const struct timespec& when) {
  using namespace std::chrono;
  auto since_epoch = seconds(when.tv_sec) + nanoseconds(when.tv_nsec);
  return file_clock::from_sys(sys_time<nanoseconds>(since_epoch));
}

const struct timespec& modification_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// ---------------------------------------------------------------- the system

const char* os_family() { return "posix"; }

std::string os_description() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return std::string(names.sysname) + " " + names.release + " " + names.version + " " +
         names.machine;
}

fs::path executable_path(std::error_code& error) {
  error.clear();
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  return fs::path(buffer.c_str());
#else
  return fs::read_symlink("/proc/self/exe", error);
#endif
}

std::optional<fs::path> environment_path(const char* name) {
  if (auto text = environment_text(name)) return fs::path(*text);
  return std::nullopt;
}

bool set_environment(const char* name, const fs::path& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

std::vector<fs::path> application_data_folders() { return {}; }

std::string own_home() {
  if (auto home = environment_text("HOME")) return *home;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string home_of(const std::string& user) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::string_view line_end() { return "\n"; }

bool is_path_separator(char c) { return c == '/'; }

bool file_names_ignore_case() { return false; }

std::string path_bytes(const fs::path& path) { return path.native(); }

std::tm utc_calendar(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

// ---------------------------------------------------------------- the desktop

std::string desktop_opener() { return "xdg-open"; }

std::string_view all_files_pattern() { return "*"; }

bool window_system_always_present() {
#if defined(__APPLE__)
  return true;
#else
  return false;
#endif
}

// ---------------------------------------------------------------- crash traces

std::size_t capture_backtrace(void** frames, std::size_t capacity, std::size_t skip) {
#if defined(QUELLBROOK_HAVE_BACKTRACE)
  constexpr std::size_t MOST = 64;
  void* raw[MOST];
  // This function's own frame is one more to leave out.
  std::size_t wanted = std::min(MOST, capacity + skip + 1);
  int count = ::backtrace(raw, static_cast<int>(wanted));
  std::size_t stored = 0;
  for (std::size_t i = skip + 1; i < static_cast<std::size_t>(count) && stored < capacity; ++i) {
    frames[stored++] = raw[i];
  }
  return stored;
#else
  (void)frames;
  (void)capacity;
  (void)skip;
  return 0;
#endif
}

std::optional<CodeLocation> locate_code(void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  auto at = reinterpret_cast<std::uintptr_t>(address);
  CodeLocation location;
  location.module = info.dli_fname;
  location.module_offset = at - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  if (info.dli_sname != nullptr) {
    location.symbol = info.dli_sname;
    location.symbol_offset = at - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
  }
  return location;
}

// ---------------------------------------------------------------- memory

void* map_memory(std::size_t bytes) {
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return area == MAP_FAILED ? nullptr : area;
}

void* remap_memory(void* area, std::size_t old_bytes, std::size_t new_bytes) {
#if defined(__linux__)
  void* moved = mremap(area, old_bytes, new_bytes, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
#else
  void* fresh = map_memory(new_bytes);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, area, std::min(old_bytes, new_bytes));
  unmap_memory(area, old_bytes);
  return fresh;
#endif
}

void unmap_memory(void* area, std::size_t bytes) {
  if (area != nullptr) munmap(area, bytes);
}

void prefer_huge_pages(void* area, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(area);
  std::uintptr_t end = begin + bytes;
  begin = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  end &= ~(HUGE_PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)area;
  (void)bytes;
#endif
}

// ---------------------------------------------------------------- files

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(descriptor(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (handle_ >= 0) ::close(descriptor(handle_));
}

ReadableFile ReadableFile::open(const fs::path& path, std::error_code& error) {
  error.clear();
  // Without O_NONBLOCK, opening a named pipe waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  ReadableFile file;
  if (fd < 0) {
    error = last_error();
    return file;
  }
  file.handle_ = fd;
  // Reads of a regular file never block anyway; others block again as usual.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

bool ReadableFile::is_open() const { return handle_ >= 0; }

FileFacts ReadableFile::facts(std::error_code& error) const {
  error.clear();
  FileFacts facts;
  struct stat status {};
  if (::fstat(descriptor(handle_), &status) != 0) {
    error = last_error();
    return facts;
  }
  facts.regular = S_ISREG(status.st_mode);
  facts.directory = S_ISDIR(status.st_mode);
  facts.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  facts.modified = file_time(modification_time(status));
  facts.identity = {static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
  return facts;
}

std::size_t ReadableFile::read(char* into, std::size_t bytes, std::error_code& error) {
  error.clear();
  for (;;) {
    ssize_t got = ::read(descriptor(handle_), into, bytes);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error = last_error();
    return 0;
  }
}

std::FILE* ReadableFile::into_stdio(std::error_code& error) {
  error.clear();
  std::FILE* stream = ::fdopen(descriptor(handle_), "rb");
  if (stream == nullptr) {
    error = last_error();
    ::close(descriptor(handle_));
  }
  handle_ = -1;
  return stream;
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

std::FILE* open_stdio_file(const fs::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool sync_stdio_file(std::FILE* file) { return ::fsync(fileno(file)) == 0; }

void start_writeback(std::FILE* file) {
#if defined(__linux__)
  // The whole file: pages already on their way are skipped.
  ::sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
#endif
}

std::error_code sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return last_error();
  std::error_code error;
  if (::fsync(fd) != 0) error = last_error();
  ::close(fd);
  return error;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

bool is_link(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// ---------------------------------------------------------------- ending on request

namespace {

detail::CleanupRegistry<char, 4096> cleanup_registry;
std::atomic<int> termination_holds{0};

constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction earlier_actions[3];
std::atomic<bool> handler_installed{false};

// Only async-signal-safe calls from here on.
void on_termination_request(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  // Renames under a TerminationHold finish first; a few milliseconds at most.
  for (int waited = 0; termination_holds.load() > 0 && waited < 2000; ++waited) {
    const struct timespec millisecond = {0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
  cleanup_registry.drain([](const char* file) { ::unlink(file); },
                         [](const char* folder) { ::rmdir(folder); });
  int index = signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2;
  const struct sigaction& earlier = earlier_actions[index];
  if ((earlier.sa_flags & SA_SIGINFO) != 0) {
    earlier.sa_sigaction(signal, info, context);
  } else if (earlier.sa_handler == SIG_DFL) {
    // The request ends the process as it would have without this handler: the
    // signal is blocked while the handler runs and arrives again when it returns.
    ::sigaction(signal, &earlier, nullptr);
    ::raise(signal);
  } else if (earlier.sa_handler != SIG_IGN) {
    earlier.sa_handler(signal);
  }
  errno = saved_errno;
}

void install_termination_handler() {
  if (handler_installed.exchange(true)) return;
  for (int i = 0; i < 3; ++i) {
    struct sigaction current {};
    if (::sigaction(TERMINATION_SIGNALS[i], nullptr, &current) != 0) continue;
    // A request the process was told to ignore stays ignored.
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) continue;
    earlier_actions[i] = current;
    struct sigaction action {};
    action.sa_sigaction = on_termination_request;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(TERMINATION_SIGNALS[i], &action, nullptr);
  }
}

}  // namespace

int register_cleanup(const fs::path& path, bool folder) {
  install_termination_handler();
  return cleanup_registry.add(path.c_str(), path.native().size(), folder);
}

void unregister_cleanup(int registration) { cleanup_registry.remove(registration); }

TerminationHold::TerminationHold() {
  sigset_t requests;
  sigset_t earlier;
  sigemptyset(&requests);
  for (int signal : TERMINATION_SIGNALS) sigaddset(&requests, signal);
  pthread_sigmask(SIG_BLOCK, &requests, &earlier);
  for (int i = 0; i < 3; ++i) {
    if (sigismember(&earlier, TERMINATION_SIGNALS[i]) == 1) saved_ |= 1u << i;
  }
  termination_holds.fetch_add(1);
}

TerminationHold::~TerminationHold() {
  termination_holds.fetch_sub(1);
  sigset_t release;
  sigemptyset(&release);
  for (int i = 0; i < 3; ++i) {
    if ((saved_ & (1u << i)) == 0) sigaddset(&release, TERMINATION_SIGNALS[i]);
  }
  pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(descriptor(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(descriptor(handle_));
}

std::optional<FileLock> FileLock::try_acquire(const fs::path& path, std::error_code& error) {
  error.clear();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = last_error();
    return std::nullopt;
  }
  // flock locks belong to the open file, so two holders in one process exclude each
  // other too, and the system drops the lock when the process ends.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error = last_error();
    ::close(fd);
    return std::nullopt;
  }
  FileLock lock;
  lock.handle_ = fd;
  return lock;
}

}  // namespace quellbrook::platform
