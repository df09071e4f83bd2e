// tallyset ship against a small collector of this test's own, which can do on demand what
// rsyslog cannot: not be there at the start, refuse the session, go away and come back, take
// frames and answer none, cut the connection in the middle of a frame, answer with an error
// code. Each time the shipper says so once, tries again, sends again what was not acknowledged
// and skips nothing; the cursor names only acknowledged entries; a stop ends it within the
// acknowledgement timeout. And the seam's sockets made to move a few bytes at a time, or to fail.
#include "child_main.h"
#include "commands.h"
#include "platform.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testkit::readFile;
using testkit::runProgram;

// What the collector does on one connection.
struct Behaviour {
    int openCode = 200;   // the answer to the open
    int answerFirst = -1; // answer this many syslog frames, then none (-1: every one)
    int errorAt = -1;     // answer the frame of this count (from 0) with 500, and go on reading
    long cutAfter = -1;   // close the connection once this many bytes of syslog frames came
    bool goAway = false;  // with cutAfter: also stop listening for awayMs
    int awayMs = 0;
};

// A RELP collector on 127.0.0.1 in a thread: one connection at a time, each with the next
// behaviour of its plan (the last one repeating), every whole syslog frame's data kept in order.
class FakeCollector {
  public:
    explicit FakeCollector(std::vector<Behaviour> plan, int startAfterMs = 0)
        : plan_(std::move(plan)) {
        listener_ = listenOn(0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (startAfterMs > 0) {
            ::close(listener_);
            listener_ = -1;
        }
        thread_ = std::thread([this, startAfterMs] { run(startAfterMs); });
    }
    ~FakeCollector() {
        stop_ = true;
        thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    int port() const { return port_; }
    std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
    // The data of every syslog frame received, whole, in order, over all connections.
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }
    // The data of the frames answered with 200, of every connection or of the one given.
    std::vector<std::string> answered(int connection = -1) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> frames;
        for (const auto& [on, data] : answered_)
            if (connection < 0 || on == connection) frames.push_back(data);
        return frames;
    }
    int connections() const { return connections_; }
    // Waits up to waitMs until done holds; answers whether it did.
    bool waitFor(const std::function<bool()>& done, int waitMs = 20000) {
        for (int waited = 0; waited < waitMs; waited += 20) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

  private:
    int listenOn(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Waits up to 50 ms for fd to be readable.
    static bool readable(int fd) {
        pollfd one{fd, POLLIN, 0};
        return ::poll(&one, 1, 50) > 0;
    }
    static void sendAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    void run(int startAfterMs) {
        if (startAfterMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(startAfterMs));
            listener_ = listenOn(port_);
        }
        while (!stop_) {
            if (listener_ < 0 || !readable(listener_)) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::size_t which = static_cast<std::size_t>(connections_.load());
            Behaviour behaviour = plan_[which < plan_.size() ? which : plan_.size() - 1];
            ++connections_;
            serve(fd, behaviour);
            ::close(fd);
            if (behaviour.goAway) {
                ::close(listener_);
                listener_ = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.awayMs));
                listener_ = listenOn(port_);
            }
        }
    }
    // One connection: frames read and answered as the behaviour says.
    void serve(int fd, const Behaviour& behaviour) {
        std::string in;
        long syslogBytes = 0;
        int syslogFrames = 0;
        while (!stop_) {
            if (!readable(fd)) continue;
            char buffer[65536];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            in.append(buffer, static_cast<std::size_t>(n));
            for (;;) {
                // TXNR SP COMMAND SP DATALEN [SP DATA] LF
                std::size_t a = in.find(' ');
                std::size_t b = a == std::string::npos ? a : in.find(' ', a + 1);
                std::size_t c = b == std::string::npos ? b : in.find_first_of(" \n", b + 1);
                if (c == std::string::npos) break;
                std::string txnr = in.substr(0, a);
                std::string command = in.substr(a + 1, b - a - 1);
                std::size_t length = std::stoul(in.substr(b + 1, c - b - 1));
                std::size_t dataAt = length > 0 ? c + 1 : c;
                if (in.size() < dataAt + length + 1) {
                    if (command == "syslog" && behaviour.cutAfter >= 0 &&
                        syslogBytes + static_cast<long>(in.size()) > behaviour.cutAfter)
                        return; // cut in the middle of this frame
                    break;
                }
                std::string data = in.substr(dataAt, length);
                in.erase(0, dataAt + length + 1);
                if (command == "open") {
                    std::string answer =
                        behaviour.openCode == 200
                            ? "200 OK\nrelp_version=0\nrelp_software=fake\ncommands=syslog"
                            : std::to_string(behaviour.openCode) + " not now";
                    std::string reply = txnr;
                    reply.append(" rsp ").append(std::to_string(answer.size()));
                    reply.append(" ").append(answer).append("\n");
                    sendAll(fd, reply);
                    if (behaviour.openCode != 200) return;
                } else if (command == "syslog") {
                    syslogBytes += static_cast<long>(dataAt + length + 1);
                    if (behaviour.cutAfter >= 0 && syslogBytes > behaviour.cutAfter) return;
                    {
                        std::lock_guard<std::mutex> hold(mutex_);
                        received_.push_back(data);
                    }
                    int count = syslogFrames++;
                    if (count == behaviour.errorAt) {
                        sendAll(fd, txnr + " rsp 16 500 disk is full\n");
                    } else if (behaviour.answerFirst < 0 || count < behaviour.answerFirst) {
                        {
                            std::lock_guard<std::mutex> hold(mutex_);
                            answered_.emplace_back(connections_ - 1, data);
                        }
                        sendAll(fd, txnr + " rsp 6 200 OK\n");
                    }
                } else if (command == "close") {
                    sendAll(fd, txnr + " rsp 0\n");
                    return;
                }
            }
        }
    }

    std::vector<Behaviour> plan_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<std::pair<int, std::string>> answered_;
    std::thread thread_;
};

// The id of a message: what stands in id="...".
std::string idOf(const std::string& message) {
    std::size_t at = message.find(" id=\"");
    if (at == std::string::npos) return "";
    at += 5;
    return message.substr(at, message.find('"', at) - at);
}

std::vector<std::string> idsOf(const std::vector<std::string>& messages) {
    std::vector<std::string> ids;
    ids.reserve(messages.size());
    for (const std::string& message : messages)
        ids.push_back(idOf(message));
    return ids;
}

// A shipper running in the background, its standard error in a file.
class Shipper {
  public:
    Shipper(const std::vector<std::string>& args, const std::string& errFile) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(err, 2);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::unsetenv("MARKLET_KEY");
            ::unsetenv("MARKLET_KEY_FILE");
            std::vector<char*> argv;
            std::vector<std::string> all = {TALLYSET_EXE, "ship"};
            all.insert(all.end(), args.begin(), args.end());
            argv.reserve(all.size() + 1);
            for (std::string& arg : all)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(TALLYSET_EXE, argv.data());
            ::_exit(127);
        }
    }
    ~Shipper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    // Sends the signal and waits for the end: the signal that ended it, or -(exit status + 1);
    // *tookMs how long the end took.
    int stop(int signal, long* tookMs = nullptr) {
        auto begin = std::chrono::steady_clock::now();
        ::kill(pid_, signal);
        int status = wait();
        if (tookMs != nullptr)
            *tookMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - begin)
                                            .count());
        return status;
    }

  private:
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -(WEXITSTATUS(status) + 1);
    }
    pid_t pid_ = -1;
};

class ShipTest : public testkit::TempDirTest {
  protected:
    std::string log() const { return path("apps.log"); }
    std::string cursor() const { return path("ship.cursor"); }
    std::string errors() const { return path("ship.err"); }
    void append(int count, const std::string& prefix = "event") {
        for (int i = 0; i < count; ++i) {
            auto run = runProgram(testkit::marklet(), {log(), prefix + " " + std::to_string(i)});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
    }
    std::vector<std::string> args(const FakeCollector& collector,
                                  const std::vector<std::string>& more = {}) const {
        std::vector<std::string> all = {"--to",   collector.target(), "--cursor-file",
                                        cursor(), "--ack-timeout",    "1"};
        all.insert(all.end(), more.begin(), more.end());
        all.push_back(log());
        return all;
    }
    // The ids 0.1 to 0.count, as the log's entries have them.
    static std::vector<std::string> firstIds(int count, int from = 1) {
        std::vector<std::string> ids;
        for (int i = from; i <= count; ++i)
            ids.push_back("0." + std::to_string(i));
        return ids;
    }
    std::vector<std::string> errorLines() const { return testkit::splitLines(readFile(errors())); }
};

// Every entry arrives, whatever the collector did first; a copy only of an entry that was not
// acknowledged, byte for byte; the loss said once and the connection's return once.
TEST_F(ShipTest, EachFaultOfTheCollectorIsToldOnceAndNothingIsSkipped) {
    struct Case {
        const char* name;
        std::vector<Behaviour> plan;
        int startAfterMs;
        const char* lost; // the words of the line that tells the loss
    } cases[] = {
        {"not there at the start", {Behaviour{}}, 1500, "no connection (Connection refused)"},
        {"refusing the session",
         {Behaviour{.openCode = 500}, Behaviour{}},
         0,
         "the collector refused the session: 500 not now"},
        {"killed and started again",
         {Behaviour{.answerFirst = 2, .cutAfter = 600, .goAway = true, .awayMs = 1200},
          Behaviour{}},
         0,
         "the collector closed the connection"},
        {"stalling", {Behaviour{.answerFirst = 1}, Behaviour{}}, 0, "no answer within 1 s"},
        {"cut in the middle of a frame",
         {Behaviour{.answerFirst = 1, .cutAfter = 300}, Behaviour{}},
         0,
         "the collector closed the connection"},
        {"answering with an error code",
         {Behaviour{.errorAt = 2}, Behaviour{}},
         0,
         "the collector answered 500 disk is full"},
        // A collector that takes the session and fails each message is not back: one line
        // for the loss, none for each try, one once a message is acknowledged again.
        {"answering every message with an error code, three sessions long",
         {Behaviour{.errorAt = 0}, Behaviour{.errorAt = 0}, Behaviour{.errorAt = 0}, Behaviour{}},
         0,
         "the collector answered 500 disk is full"},
    };
    append(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(cursor().c_str());
        std::remove(errors().c_str());
        FakeCollector collector(c.plan, c.startAfterMs);
        Shipper shipper(args(collector), errors());
        std::vector<std::string> want = firstIds(7);
        ASSERT_TRUE(collector.waitFor([&] {
            std::vector<std::string> ids = idsOf(collector.answered(collector.connections() - 1));
            return !ids.empty() && ids.back() == "0.7" && errorLines().size() >= 2;
        })) << readFile(errors());
        EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
        // Every id reached the collector; one that came twice came as the same bytes.
        std::vector<std::string> received = collector.received();
        for (std::size_t i = 0; i < received.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                if (idOf(received[i]) == idOf(received[j])) {
                    EXPECT_EQ(received[i], received[j]) << idOf(received[i]);
                }
            }
        std::vector<std::string> lines = errorLines();
        ASSERT_EQ(lines.size(), 2u) << readFile(errors());
        EXPECT_NE(lines[0].find(c.lost), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("connected again after"), std::string::npos) << lines[1];
        // The last connection took the entries from the first not acknowledged on, in order, and
        // the ones before it were acknowledged on an earlier one.
        std::vector<std::string> last = idsOf(collector.answered(collector.connections() - 1));
        ASSERT_FALSE(last.empty());
        int first = std::stoi(last.front().substr(2));
        EXPECT_EQ(last, firstIds(7, first));
        std::vector<std::string> before = idsOf(collector.answered());
        for (const std::string& id : firstIds(first - 1))
            EXPECT_NE(std::find(before.begin(), before.end(), id), before.end()) << id;
    }
}

// The cursor moves only past what the collector acknowledged: with two of seven entries
// answered, a stop leaves it after the second, within the acknowledgement timeout, and the next
// run sends the third on.
TEST_F(ShipTest, TheCursorNamesOnlyAcknowledgedEntries) {
    append(6);
    {
        FakeCollector collector({Behaviour{.answerFirst = 2}});
        Shipper shipper(args(collector, {"--ack-timeout", "3"}), errors());
        ASSERT_TRUE(collector.waitFor([&] { return collector.received().size() == 7; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long tookMs = 0;
        EXPECT_EQ(shipper.stop(SIGTERM, &tookMs), SIGTERM);
        EXPECT_LT(tookMs, 3000 + 2000) << "a stop waits the acknowledgement timeout at most";
        EXPECT_EQ(idsOf(collector.answered()), firstIds(2));
    }
    std::string saved = readFile(cursor());
    EXPECT_NE(saved.find(" 662 "), std::string::npos) << saved; // after the second entry
    FakeCollector collector({Behaviour{}});
    Shipper shipper(args(collector), errors());
    ASSERT_TRUE(collector.waitFor([&] { return collector.answered().size() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
    EXPECT_EQ(idsOf(collector.answered()), firstIds(7, 3));
    EXPECT_NE(readFile(cursor()).find(" 2317 "), std::string::npos) << readFile(cursor());
}

// Killed at once while frames are in flight: the next run sends again at most the window, from
// the first entry not saved, and loses none.
TEST_F(ShipTest, AKilledShipperSendsAgainAtMostTheWindow) {
    append(40);
    std::vector<std::string> all = firstIds(41);
    {
        FakeCollector collector({Behaviour{.answerFirst = 20}});
        Shipper shipper(args(collector, {"--window", "8"}), errors());
        ASSERT_TRUE(collector.waitFor([&] { return collector.answered().size() == 20; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(shipper.stop(SIGKILL), SIGKILL);
        // The window holds the shipper back: no more than 8 beyond what was saved went out.
        EXPECT_LE(collector.received().size(), 20u + 8u);
    }
    FakeCollector collector({Behaviour{}});
    Shipper shipper(args(collector, {"--window", "8"}), errors());
    ASSERT_TRUE(collector.waitFor([&] {
        std::vector<std::string> ids = idsOf(collector.answered());
        return !ids.empty() && ids.back() == "0.41";
    }));
    EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
    std::vector<std::string> again = idsOf(collector.answered());
    ASSERT_FALSE(again.empty());
    int first = std::stoi(again.front().substr(2));
    EXPECT_GE(first, 20 - 8 + 1) << "more than the window sent again";
    EXPECT_LE(first, 21) << "an entry never acknowledged was skipped";
    EXPECT_EQ(again, firstIds(41, first));
}

// The archive the cursor names, removed, and its name and inode taken by another file (here: the
// same file written over with other entries): the cursor's entry is not in it, so it is not
// read as the rest of the archive; the run says so and goes on with the log that followed.
TEST_F(ShipTest, AFileThatTookTheArchivesInodeIsNotShippedAsTheArchive) {
    append(3);
    {
        FakeCollector collector({Behaviour{}});
        Shipper shipper(args(collector), errors());
        ASSERT_TRUE(collector.waitFor([&] { return collector.answered().size() == 4; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
    }
    std::string archive = path("apps.1.log");
    auto rotated = runProgram(TALLYSET_EXE, {"rotate", log(), archive});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    append(1, "after the rotation");
    // Written over in place: the inode stays, the bytes are another file's.
    std::string foreign;
    for (int i = 0; i < 6; ++i) {
        testkit::HandEntry entry;
        entry.message = "foreign " + std::to_string(i);
        foreign += testkit::handEntry(entry);
    }
    int fd = ::open(archive.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, foreign.data(), foreign.size()), static_cast<ssize_t>(foreign.size()));
    ::close(fd);
    std::remove(errors().c_str());
    FakeCollector collector({Behaviour{}});
    Shipper shipper(args(collector), errors());
    ASSERT_TRUE(collector.waitFor([&] { return collector.answered().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
    for (const std::string& message : collector.received())
        EXPECT_EQ(message.find("foreign"), std::string::npos) << message;
    EXPECT_EQ(idsOf(collector.answered()), (std::vector<std::string>{"1.1", "1.2"}));
    EXPECT_NE(readFile(errors()).find(archive + ": "), std::string::npos) << readFile(errors());
}

// Two rotations while the shipper is down, and the second archive's name and inode then taken
// by another file: the follower, catching up through the journal, ships the first archive's
// rest and the log, never the file at the second archive's name, and says so.
TEST_F(ShipTest, AFileThatTookALaterArchivesInodeIsNotShipped) {
    append(2);
    {
        FakeCollector collector({Behaviour{}});
        Shipper shipper(args(collector), errors());
        ASSERT_TRUE(collector.waitFor([&] { return collector.answered().size() == 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
    }
    append(1, "in the first archive");
    std::string first = path("apps.1.log");
    std::string second = path("apps.2.log");
    auto rotated = runProgram(TALLYSET_EXE, {"rotate", log(), first});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    append(1, "in the second archive");
    rotated = runProgram(TALLYSET_EXE, {"rotate", log(), second});
    ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
    append(1, "in the log");
    std::string foreign;
    for (int i = 0; i < 4; ++i) {
        testkit::HandEntry entry;
        entry.message = "foreign " + std::to_string(i);
        foreign += testkit::handEntry(entry);
    }
    int fd = ::open(second.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, foreign.data(), foreign.size()), static_cast<ssize_t>(foreign.size()));
    ::close(fd);
    std::remove(errors().c_str());
    FakeCollector collector({Behaviour{}});
    Shipper shipper(args(collector), errors());
    ASSERT_TRUE(collector.waitFor([&] {
        std::vector<std::string> ids = idsOf(collector.answered());
        return !ids.empty() && ids.back() == "2.2";
    })) << readFile(errors());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
    for (const std::string& message : collector.received())
        EXPECT_EQ(message.find("foreign"), std::string::npos) << message;
    EXPECT_EQ(idsOf(collector.answered()), (std::vector<std::string>{"0.4", "2.1", "2.2"}));
    EXPECT_NE(readFile(errors()).find(second), std::string::npos) << readFile(errors());
}

// The seam's sockets under faults: sends that take a few bytes, receives that give one byte,
// connections that fail at first; the frames still arrive whole, the failures told once.
int connectFailures = 0;
std::int64_t shortSend(std::int64_t socket, const void* data, std::size_t count) {
    return nativePlatform.socketSend(socket, data, count < 5 ? count : 5);
}
std::int64_t oneByteReceive(std::int64_t socket, void* buffer, std::size_t count) {
    return nativePlatform.socketReceive(socket, buffer, count < 1 ? count : 1);
}
std::int64_t failingConnect(const char* host, const char* port, int waitMs) {
    if (connectFailures-- > 0) return -ECONNREFUSED;
    return nativePlatform.connectTcp(host, port, waitMs);
}

TEST_F(ShipTest, SocketsThatMoveFewBytesOrFailAtFirstStillCarryEveryFrameWhole) {
    append(30);
    FakeCollector collector({Behaviour{}});
    std::string pidFile = path("child.pid");
    std::thread stopper([&] {
        collector.waitFor([&] { return collector.answered().size() == 31; }, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pid_t child = static_cast<pid_t>(std::stol(readFile(pidFile)));
        ::kill(child, SIGTERM);
    });
    std::vector<std::string> run = {"ship"};
    for (const std::string& arg : args(collector))
        run.push_back(arg);
    // Frames that move a byte at a time under the sanitizers on a busy machine may take more
    // than a second to be answered; a lost answer here would be a fault of the test, not told.
    for (std::size_t i = 0; i + 1 < run.size(); ++i)
        if (run[i] == "--ack-timeout") run[i + 1] = "10";
    testkit::ChildMainRun child = testkit::runMainInChild(shipCommand, run, [&](int reportFd) {
        ::dup2(reportFd, 2);
        testkit::writeFile(pidFile, std::to_string(::getpid()));
        connectFailures = 2;
        platform.socketSend = shortSend;
        platform.socketReceive = oneByteReceive;
        platform.connectTcp = failingConnect;
    });
    stopper.join();
    EXPECT_EQ(child.signal, SIGTERM) << child.report;
    EXPECT_EQ(idsOf(collector.answered()), firstIds(31));
    std::vector<std::string> lines = testkit::splitLines(child.report);
    ASSERT_EQ(lines.size(), 2u) << child.report;
    EXPECT_NE(lines[0].find("no connection (Connection refused)"), std::string::npos);
    EXPECT_NE(lines[1].find("connected again"), std::string::npos);
}

// The n-th send, receive or wait of the socket fails once with an error of the system: the
// connection is dropped there, told once, made again, and every entry arrives; an entry that
// came twice came as the same bytes.
int failAt = 0;
std::atomic<int> sends{0}, receives{0}, waits{0};
std::int64_t failingSend(std::int64_t socket, const void* data, std::size_t count) {
    if (++sends == failAt) return -ECONNRESET;
    return nativePlatform.socketSend(socket, data, count < 300 ? count : 300);
}
std::int64_t failingReceive(std::int64_t socket, void* buffer, std::size_t count) {
    if (++receives == failAt) return -ECONNRESET;
    return nativePlatform.socketReceive(socket, buffer, count < 40 ? count : 40);
}
std::int64_t failingWait(std::int64_t socket, bool wantWrite, int waitMs) {
    if (++waits == failAt) return -EINVAL;
    return nativePlatform.socketWait(socket, wantWrite, waitMs);
}

TEST_F(ShipTest, ASocketCallThatFailsIsALostConnectionAndNothingIsLost) {
    append(30);
    struct Case {
        const char* call;
        int n;
        void (*install)();
        const char* said;
    } cases[] = {
        {"send", 3, [] { platform.socketSend = failingSend; }, "Connection reset by peer"},
        {"send", 9, [] { platform.socketSend = failingSend; }, "Connection reset by peer"},
        {"receive", 2, [] { platform.socketReceive = failingReceive; }, "Connection reset by peer"},
        {"receive", 8, [] { platform.socketReceive = failingReceive; }, "Connection reset by peer"},
        {"wait", 1, [] { platform.socketWait = failingWait; }, "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.n));
        std::remove(cursor().c_str());
        FakeCollector collector({Behaviour{}});
        std::string pidFile = path("child.pid");
        std::remove(pidFile.c_str());
        std::thread stopper([&] {
            collector.waitFor(
                [&] {
                    std::vector<std::string> ids = idsOf(collector.answered());
                    return collector.connections() >= 2 && !ids.empty() && ids.back() == "0.31";
                },
                30000);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            pid_t child = static_cast<pid_t>(std::stol(readFile(pidFile)));
            ::kill(child, SIGTERM);
        });
        std::vector<std::string> run = {"ship"};
        for (const std::string& arg : args(collector))
            run.push_back(arg);
        testkit::ChildMainRun child = testkit::runMainInChild(shipCommand, run, [&](int reportFd) {
            ::dup2(reportFd, 2);
            testkit::writeFile(pidFile, std::to_string(::getpid()));
            failAt = c.n;
            c.install();
        });
        stopper.join();
        EXPECT_EQ(child.signal, SIGTERM) << child.report;
        std::vector<std::string> received = collector.received();
        std::vector<std::string> ids = idsOf(collector.answered());
        for (const std::string& id : firstIds(31))
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        for (std::size_t i = 0; i < received.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                if (idOf(received[i]) == idOf(received[j])) {
                    EXPECT_EQ(received[i], received[j]);
                }
            }
        std::vector<std::string> lines = testkit::splitLines(child.report);
        ASSERT_EQ(lines.size(), 2u) << child.report;
        EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("connected again"), std::string::npos) << lines[1];
    }
}

// A lookup of the collector's name that never answers, as getaddrinfo does while a resolver
// stays silent (it retries after a signal); it marks that it began.
std::string lookupMark;
std::int64_t lookupThatNeverAnswers(const char*, const char*, int) {
    ::close(::open(lookupMark.c_str(), O_WRONLY | O_CREAT, 0600));
    for (;;)
        ::pause();
}

// A stop is seen while the lookup of --to hangs: the shipper ends by the signal, not only when
// the resolver gives up (or never).
TEST_F(ShipTest, AStopEndsTheShipperWhileTheLookupOfTheCollectorHangs) {
    // The lookup runs on a thread of the shipper's, here in a child forked from the test's
    // threads; the default and address-sanitized builds run it.
    if (testkit::ThreadSanitizedBuild)
        GTEST_SKIP() << "the thread sanitizer starts no thread in a child forked from threads";
    append(2);
    lookupMark = path("lookup.began");
    std::string pidFile = path("child.pid");
    std::atomic<bool> ended{false};
    std::thread stopper([&] {
        for (int i = 0; i < 1000 && !std::filesystem::exists(lookupMark); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid_t child = static_cast<pid_t>(std::stol(readFile(pidFile)));
        ::kill(child, SIGTERM);
        // Without the stop seen, the run would never end: it is ended after a bound far beyond
        // the acknowledgement timeout, which the test then reports.
        for (int i = 0; i < 1000 && !ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) ::kill(child, SIGKILL);
    });
    testkit::ChildMainRun child =
        testkit::runMainInChild(shipCommand,
                                {"ship", "--to", "collector.invalid:2514", "--cursor-file",
                                 cursor(), "--ack-timeout", "1", log()},
                                [&](int reportFd) {
                                    ::dup2(reportFd, 2);
                                    testkit::writeFile(pidFile, std::to_string(::getpid()));
                                    platform.connectTcp = lookupThatNeverAnswers;
                                });
    ended = true;
    stopper.join();
    EXPECT_TRUE(std::filesystem::exists(lookupMark));
    EXPECT_EQ(child.signal, SIGTERM) << child.report;
}

// A journal this run may not append to, as one another user made: the rotation makes it anew.
std::int64_t (*realOpenNoLink)(const char*, OsAccess, bool) = nullptr;
std::int64_t journalNotAppendable(const char* path, OsAccess access, bool createExclusive) {
    std::string name = path;
    const std::string tail = ".rotations";
    if (access == OsAccess::append && !createExclusive && name.size() > tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        return -EACCES;
    return realOpenNoLink(path, access, createExclusive);
}

// The id's generation stays the rotation it was when a rewritten journal keeps only its last
// lines: a journal of many rotations (of another system, so that the cut falls among records
// that carry no number of their own), rewritten at the next rotation, still counts the new log
// as the rotation after them all, and never as an earlier generation's; and so again when the
// journal so made grows and is cut once more.
TEST_F(ShipTest, TheGenerationOutlastsAJournalCutToItsLastLines) {
    append(1);
    const std::string journalPath = path(".apps.log.rotations");
    int rotations = 0; // those the journal has recorded so far
    for (int records : {30000, 20000}) {
        SCOPED_TRACE(std::to_string(records) + " more records");
        // Records of rotations made elsewhere, the last of which put the live log in place.
        struct stat live {};
        ASSERT_EQ(::stat(log().c_str(), &live), 0);
        std::string journal = std::filesystem::exists(journalPath) ? readFile(journalPath) : "";
        for (int i = 1; i <= records; ++i) {
            bool last = i == records;
            std::string n = std::to_string(rotations + i);
            const std::string successor =
                last ? std::to_string(live.st_dev) + " " + std::to_string(live.st_ino)
                     : "77 " + n + "0";
            journal.append("\nrotation 77 ").append(n).append(" ").append(successor);
            journal.append(" apps-").append(n).append(".log .apps.log.new-").append(n).append("\n");
        }
        rotations += records;
        testkit::writeFile(journalPath, journal);
        ::chmod(journalPath.c_str(), 0644);
        ASSERT_GT(journal.size(), std::size_t{1024} * 1024);
        testkit::ChildMainRun rotated = testkit::runMainInChild(
            rotateCommand, {"rotate", log(), path("apps-" + std::to_string(rotations) + "x.log")},
            [](int) {
                realOpenNoLink = platform.openNoLink;
                platform.openNoLink = journalNotAppendable;
            });
        ASSERT_EQ(rotated.exitCode, 0) << rotated.report << rotated.console;
        ++rotations;
        std::string rewritten = readFile(journalPath);
        ASSERT_LT(rewritten.size(), std::size_t{1100} * 1024) << "the journal was not cut";
        EXPECT_EQ(rewritten.rfind("pruned ", 0), 0u) << rewritten.substr(0, 80);
        append(2);
        std::remove(cursor().c_str());
        FakeCollector collector({Behaviour{}});
        Shipper shipper(args(collector), errors());
        ASSERT_TRUE(collector.waitFor([&] { return collector.answered().size() == 3; }))
            << readFile(errors());
        EXPECT_EQ(shipper.stop(SIGTERM), SIGTERM);
        const std::string now = std::to_string(rotations);
        EXPECT_EQ(idsOf(collector.answered()),
                  (std::vector<std::string>{now + ".1", now + ".2", now + ".3"}));
    }
}

// The client's private key is a secret, refused (status 5) as a sealing key is when another may
// read or write it or when it is no regular file, its content never printed; the CA and the
// certificate are public and any mode of theirs is taken.
TEST_F(ShipTest, AClientKeyThatIsNotItsOwnersAloneIsRefusedUnread) {
    const std::string secret = "-----BEGIN PRIVATE KEY-----\nSECRET-MARKER\n";
    const std::string key = path("client.key");
    testkit::writeFile(path("ca.pem"), "not a certificate\n");
    testkit::writeFile(path("client.pem"), "not a certificate\n");
    ::chmod(path("ca.pem").c_str(), 0644);
    ::chmod(path("client.pem").c_str(), 0666);
    append(1);
    struct Case {
        const char* name;
        std::function<void()> make;
        int status;
        const char* said;
    } cases[] = {
        {"readable by others", [&] { ::chmod(key.c_str(), 0604); }, 5, "its owner's alone"},
        {"readable by the group", [&] { ::chmod(key.c_str(), 0640); }, 5, "its owner's alone"},
        {"writable by the group", [&] { ::chmod(key.c_str(), 0620); }, 5, "its owner's alone"},
        {"writable by others", [&] { ::chmod(key.c_str(), 0602); }, 5, "its owner's alone"},
        {"a symbolic link",
         [&] {
             std::filesystem::rename(key, path("real.key"));
             std::filesystem::create_symlink(path("real.key"), key);
         },
         5, "symbolic link"},
        {"a FIFO",
         [&] {
             std::filesystem::remove(key);
             ::mkfifo(key.c_str(), 0600);
         },
         5, "no regular file"},
        {"a folder",
         [&] {
             std::filesystem::remove(key);
             std::filesystem::create_directory(key);
             ::chmod(key.c_str(), 0700);
         },
         5, "no regular file"},
        {"missing", [&] { std::filesystem::remove(key); }, 5, "is not there"},
        // Its owner's alone: taken, and what GnuTLS then makes of the public files is said.
        {"mode 600", [] {}, 2, "no certificate in the CA file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(key);
        std::filesystem::remove(path("real.key"));
        testkit::writeFile(key, secret);
        ::chmod(key.c_str(), 0600);
        c.make();
        auto run = runProgram(TALLYSET_EXE, {"ship", "--to", "127.0.0.1:9", "--cursor-file",
                                             cursor(), "--tls", "--ca", path("ca.pem"), "--cert",
                                             path("client.pem"), "--key", key, log()});
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("SECRET-MARKER"), std::string::npos) << run.err;
        EXPECT_EQ(testkit::splitLines(run.err).size(), 1u) << run.err;
    }
}

} // namespace
