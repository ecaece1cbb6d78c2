#pragma once
// File writing, time stamps, HTML escaping and path helpers shared by every unit.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quellbrook {

// Writes `text` in text mode (each LF becomes the platform's line end), creating
// parent folders first and replacing any existing file atomically: a temporary file
// in the same folder is written, flushed and renamed over the target. Returns the
// path written. Throws FileSystemError (NotFoundError, AlreadyExistsError) on
// failure, leaving an earlier file of that name intact.
std::filesystem::path write_text_file(const std::filesystem::path& path, std::string_view text);
// The same without line-end translation.
std::filesystem::path write_binary_file(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file; throws NotFoundError / FileSystemError.
std::string read_file_bytes(const std::filesystem::path& path);

// Now in UTC as YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00; the point and the six
// microsecond digits are left out when the microseconds are zero.
std::string utc_timestamp();
// The same text for a given time point (truncated to whole microseconds).
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// & < > " ' escaped as &amp; &lt; &gt; &quot; &#x27;.
std::string html_escape(std::string_view text);

// A leading ~ or ~user becomes that user's home folder.
std::filesystem::path expand_home(const std::filesystem::path& path);
// Absolute and canonical with links followed; a missing tail is kept as given.
std::filesystem::path resolve_path(const std::filesystem::path& path);

}  // namespace quellbrook
