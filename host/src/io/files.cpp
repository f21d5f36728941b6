/*
 * Turns the status of a platform read or check into file text or a message for the user. The
 * shorter ReadTextFile and ReadFile both go through the overload with the missing flag, so the
 * size limit is applied in one place. Describe puts the file's name before the reason from
 * WhyUnreadable. FileALinkNames stands apart: it follows symbolic links one hop at a time and
 * reads no contents.
 */
#include "io/files.h"

#include "platform/platform.h"

namespace khost {

std::string WhyUnreadable(platform::FileStatus status, const std::string& detail) {
    switch (status) {
        case platform::FileStatus::kOk:
        // Callers take an empty reason as nothing in the way, so a missing file must give one too:
        // SavePreferenceFile would otherwise try to move aside a file that is not there.
        case platform::FileStatus::kMissing: return {};
        case platform::FileStatus::kTooLarge:
            return "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB, the most the host reads";
        case platform::FileStatus::kFolder: return "a folder, not a file";
        case platform::FileStatus::kSpecial: return "not a regular file (a FIFO, device or socket)";
        case platform::FileStatus::kUnreadable: break;
    }
    return "cannot be read: " + detail;
}

namespace {

std::string Describe(platform::FileStatus status, const std::filesystem::path& path, const std::string& detail) {
    const std::string name = platform::Utf8(path);
    switch (status) {
        case platform::FileStatus::kOk: return {};
        case platform::FileStatus::kMissing: return name + ": no such file";
        // This reason starts with its own verb ("cannot be read: ..."), while the ones below are
        // noun phrases or comparatives that need "is" before them.
        case platform::FileStatus::kUnreadable: return name + " " + WhyUnreadable(status, detail);
        case platform::FileStatus::kFolder:
        case platform::FileStatus::kSpecial:
        case platform::FileStatus::kTooLarge: return name + " is " + WhyUnreadable(status, detail);
    }
    return name + ": cannot be read";
}

}  // namespace

std::optional<std::string> ReadTextFile(const std::filesystem::path& path, std::string& error, bool& missing) {
    std::string text;
    std::string detail;
    const platform::FileStatus status = platform::ReadRegularFile(path, kMaxFileBytes, text, detail);
    missing = status == platform::FileStatus::kMissing;
    if (status != platform::FileStatus::kOk) {
        // On success error keeps whatever the caller had in it; only the returned value tells the
        // outcome.
        error = missing ? std::string() : Describe(status, path, detail);
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ReadTextFile(const std::filesystem::path& path, std::string& error) {
    bool missing = false;
    auto text = ReadTextFile(path, error, missing);
    if (missing) error = Describe(platform::FileStatus::kMissing, path, {});
    return text;
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::string error;
    return ReadTextFile(path, error);
}

bool CheckTextFile(const std::filesystem::path& path, std::string& error) {
    std::string detail;
    const platform::FileStatus status = platform::CheckRegularFile(path, detail);
    // Describe gives an empty text for kOk, so success clears error here.
    error = Describe(status, path, detail);
    return status == platform::FileStatus::kOk;
}

std::filesystem::path FileALinkNames(const std::filesystem::path& path) {
    constexpr int kMostLinks = 40;  // as the system follows them
    std::filesystem::path target = path;
    // Forty links in a row still resolve, since the last pass tests what the fortieth names; a
    // forty-first gives the empty path.
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        std::error_code ec;
        // A name with nothing behind it is not a symlink either, so a dangling link yields its
        // absent target.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) return target;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) return {};
        // A relative link counts from the folder holding the link, not the working directory: /a/x
        // naming ../b/y becomes /a/../b/y.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return {};
}

}  // namespace khost
