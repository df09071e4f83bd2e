/*
 * Gives tests their scratch folders, runs programs in forked children while collecting what they
 * print, and builds or takes apart log entries, journals and report lines. A test's folder exists
 * from SetUp to TearDown, and path and asNobody rely on it. asNobody fills in options that the
 * test hands on to runProgram, which drops to that user in the child just before the program
 * starts. handEntry and messageOf share one byte layout and one XOR rule, so an entry built with a
 * key is read back only with the same key.
 */
#include "testkit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

namespace {

// A folder is opened to its owner before it is emptied; a link is removed as it is, since
// chmod would follow it and change what it points at (a device, a file outside the test).
int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_SL && type != FTW_SLN) ::chmod(path, 0700);
    // A non-zero result ends the walk at this entry, so what has not been visited yet stays on
    // disk.
    return ::remove(path);
}

// Reads both pipes to their ends without letting either fill up.
void drain(int outFd, int errFd, std::string* out, std::string* err) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe reports an event too, so its end is met by the read below returning 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err)->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll passes over a negative descriptor, so the other pipe can be waited for
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

void TempDirTest::SetUp() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/logkit-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // ending zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(::mkdtemp(name.data()), nullptr) << std::strerror(errno);
    dir = name.data();
}

void TempDirTest::TearDown() {
    // FTW_DEPTH visits a folder's contents before the folder, which remove can only delete when
    // empty; FTW_PHYS keeps the walk from following links out of the test folder. An empty name
    // means the folder was never made.
    if (!dir.empty()) ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (!publicDir.empty()) ::nftw(publicDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {

// True when the user can search folder and run program, asked of the system in a child that
// has become that user.
bool userReaches(uid_t user, gid_t group, const std::string& folder, const std::string& program) {
    pid_t child = ::fork();
    if (child == 0) {
        // The groups go first: once setuid has given up root, the process may no longer change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) _exit(2);
        _exit(::access(folder.c_str(), X_OK) == 0 && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A failed fork, a failed change of user and a refused access all come out as false.
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// On each early return reason says what was lacking and program is left unset; program and options
// are filled only after every check has passed.
NobodyRun TempDirTest::asNobody(const std::string& program) {
    NobodyRun run;
    if (::geteuid() != 0) {
        run.reason = "only root can run a program as another user";
        return run;
    }
    const struct passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) {
        run.reason = "there is no user nobody to drop root's rights to";
        return run;
    }
    // The build may lie in a folder that nobody cannot enter: the copy goes to /tmp.
    if (publicDir.empty()) {
        char pattern[] = "/tmp/logkit-program-XXXXXX";
        // mkdtemp makes the folder for its owner alone, so it is opened for others to enter.
        if (::mkdtemp(pattern) == nullptr || ::chmod(pattern, 0755) != 0) {
            run.reason = std::string("no folder for the program's copy: ") + std::strerror(errno);
            return run;
        }
        // Kept for later calls in the same test, which put their copies in this folder too, and
        // for TearDown to remove.
        publicDir = pattern;
    }
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is taken.
    std::string copy = publicDir + "/" + program.substr(program.rfind('/') + 1);
    writeFile(copy, readFile(program));
    // writeFile reports no failure, so comparing the sizes is what reveals a short copy.
    if (::chmod(copy.c_str(), 0755) != 0 || fileSize(copy) != fileSize(program)) {
        run.reason = "the program could not be copied to " + copy;
        return run;
    }
    if (!userReaches(entry->pw_uid, entry->pw_gid, dir, copy)) {
        run.reason = "the user nobody cannot enter the test folder " + dir +
                     " (set TMPDIR to a folder that others can enter)";
        return run;
    }
    run.program = copy;
    run.options.runAsUser = static_cast<int>(entry->pw_uid);
    run.options.runAsGroup = static_cast<int>(entry->pw_gid);
    return run;
}

std::string TempDirTest::path(const std::string& name) const {
    return dir + "/" + name;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) return result;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::unsetenv("MARKLET_KEY");
        ::unsetenv("MARKLET_KEY_FILE");
        for (const auto& name : options.unsetEnv)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : options.setEnv)
            ::setenv(name.c_str(), value.c_str(), 1);
        // Zero is a real limit; only a negative value leaves the size unlimited here. The limit
        // survives execv.
        if (options.fileSizeLimit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.runAsGroup >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(options.runAsGroup)) != 0))
            _exit(125);
        if (options.runAsUser >= 0 && ::setuid(static_cast<uid_t>(options.runAsUser)) != 0)
            _exit(125);
        // This comes after the change of user, so the folder must be open to that user, and a
        // relative program path is looked up from here.
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        // Reached only when execv fails. The caller sees 125, 126 or 127 as an ordinary exitCode,
        // so a program's own use of these values looks the same.
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed first, or the reads would never meet an end. Waiting
    // comes after draining, since a child blocked on a full pipe would never exit.
    drain(outPipe[0], errPipe[0], &result.out, &result.err);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string gzipProgram() {
    const char* search = std::getenv("PATH");
    std::istringstream folders(search != nullptr ? search : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH stands for the current folder.
        std::string program = (folder.empty() ? "." : folder) + "/gzip";
        if (::access(program.c_str(), X_OK) == 0) return program;
    }
    return "";
}

std::string gzipped(const std::string& file, int level) {
    // -n leaves the name and time out of the header, so they do not affect the bytes. Without a
    // gzip, the empty program name fails to start and the result is empty.
    RunResult run = runProgram(gzipProgram(), {"-c", "-n", "-" + std::to_string(level), file});
    return run.exitCode == 0 ? run.out : std::string();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // "a\r\nb\n" gives "a" and "b": the last line end adds no empty line, while blank lines in
        // between are kept.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string journalWrittenElsewhere(const std::string& journal, bool withContent) {
    std::string out;
    for (const std::string& line : splitLines(journal)) {
        if (line.rfind("content ", 0) == 0 && !withContent) continue;
        if (line.rfind("rotation ", 0) != 0) {
            out += line + "\n";
            continue;
        }
        // With a tail of " x", "rotation 5 10 5 11 x" becomes "rotation 3735928559 1000013
        // 3735928559 1000014 x". Both inodes move by the same amount, so equal ones stay equal and
        // different ones stay different.
        std::istringstream fields(line);
        std::string tag, rest;
        unsigned long long device = 0, inode = 0, newDevice = 0, newInode = 0;
        fields >> tag >> device >> inode >> newDevice >> newInode;
        // The rest keeps its leading blank, so none is added when the line is put together.
        std::getline(fields, rest);
        out += "rotation 3735928559 " + std::to_string(inode + 1000003) + " 3735928559 " +
               std::to_string(newInode + 1000003) + rest + "\n";
    }
    return out;
}

std::string csvMessage(const std::string& line) {
    std::size_t start = line.rfind(",\"");
    // For 1,"a","hi" the last pair starts at 5, so 10 - 5 - 3 = 2 characters are taken from 7: hi.
    // The 3 covers the comma and both quotes; quotes doubled inside a message stay doubled.
    return start == std::string::npos ? "" : line.substr(start + 2, line.size() - start - 3);
}

std::vector<std::string> csvMessages(const std::string& out) {
    std::vector<std::string> messages;
    for (const std::string& line : splitLines(out))
        messages.push_back(csvMessage(line));
    return messages;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

long long fileSize(const std::string& path) {
    struct stat st;
    // This one follows links; -1 tells a missing file from an empty one.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

namespace {

void putWord(std::string* bytes, std::uint16_t value) {
    // Low byte first: 2026 is 0x07EA and is stored as EA 07.
    bytes->push_back(static_cast<char>(value & 0xFF));
    bytes->push_back(static_cast<char>(value >> 8));
}

// Filled with blanks to width - 1, each byte XOR (key byte | 0x80), then a zero byte.
void putEnciphered(std::string* bytes, std::string text, std::size_t width,
                   const std::string& key) {
    // resize also cuts a longer text to width - 1. The key restarts at each field and must not be
    // empty, since its size is the divisor below.
    text.resize(width - 1, ' ');
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes->push_back(
            static_cast<char>(static_cast<unsigned char>(text[i]) ^
                              (static_cast<unsigned char>(key[i % key.size()]) | 0x80)));
    bytes->push_back('\0');
}

} // namespace

std::string handEntry(const HandEntry& entry) {
    std::string bytes;
    for (std::uint16_t word : {entry.version, entry.year, entry.month, entry.day, entry.hour,
                               entry.minute, entry.second})
        putWord(&bytes, word);
    std::string node = entry.nodeAddress;
    // A shorter address is filled with zeros and a longer one cut, so the fields after it keep
    // their places.
    node.resize(13, '\0');
    bytes += node;
    putEnciphered(&bytes, entry.loginName, 48, entry.key);
    putEnciphered(&bytes, entry.message, 256, entry.key);
    return bytes;
}

std::string messageOf(const std::string& entry, const std::string& key) {
    std::string text;
    for (std::size_t i = 0; i < 255; ++i) {
        // The message begins after 14 bytes of words, 13 of address and 48 of login name: 75. The
        // entry must hold at least 330 bytes.
        unsigned char byte = static_cast<unsigned char>(entry[75 + i]);
        text.push_back(
            static_cast<char>(byte ^ (static_cast<unsigned char>(key[i % key.size()]) | 0x80)));
    }
    // Blanks that ended the original message cannot be told from the filling and go with it.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace testkit
