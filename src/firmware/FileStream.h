#pragma once
// The plain file stream the firmware file check reads with, and the base of
// the descrambling stream. Portable (standard library only). An open failure
// does not throw: IsOpen() tells.
#include <cstdint>
#include <fstream>
#include <string>

namespace velmor {

class FileStream {
public:
    // Open modes (the values the program passes around).
    static constexpr std::uint16_t fmOpenRead = 0x0000;       // existing file, read only
    static constexpr std::uint16_t fmOpenWrite = 0x0001;      // existing file, written
    static constexpr std::uint16_t fmOpenReadWrite = 0x0002;  // existing file, both
    static constexpr std::uint16_t fmCreate = 0xFF00;         // new or emptied file, both

    enum class Origin { Beginning, Current, End };

    FileStream(const std::string& fileName, std::uint16_t mode);
    virtual ~FileStream() = default;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool IsOpen() const { return buf_.is_open(); }
    // Size of the file in bytes; -1 when not open.
    std::int64_t Size();
    // Current position; -1 when not open.
    std::int64_t Position();

    // Reads up to count bytes; the number read (short at the end of the file
    // or on a read error, 0 when not open).
    virtual std::int32_t Read(void* buffer, std::int32_t count);
    // Writes count bytes; the number written.
    virtual std::int32_t Write(const void* buffer, std::int32_t count);
    // Moves the position; the new position from the start, -1 on failure.
    std::int64_t Seek(std::int64_t offset, Origin origin);
    void Close();

protected:
    std::int32_t ReadRaw(void* buffer, std::int32_t count);

private:
    enum class LastOp { None, Read, Write };
    void SwitchTo(LastOp op);

    std::filebuf buf_;
    LastOp last_ = LastOp::None;
};

}  // namespace velmor
