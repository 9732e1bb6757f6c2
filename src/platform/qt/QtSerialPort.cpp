#include "platform/qt/QtSerialPort.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>
#include <QThread>
#include <algorithm>

#include "platform/qt/PortAliases.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmor {

namespace {

QSerialPort::Parity ParityOf(char p) {
    switch (p) {
        case 'E': case 'e': return QSerialPort::EvenParity;
        case 'O': case 'o': return QSerialPort::OddParity;
        default: return QSerialPort::NoParity;
    }
}

// Sleeps what is left of a deadline, so that a wait which ended early
// without data (a vanished device answers every poll at once) still takes
// its time and no caller's loop turns into a hot loop.
void SleepRest(const QDeadlineTimer& deadline) {
    const qint64 rest = deadline.remainingTime();
    if (rest > 0) QThread::msleep(static_cast<unsigned long>(rest));
}

// The time `count` characters of 10 bits take on the line, in nanoseconds.
qint64 LineNs(std::size_t count, std::uint32_t baud) {
    return baud == 0 ? 0 : static_cast<qint64>(count * 10'000'000'000ull / baud);
}

qint64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What QSerialPort said when open() failed, in the three kinds of the
// interface. Off Windows QSerialPort reports a device that another program
// holds (EBUSY, or its lock file taken) as a permission error, as it does a
// device this user may not open: the second is told by the file's own
// permissions and keeps the system's words.
OpenError ErrorOfOpen(const QSerialPort& port, const std::string& device) {
    OpenError e;
    e.systemText = port.errorString().toStdString();
    switch (port.error()) {
        case QSerialPort::DeviceNotFoundError: e.kind = OpenFailure::NoSuchPort; break;
        case QSerialPort::PermissionError:
            e.kind = OpenFailure::InUse;
#ifdef Q_OS_UNIX
            if (::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES) e.kind = OpenFailure::Other;
#else
            (void)device;
#endif
            break;
        default: e.kind = OpenFailure::Other; break;
    }
    return e;
}

int CeilMs(qint64 ns) { return static_cast<int>(std::min<qint64>((ns + 999'999) / 1'000'000, 1 << 30)); }

}  // namespace

QtSerialPort::QtSerialPort() : port_(std::make_unique<QSerialPort>()) {}

QtSerialPort::~QtSerialPort() { Close(); }

std::string QtSerialPort::DeviceFor(const std::string& name) {
    const QString qname = QString::fromStdString(name);
#ifndef Q_OS_WIN
    if (portalias::IsAliasName(qname) &&
        QFileInfo(portalias::Folder() + QLatin1Char('/') + qname).isSymLink())
        return portalias::Resolve(qname).toStdString();
#endif
    return name;
}

bool QtSerialPort::Open(const std::string& name, std::uint32_t baud, char parity) {
    Close();
    openError_ = {};
    const std::string device = DeviceFor(name);
    if (device.empty()) {
        // An alias whose device is gone.
        openError_ = {OpenFailure::NoSuchPort, "the alias points at no device"};
        return false;
    }
    if (baud == 0 || baud > 0x7FFFFFFFu) {
        openError_ = {OpenFailure::Other, "no such bit rate"};
        return false;
    }

    port_->setPortName(QString::fromStdString(device));
    port_->setBaudRate(static_cast<qint32>(baud));
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(ParityOf(parity));
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!port_->open(QIODevice::ReadWrite)) {
        openError_ = ErrorOfOpen(*port_, device);
        port_->clearError();
        return false;
    }
    // Settings applied before open() take effect on open; a device that
    // refused the rate fails here rather than talking at the wrong speed.
    if (port_->baudRate() != static_cast<qint32>(baud)) {
        Close();
        openError_ = {OpenFailure::Other, "the device does not take " + std::to_string(baud) + " bit/s"};
        return false;
    }
    baud_ = baud;
    // Modem lines a device does not have (a pseudo-terminal) fail quietly.
    port_->setDataTerminalReady(false);
    port_->setRequestToSend(false);
    port_->clearError();
#ifdef Q_OS_UNIX
    // Bytes are read from the descriptor here (Take): QSerialPort's own read
    // notifier would wake every turn of the event loop, and a wait in it,
    // once per byte of an answer still on the line.
    for (QSocketNotifier* n : port_->findChildren<QSocketNotifier*>()) n->setEnabled(false);
#endif
    return true;
}

void QtSerialPort::Close() {
#ifdef Q_OS_UNIX
    readable_.reset();  // before its descriptor closes
#endif
    if (port_->isOpen()) port_->close();
    port_->clearError();
    buf_.clear();
    pos_ = 0;
    baud_ = 0;
    noModemLines_ = false;
}

bool QtSerialPort::IsOpen() const { return port_->isOpen(); }

std::size_t QtSerialPort::Take() {
    if (!port_->isOpen()) return 0;
    if (pos_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    const std::size_t before = buf_.size();
    if (port_->bytesAvailable() > 0) {
        // Read by QSerialPort itself (off Windows only before it was quieted).
        const QByteArray got = port_->readAll();
        buf_.insert(buf_.end(), got.begin(), got.end());
#ifdef Q_OS_UNIX
        for (QSocketNotifier* n : port_->findChildren<QSocketNotifier*>()) n->setEnabled(false);
#endif
    }
#ifdef Q_OS_UNIX
    // Raw mode without VMIN: a read returns at once, 0 when nothing waits.
    const int fd = Fd();
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // nothing more, or the device failed (EIO)
        buf_.insert(buf_.end(), chunk, chunk + n);
        lastByteNs_ = NowNs();
        if (static_cast<std::size_t>(n) < sizeof chunk) break;
    }
#endif
    return buf_.size() - before;
}

std::size_t QtSerialPort::BytesWaiting() {
    if (!port_->isOpen()) return 0;
    if (Buffered() == 0) Take();
#ifdef Q_OS_UNIX
    return Buffered();
#else
    return Buffered() + static_cast<std::size_t>(std::max<qint64>(0, port_->bytesAvailable()));
#endif
}

bool QtSerialPort::ReadByte(std::uint8_t& b) {
    if (!port_->isOpen()) return false;
    if (Buffered() == 0) Take();
    if (Buffered() == 0) return false;
    b = buf_[pos_++];
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    return true;
}

bool QtSerialPort::Write(const std::uint8_t* data, std::size_t count) {
    if (!port_->isOpen()) return false;
    if (count == 0) return true;
    // The line needs count * 10 bit times; allow twice that plus a second
    // before the write counts as stuck (a peer that stopped reading).
    const std::uint64_t lineMs = baud_ ? count * 10000ull / baud_ : 0;
    const QDeadlineTimer deadline(static_cast<qint64>(1000 + 2 * lineMs));
#ifdef Q_OS_UNIX
    // Straight to the driver: one system call for a piece the driver has
    // room for, no round through QSerialPort's queue and its notifiers.
    const int fd = static_cast<int>(port_->handle());
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // the device failed
        // The driver's queue is full: wait until it has room, or give up.
        const qint64 rest = deadline.remainingTime();
        if (rest <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(rest)) < 0 && errno != EINTR) break;
    }
    lastWriteNs_ = NowNs();
    if (done == count) return true;
    // Never leave part of a piece queued to leak out before the next frame.
    ::tcflush(fd, TCOFLUSH);
    return false;
#else
    if (port_->write(reinterpret_cast<const char*>(data), static_cast<qint64>(count)) !=
        static_cast<qint64>(count)) {
        port_->clear(QSerialPort::Output);
        port_->clearError();
        return false;
    }
    while (port_->bytesToWrite() > 0) {
        const qint64 rest = deadline.remainingTime();
        if (rest <= 0) break;
        if (!port_->waitForBytesWritten(static_cast<int>(rest))) {
            const auto err = port_->error();
            port_->clearError();
            if (err != QSerialPort::TimeoutError) break;  // the device failed
        }
    }
    if (port_->bytesToWrite() > 0) {
        // Never leave half a frame queued to leak out before the next one.
        port_->clear(QSerialPort::Output);
        port_->clearError();
        return false;
    }
    return true;
#endif
}

#ifdef Q_OS_UNIX
int QtSerialPort::Fd() const { return static_cast<int>(port_->handle()); }

bool QtSerialPort::WaitServesWindowEvents() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return port_->isOpen() && serving_ == 0 && app != nullptr && QThread::currentThread() == app->thread();
}

bool QtSerialPort::WaitReadable(std::uint32_t ms) { return WaitForBytes(1, ms); }

bool QtSerialPort::WaitForBytes(std::size_t count, std::uint32_t ms) {
    if (!port_->isOpen()) {
        SleepRest(QDeadlineTimer(static_cast<qint64>(ms)));
        return false;
    }
    if (count == 0) count = 1;
    return WaitServesWindowEvents() ? WaitServed(count, ms) : WaitPolled(count, ms);
}

bool QtSerialPort::WaitPolled(std::size_t count, std::uint32_t ms) {
    const QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    for (;;) {
        Take();
        const std::size_t have = Buffered();
        if (have >= count) return true;
        const qint64 rest = deadline.remainingTimeNSecs();
        if (rest <= 0) return have > 0;
        // An answer under way: sleep while all but the last of its missing
        // bytes come (10 bit times each), then let poll() wake with the last
        // one, so the end of an answer is seen as soon as it came.
        const qint64 lineNs = have > 0 ? LineNs(count - have - 1, baud_) : 0;
        if (lineNs >= 1'000'000) {
            QThread::usleep(static_cast<unsigned long>(std::min(lineNs, rest) / 1000));
            continue;
        }
        pollfd p{Fd(), POLLIN, 0};
        const int r = ::poll(&p, 1, CeilMs(rest));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (r > 0 && Take() == 0)) {
            // The device failed or hung up (readable, and gives nothing):
            // wait out the time instead of asking again at once.
            SleepRest(deadline);
            return BytesWaiting() > 0;
        }
    }
}

void QtSerialPort::SetReadable(bool on) {
    if (!readable_) {
        readable_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(Fd()), QSocketNotifier::Read);
        // Bytes are taken as they come, so the descriptor is readable again
        // only with new ones; a device readable without bytes has failed or
        // hung up and is not watched again before the next wait.
        QObject::connect(readable_.get(), &QSocketNotifier::activated, [this] {
            woken_ = true;
            tookOnWake_ = true;
            if (Take() == 0) {
                silent_ = true;
                readable_->setEnabled(false);
            } else if (Buffered() > kHeldAtMost) {
                readable_->setEnabled(false);  // nobody reads: leave the rest to the driver
            }
        });
        if (on) return;
    }
    // Each change is a change of the event loop's poll set, which wakes it
    // once: the notifier stays on between waits.
    if (readable_->isEnabled() != on) readable_->setEnabled(on);
}

bool QtSerialPort::WaitServed(std::size_t count, std::uint32_t ms) {
    const QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    ++serving_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{serving_};
    if (!wake_) {
        wake_ = std::make_unique<QTimer>();
        wake_->setSingleShot(true);
        wake_->setTimerType(Qt::PreciseTimer);
        QObject::connect(wake_.get(), &QTimer::timeout, [this] { woken_ = true; });
    }
    silent_ = false;  // a device that hung up is given one look a wait
    // Whether the device was just read: by the caller that found nothing
    // before it waits, or by the notifier that woke this wait. Bytes that
    // came since then make the notifier fire at once.
    bool justRead = true;
    for (;;) {
        if (!justRead) Take();
        const std::size_t have = Buffered();
        if (have >= count) break;
        const qint64 rest = deadline.remainingTimeNSecs();
        if (rest <= 0 || !port_->isOpen()) break;
        // Wake on the next byte, or (an answer under way: bytes waiting, or
        // its last one came within two character times, after the request)
        // sleep while all but the last of its missing bytes come and wake on
        // the last one then.
        qint64 sleepNs = rest;
        bool onByte = !silent_;
        const bool flowing = have == 0 && lastByteNs_ > lastWriteNs_ && baud_ != 0 &&
                             NowNs() - lastByteNs_ < 2 * LineNs(1, baud_);
        const qint64 lineNs = have > 0 ? LineNs(count - have - 1, baud_) : flowing ? LineNs(count - 1, baud_) : 0;
        if (onByte && lineNs > 0 && lineNs < 1'000'000) {
            // Less than a millisecond of line: one short sleep outside the
            // event loop (a window event waits no longer than that) rather
            // than a wake-up for every byte of it.
            QThread::usleep(static_cast<unsigned long>(std::min(lineNs, rest) / 1000));
            justRead = false;
            continue;
        }
        bool lineTime = false;
        if (onByte && lineNs >= 1'000'000) {
            onByte = false;
            lineTime = lineNs < sleepNs;
            sleepNs = std::min(sleepNs, lineNs);
        }
        SetReadable(onByte);
        // The timer counts whole milliseconds: the line time is cut down to
        // them (the rest is slept above, or woken on), the deadline rounded up.
        wake_->start(lineTime ? static_cast<int>(sleepNs / 1'000'000) : CeilMs(sleepNs));
        woken_ = false;
        tookOnWake_ = false;
        // The window's events run here as they come, as the pump runs them.
        while (!woken_ && port_->isOpen())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        wake_->stop();
        justRead = tookOnWake_;
    }
    // The notifier stays as the wait left it: the next wait turns it on if
    // it wakes on a byte (a change of the poll set costs a turn of the loop).
    return Buffered() > 0;
}
#else
bool QtSerialPort::WaitServesWindowEvents() const { return false; }

bool QtSerialPort::WaitReadable(std::uint32_t ms) {
    const QDeadlineTimer deadline(static_cast<qint64>(ms));
    if (!port_->isOpen()) {
        SleepRest(deadline);
        return false;
    }
    if (BytesWaiting() > 0) return true;
    for (;;) {
        // Blocks in poll() until the device has data or the time is up;
        // whatever arrived moves into QSerialPort's buffer.
        const qint64 rest = deadline.remainingTime();
        port_->waitForReadyRead(static_cast<int>(std::max<qint64>(0, rest)));
        const auto err = port_->error();
        if (err != QSerialPort::NoError) port_->clearError();
        if (BytesWaiting() > 0) return true;
        if (deadline.hasExpired()) return false;
        if (err != QSerialPort::TimeoutError) {
            // The device failed or hung up (it reports readable and gives
            // nothing): wait out the time instead of asking again at once.
            SleepRest(deadline);
            return BytesWaiting() > 0;
        }
    }
}

bool QtSerialPort::WaitForBytes(std::size_t count, std::uint32_t ms) {
    if (count <= 1 || baud_ == 0 || !port_->isOpen()) return WaitReadable(ms);
    const QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    for (;;) {
        Take();  // QSerialPort's buffer empty: the poll below sees only new bytes
        const std::size_t have = Buffered();
        if (have >= count) return true;
        if (deadline.hasExpired()) return have > 0;
        // Blocks in poll() until the driver has bytes (at once when it has
        // some); a lost tail of an answer sleeps here to the deadline.
        port_->waitForReadyRead(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        const auto err = port_->error();
        if (err != QSerialPort::NoError) port_->clearError();
        if (err != QSerialPort::NoError && err != QSerialPort::TimeoutError) {
            // The device failed or hung up: wait out the time (no hot loop).
            SleepRest(deadline);
            return BytesWaiting() > 0;
        }
        Take();
        if (Buffered() >= count) return true;
        if (Buffered() == have) continue;  // nothing came: the deadline is up
        // The answer is flowing: sleep while all but the last of its missing
        // bytes come (10 bit times each), then let the poll above wake with
        // the last one, so the end of an answer is seen as soon as it came.
        // A rest shorter than a millisecond is not worth a sleep of its own.
        const std::int64_t lineUs = static_cast<std::int64_t>((count - Buffered() - 1) * 10000000ull / baud_);
        if (lineUs < 1000) continue;
        const std::int64_t sleepUs = std::min<std::int64_t>(lineUs, deadline.remainingTimeNSecs() / 1000);
        if (sleepUs > 0) QThread::usleep(static_cast<unsigned long>(sleepUs));
    }
}
#endif

void QtSerialPort::SetDTR(bool on) {
    if (!port_->isOpen()) return;
    port_->setDataTerminalReady(on);
    port_->clearError();
}

void QtSerialPort::SetRTS(bool on) {
    if (!port_->isOpen()) return;
    port_->setRequestToSend(on);
    port_->clearError();
}

bool QtSerialPort::GetCTS() {
    if (!port_->isOpen() || noModemLines_) return false;
#ifdef Q_OS_UNIX
    // One system call: the restart watch samples the line every 1-2 ms.
    int lines = 0;
    if (::ioctl(static_cast<int>(port_->handle()), TIOCMGET, &lines) == 0) return (lines & TIOCM_CTS) != 0;
    // A device without modem lines (a pseudo-terminal) is not asked again
    // until the port is opened anew.
    if (errno == ENOTTY || errno == EINVAL) noModemLines_ = true;
    return false;
#else
    const auto lines = port_->pinoutSignals();
    const bool failed = port_->error() != QSerialPort::NoError;
    port_->clearError();
    return !failed && lines.testFlag(QSerialPort::ClearToSendSignal);
#endif
}

std::vector<std::string> QtSerialPort::ListPorts() {
    std::vector<std::string> out;
#ifndef Q_OS_WIN
    QSet<QString> named;  // devices that an alias already stands for
    for (const QString& alias : portalias::Names()) {
        out.push_back(alias.toStdString());
        const QString target = portalias::Resolve(alias);
        if (!target.isEmpty()) named.insert(target);
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString canon = QFileInfo(info.systemLocation()).canonicalFilePath();
        if (named.contains(canon) || named.contains(info.systemLocation())) continue;
        out.push_back(info.portName().toStdString());
    }
#else
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back(info.portName().toStdString());
#endif
    return out;
}

}  // namespace velmor
