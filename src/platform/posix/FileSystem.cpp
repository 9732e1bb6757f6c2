// The file system seam on POSIX systems: a name is the bytes the system
// takes, whatever their encoding.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace velmor {

RegularFile::RegularFile(const std::string& name) : name_(name) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // The name may have changed between the look and the open: the open
    // does not wait for a writer, and the descriptor decides.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    held_ = fd;
    regular_ = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

RegularFile::~RegularFile() {
    if (held_ >= 0) ::close(static_cast<int>(held_));
}

std::string RegularFile::OpenName() const {
#ifdef __linux__
    const std::string own = "/proc/self/fd/" + std::to_string(held_);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(own), ec)) return own;
#endif
    return name_;
}

std::string FullFileName(const std::string& name) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(std::filesystem::path(name), ec);
    if (ec) return name;
    return p.lexically_normal().string();
}

std::filesystem::path FilePath(const std::string& name) { return std::filesystem::path(name); }

char PathSeparator() { return '/'; }

}  // namespace velmor
