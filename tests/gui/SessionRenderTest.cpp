// A session in the real windows: the command line with a REG option granted
// by the permission server (loopback, real TCP client, real time), then an
// unattended session against the in-process panel in virtual time. The main
// window is rendered to <build>/renders/session-starter-replaced.png.
#include <filesystem>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Panel.h"
#include "VirtualLink.h"
#include "cax/CaxFile.h"
#include "gui/GuiRig.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtTcpClient.h"
#include "service/PermissionServerProcess.h"
#include "session/ServiceGlue.h"
#include "service/ServiceDoubles.h"
#include "session/Session.h"
#include "shell/CommandLine.h"
#include "shell/StartupFlow.h"
#include "shell/qt/Startup.h"

namespace velmor::test {
namespace {

// A clock that runs on one of two clocks and can be switched between them
// without a jump: real time while a real socket takes part, virtual time
// while the in-process panel answers.
class SwitchClock : public Clock {
public:
    explicit SwitchClock(Clock& first) : active_(&first), start_(first.NowMs()) {}
    std::uint32_t NowMs() override { return base_ + (active_->NowMs() - start_); }
    void SleepMs(std::uint32_t ms) override { active_->SleepMs(ms); }
    void Use(Clock& c) {
        base_ = NowMs();
        active_ = &c;
        start_ = c.NowMs();
    }

private:
    Clock* active_;
    std::uint32_t start_;
    std::uint32_t base_ = 0;
};

// The three windows as start-up makes them, over a CORVANT B4 panel (ST
// M29F040B, French Starter 5.2, REG record of mask B, program 1.20) on COM1
// and the permission server on loopback.
struct SessionWindows {
    SessionWindows()
        : panel(PanelConfig()), link(panel, "COM1"), clock(realClock), spy(tcp),
          ctx(flash, clock, link, spy, EditionFr()),
          portForm(ctx, [this] { return flash.DoNotScanChecked(); }, &flash), waitForm(&flash) {
        flash.Bind(ctx, &portForm, &waitForm);
        link.UseClock(clock);

        cax::SynthParams f;
        f.model = 0x43;
        const auto file = cax::Synthesize(f);
        std::string err;
        EXPECT_TRUE(cax::Write(dir.File("b4_121.cax"), file.main, file.stKind, file.st, err)) << err;
        cax::SynthParams p;
        p.model = 0x43;
        p.version = "1.20";
        panel.LoadMainImage(cax::Synthesize(p).main);

        ctx.input.settings.markerPath = dir.File("test.cfg");
        ctx.input.settings.logFolder = dir.path() + "/";
        ctx.input.settings.permissionHost = "127.0.0.1";
        ctx.input.settings.permissionPort = server.port();
    }
    static panelsim::PanelConfig PanelConfig() {
        panelsim::PanelConfig cfg;
        cfg.chip = 5;
        cfg.type = 7;
        cfg.starter.version = 0x52;
        cfg.starter.language = 0x0F;
        cfg.starter.reg = {'R', 'E', 'G', 0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0, 0xAA};
        return cfg;
    }
    void ServiceModeOn() {
        std::ofstream(ctx.input.settings.markerPath, std::ios::binary) << ctx.input.settings.serviceModeCode;
    }

    // Start-up of the unattended path: the REG scan asks the permission
    // server in real time, then the session runs in virtual time.
    CommandLine RunUnattended(const std::vector<std::string>& args) {
        const CommandLine cl = ParseCommandLine(
            args, [this] { return PermissionCheck(ctx, 2, false); }, [this] { return ServiceMode(ctx); });
        ctx.input.SetOptions(cl.options);
        flash.Info1->AMinit();
        EXPECT_EQ(cl.path, RunPath::Unattended);
        if (cl.path != RunPath::Unattended) return cl;
        clock.Use(virtualClock);
        velmor::RunUnattended(ctx, flash, cl);
        return cl;
    }

    // The status list as the window shows it: the lines with text, blanks at
    // the end cut off.
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        const StatusGrid& g = flash.Info1->grid();
        for (int n = 1; n <= g.rows(); ++n) {
            std::string l = g.Line(n);
            l.erase(l.find_last_not_of(' ') + 1);
            if (!l.empty()) out.push_back(l);
        }
        return out;
    }
    // A line of the list that starts with the title and ends with the status,
    // at some moment of the session.
    bool Shows(const std::string& title, const std::string& status) const {
        auto lines = Shown();
        lines.insert(lines.end(), flash.statusHistory.begin(), flash.statusHistory.end());
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= title.size() + status.size() && l.compare(0, title.size(), title) == 0 &&
                   l.compare(l.size() - status.size(), status.size(), status) == 0;
        });
    }

    TempDir dir;
    PermissionServerProcess server;
    ScriptedFlash flash{EditionFr()};
    panelsim::Panel panel;
    panelsim::VirtualSerialLink link;
    QtClock realClock;
    VirtualClock virtualClock;
    SwitchClock clock;
    QtTcpClient tcp;
    SpyTcp spy;
    Context ctx;
    TFormFlashRS portForm;
    TFormWait waitForm;
};

QString RenderPath(const char* name) {
    QString base = qEnvironmentVariable("VELMOR_BUILD_DIR");
    if (base.isEmpty()) base = QDir::tempPath();
    QDir().mkpath(base + "/renders");
    return base + "/renders/" + name;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(SessionRender, ServiceModeRegOptionGrantedThenStarterReplacedAndPanelUpdated) {
    SessionWindows w;
    ASSERT_TRUE(w.server.ready());
    w.ServiceModeOn();
    const CommandLine cl = w.RunUnattended({w.dir.File("b4_121.cax"), "1", "REG=W="});

    // The server granted the REG option once; the argument left the table.
    EXPECT_EQ(w.server.Kind("Is now inDRAVO ?", 1), 1);
    EXPECT_EQ(w.spy.Count("connect"), 1);
    EXPECT_EQ(cl.count, 2);
    EXPECT_EQ(cl.port, "COM1");
    EXPECT_TRUE(w.ctx.input.options.regOptionGiven);

    // The panel's record of mask B is shown; the requested W record forces a
    // Starter update that writes it, the panel identifies again with W, and
    // the main flash is programmed in full: exit code 6 with the letter W.
    const RegRecord w1 = {'R', 'E', 'G', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA};
    EXPECT_EQ(w.ctx.panel.reg, w1);
    EXPECT_FALSE(w.ctx.panel.regRewrite) << "the second pass read the W record back";
    EXPECT_EQ(w.ctx.exitCode, 0x5706);
    // Service mode: the session that changed the panel left its log line in
    // the log folder (never in the working folder).
    bool logged = false;
    for (const auto& e : std::filesystem::directory_iterator(w.dir.path()))
        logged = logged || e.path().filename().string().rfind("VELMOR_", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(w.flash.boxes.empty()) << w.flash.boxes.front();

    const auto shown = w.Shown();
    EXPECT_TRUE(w.Shows("File checking", "   ok")) << Join(shown);
    EXPECT_TRUE(w.Shows("Connecting", "   ok")) << Join(shown);
    EXPECT_TRUE(w.Shows("FLASH type", "ST M29F040B")) << Join(shown);
    EXPECT_TRUE(w.Shows("Panel type", "  CORVANT B4")) << Join(shown);
    EXPECT_TRUE(w.Shows("Starter version", "5.2 FR / FEFF030000000000 = B")) << Join(shown);
    EXPECT_TRUE(w.Shows("Starter updater loading", "   ok")) << Join(shown);
    EXPECT_TRUE(w.Shows("Starter version", "5.2 FR / 0100000000000000 = W")) << Join(shown);
    EXPECT_TRUE(w.Shows("Verification", "   ok")) << Join(shown);
    EXPECT_EQ(w.flash.Lver->text(), QStringLiteral("CORVANT B4 v1.21 2022-06-02 FR"));
    EXPECT_EQ(w.flash.StatusBar1->PanelText(1), QStringLiteral(" COM1 115200 bps"));

    QCoreApplication::processEvents();
    const QImage img = w.flash.grab().toImage();
    EXPECT_TRUE(img.save(RenderPath("session-starter-replaced.png"), "PNG"));
    EXPECT_GE(img.width(), TFormFlash::kClientWidth);
}

TEST(SessionRender, OutsideServiceModeTheRegOptionIsRefusedWithoutAsking) {
    SessionWindows w;
    ASSERT_TRUE(w.server.ready());
    // No marker file: the permission exchange refuses at once.
    const CommandLine cl = w.RunUnattended({w.dir.File("b4_121.cax"), "1", "REG=W="});

    EXPECT_EQ(w.spy.Count("connect"), 0) << "no connection to the permission server";
    const auto counts = w.server.Counts();
    EXPECT_EQ(counts["requests"], 0);
    EXPECT_EQ(counts["invalid"], 0);
    // The REG argument stayed and was taken as the optional third argument.
    EXPECT_FALSE(w.ctx.input.options.regOptionGiven);
    EXPECT_FALSE(w.ctx.input.options.fskOption);
    EXPECT_EQ(cl.port, "COM1");

    // The session still runs, and the panel's own record stands.
    EXPECT_FALSE(w.ctx.panel.regRewrite);
    EXPECT_EQ(w.ctx.panel.reg, SessionWindows::PanelConfig().starter.reg);
    EXPECT_TRUE(w.Shows("Starter version", "5.2 FR / FEFF030000000000 = B")) << Join(w.Shown());
}

TEST(SessionRender, WindowSessionUpdatesThePanelAndSaysSo) {
    SessionWindows w;
    // The technician picked the file and the port, then Programming.
    w.ctx.input.file.selectedFileName = w.dir.File("b4_121.cax");
    w.ctx.rs.selectedPort = "COM1";
    w.ctx.link.fastLinkAllowed = true;
    w.flash.Info1->AMinit();
    w.flash.answers.assign(8, true);  // every question answered Yes
    w.clock.Use(w.virtualClock);
    w.flash.ProgramClick();

    EXPECT_EQ(w.ctx.exitCode & 0xFF, 6);
    ASSERT_FALSE(w.flash.boxes.empty());
    EXPECT_EQ(w.flash.boxes.back(), "Updating ok.");
    EXPECT_TRUE(w.Shows("Verification", "   ok")) << Join(w.Shown());
    EXPECT_TRUE(w.Shows("ST verification", "   ok")) << Join(w.Shown());
    EXPECT_TRUE(w.Shows("Restarting panel", "   ok")) << Join(w.Shown());
    EXPECT_TRUE(w.flash.Program2->isEnabled()) << "the commands are unlocked again";

    QCoreApplication::processEvents();
    const QImage img = w.flash.grab().toImage();
    EXPECT_TRUE(img.save(RenderPath("session-updated-window.png"), "PNG"));
}

// A window session that gets no further than the port, and one that finds
// no Starter: the status list says why after the system's texts. Rendered to
// session-port-not-open.png and session-no-connection.png.
TEST(SessionRender, APortThatDoesNotOpenAndALineWithNoStarterSayWhy) {
    {
        SessionWindows w;
        w.ctx.input.file.selectedFileName = w.dir.File("b4_121.cax");
        w.ctx.rs.selectedPort = "COM3";  // the panel is on COM1
        w.flash.Info1->AMinit();
        w.clock.Use(w.virtualClock);
        w.flash.ProgramClick();
        EXPECT_EQ(w.ctx.exitCode & 0xFF, 2);
        const auto shown = w.Shown();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "COM3 does not open: no such port") << Join(shown);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.flash.grab().toImage().save(RenderPath("session-port-not-open.png"), "PNG"));
    }
    {
        SessionWindows w;
        w.panel.PowerOff(0);  // nothing answers on COM1
        w.ctx.input.file.selectedFileName = w.dir.File("b4_121.cax");
        w.ctx.rs.selectedPort = "COM1";
        w.ctx.link.fastLinkAllowed = true;
        w.flash.Info1->AMinit();
        w.clock.Use(w.virtualClock);
        w.flash.ProgramClick();
        EXPECT_EQ(w.ctx.exitCode & 0xFF, 3);
        EXPECT_TRUE(w.Shows("Connecting", "NO RS connection")) << Join(w.Shown());
        const auto shown = w.Shown();
        ASSERT_FALSE(shown.empty());
        // The advice comes whole on two lines, each within the list's width.
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[shown.size() - 2], "no byte came back: check the cable and start the Starter") << Join(shown);
        EXPECT_EQ(shown.back(), "(Service mode -> Restarts -> STARTER)") << Join(shown);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.flash.grab().toImage().save(RenderPath("session-no-connection.png"), "PNG"));
    }
}

}  // namespace
}  // namespace velmor::test
