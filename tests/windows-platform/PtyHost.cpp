// velmor-pty-host: the Linux side of the Windows serial port tests. It makes
// one pseudo-terminal per COM name given, runs a command (the wine run) with
// the terminals' paths in its environment, and plays the far end of each
// line for the Windows test through loopback TCP, until the command ends.
//
//   velmor-pty-host [--timeout S] COM47 [COM48 ...] -- COMMAND [ARGS...]
//
// Environment of the command: VELMOR_PTY_<NAME>=/dev/pts/N for each name and
// VELMOR_PTY_HOST_PORT=<port> (a listener on 127.0.0.1 only). A connection
// sends one line and gets "ok\n" (or "error\n"):
//   PIPE NAME    drops what waits on the line either way, then the
//                connection carries the line's bytes both ways until closed
//   STAT NAME    answers "ok <out speed> <data bits> <parity on> <stop bits>
//                <rts/cts flow>\n": the line settings the port left
//   HANGUP NAME  closes the terminal's master: the device goes away (its
//                path with it). The host keeps its own end of the terminal
//                until it ends, so that the terminal's number is not handed
//                to another program's terminal while this run may still
//                open the name (Linux reuses a number once both ends close).
// The exit code is the command's; 124 when it ran longer than the time-out
// (default 300 s), after which its process group is ended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Line {
    std::string name;
    std::string path;
    int master = -1;
    int slave = -1;  // held so the line does not hang up when the port closes,
                     // and after HANGUP so that its number stays taken
    int pipe = -1;   // the connection carrying its bytes
};

struct Client {
    int fd = -1;
    std::string header;
};

bool WriteAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

unsigned SpeedOf(speed_t s) {
    switch (s) {
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 0;
    }
}

void Answer(Line* line, Client& c, const std::string& verb) {
    std::string reply = "error\n";
    if (line && line->master >= 0) {
        if (verb == "PIPE" && line->pipe < 0) {
            ::tcflush(line->master, TCIOFLUSH);
            line->pipe = c.fd;
            reply = "ok\n";
        } else if (verb == "STAT") {
            termios t{};
            if (::tcgetattr(line->master, &t) == 0) {
                const int bits = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : 0;
                reply = "ok " + std::to_string(SpeedOf(::cfgetospeed(&t))) + " " + std::to_string(bits) + " " +
                        std::to_string((t.c_cflag & PARENB) ? 1 : 0) + " " +
                        std::to_string((t.c_cflag & CSTOPB) ? 2 : 1) + " " +
                        std::to_string((t.c_cflag & CRTSCTS) ? 1 : 0) + "\n";
            }
        } else if (verb == "HANGUP") {
            if (line->pipe >= 0) ::close(line->pipe);
            line->pipe = -1;
            ::close(line->master);
            line->master = -1;
            reply = "ok\n";
        }
    }
    WriteAll(c.fd, reply.data(), reply.size());
    if (reply != "ok\n" || verb != "PIPE") ::close(c.fd);
    c.fd = -1;  // either closed or now the line's pipe
}

}  // namespace

int main(int argc, char** argv) {
    int timeoutS = 300;
    std::vector<Line> lines;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeoutS = std::atoi(argv[++i]);
            continue;
        }
        lines.push_back(Line{argv[i], "", -1, -1, -1});
    }
    if (i + 1 >= argc || lines.empty()) {
        std::fprintf(stderr, "usage: velmor-pty-host [--timeout S] NAME... -- COMMAND [ARGS...]\n");
        return 2;
    }
    char** command = argv + i + 1;
    ::signal(SIGPIPE, SIG_IGN);

    for (Line& l : lines) {
        l.master = ::posix_openpt(O_RDWR | O_NOCTTY);
        const char* name = l.master >= 0 && ::grantpt(l.master) == 0 && ::unlockpt(l.master) == 0
                               ? ::ptsname(l.master) : nullptr;
        if (!name) {
            std::perror("velmor-pty-host: pseudo-terminal");
            return 2;
        }
        l.path = name;
        l.slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        if (l.slave < 0 || ::tcgetattr(l.slave, &t) != 0) {
            std::perror("velmor-pty-host: pseudo-terminal");
            return 2;
        }
        ::cfmakeraw(&t);
        ::tcsetattr(l.slave, TCSANOW, &t);
        ::setenv(("VELMOR_PTY_" + l.name).c_str(), l.path.c_str(), 1);
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("velmor-pty-host: listener");
        return 2;
    }
    ::setenv("VELMOR_PTY_HOST_PORT", std::to_string(ntohs(addr.sin_port)).c_str(), 1);

    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(listener);
        for (Line& l : lines) ::close(l.master);  // the slaves stay: they keep nothing alive
        ::execvp(command[0], command);
        std::perror("velmor-pty-host: command");
        ::_exit(127);
    }
    if (child < 0) return 2;
    ::setpgid(child, child);

    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    std::vector<Client> clients;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > timeoutS) {
            std::fprintf(stderr, "velmor-pty-host: the command ran longer than %d s; ending it\n", timeoutS);
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            return 124;
        }

        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        for (const Line& l : lines)
            if (l.pipe >= 0) {
                fds.push_back({l.pipe, POLLIN, 0});
                fds.push_back({l.master, POLLIN, 0});
            }
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;

        std::size_t k = 1;
        for (Client& c : clients) {
            const pollfd& p = fds[k++];
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char ch = 0;
            if (::read(c.fd, &ch, 1) != 1 || c.header.size() > 64) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            if (ch != '\n') {
                c.header.push_back(ch);
                continue;
            }
            const std::size_t blank = c.header.find(' ');
            const std::string verb = c.header.substr(0, blank);
            const std::string name = blank == std::string::npos ? "" : c.header.substr(blank + 1);
            Line* line = nullptr;
            for (Line& l : lines)
                if (l.name == name) line = &l;
            Answer(line, c, verb);
        }
        for (Line& l : lines) {
            if (l.pipe < 0) continue;
            const pollfd& fromTest = fds[k++];
            const pollfd& fromPort = fds[k++];
            char buf[4096];
            if (fromPort.revents & POLLIN) {
                const ssize_t n = ::read(l.master, buf, sizeof buf);
                if (n > 0) WriteAll(l.pipe, buf, static_cast<std::size_t>(n));
            }
            if (fromTest.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(l.pipe, buf, sizeof buf);
                if (n > 0) {
                    WriteAll(l.master, buf, static_cast<std::size_t>(n));
                } else {
                    ::close(l.pipe);
                    l.pipe = -1;
                }
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) clients.push_back(Client{fd, ""});
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
