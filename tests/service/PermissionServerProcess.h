#pragma once
// tools/permission-server started on 127.0.0.1 on a free port for one test.
#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <string>

#include "support/TestSupport.h"

namespace velmor::test {

// The QCoreApplication of the test process (made once, on first use).
void EnsureQtApp();
// Lets queued Qt events run (the window pump of these tests).
void ProcessQtEvents();

class PermissionServerProcess {
public:
    // Extra options, e.g. {"--deny"} or {"--malform", "word"}.
    explicit PermissionServerProcess(const QStringList& options = {});
    ~PermissionServerProcess();
    PermissionServerProcess(const PermissionServerProcess&) = delete;
    PermissionServerProcess& operator=(const PermissionServerProcess&) = delete;

    bool ready() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    // The server's counts once it has seen at least `atLeast` requests (good
    // or invalid), or what it has after a few seconds.
    nlohmann::json Counts(int atLeast = 0) const;
    // Number of requests seen with this request text.
    int Kind(const std::string& text, int atLeast = 0) const;

private:
    TempDir dir_;
    std::string countFile_;
    QProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace velmor::test
