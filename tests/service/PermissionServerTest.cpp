// The permission exchange over loopback: the real Qt TCP client against
// tools/permission-server, started on 127.0.0.1 on a free port per test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "PermissionServerProcess.h"
#include "ServiceDoubles.h"
#include "platform/qt/QtTcpClient.h"
#include "service/Permission.h"
#include "session/ServiceGlue.h"
#include "support/TestSupport.h"

namespace velmor {
namespace {

using test::PermissionServerProcess;
using test::ProcessQtEvents;

// Held as the first member of a rig, this creates the application before the Qt socket client is
// built, since members are built in the order they are declared.
struct QtAppFirst {
    QtAppFirst() { test::EnsureQtApp(); }
};

// A context in service mode whose TCP side is the Qt client (with a spy in
// between) and whose pump runs the Qt events. factor speeds the clock up.
struct LoopbackRig {
    // The context is given window, clock, serial and spy, and the spy wraps tcp, so ctx has to
    // stay the last member. A factor of 20 lets 3000 ms of the tool's time pass in 150 ms.
    explicit LoopbackRig(std::uint32_t factor = 1)
        : clock(factor), spy(tcp), ctx(window, clock, serial, spy, EditionFr()) {
        ctx.serviceModeTested = true;
        ctx.serviceMode = true;
        ctx.input.settings.programFolder = dir.path();
        ctx.panel.programText = "CORVANT B3 v1.20 2021-03-01 FR";
        ctx.input.file.programText = "CORVANT B3 v1.21 2022-06-02 FR";
        window.onPump = [] { ProcessQtEvents(); };
    }
    void UseFile(std::uint16_t port) {
        std::ofstream f(dir.File("ISS.txt"), std::ios::binary);
        f << "127.0.0.1:" << port << "\r\n";
    }
    std::vector<std::string> Added() const {
        std::vector<std::string> out;
        for (const auto& c : window.Ops("AMadd")) out.push_back(c.text);
        return out;
    }
    QtAppFirst app;
    test::TempDir dir;
    test::RecordingWindow window;
    test::ScaledClock clock;
    test::NullSerial serial;
    QtTcpClient tcp;
    test::SpyTcp spy;
    Context ctx;
};

TEST(PermissionLoopback, GrantForEveryKind) {
    // Kinds 1 and 2 show their line after 900 ms, and a grant over loopback comes sooner, so no
    // line is expected for them.
    struct Case {
        std::uint8_t kind;
        const char* text;
        const char* lead;  // status line shown at once, or none for a quick grant
    } cases[] = {{0, "Please let me go", "Connecting to "}, {1, "Are you here ???", nullptr},
                 {2, "Is now inDRAVO ?", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        PermissionServerProcess server;
        ASSERT_TRUE(server.ready());
        LoopbackRig rig;
        rig.UseFile(server.port());
        RenewPermissionId(rig.ctx);
        const std::string id = rig.ctx.permissionId;

        EXPECT_TRUE(PermissionCheck(rig.ctx, c.kind, true));
        // The server reports through a file, so this waits until one request has been counted
        // before it compares.
        EXPECT_EQ(server.Kind(c.text, 1), 1);
        const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
        if (c.lead)
            EXPECT_EQ(rig.Added(), std::vector<std::string>{c.lead + endpoint});
        else
            EXPECT_TRUE(rig.Added().empty());
        EXPECT_EQ(rig.spy.calls, (std::vector<std::string>{"connect " + endpoint, "send 224", "close"}));
        // A grant renews the identifier.
        EXPECT_EQ(rig.ctx.permissionId.size(), 12u);
        EXPECT_NE(rig.ctx.permissionId, id);
    }
}

TEST(PermissionLoopback, GrantThroughTheBuiltInEndpoint) {
    PermissionServerProcess server;
    ASSERT_TRUE(server.ready());
    LoopbackRig rig;
    rig.ctx.input.settings.permissionHost = "127.0.0.1";
    rig.ctx.input.settings.permissionPort = server.port();
    // Reading this file would send the client to port 1 instead of the server, and the grant would
    // not come.
    rig.UseFile(1);  // not read without UseFile
    EXPECT_TRUE(PermissionCheck(rig.ctx, 2, false));
    EXPECT_EQ(server.Kind("Is now inDRAVO ?", 1), 1);
    EXPECT_TRUE(rig.Added().empty());
}

TEST(PermissionLoopback, BadAnswersAreRefusedAfterFiveAttempts) {
    // An answer of 31 bytes leaves the client waiting for more until each attempt runs out, 15
    // seconds of tool time in all; factor 20 brings that down to 750 ms. The other rows need no
    // faster clock.
    struct Case {
        const char* name;
        QStringList options;
        std::uint32_t factor;  // a short answer waits out every attempt
    } cases[] = {
        {"denied", {"--deny"}, 1},
        {"31 bytes", {"--malform", "short"}, 20},
        {"33 bytes", {"--malform", "long"}, 1},
        {"wrong identifier", {"--malform", "id"}, 1},
        {"wrong word", {"--malform", "word"}, 1},
        {"wrong check value", {"--malform", "check"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PermissionServerProcess server(c.options);
        ASSERT_TRUE(server.ready());
        LoopbackRig rig(c.factor);
        rig.UseFile(server.port());
        RenewPermissionId(rig.ctx);
        const std::string id = rig.ctx.permissionId;

        EXPECT_FALSE(PermissionCheck(rig.ctx, 0, true));
        EXPECT_EQ(rig.spy.Count("connect"), 5);
        EXPECT_EQ(rig.spy.Count("close"), 5);
        // The requests themselves are good, so the server counts all five under their text even
        // though none of its answers is accepted.
        EXPECT_EQ(server.Kind("Please let me go", 5), 5);
        EXPECT_EQ(rig.ctx.permissionId, id);
    }
}

TEST(PermissionLoopback, ReplayedGrantIsRefused) {
    // The first grant renews the identifier, so its repetition no longer matches the next request.
    // That makes one connection for the grant and five for the refused check, six in all.
    PermissionServerProcess server({"--replay"});
    ASSERT_TRUE(server.ready());
    LoopbackRig rig;
    rig.UseFile(server.port());
    EXPECT_TRUE(PermissionCheck(rig.ctx, 0, true));
    // The server now answers with the first grant, which echoes the old
    // identifier.
    EXPECT_FALSE(PermissionCheck(rig.ctx, 0, true));
    EXPECT_EQ(server.Kind("Please let me go", 6), 6);
    EXPECT_EQ(rig.spy.Count("connect"), 6);
}

TEST(PermissionLoopback, SlowGrantOfKind1ShowsItsLineAfter900Ms) {
    // Clock 5 times faster: the answer comes after about 1250 ms of the tool's
    // time, well inside the 3000 ms of an attempt.
    PermissionServerProcess server({"--delay", "250"});
    ASSERT_TRUE(server.ready());
    // In real time the line is due after 900 / 5 = 180 ms and the attempt ends after 600 ms, so
    // the delay of 250 ms has to stay between the two.
    LoopbackRig rig(5);
    rig.UseFile(server.port());
    EXPECT_TRUE(PermissionCheck(rig.ctx, 1, true));
    EXPECT_EQ(rig.Added(), std::vector<std::string>{"Checking 127.0.0.1:" + std::to_string(server.port())});
}

TEST(PermissionLoopback, StopFlagClosesAndRefuses) {
    PermissionServerProcess server({"--delay", "3000"});
    ASSERT_TRUE(server.ready());
    LoopbackRig rig;
    rig.UseFile(server.port());
    // This replaces the pump set by the rig, so it must run the Qt events itself; without them the
    // socket would neither connect nor send. The long delay keeps the answer away until the stop
    // is set.
    rig.window.onPump = [&] {
        ProcessQtEvents();
        if (rig.spy.Count("send") > 0) rig.ctx.asked.stop = true;
    };
    EXPECT_FALSE(PermissionCheck(rig.ctx, 0, true));
    EXPECT_EQ(rig.spy.calls,
              (std::vector<std::string>{"connect 127.0.0.1:" + std::to_string(server.port()), "send 224", "close"}));
    EXPECT_EQ(server.Kind("Please let me go", 1), 1);
}

// A loopback port this test holds bound without listening: every connection
// to it is refused, and no other program can take the port while it is held
// (a port let go would be free for anybody's listener).
struct HeldPort {
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
};

TEST(PermissionLoopback, NobodyListeningIsARefusal) {
    HeldPort held;
    ASSERT_NE(held.port, 0) << "no loopback port to hold";
    const std::uint16_t port = held.port;
    LoopbackRig rig(50);
    rig.UseFile(port);
    EXPECT_FALSE(PermissionCheck(rig.ctx, 0, true));
    EXPECT_EQ(rig.spy.Count("connect"), 5);
    EXPECT_EQ(rig.spy.Count("send"), 0);
    EXPECT_TRUE(rig.window.boxes.empty());
}

// --- the server's own checks ----------------------------------------------------

TEST(PermissionServer, RequestThatFailsItsCheckGetsNoAnswer) {
    PermissionServerProcess server;
    ASSERT_TRUE(server.ready());
    test::EnsureQtApp();
    QtTcpClient tcp;
    tcp.Connect("127.0.0.1", server.port());
    std::string request = BuildPermissionRequest(std::string(12, 'i'), 0, "panel", "file", 0);
    // Byte 100 lies in the blanks behind the panel text, so a space becomes '!'. The change is
    // made before scrambling, so the message keeps its length and descrambles normally.
    request[100] ^= 1;  // damaged after the check value was made
    ScrambleMessage(request);
    bool sent = false;
    // No exchange runs here, so the loop drives the Qt events and sends once the socket is
    // connected. It ends when the server counts an invalid request, or after 500 rounds of at
    // least 5 ms.
    for (int i = 0; i < 500 && server.Counts()["invalid"].get<int>() == 0; ++i) {
        ProcessQtEvents();
        if (!sent && tcp.IsConnected()) {
            tcp.Send(std::vector<std::uint8_t>(request.begin(), request.end()));
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto counts = server.Counts(1);
    EXPECT_EQ(counts["invalid"], 1);
    EXPECT_EQ(counts["requests"], 0);
    // Bytes that have already arrived are taken in only when events run, so this comes before the
    // check that nothing was received.
    ProcessQtEvents();
    EXPECT_EQ(tcp.Available(), 0u);
    tcp.Close();
}

TEST(PermissionServer, ListensOnLoopbackOnly) {
    test::EnsureQtApp();
    QProcess p;
    // The process is started directly because the wrapper passes its own loopback address. An
    // address outside loopback must end the server with code 2 before it reports ready.
    p.start(VELMOR_PERMISSION_SERVER, {"--listen", "192.0.2.1:0"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_FALSE(p.readAllStandardOutput().contains("ready"));
}

}  // namespace
}  // namespace velmor
