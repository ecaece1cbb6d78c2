// The register's file: the file a path reaches, its lock, reading it, and replacing
// it: atomically, or in place for a file of several names.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/review/register.h"

namespace quellbrook {
namespace fs = std::filesystem;

namespace {

// As many symbolic links as the systems follow in one path.
constexpr int LINK_LIMIT = 40;

[[noreturn]] void write_failed(const fs::path& path, std::error_code error) {
  throw FileSystemError("Could not write " + path_text(path) + ": " + error.message());
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Whether the file has more than one name: a rename over one of them would part it
// from the others, which would go on showing the old register.
bool has_other_names(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t links = fs::hard_link_count(file, error);
  return !error && links > 1;
}

// A file of several names rewritten in place. Its room is taken first, by blanks
// after the old text (a register reads the same with them), so that a full disk fails
// before a byte of the old text has changed; should the writing itself fail, the old
// bytes are put back.
class InPlaceRewrite {
 public:
  InPlaceRewrite(fs::path file, std::string bytes)
      : file_(std::move(file)), bytes_(std::move(bytes)), old_(read_regular_file(file_)) {
    if (bytes_.size() <= old_.size()) return;
    std::FILE* stream = platform::open_stdio_file(file_, "ab");
    if (stream == nullptr) write_failed(file_, last_error());
    const std::string blanks(bytes_.size() - old_.size(), ' ');
    bool written = std::fwrite(blanks.data(), 1, blanks.size(), stream) == blanks.size() &&
                   std::fflush(stream) == 0 && platform::sync_stdio_file(stream);
    std::error_code error = last_error();
    written = std::fclose(stream) == 0 && written;
    if (!written) {
      std::error_code ignored;
      fs::resize_file(file_, old_.size(), ignored);
      write_failed(file_, error);
    }
  }

  InPlaceRewrite(const InPlaceRewrite&) = delete;
  InPlaceRewrite& operator=(const InPlaceRewrite&) = delete;

  // Not committed, the file gives its room back: its old bytes are all it holds.
  ~InPlaceRewrite() {
    if (committed_) return;
    std::error_code ignored;
    fs::resize_file(file_, old_.size(), ignored);
  }

  void commit() {
    std::FILE* stream = platform::open_stdio_file(file_, "r+b");
    if (stream == nullptr) write_failed(file_, last_error());
    auto put = [stream](const std::string& bytes) {
      return std::fseek(stream, 0, SEEK_SET) == 0 &&
             std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
             std::fflush(stream) == 0;
    };
    if (!put(bytes_)) {
      std::error_code error = last_error();
      put(old_);
      std::fclose(stream);
      write_failed(file_, error);
    }
    committed_ = true;
    std::error_code error;
    if (bytes_.size() < old_.size()) fs::resize_file(file_, bytes_.size(), error);
    if (!error && !platform::sync_stdio_file(stream)) error = last_error();
    if (std::fclose(stream) != 0 && !error) error = last_error();
    if (error) write_failed(file_, error);
  }

 private:
  fs::path file_;
  std::string bytes_;
  std::string old_;
  bool committed_ = false;
};

// A register's new text on its way into its file: written out and synced beside it
// (or its room taken, for a file of several names) when made; then the writers are
// committed, and finish() rewrites a file of several names.
class RegisterWrite {
 public:
  RegisterWrite(const fs::path& file, const Register& register_file) {
    const std::string text = to_pretty_json(register_to_json(register_file));
    if (has_other_names(file)) {
      in_place_.emplace(file, text_file_bytes(text));
      return;
    }
    atomic_.emplace(file, AtomicFileWriter::Mode::Text);
    atomic_->write(text);
    atomic_->finish();
  }

  std::vector<AtomicFileWriter*> writers() {
    if (!atomic_) return {};
    return {&*atomic_};
  }

  void finish() {
    if (in_place_) in_place_->commit();
  }

 private:
  std::optional<AtomicFileWriter> atomic_;
  std::optional<InPlaceRewrite> in_place_;
};

// The name a writer replaces: absolute, its folder's links followed, not its own.
fs::path place_of(const fs::path& path) {
  std::error_code error;
  fs::path at = fs::absolute(path, error);
  if (error) at = path;
  fs::path folder = fs::weakly_canonical(at.parent_path(), error);
  if (error) folder = at.parent_path();
  return folder / at.filename();
}

bool same_name(const fs::path& a, const fs::path& b) {
  if (!platform::file_names_ignore_case()) return a == b;
  return case_fold(path_text(a)) == case_fold(path_text(b));
}

}  // namespace

fs::path register_target(const fs::path& path) {
  fs::path at = place_of(path);
  for (int hops = 0;; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(at, error))) return at;
    fs::path target = fs::read_symlink(at, error);
    if (error) return at;
    if (hops == LINK_LIMIT) {
      throw FileSystemError("Could not follow the links to the register " + path_text(path) +
                            ": too many levels of symbolic links");
    }
    at = place_of(target.is_absolute() ? target : at.parent_path() / target);
  }
}

void check_register_outputs(const fs::path& path, const std::vector<fs::path>& outputs) {
  const fs::path file = register_target(path);
  const std::optional<platform::FileIdentity> identity = platform::file_identity(file);
  for (const fs::path& output : outputs) {
    const fs::path place = place_of(output);
    // An existing file is also known by what it is, whatever the spelling of its name.
    bool same = same_name(place, file);
    if (!same && identity && !platform::is_link(place)) {
      same = platform::file_identity(place) == identity;
    }
    if (same) {
      throw FileSystemError("The register " + path_text(path) + " is one of the run's outputs");
    }
  }
}

std::vector<fs::path> report_folder_outputs(const Config& config, const fs::path& folder) {
  ComparisonResult planned;
  planned.config = config;
  std::vector<fs::path> outputs;
  for (const std::string& name : report_set_file_names(planned)) outputs.push_back(folder / name);
  for (const char* name : {"used_config.json", "ERROR.txt"}) outputs.push_back(folder / name);
  return outputs;
}

Register load_register(const fs::path& path) {
  std::string bytes;
  try {
    bytes = read_regular_file(path);
  } catch (const NotFoundError&) {
    return Register{};
  }
  JsonValue json;
  try {
    json = parse_json(bytes, true);
  } catch (const InvalidValueError& error) {
    throw InvalidValueError("The register " + path_text(path) + " is not valid: " + error.what());
  }
  return register_from_json(json, path_text(path));
}

void save_register(const Register& register_file, const fs::path& path) {
  RegisterWrite write(register_target(path), register_file);
  AtomicFileWriter::commit_together(write.writers());
  write.finish();
}

platform::FileLock lock_register(const fs::path& path) {
  const fs::path file = register_target(path);
  // A register in a folder of its own is made with the folder on first use.
  if (file.has_parent_path()) make_folders(file.parent_path());
  std::error_code error;
  std::optional<platform::FileLock> lock;
  if (has_other_names(file)) {
    // Each name would have a lock file of its own beside it; the file itself is one.
    lock = platform::FileLock::try_acquire_on_file(file, error);
  } else {
    fs::path lock_path = file;
    lock_path += ".lock";
    lock = platform::FileLock::try_acquire(lock_path, error);
  }
  if (lock) return std::move(*lock);
  if (error) {
    throw FileSystemError("Could not lock the register " + path_text(path) + ": " +
                          error.message());
  }
  throw FileSystemError("The register " + path_text(path) + " is in use by another run");
}

void OpenRegister::keep(Review& review, const std::vector<Fingerprint>& fingerprints,
                        const Commit& commit) {
  review.run.fingerprints = fingerprints_json(fingerprints).find("files")->as_array();
  Register updated = register_;
  keep_run(updated, review.run);
  RegisterWrite write(register_target(path_), updated);
  commit(write.writers());
  write.finish();
  register_ = std::move(updated);
}

void OpenRegister::keep(Review& review, const std::vector<Fingerprint>& fingerprints) {
  keep(review, fingerprints, [](const std::vector<AtomicFileWriter*>& writers) {
    AtomicFileWriter::commit_together(writers);
  });
}

}  // namespace quellbrook
