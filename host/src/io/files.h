// Reading the files the host is given: scene, preference, resource, image
// and session files. Only regular files are read, up to a size limit, so a FIFO
// never hangs the host, a device never fills its memory, and a folder is
// named as one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace khost {

namespace platform {
enum class FileStatus;
}

// The largest file the host reads whole: far above any real scene,
// preference or resource file (200,000 preference keys take about 4 MiB).
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// A file's text; nullopt with a message naming the file and what is wrong
// (missing, a folder, a FIFO or device, too large, unreadable).
std::optional<std::string> ReadTextFile(const std::filesystem::path& path, std::string& error);
// The same, and missing set when there is nothing by that name (error then
// empty), for callers that answer a missing file otherwise.
std::optional<std::string> ReadTextFile(const std::filesystem::path& path, std::string& error, bool& missing);
// The same, without the message.
std::optional<std::string> ReadFile(const std::filesystem::path& path);
// True when path is a regular file that opens for reading; else false with
// the message ReadTextFile would give.
bool CheckTextFile(const std::filesystem::path& path, std::string& error);
// Why a file that is there cannot be read, as it follows the file's name
// ("a folder, not a file"; detail is the system's reason for an unreadable
// one); empty when it can be read or is not there.
std::string WhyUnreadable(platform::FileStatus status, const std::string& detail);

// The file a write that replaces path must replace so that a link stays a
// link: path itself, or, when it is a symbolic link (to a file that need not
// be there yet), the file it names, through every link on the way. Empty for
// a chain of links that does not end.
std::filesystem::path FileALinkNames(const std::filesystem::path& path);

}  // namespace khost
