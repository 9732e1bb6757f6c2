#include "firmware/FileStream.h"

#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"

namespace velmor {

FileStream::FileStream(const std::string& fileName, std::uint16_t mode) {
    // The name in the system's own form: a name the system cannot take
    // opens nothing.
    const std::filesystem::path path = FilePath(fileName);
    std::error_code ec;
    // A folder is no file to read (some systems would open it anyway).
    if (path.empty() || std::filesystem::is_directory(path, ec)) return;
    std::ios::openmode m = std::ios::binary;
    switch (mode) {
        case fmOpenRead: m |= std::ios::in; break;
        case fmOpenWrite:
        case fmOpenReadWrite: m |= std::ios::in | std::ios::out; break;
        case fmCreate: m |= std::ios::in | std::ios::out | std::ios::trunc; break;
        default: return;
    }
    // By the path, never by the narrow name: a narrow name would be read in
    // the system's code page on Windows, where names are UTF-8 here.
    buf_.open(path, m);
}

void FileStream::SwitchTo(LastOp op) {
    // Between reading and writing the position must be set again.
    if (last_ != LastOp::None && last_ != op) buf_.pubseekoff(0, std::ios::cur);
    last_ = op;
}

std::int64_t FileStream::Size() {
    if (!IsOpen()) return -1;
    const auto here = buf_.pubseekoff(0, std::ios::cur);
    const auto end = buf_.pubseekoff(0, std::ios::end);
    buf_.pubseekpos(here);
    last_ = LastOp::None;
    return end == std::streampos(-1) ? -1 : static_cast<std::int64_t>(end);
}

std::int64_t FileStream::Position() {
    if (!IsOpen()) return -1;
    const auto here = buf_.pubseekoff(0, std::ios::cur);
    last_ = LastOp::None;
    return here == std::streampos(-1) ? -1 : static_cast<std::int64_t>(here);
}

std::int32_t FileStream::ReadRaw(void* buffer, std::int32_t count) {
    if (!IsOpen() || count <= 0 || buffer == nullptr) return 0;
    SwitchTo(LastOp::Read);
    const auto n = buf_.sgetn(static_cast<char*>(buffer), count);
    return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::int32_t FileStream::Read(void* buffer, std::int32_t count) { return ReadRaw(buffer, count); }

std::int32_t FileStream::Write(const void* buffer, std::int32_t count) {
    if (!IsOpen() || count <= 0 || buffer == nullptr) return 0;
    SwitchTo(LastOp::Write);
    const auto n = buf_.sputn(static_cast<const char*>(buffer), count);
    if (buf_.pubsync() != 0) return 0;
    return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::int64_t FileStream::Seek(std::int64_t offset, Origin origin) {
    if (!IsOpen()) return -1;
    const std::ios::seekdir dir = origin == Origin::Beginning ? std::ios::beg
                                  : origin == Origin::Current ? std::ios::cur
                                                              : std::ios::end;
    const auto here = buf_.pubseekoff(0, std::ios::cur);
    const auto base = buf_.pubseekoff(0, dir);
    if (base == std::streampos(-1) || static_cast<std::int64_t>(base) + offset < 0) {
        buf_.pubseekpos(here);
        last_ = LastOp::None;
        return -1;
    }
    const auto pos = buf_.pubseekoff(offset, dir);
    last_ = LastOp::None;
    return pos == std::streampos(-1) ? -1 : static_cast<std::int64_t>(pos);
}

void FileStream::Close() {
    if (IsOpen()) buf_.close();
    last_ = LastOp::None;
}

}  // namespace velmor
