#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/TcpClient.h"

namespace velmor {

// The permission exchange's TCP client over a non-blocking Winsock socket.
// Connect starts the connection and returns at once (a host name is looked
// up on a helper thread); every later call moves it on without waiting.
// Received bytes are taken into a buffer of ours, so an answer stays
// readable after the server closed. Errors raise nothing and show nothing:
// they leave a socket that is not connected or has nothing to read.
class WinsockTcpClient : public TcpClient {
public:
    WinsockTcpClient();
    ~WinsockTcpClient() override;
    WinsockTcpClient(const WinsockTcpClient&) = delete;
    WinsockTcpClient& operator=(const WinsockTcpClient&) = delete;

    void Connect(const std::string& host, std::uint16_t port) override;
    bool IsConnected() override;
    void Send(const std::vector<std::uint8_t>& bytes) override;
    std::size_t Available() override;
    std::vector<std::uint8_t> Read(std::size_t max) override;
    void Close() override;

    struct Lookup;  // a host name being looked up

private:
    enum class State { Idle, LookingUp, Connecting, Connected, Closed };

    void Start(const void* addr, int length);  // a sockaddr of `length` bytes
    void Progress();  // lookup done? connect done? output sent? input taken?
    void Fail();

    bool started_ = false;  // WSAStartup succeeded
    State state_ = State::Idle;
    std::uintptr_t socket_;  // a SOCKET; INVALID_SOCKET when none
    std::shared_ptr<Lookup> lookup_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
};

}  // namespace velmor
