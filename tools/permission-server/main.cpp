// permission-server: answers the tool's permission requests over TCP.
//
//   permission-server --listen 127.0.0.1:PORT [--deny] [--delay MS]
//                     [--malform short|long|length|id|word|check] [--replay]
//                     [--count-file FILE] [--lifetime MS] [--allow-remote]
//
// PORT 0 picks a free port; "ready PORT" on stdout tells the port once the
// server listens. Every request is descrambled and checked (its check value);
// a good request is counted by its request text and answered after --delay:
//   default     a grant: 4 bytes, the echoed identifier, the permission word,
//               the check value, scrambled (32 bytes)
//   --deny      the same answer without the permission word ("NOT ALLOWED.")
//   --malform   short: 31 bytes, long/length: 33 bytes, id: the identifier
//               with one bit changed, word: the word with one bit changed,
//               check: the check value with one bit changed
//   --replay    every answer after the first repeats the first answer
// A request that fails its check is counted as invalid and gets no answer.
// The server listens on loopback only unless --allow-remote is given.
#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "service/Permission.h"
#include "service/PermissionSecrets.h"

namespace {

using velmor::kAnswerSize;
using velmor::kPermissionIdSize;

constexpr std::size_t kMinRequest = velmor::kRequestBodySize + 4;  // with the usual texts: 224
constexpr int kQuietMs = 500;  // a partial request that stays quiet this long is refused

struct Options {
    std::string listen;
    bool allowRemote = false;
    bool deny = false;
    int delayMs = 0;
    std::string malform;
    bool replay = false;
    std::string countFile;
    int lifetimeMs = 0;
};

class Server {
public:
    explicit Server(const Options& o) : opt_(o) {}

    bool Listen(const QHostAddress& addr, quint16 port) {
        if (!server_.listen(addr, port)) return false;
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) Accept(s);
        });
        return true;
    }
    quint16 Port() const { return server_.serverPort(); }

private:
    struct Conn {
        std::string buffer;
        bool done = false;
        QTimer quiet;
    };

    void Accept(QTcpSocket* s) {
        auto conn = std::make_shared<Conn>();
        conn->quiet.setSingleShot(true);
        QPointer<QTcpSocket> ps(s);
        QObject::connect(&conn->quiet, &QTimer::timeout, s, [this, ps, conn] {
            if (!ps || conn->done) return;
            Refuse(ps, *conn);
        });
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, ps, conn] {
            if (!ps) return;
            const QByteArray got = ps->readAll();
            if (conn->done) return;
            conn->buffer.append(got.constData(), static_cast<std::size_t>(got.size()));
            Examine(ps, *conn);
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, [s, conn] {
            conn->quiet.stop();
            s->deleteLater();
        });
    }

    void Examine(QPointer<QTcpSocket> s, Conn& c) {
        if (c.buffer.size() >= kMinRequest && c.buffer.size() <= velmor::kMaxMessageSize) {
            std::string plain = c.buffer;
            velmor::DescrambleMessage(plain);
            const std::string body = plain.substr(0, plain.size() - 4);
            const velmor::CheckBytes check = velmor::CheckValue(body);
            if (std::equal(check.begin(), check.end(), plain.end() - 4,
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
                c.done = true;
                c.quiet.stop();
                Grant(s, plain);
                return;
            }
        }
        if (c.buffer.size() >= velmor::kMaxMessageSize) {
            Refuse(s, c);
            return;
        }
        c.quiet.start(kQuietMs);
    }

    void Refuse(QPointer<QTcpSocket> s, Conn& c) {
        c.done = true;
        c.quiet.stop();
        ++invalid_;
        WriteCounts();
        if (s) s->disconnectFromHost();
    }

    void Grant(QPointer<QTcpSocket> s, const std::string& request) {
        const std::string id = request.substr(0, kPermissionIdSize);
        const std::string text = request.substr(kPermissionIdSize, velmor::kRequestTextSize);
        ++kinds_[text];
        ++requests_;
        WriteCounts();

        std::string answer;
        if (opt_.replay && !firstAnswer_.empty()) {
            answer = firstAnswer_;
        } else {
            answer = BuildAnswer(id);
            if (firstAnswer_.empty()) firstAnswer_ = answer;
        }
        auto send = [s, answer] {
            if (s && s->state() == QAbstractSocket::ConnectedState) {
                s->write(answer.data(), static_cast<qint64>(answer.size()));
                s->flush();
            }
        };
        if (opt_.delayMs > 0)
            QTimer::singleShot(opt_.delayMs, s.data(), send);
        else
            send();
    }

    std::string BuildAnswer(std::string id) const {
        std::string word(velmor::secrets::kPermissionWord, velmor::kPermissionWordSize);
        if (opt_.deny) {
            const std::string refusal = "NOT ALLOWED.";
            if (refusal != word) {
                word = refusal;
            } else {
                for (char& ch : word) ch = static_cast<char>(~ch);
            }
        }
        if (opt_.malform == "id") id.back() = static_cast<char>(id.back() ^ 1);
        if (opt_.malform == "word") word.back() = static_cast<char>(word.back() ^ 1);
        // The check value of these 28 bytes covers their first 24.
        std::string plain = "PERM" + id + word;
        velmor::CheckBytes check = velmor::CheckValue(plain);
        if (opt_.malform == "check") check[0] ^= 1;
        plain.append(check.begin(), check.end());
        velmor::ScrambleMessage(plain);
        if (opt_.malform == "short") plain.pop_back();
        if (opt_.malform == "long" || opt_.malform == "length") plain.push_back('\x5A');
        return plain;
    }

    void WriteCounts() const {
        if (opt_.countFile.empty()) return;
        nlohmann::json j;
        j["requests"] = requests_;
        j["invalid"] = invalid_;
        j["kinds"] = nlohmann::json::object();
        for (const auto& [text, n] : kinds_) j["kinds"][text] = n;
        // Written aside and renamed, so a reader never sees half a file.
        const std::string tmp = opt_.countFile + ".tmp";
        {
            std::ofstream f(tmp, std::ios::trunc);
            f << j.dump() << "\n";
        }
        std::error_code ec;
        std::filesystem::rename(tmp, opt_.countFile, ec);
    }

    Options opt_;
    QTcpServer server_;
    std::map<std::string, int> kinds_;
    int requests_ = 0;
    int invalid_ = 0;
    std::string firstAnswer_;
};

int Fail(const std::string& text) {
    std::cerr << "permission-server: " << text << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    CLI::App cli{"The permission server side of the VELMOR permission exchange"};
    cli.add_option("--listen", opt.listen, "HOST:PORT to listen on (PORT 0: a free port)")->required();
    cli.add_flag("--allow-remote", opt.allowRemote, "allow a non-loopback listening address");
    cli.add_flag("--deny", opt.deny, "answer without the permission word");
    cli.add_option("--delay", opt.delayMs, "milliseconds before each answer")->check(CLI::Range(0, 600000));
    cli.add_option("--malform", opt.malform, "answer malformed: short, long, length, id, word or check")
        ->check(CLI::IsMember({"short", "long", "length", "id", "word", "check"}));
    cli.add_flag("--replay", opt.replay, "repeat the first answer to every later request");
    cli.add_option("--count-file", opt.countFile, "JSON file with the requests seen, by request text");
    cli.add_option("--lifetime", opt.lifetimeMs, "end after this many milliseconds (0: never)")
        ->check(CLI::Range(0, 86400000));
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);
    }

    const auto colon = opt.listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return Fail("--listen wants HOST:PORT");
    const std::string hostText = opt.listen.substr(0, colon);
    const std::string portText = opt.listen.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(portText) > 65535)
        return Fail("--listen: the port must be a number from 0 to 65535");
    QHostAddress addr;
    if (hostText == "localhost")
        addr = QHostAddress(QHostAddress::LocalHost);
    else if (!addr.setAddress(QString::fromStdString(hostText)))
        return Fail("--listen: not an address: " + hostText);
    if (!addr.isLoopback() && !opt.allowRemote)
        return Fail("refusing to listen on a non-loopback address without --allow-remote");

    QCoreApplication app(argc, argv);
    Server server(opt);
    if (!server.Listen(addr, static_cast<quint16>(std::stoul(portText))))
        return Fail("cannot listen on " + opt.listen);
    if (opt.lifetimeMs > 0) QTimer::singleShot(opt.lifetimeMs, &app, &QCoreApplication::quit);
    std::cout << "ready " << server.Port() << std::endl;
    return app.exec();
}
