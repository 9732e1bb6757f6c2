#include "platform/qt/QtTcpClient.h"

#include <algorithm>

namespace velmor {

QtTcpClient::QtTcpClient() = default;

QtTcpClient::~QtTcpClient() { socket_.abort(); }

void QtTcpClient::Connect(const std::string& host, std::uint16_t port) {
    // A new endpoint every time: whatever was open goes first.
    socket_.abort();
    socket_.connectToHost(QString::fromStdString(host), port);
}

bool QtTcpClient::IsConnected() { return socket_.state() == QAbstractSocket::ConnectedState; }

void QtTcpClient::Send(const std::vector<std::uint8_t>& bytes) {
    if (!IsConnected() || bytes.empty()) return;
    socket_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    socket_.flush();
}

std::size_t QtTcpClient::Available() {
    const qint64 n = socket_.bytesAvailable();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::uint8_t> QtTcpClient::Read(std::size_t max) {
    std::vector<std::uint8_t> out(std::min(max, Available()));
    if (out.empty()) return out;
    const qint64 n = socket_.read(reinterpret_cast<char*>(out.data()), static_cast<qint64>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

void QtTcpClient::Close() {
    // abort(): no lingering on unsent data, the socket is free at once.
    socket_.abort();
}

}  // namespace velmor
