/*
 * Carries a TCP connection over a non-blocking Winsock socket without making the caller wait for
 * the network. Connect either starts connecting to a numeric address at once or hands the name to
 * a detached thread, which reports back through a shared Lookup. After that nothing moves by
 * itself: IsConnected, Send, Available and Read each run Progress, which advances the state and
 * shifts bytes between the socket and the two buffers. The owner therefore has to keep calling one
 * of them.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/WinsockTcpClient.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace velmor {

// The look-up thread's result. The thread owns a share of it, so a client
// that gives up (Close, a new Connect, its end) never waits for the system's
// resolver.
struct WinsockTcpClient::Lookup {
    // Guards the fields below, which the look-up thread writes and Progress reads.
    std::mutex mutex;
    bool done = false;
    sockaddr_storage addr{};
    int length = 0;  // 0: the name gave no address
};

namespace {

// An address written as numbers (IPv4 or IPv6) needs no look-up.
bool Numeric(const std::string& host, std::uint16_t port, sockaddr_storage& addr, int& length) {
    addr = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Runs on the detached thread with its own copies of the arguments, so it never touches the client
// object. A failed look-up still sets done, with length 0, so that Progress can end the attempt.
void LookUp(std::shared_ptr<WinsockTcpClient::Lookup> lookup, std::string host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    sockaddr_storage addr{};
    int length = 0;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
        // The first IPv4 address if there is one (as the system lists
        // them), otherwise the first of any family.
        const addrinfo* pick = nullptr;
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
            if (a->ai_family == AF_INET && !pick) pick = a;
        if (!pick) pick = found;
        if (pick && pick->ai_addrlen <= sizeof addr) {
            std::memcpy(&addr, pick->ai_addr, pick->ai_addrlen);
            length = static_cast<int>(pick->ai_addrlen);
        }
        freeaddrinfo(found);
    }
    // Locked only after the resolver has answered, so Progress never waits here for a slow
    // look-up.
    const std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->addr = addr;
    lookup->length = length;
    lookup->done = true;
}

// Must directly follow the failed socket call, because a further Winsock call may replace the
// thread's last error.
bool WouldBlock() {
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR;
}

}  // namespace

WinsockTcpClient::WinsockTcpClient() : socket_(INVALID_SOCKET) {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockTcpClient::~WinsockTcpClient() {
    Close();
    // Balances only a successful WSAStartup, and comes after Close because closesocket still needs
    // Winsock.
    if (started_) WSACleanup();
}

void WinsockTcpClient::Connect(const std::string& host, std::uint16_t port) {
    // A new endpoint every time: whatever was open goes first.
    Close();
    if (!started_ || host.empty() || port == 0) {
        state_ = State::Closed;
        return;
    }
    sockaddr_storage addr{};
    int length = 0;
    if (Numeric(host, port, addr, length)) {
        Start(&addr, length);
        return;
    }
    lookup_ = std::make_shared<Lookup>();
    state_ = State::LookingUp;
    try {
        std::thread(LookUp, lookup_, host, port).detach();
    } catch (...) {
        // Without a thread nobody would ever set done, and the state would stay LookingUp.
        Fail();
    }
}

// Leaves the state Connected, Connecting or, through Fail, Closed; callers read the outcome from
// state_.
void WinsockTcpClient::Start(const void* where, int length) {
    const auto* addr = static_cast<const sockaddr*>(where);
    socket_ = socket(addr->sa_family, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (socket_ == INVALID_SOCKET || ioctlsocket(socket_, FIONBIO, &nonBlocking) != 0) {
        Fail();
        return;
    }
    if (connect(socket_, addr, length) == 0) {
        state_ = State::Connected;
    } else if (WouldBlock()) {
        state_ = State::Connecting;
    } else {
        Fail();
    }
}

void WinsockTcpClient::Fail() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    lookup_.reset();
    out_.clear();
    state_ = State::Closed;  // what was received stays readable
}

// Falls through as many stages as are ready in one call: a finished look-up can lead to
// connecting, sending and receiving at once. Each stage returns early when it has to wait.
void WinsockTcpClient::Progress() {
    if (state_ == State::LookingUp) {
        sockaddr_storage addr{};
        int length = 0;
        {
            const std::lock_guard<std::mutex> lock(lookup_->mutex);
            if (!lookup_->done) return;
            addr = lookup_->addr;
            length = lookup_->length;
        }
        lookup_.reset();
        if (length == 0) {
            Fail();
            return;
        }
        Start(&addr, length);
    }
    if (state_ == State::Connecting) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket_, &writable);
        FD_SET(socket_, &failed);
        timeval none{0, 0};
        // The zero time-out makes select a mere poll; Winsock ignores its first argument.
        if (select(0, nullptr, &writable, &failed, &none) == SOCKET_ERROR || FD_ISSET(socket_, &failed)) {
            Fail();  // refused, unreachable, timed out
            return;
        }
        if (!FD_ISSET(socket_, &writable)) return;  // still under way
        int error = 0;
        int size = sizeof error;
        // Asks for the connection's own error before trusting that writable means connected.
        if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
            error != 0) {
            Fail();
            return;
        }
        state_ = State::Connected;
    }
    if (state_ != State::Connected) return;
    while (!out_.empty()) {
        // Offers at most 65536 bytes a turn: of 100000 queued, 34464 remain if the first send
        // takes its whole chunk. A shorter send removes just the n bytes taken.
        const int chunk = static_cast<int>(std::min<std::size_t>(out_.size(), 0x10000));
        const int n = send(socket_, reinterpret_cast<const char*>(out_.data()), chunk, 0);
        if (n <= 0) {
            if (!WouldBlock()) Fail();
            break;
        }
        out_.erase(out_.begin(), out_.begin() + n);
    }
    // A failed send has already closed the socket, so recv must not run on it.
    if (state_ != State::Connected) return;
    for (;;) {
        char chunk[4096];
        const int n = recv(socket_, chunk, sizeof chunk, 0);
        if (n > 0) {
            in_.insert(in_.end(), chunk, chunk + n);
            continue;
        }
        if (n == 0 || !WouldBlock()) Fail();  // the server closed, or the connection broke
        break;
    }
}

bool WinsockTcpClient::IsConnected() {
    Progress();
    return state_ == State::Connected;
}

void WinsockTcpClient::Send(const std::vector<std::uint8_t>& bytes) {
    if (!IsConnected() || bytes.empty()) return;
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    Progress();  // what the socket takes now goes now, the rest on later calls
}

// Can be above zero after the connection has ended, since Fail keeps in_.
std::size_t WinsockTcpClient::Available() {
    Progress();
    return in_.size();
}

std::vector<std::uint8_t> WinsockTcpClient::Read(std::size_t max) {
    Progress();
    const std::size_t n = std::min(max, in_.size());
    std::vector<std::uint8_t> out(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Unlike Fail, this also drops unread input and ends in Idle. A look-up still running keeps its
// own share and finishes unheard.
void WinsockTcpClient::Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    lookup_.reset();
    in_.clear();
    out_.clear();
    state_ = State::Idle;
}

}  // namespace velmor
