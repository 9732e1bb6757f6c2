#pragma once
// A machine with the given serial ports, of which only `openable` can be
// opened. Nothing is connected to any of them: the port dialogs' tests (Qt
// and Win32) list and probe these.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/NullPeers.h"

namespace velmor::test {

class PortListSerial : public NullSerial {
public:
    PortListSerial() = default;
    PortListSerial(std::vector<std::string> list, std::set<std::string> canOpen)
        : ports(std::move(list)), openable(std::move(canOpen)) {}

    std::vector<std::string> ports;
    std::set<std::string> openable;
    int opens = 0;
    bool Open(const std::string& name, std::uint32_t, char) override {
        ++opens;
        open_ = openable.count(name) > 0;
        return open_;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    // Why a port of the list that is not openable does not open.
    OpenError refusal{OpenFailure::InUse, "Device or resource busy"};
    OpenError LastOpenError() const override { return open_ ? OpenError{} : refusal; }
    std::vector<std::string> ListPorts() override { return ports; }

private:
    bool open_ = false;
};

}  // namespace velmor::test
