// The system seam on Linux and other Unix-like systems: files, mapped files, clean-up
// when the process is asked to end, and locks.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "quellbrook/platform/cleanup_registry.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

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
  facts.permissions = static_cast<std::uint32_t>(status.st_mode & 07777);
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

std::size_t ReadableFile::read_at(std::uint64_t offset, char* into, std::size_t bytes,
                                  std::error_code& error) const {
  error.clear();
  for (;;) {
    ssize_t got = ::pread(descriptor(handle_), into, bytes, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error = last_error();
    return 0;
  }
}

// ---------------------------------------------------------------- mapped files

namespace {

// A file that shrinks under a mapping makes every read of its lost pages raise
// SIGBUS, which would end the process. While a mapping is registered here, the
// handler below puts zero pages in place of what was lost (from the faulting page
// to the mapping's end) and marks the mapping damaged; the read then goes on.
struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};
constexpr int GUARD_SLOTS = 64;
GuardSlot guard_slots[GUARD_SLOTS];
std::mutex guard_mutex;
bool guard_taken[GUARD_SLOTS] = {};
struct sigaction previous_bus_action {};
std::uintptr_t page_size = 4096;

void on_bus_error(int signal, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardSlot& slot : guard_slots) {
    std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= end) continue;
    std::uintptr_t page = address & ~(page_size - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      slot.damaged.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  // Not a guarded mapping: what would have happened without this handler.
  if ((previous_bus_action.sa_flags & SA_SIGINFO) && previous_bus_action.sa_sigaction) {
    previous_bus_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
    previous_bus_action.sa_handler(signal);
    return;
  }
  // The default action on return: the faulting read runs again and ends the process.
  ::signal(SIGBUS, SIG_DFL);
}

// Registers a mapping; -1 when no slot is free or the handler cannot be installed.
int guard_mapping(const void* data, std::size_t size) {
  std::lock_guard lock(guard_mutex);
  static bool installed = [] {
    page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previous_bus_action) == 0;
  }();
  if (!installed) return -1;
  for (int i = 0; i < GUARD_SLOTS; ++i) {
    if (guard_taken[i]) continue;
    guard_taken[i] = true;
    GuardSlot& slot = guard_slots[i];
    slot.damaged.store(false, std::memory_order_relaxed);
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    slot.end.store(begin + size, std::memory_order_release);
    slot.begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void release_guard(int guard) {
  if (guard < 0) return;
  std::lock_guard lock(guard_mutex);
  guard_slots[guard].begin.store(0, std::memory_order_release);
  guard_slots[guard].end.store(0, std::memory_order_release);
  guard_taken[guard] = false;
}

}  // namespace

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
  if (data_ == nullptr) return;
  munmap(const_cast<char*>(data_), size_);
  release_guard(guard_);
  data_ = nullptr;
  size_ = 0;
  guard_ = -1;
}

MappedFile MappedFile::map(const ReadableFile& file, std::uint64_t size, std::error_code& error) {
  error.clear();
  MappedFile mapped;
  if (size == 0 || size > SIZE_MAX) {
    error = std::make_error_code(std::errc::invalid_argument);
    return mapped;
  }
  void* area = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                    descriptor(file.handle_), 0);
  if (area == MAP_FAILED) {
    error = last_error();
    return mapped;
  }
  mapped.data_ = static_cast<const char*>(area);
  mapped.size_ = static_cast<std::size_t>(size);
  mapped.guard_ = guard_mapping(area, mapped.size_);
  if (mapped.guard_ < 0) {
    // Unguarded, a shrinking file could end the process: better read it.
    mapped = MappedFile();
    error = std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  return mapped;
}

void MappedFile::populate(std::size_t offset, std::size_t bytes) const {
#if defined(MADV_POPULATE_READ)
  if (offset >= size_) return;
  bytes = std::min(bytes, size_ - offset);
  auto begin = reinterpret_cast<std::uintptr_t>(data_ + offset) & ~(page_size - 1);
  auto end = reinterpret_cast<std::uintptr_t>(data_ + offset + bytes);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
#else
  (void)offset;
  (void)bytes;
#endif
}

void MappedFile::release(std::size_t offset, std::size_t bytes) const {
  if (offset >= size_) return;
  bytes = std::min(bytes, size_ - offset);
  // Whole pages only: a page the range covers in part may still be read.
  auto begin =
      (reinterpret_cast<std::uintptr_t>(data_ + offset) + page_size - 1) & ~(page_size - 1);
  auto end = reinterpret_cast<std::uintptr_t>(data_ + offset + bytes) & ~(page_size - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool MappedFile::damaged() const {
  return guard_ >= 0 && guard_slots[guard_].damaged.load(std::memory_order_acquire);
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

std::optional<std::uint64_t> free_disk_space(const fs::path& path) {
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_frsize);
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

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(descriptor(handle_));
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(descriptor(handle_));
}

std::optional<FileLock> FileLock::lock_opened(std::intptr_t handle, bool, std::error_code& error) {
  // flock locks belong to the open file, so two holders in one process exclude each
  // other too, and the system drops the lock when the process ends. They keep no one
  // from the file's bytes.
  if (::flock(descriptor(handle), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error = last_error();
    ::close(descriptor(handle));
    return std::nullopt;
  }
  FileLock lock;
  lock.handle_ = handle;
  return lock;
}

std::optional<FileLock> FileLock::try_acquire(const fs::path& path, std::error_code& error) {
  error.clear();
  // A holder that removed the file between our open and our lock leaves us a lock on
  // a file no one else can find: such a lock is dropped and taken again on the file
  // that now bears the name.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error = last_error();
      return std::nullopt;
    }
    std::optional<FileLock> lock = lock_opened(fd, false, error);
    if (!lock) return std::nullopt;
    struct stat held {};
    struct stat named {};
    const bool same = ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (same) {
      lock->path_ = path;
      return lock;
    }
  }
  error = std::make_error_code(std::errc::resource_unavailable_try_again);
  return std::nullopt;
}

std::optional<FileLock> FileLock::try_acquire_on_file(const fs::path& path,
                                                      std::error_code& error) {
  error.clear();
  // Read-only and without waiting for a writer: the lock needs no more of the file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = last_error();
    return std::nullopt;
  }
  return lock_opened(fd, true, error);
}

void FileLock::release_removing() {
  if (handle_ < 0) return;
  if (!path_.empty()) ::unlink(path_.c_str());
  ::close(descriptor(std::exchange(handle_, -1)));
}

}  // namespace quellbrook::platform
