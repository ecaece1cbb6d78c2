// The system seam on Linux and other Unix-like systems: the system, the desktop,
// crash traces and memory (files, clean-up and locks: platform_posix_files.cpp).

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "quellbrook/platform/platform.h"
#include "quellbrook/platform/process_mark.h"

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

// A variable set to the empty string counts as unset. The text is copied at once because a later
// setenv, such as the one in set_environment, may invalidate the pointer getenv returned.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

// ---------------------------------------------------------------- the system

const char* os_family() { return "posix"; }

namespace {

std::string read_small_file(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[1024];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > 4096) break;
  }
  ::close(fd);
  return text;
}

// The system a process number belongs to: this start of the machine (the kernel's
// boot id) and the process-number namespace, hashed into sixteen hexadecimal digits;
// empty where the system does not tell them.
std::string system_of_processes() {
  std::string boot = read_small_file("/proc/sys/kernel/random/boot_id");
  char link[128];
  ssize_t length = ::readlink("/proc/self/ns/pid", link, sizeof link);
  if (boot.empty() || length <= 0) return {};
  return process_mark_detail::system_digits(boot +
                                            std::string(link, static_cast<std::size_t>(length)));
}

// When a process started, in clock ticks since the machine started (the 22nd field
// of its stat line); empty when it cannot be read (no such process, or no /proc).
std::string start_of(const std::string& pid) {
  std::string stat = read_small_file(("/proc/" + pid + "/stat").c_str());
  // The name in parentheses may hold blanks and parentheses: fields count from the
  // last closing one, which ends it; the state is the third field.
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return {};
  std::size_t field = 2;
  std::size_t pos = at + 1;
  while (pos < stat.size()) {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
    std::size_t end = stat.find(' ', pos);
    if (end == std::string::npos) end = stat.size();
    if (++field == 22) return stat.substr(pos, end - pos);
    pos = end;
  }
  return {};
}

}  // namespace

std::string process_mark() {
  // Made anew each time: a forked child is another process with another mark.
  const std::string system = system_of_processes();
  const std::string pid = std::to_string(::getpid());
  const std::string start = start_of(pid);
  if (system.empty() || start.empty()) return {};
  return system + "-" + pid + "-" + start;
}

bool process_ended(std::string_view mark) {
  const std::optional<process_mark_detail::MarkParts> parts = process_mark_detail::parse_mark(mark);
  if (!parts) return false;
  const std::string& pid = parts->number;
  const std::string own = system_of_processes();
  if (own.empty() || parts->system != own) return false;
  const long number = std::strtol(pid.c_str(), nullptr, 10);
  if (number <= 0 || number > INT32_MAX) return false;
  if (::kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH) return true;
  // A process of that number runs: it is the mark's own only if it started then. A
  // start that cannot be read tells nothing.
  const std::string now = start_of(pid);
  return !now.empty() && now != parts->start;
}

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
  // With a size of 0 this call only reports the buffer length needed, terminating zero included;
  // the second call fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  // Going through c_str() ends the path at the first zero, leaving out the terminator that the
  // buffer's size counts.
  return fs::path(buffer.c_str());
#else
  // The kernel's link to the running program is read one level deep. Where there is no such link,
  // read_symlink sets the error and returns an empty path.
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

fs::path installed_data_home() {
  // The base directory rules: a relative value is invalid and counts as unset.
  if (auto data_home = environment_text("XDG_DATA_HOME"); data_home && data_home->front() == '/') {
    return fs::path(*data_home);
  }
  std::string home = own_home();
  if (home.empty()) return {};
  return fs::path(home) / ".local" / "share";
}

std::string own_home() {
  // HOME wins over the user database, so a user can redirect the home folder; the database is
  // asked only when HOME is unset or empty.
  if (auto home = environment_text("HOME")) return *home;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  // A return of 0 alone doesn't mean success: a user without an entry also gives 0, with `found`
  // left null. An entry too large for the buffer gives an error and so an empty result.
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
    // pw_dir points into the local buffer; building the returned string copies it before the
    // buffer goes away.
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
  // The _r form writes into our own record, not into storage shared between threads.
  gmtime_r(&seconds, &parts);
  return parts;
}

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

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
  // A fixed array on the stack avoids allocating, and caps the frames walked at 64, skipped ones
  // included.
  constexpr std::size_t MOST = 64;
  void* raw[MOST];
  // This function's own frame is one more to leave out.
  std::size_t wanted = std::min(MOST, capacity + skip + 1);
  int count = ::backtrace(raw, static_cast<int>(wanted));
  std::size_t stored = 0;
  // With skip 2 and capacity 10, 13 frames are asked for and raw[3] to raw[12] are stored. A stack
  // shallower than the skipped frames stores nothing.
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
  // The distance from the module's load address stays the same from run to run even when the
  // module is loaded elsewhere: a base of 0x7f0000000000 and an address of 0x7f0000001234 give
  // 0x1234.
  location.module_offset = at - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // An address can lie in a known module with no exported symbol near it; the symbol then stays
  // empty and its offset 0, and the module offset still locates the code.
  if (info.dli_sname != nullptr) {
    location.symbol = info.dli_sname;
    location.symbol_offset = at - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
  }
  return location;
}

// ---------------------------------------------------------------- memory

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// The whole area is marked, never a part: marking a part would split the mapping,
// and a split mapping can no longer be remapped in one piece.
void ask_huge_pages(void* area, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes >= HUGE_PAGE) madvise(area, bytes, MADV_HUGEPAGE);
#else
  (void)area;
  (void)bytes;
#endif
}

}  // namespace

// Fresh anonymous pages read as zeros, so nothing is cleared here. A request for 0 bytes is
// refused by mmap and gives null.
void* map_memory(std::size_t bytes) {
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  ask_huge_pages(area, bytes);
  return area;
}

void* remap_memory(void* area, std::size_t old_bytes, std::size_t new_bytes) {
#if defined(__linux__)
  void* moved = mremap(area, old_bytes, new_bytes, MREMAP_MAYMOVE);
  if (moved != MAP_FAILED) {
    // An area that already had 2 MiB was marked when it was mapped or grown, and the mark moves
    // with it. Only one growing from below the limit, say from 1 MiB to 4 MiB, needs asking now.
    if (old_bytes < HUGE_PAGE) ask_huge_pages(moved, new_bytes);
    return moved;
  }
  // An area another call has split (marked in part, say) moves by copying.
#endif
  // The new area is obtained before the old one is touched, so on failure the caller still owns
  // the old area with its contents.
  void* fresh = map_memory(new_bytes);
  if (fresh == nullptr) return nullptr;
  // The smaller size bounds the copy: shrinking must not write past the new area, growing must not
  // read past the old one. The grown tail stays zero.
  std::memcpy(fresh, area, std::min(old_bytes, new_bytes));
  unmap_memory(area, old_bytes);
  return fresh;
}

void unmap_memory(void* area, std::size_t bytes) {
  if (area != nullptr) munmap(area, bytes);
}

void prefer_huge_pages(void* area, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(area);
  std::uintptr_t end = begin + bytes;
  // The start is rounded up and the end down, so memory outside the area is never advised. An area
  // from 3 MiB to 9 MiB gets advice for 4 MiB to 8 MiB; one holding no whole large page ends with
  // end <= begin and is left alone.
  begin = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  end &= ~(HUGE_PAGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)area;
  (void)bytes;
#endif
}

void populate_memory(void* area, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<std::uintptr_t>(area);
  std::uintptr_t end = begin + bytes;
  // madvise accepts only a page-aligned start, so it is rounded down to the page the area begins
  // in. The neighbouring bytes on that page keep their values, since populating only does what a
  // write fault would do.
  begin &= ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)area;
  (void)bytes;
#endif
}

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

namespace {

// A limit file's number: "max", an unlimited v1 value (near 2^63) and anything
// unreadable give nothing.
std::optional<std::uint64_t> limit_in(const std::string& file) {
  const std::string text = read_small_file(file.c_str());
  std::uint64_t value = 0;
  bool digits = false;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  if (!digits || value >= (std::uint64_t{1} << 62)) return std::nullopt;
  return value;
}

// The smallest limit named `file` in the group `group` under `root` and in the groups
// above it, up to `root` itself.
std::optional<std::uint64_t> smallest_limit(const std::string& root, std::string group,
                                            const char* file) {
  std::optional<std::uint64_t> smallest;
  auto take = [&](const std::string& folder) {
    std::optional<std::uint64_t> limit = limit_in(folder + "/" + file);
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
  };
  while (!group.empty() && group != "/") {
    take(root + group);
    const std::size_t slash = group.find_last_of('/');
    group.erase(slash == std::string::npos ? 0 : slash);
  }
  // Inside a namespace of its own, a group sees its own limits at the root.
  take(root);
  return smallest;
}

}  // namespace

std::optional<std::uint64_t> process_memory_limit() {
#if defined(__linux__)
  // Each line of /proc/self/cgroup is "hierarchy:controllers:path"; the unified
  // hierarchy (v2) has hierarchy 0 and no controllers.
  const std::string groups = read_small_file("/proc/self/cgroup");
  std::optional<std::uint64_t> smallest;
  auto take = [&smallest](std::optional<std::uint64_t> limit) {
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
  };
  std::size_t start = 0;
  while (start < groups.size()) {
    std::size_t end = groups.find('\n', start);
    if (end == std::string::npos) end = groups.size();
    const std::string line = groups.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      take(smallest_limit("/sys/fs/cgroup", path, "memory.max"));
      take(smallest_limit("/sys/fs/cgroup/unified", path, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      take(smallest_limit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
    }
  }
  return smallest;
#else
  return std::nullopt;
#endif
}

}  // namespace quellbrook::platform
