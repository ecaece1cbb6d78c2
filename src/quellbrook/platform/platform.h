#pragma once
// What the program needs from the operating system, behind one interface: the
// executable's path, environment and home folders, terminals, memory mappings, reading files
// with what their open handle tells, durable and atomic replacement, file identity,
// locks, clean-up when the process is asked to end, and crash-trace addresses.
// platform/platform_posix.cpp and platform/platform_windows.cpp implement it and the build picks
// one; code above this layer never tests which system it runs on.
//
// Functions here report failures as std::error_code values (or a null result) and
// never throw the program's errors: callers know what they were doing and word the
// message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quellbrook::platform {

// ---------------------------------------------------------------- the system

// "nt" on Windows, "posix" on Unix-like systems.
const char* os_family();
// One line naming the operating system with its release and version.
std::string os_description();
// The running executable's path as the system reports it (links not resolved).
// Sets `error` when the system cannot tell.
std::filesystem::path executable_path(std::error_code& error);
// The value of an environment variable as a path; nullopt when unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);
// Sets an environment variable of this process; false when the system refused.
bool set_environment(const char* name, const std::filesystem::path& value);
// The per-user application-data folders, best first, taken from the environment
// (LOCALAPPDATA, then APPDATA, on Windows); empty where the system has none.
std::vector<std::filesystem::path> application_data_folders();
// Where a program installed by the system's conventions keeps each user's data,
// read now: $XDG_DATA_HOME when it is an absolute path, else ".local/share" in the
// home folder (POSIX); the first of application_data_folders (Windows). Empty when
// the system cannot tell.
std::filesystem::path installed_data_home();
// The current user's home folder as UTF-8 text; empty when unknown.
std::string own_home();
// Another user's home folder as UTF-8 text; empty when unknown.
std::string home_of(const std::string& user);
// The line end of text files: "\r\n" on Windows, "\n" elsewhere.
std::string_view line_end();
// Whether `c` separates the elements of a path written as text.
bool is_path_separator(char c);
// Whether file names ignore letter case, so that A.JSON matches *.json.
bool file_names_ignore_case();
// A path's name as one char string: the name's own bytes where the system keeps
// names as bytes (POSIX; they need not be UTF-8), its UTF-16 name as UTF-8 on
// Windows (a lone surrogate, which UTF-8 cannot carry, as U+FFFD). C libraries that
// open files by a char name take this form.
std::string path_bytes(const std::filesystem::path& path);
// The calendar fields of a moment in UTC.
std::tm utc_calendar(std::time_t seconds);
// Whether the process's standard error stream is a terminal, so that a line drawn
// there in place is seen rather than stored.
bool standard_error_is_terminal();

// ---------------------------------------------------------------- processes

// This process's mark: a short text of lower-case hexadecimal digits and decimal
// numbers joined by dashes ("{system}-{process number}-{start}") that tells this
// process from every other one, running or ended, on this machine since it started,
// so that a file named with it can later be told to be left by a process that has
// ended. Empty where the system cannot tell enough (then nothing named by it is ever
// taken for a leftover).
std::string process_mark();
// Whether the process a process_mark() names has certainly ended: the mark was made
// on this machine since it last started, in this process's view of process numbers,
// and no process with its number runs, or the one that does started at another
// time. False for a process that runs, for a mark made elsewhere or before the
// machine last started (which cannot be told), and for a text that is no mark.
bool process_ended(std::string_view mark);

// ---------------------------------------------------------------- the desktop

// The program that opens a file or folder in the application the user chose for it
// ("xdg-open"), or "" where the system opens a file itself when asked for it as a
// link (Windows).
std::string desktop_opener();
// The file-dialog pattern matching every file: "*.*" on Windows; "*" elsewhere, where
// "*.*" would hide names without a dot.
std::string_view all_files_pattern();
// Whether the window system is always there (Windows, macOS), so no display has to
// be found before a window opens.
bool window_system_always_present();

// ---------------------------------------------------------------- crash traces

// Records the return addresses of the calling thread's active calls, innermost
// first, leaving out the `skip` innermost; returns how many were stored (at most
// `capacity`). Safe to call often: nothing is looked up.
std::size_t capture_backtrace(void** frames, std::size_t capacity, std::size_t skip);

// Where a code address lies, as far as the system can tell.
struct CodeLocation {
  std::string module;  // the executable or library file; empty when unknown
  std::uintptr_t module_offset = 0;
  std::string symbol;  // raw (mangled) name of the nearest exported symbol; may be empty
  std::uintptr_t symbol_offset = 0;
};
// Nothing when the address lies in no known module.
std::optional<CodeLocation> locate_code(void* address);

// ---------------------------------------------------------------- memory

// A zero-filled, page-aligned private area of at least `bytes`; null when the
// system has no memory for it. Areas of 2 MiB and more ask for huge pages where the
// system offers them.
void* map_memory(std::size_t bytes);
// Grows or shrinks an area from map_memory, keeping its contents; it may move.
// Null on failure, the old area then being untouched.
void* remap_memory(void* area, std::size_t old_bytes, std::size_t new_bytes);
void unmap_memory(void* area, std::size_t bytes);
// Asks for large pages behind the whole large pages that an area (of any alignment)
// covers: a hint that may be ignored.
void prefer_huge_pages(void* area, std::size_t bytes);
// Gives the pages behind an area (of any alignment) their memory now, as a first
// write would, so that several threads can share that cost: a hint that may be
// ignored. Never changes the bytes of a page already given.
void populate_memory(void* area, std::size_t bytes);

// The machine's physical memory in bytes; 0 when the system cannot tell.
std::uint64_t physical_memory();
// The most memory the system lets this process (with the processes it shares the
// limit with) use: the smallest limit of the control groups it runs in, theirs
// and their parents' (memory.max of cgroup v2, memory.limit_in_bytes of v1), or of
// the job object it runs in (Windows). nullopt when none is set.
std::optional<std::uint64_t> process_memory_limit();

// ---------------------------------------------------------------- files

// Identifies a file whatever path reaches it (links, other spellings, hard links).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What an open handle says about its file at the moment it is asked.
struct FileFacts {
  bool regular = false;  // a plain file (not a folder, pipe, device or socket)
  bool directory = false;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified{};
  FileIdentity identity;
  // The file's POSIX permission bits (0644, say); 0 where the system keeps none
  // (Windows, whose access lists are not read).
  std::uint32_t permissions = 0;
};

// A file opened for reading. Opening never blocks, not even on a named pipe with
// no writer, so a caller can look at the facts before it reads.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // Sets `error` (and returns a closed file) when the file cannot be opened.
  static ReadableFile open(const std::filesystem::path& path, std::error_code& error);
  bool is_open() const;
  FileFacts facts(std::error_code& error) const;
  // Reads up to `bytes` into `into`; 0 at the end of the file. Interrupted reads
  // are retried; a failure sets `error` and returns 0.
  std::size_t read(char* into, std::size_t bytes, std::error_code& error);
  // Reads up to `bytes` from `offset` on, without moving where read() stands; safe
  // from several threads at once. 0 at the end of the file; a failure sets `error`.
  std::size_t read_at(std::uint64_t offset, char* into, std::size_t bytes,
                      std::error_code& error) const;
  // Hands the open file over to a binary stdio stream, for libraries that read a
  // FILE* (the stream reads from where this object stands); this object is closed
  // afterwards, also when the hand-over fails (null, with `error` set).
  std::FILE* into_stdio(std::error_code& error);

 private:
  friend class MappedFile;
  std::intptr_t handle_ = -1;
};

// The bytes of an open regular file mapped read-only into memory, so that a large
// file is read without copying it. The mapping outlives the file handle.
//
// Should the file shrink while it is mapped, the bytes it lost read as zeros rather
// than ending the process, and damaged() tells: a reader checks it before it trusts
// what it read. (Where the system keeps a mapped file from shrinking, it never is.)
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps the first `size` bytes of `file` (its size when asked; at least one byte).
  // Sets `error` when the system cannot map it; the caller then reads it instead.
  static MappedFile map(const ReadableFile& file, std::uint64_t size, std::error_code& error);

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Brings [offset, offset + bytes) into memory ahead of its use: a hint.
  void populate(std::size_t offset, std::size_t bytes) const;
  // Lets the memory behind [offset, offset + bytes) go, as for bytes that will not
  // be read again soon: the bytes stay readable (they are read from the file again
  // when asked), but no longer count as this process's memory. A hint.
  void release(std::size_t offset, std::size_t bytes) const;
  // True once some of the mapped bytes were lost because the file shrank.
  bool damaged() const;

 private:
  void unmap();

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int guard_ = -1;  // the slot watching this mapping, where the system needs one
};

// The identity of the file a path reaches, links followed; nullopt when nothing is
// there (or it cannot be asked).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// fopen for paths in any script (the mode as for fopen; "x" creates exclusively and
// never follows a link). Null on failure, with errno set.
std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode);
// Pushes a stream's written bytes to the disk (the stream must be flushed first).
bool sync_stdio_file(std::FILE* file);
// Asks the system to start writing a flushed stream's bytes to the disk without
// waiting, so that a later sync_stdio_file has less left to wait for. A hint only:
// nothing happens where the system has no such request.
void start_writeback(std::FILE* file);
// Pushes a closed file's bytes to the disk; for files another library wrote.
std::error_code sync_file(const std::filesystem::path& path);
// Makes renames in a folder durable; best effort, failures are ignored.
void sync_folder(const std::filesystem::path& folder);
// Renames `from` over `to` in one step: a reader sees the old or the new file.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The bytes a user may still write on the file system that holds `path` (an
// existing file or folder); nullopt when the system cannot tell.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path);

// Whether the path itself is a symbolic link (or, on Windows, any reparse point such
// as a junction); the link is not followed. False when nothing is there.
bool is_link(const std::filesystem::path& path);

// ---------------------------------------------------------------- ending on request

// Files and folders to remove should the process be ended by a termination request
// (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl+C, Ctrl+Break or closing the console)
// while they are registered. The first registration installs the handler (never
// over a request the process ignores); it removes the registered files, then the
// registered folders (when empty), and lets the request end the process as it would
// have, passing it on to a handler installed before. Safe from any thread. Returns
// the registration's number, or -1 when none is free (at most CLEANUP_CAPACITY paths
// at once) or the path is too long to keep: such a path is left behind on such an end.
inline constexpr int CLEANUP_CAPACITY = 64;
int register_cleanup(const std::filesystem::path& path, bool folder = false);
// Forgets a registration (a number of -1 is ignored).
void unregister_cleanup(int registration);

// While one lives, a termination request waits (for two seconds at most) before it
// removes anything, so a few renames finish together; the constructing thread does
// not take the request meanwhile. Hold one for a few system calls only, allocating
// nothing: another thread may be stopped by the request inside the allocator.
class TerminationHold {
 public:
  TerminationHold();
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;

 private:
  std::uint64_t saved_ = 0;  // the thread's earlier signal mask, where there is one
};

// An exclusive lock on a file, held while the object lives (and given up by the
// system when the process ends, however it ends).
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Creates `path` when missing (a link there is not followed) and takes the lock
  // without waiting. nullopt when another holder has it; `error` is set when the
  // file cannot be opened or locked for another reason. The lock is on the file that
  // bears the name when it is taken, so a holder may remove the file (see
  // release_removing) without a later taker locking the removed one.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path,
                                             std::error_code& error);
  // Takes the lock on an existing file itself, whatever name reaches it (links
  // followed), without waiting: the file is neither created nor changed, and its
  // bytes stay free for anyone to read and write. nullopt when another holder has it;
  // `error` is set when the file cannot be opened or locked for another reason.
  static std::optional<FileLock> try_acquire_on_file(const std::filesystem::path& path,
                                                     std::error_code& error);

  // Removes the lock's file while still holding it, then gives the lock up: for a lock
  // file that guards nothing any more. Best effort; a file that cannot be removed
  // stays, and the lock is given up all the same.
  void release_removing();

 private:
  // Locks an open file without waiting, closing it when the lock is not had; with
  // `bytes_free`, without keeping others from its bytes.
  static std::optional<FileLock> lock_opened(std::intptr_t handle, bool bytes_free,
                                             std::error_code& error);

  std::intptr_t handle_ = -1;
  std::filesystem::path path_;
};

}  // namespace quellbrook::platform
