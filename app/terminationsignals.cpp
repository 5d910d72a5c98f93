#include "app/terminationsignals.h"

#include <QList>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace orv::core {

namespace {

constexpr int handled[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, set while an object is active. A lock-free atomic int is safe to read
// in a signal handler.
std::atomic<int> writeFd {-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previous[std::size(handled)];

extern "C" void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe drops the byte: enough reports are waiting already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (writeFd.load() >= 0)
        return; // another object hands the signals over already

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    writeFd.store(fds[1]);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int number : handled)
        ::sigaddset(&action.sa_mask, number);
    // Interrupted system calls of other threads resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (size_t i = 0; i < std::size(handled); ++i)
        installed = ::sigaction(handled[i], &action, &previous[i]) == 0 && installed;

    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    m_active = installed;
}

TerminationSignals::~TerminationSignals()
{
    if (m_readFd < 0)
        return;
    for (size_t i = 0; i < std::size(handled); ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    const int fd = writeFd.exchange(-1);
    delete m_notifier;
    ::close(fd);
    ::close(m_readFd);
}

QList<int> TerminationSignals::handledSignals()
{
    return {std::begin(handled), std::end(handled)};
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t count = ::read(m_readFd, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace orv::core
