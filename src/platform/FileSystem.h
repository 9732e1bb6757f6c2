#pragma once
// The file system as the core sees it. Above this seam every file name is
// UTF-8 text in a std::string; only the implementations turn it into the
// system's own form: platform/posix hands the bytes over as they stand,
// platform/win32 converts them to UTF-16 and calls the wide functions (a
// name that is no valid UTF-8 names no file there). One of the two is built.
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmor {

// A regular file held open for reading while a stream opens it. A name that
// stands for anything else (a folder, a FIFO, a device), or that the system
// cannot take, opens nothing; the check itself never blocks or touches a
// device.
class RegularFile {
public:
    explicit RegularFile(const std::string& name);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool Regular() const { return regular_; }
    // The name the stream opens, so that it gets the very file that was
    // checked: on Linux the descriptor's own entry; elsewhere the name given,
    // which the held file keeps from being removed or replaced.
    std::string OpenName() const;

private:
    std::string name_;
    bool regular_ = false;
    std::intptr_t held_ = -1;  // the system's descriptor or handle; -1: none
};

// The full name of a name: absolute and normalised, in UTF-8. The name as
// given when the system cannot complete it (an empty name stays empty).
std::string FullFileName(const std::string& name);

// The path by which std::filebuf and std::filesystem reach a name; empty
// for an empty name and for one the system cannot take.
std::filesystem::path FilePath(const std::string& name);

// The system's separator between a folder and a name in it.
char PathSeparator();

}  // namespace velmor
