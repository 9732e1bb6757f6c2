#pragma once
#include <QTcpSocket>

#include "platform/TcpClient.h"

namespace velmor {

// The permission exchange's TCP client over QTcpSocket. Non-blocking: the
// socket makes progress while the window pump runs the event loop. Errors
// raise nothing and show nothing; they leave a socket that is not connected
// or has nothing to read.
class QtTcpClient : public TcpClient {
public:
    QtTcpClient();
    ~QtTcpClient() override;
    QtTcpClient(const QtTcpClient&) = delete;
    QtTcpClient& operator=(const QtTcpClient&) = delete;

    void Connect(const std::string& host, std::uint16_t port) override;
    bool IsConnected() override;
    void Send(const std::vector<std::uint8_t>& bytes) override;
    std::size_t Available() override;
    std::vector<std::uint8_t> Read(std::size_t max) override;
    void Close() override;

private:
    QTcpSocket socket_;
};

}  // namespace velmor
