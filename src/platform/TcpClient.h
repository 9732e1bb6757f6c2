#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// Non-blocking TCP client driven by the window pump (the permission
// exchange). Errors raise nothing and show nothing: they show as a socket
// that never connects or never answers.
class TcpClient {
public:
    virtual ~TcpClient() = default;
    // Starts connecting; returns at once.
    virtual void Connect(const std::string& host, std::uint16_t port) = 0;
    virtual bool IsConnected() = 0;
    virtual void Send(const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::size_t Available() = 0;
    // Takes up to max waiting bytes.
    virtual std::vector<std::uint8_t> Read(std::size_t max) = 0;
    virtual void Close() = 0;
};

}  // namespace velmor
