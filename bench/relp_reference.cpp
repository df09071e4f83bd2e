// A reference RELP client for the shipper's benchmark: it prepares every syslog frame before it
// connects (messages of the shipper's form and length), then keeps up to a window of them in
// flight to the collector and ends once each is acknowledged. What rsyslog's imrelp takes from
// such a client is the ceiling a shipper is measured against. POSIX sockets; a benchmark, not
// part of the kit.
// Usage: relp_reference HOST PORT COUNT [WINDOW]   (default window 20000)
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int connectTo(const char* host, const char* port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: relp_reference HOST PORT COUNT [WINDOW]\n");
        return 2;
    }
    long count = std::atol(argv[3]);
    long window = argc > 4 ? std::atol(argv[4]) : 20000;
    // Every frame prepared: the numbers 2 on (1 is the open), a message like the shipper's.
    std::string frames;
    std::vector<std::size_t> ends;
    frames.reserve(static_cast<std::size_t>(count) * 230);
    ends.reserve(static_cast<std::size_t>(count));
    char message[400];
    for (long i = 0; i < count; ++i) {
        int length = std::snprintf(
            message, sizeof message,
            "<13>1 2027-01-02T09:05:07+00:00 benchhost marklet - - [marklet@32473 "
            "login=\"GUEST\" node=\"00001B8A2C4F\" id=\"0.%ld\"] A bench entry with a message of "
            "a usual length, user started job",
            i + 1);
        frames += std::to_string(i + 2) + " syslog " + std::to_string(length) + " ";
        frames.append(message, static_cast<std::size_t>(length));
        frames += '\n';
        ends.push_back(frames.size());
    }
    int fd = connectTo(argv[1], argv[2]);
    if (fd < 0) {
        std::perror("connect");
        return 1;
    }
    const std::string offers = "relp_version=0\nrelp_software=reference\ncommands=syslog";
    const std::string open = "1 open " + std::to_string(offers.size()) + " " + offers + "\n";
    if (!sendAll(fd, open.data(), open.size())) return 1;
    auto begin = std::chrono::steady_clock::now();
    long sent = 0;      // frames whose bytes went out
    std::size_t at = 0; // bytes of frames sent
    long answered = -1; // the open's answer counts too
    std::string in;
    char buffer[1 << 16];
    while (answered < count) {
        bool wantSend = sent < count && sent - answered < window;
        pollfd one{fd, static_cast<short>(POLLIN | (wantSend ? POLLOUT : 0)), 0};
        if (poll(&one, 1, 10000) <= 0) {
            std::fprintf(stderr, "no answer\n");
            return 1;
        }
        if ((one.revents & POLLOUT) != 0 && wantSend) {
            long upTo = sent + (window - (sent - answered));
            if (upTo > count) upTo = count;
            std::size_t end = ends[static_cast<std::size_t>(upTo - 1)];
            ssize_t n = send(fd, frames.data() + at, end - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) return 1;
            if (n > 0) at += static_cast<std::size_t>(n);
            while (sent < count && ends[static_cast<std::size_t>(sent)] <= at)
                ++sent;
        }
        if ((one.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) {
                std::fprintf(stderr, "the collector closed the connection\n");
                return 1;
            }
            if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
            // Each answer is one frame "TXNR rsp LEN DATA\n"; only their count matters here.
            std::size_t start = 0;
            for (;;) {
                std::size_t a = in.find(' ', start);
                std::size_t b = a == std::string::npos ? a : in.find(' ', a + 1);
                std::size_t c = b == std::string::npos ? b : in.find_first_of(" \n", b + 1);
                if (c == std::string::npos) break;
                std::size_t length = std::strtoul(in.c_str() + b + 1, nullptr, 10);
                std::size_t frameEnd = (length > 0 ? c + 1 : c) + length + 1;
                if (in.size() < frameEnd) break;
                ++answered;
                start = frameEnd;
            }
            in.erase(0, start);
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::fprintf(stderr, "%ld frames acknowledged in %.3f s: %.0f a second\n", count, seconds,
                 static_cast<double>(count) / seconds);
    std::string closing = std::to_string(count + 2) + " close 0\n";
    sendAll(fd, closing.data(), closing.size());
    ::close(fd);
    return 0;
}
