#pragma once
// Doubles and clocks of the service tests.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/TcpClient.h"

namespace velmor::test {

// A TCP client with nobody on the other side: it records what the exchange
// asks of it. connectAtOnce makes it report a connection at once (the request
// is then sent and recorded, and never answered).
class ScriptedTcp : public TcpClient {
public:
    void Connect(const std::string& host, std::uint16_t port) override {
        connects.emplace_back(host, port);
        connected = connectAtOnce;
    }
    bool IsConnected() override { return connected; }
    void Send(const std::vector<std::uint8_t>& bytes) override { sent.push_back(bytes); }
    std::size_t Available() override { return 0; }
    std::vector<std::uint8_t> Read(std::size_t) override { return {}; }
    void Close() override {
        ++closes;
        connected = false;
    }

    bool connectAtOnce = false;
    bool connected = false;
    std::vector<std::pair<std::string, std::uint16_t>> connects;
    std::vector<std::vector<std::uint8_t>> sent;
    int closes = 0;
};

// Passes every call to a real client and writes down the order of the calls
// ("connect", "send", "close").
class SpyTcp : public TcpClient {
public:
    explicit SpyTcp(TcpClient& inner) : inner_(inner) {}
    void Connect(const std::string& host, std::uint16_t port) override {
        calls.push_back("connect " + host + ":" + std::to_string(port));
        inner_.Connect(host, port);
    }
    bool IsConnected() override { return inner_.IsConnected(); }
    void Send(const std::vector<std::uint8_t>& bytes) override {
        calls.push_back("send " + std::to_string(bytes.size()));
        inner_.Send(bytes);
    }
    std::size_t Available() override { return inner_.Available(); }
    std::vector<std::uint8_t> Read(std::size_t max) override { return inner_.Read(max); }
    void Close() override {
        calls.push_back("close");
        inner_.Close();
    }
    int Count(const std::string& prefix) const;

    std::vector<std::string> calls;

private:
    TcpClient& inner_;
};

// Real time, sped up: the tool's clock runs `factor` times faster than the
// wall clock and its sleeps are that much shorter, so a real socket can take
// part while a 3000 ms time-out costs 3000/factor ms.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(std::uint32_t factor = 1) : factor_(factor ? factor : 1) {}
    std::uint32_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;

private:
    std::uint32_t factor_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace velmor::test
