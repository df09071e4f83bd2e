// The platform seam on Linux. It is Linux's own, not a POSIX one: the watch on a folder is
// inotify, the node address comes from /proc/net/route, a timer signal goes to one thread by
// gettid and SIGEV_THREAD_ID, and error texts come from the GNU strerror_r. shared/CMakeLists.txt
// refuses any other system rather than build a seam that half works there.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <initializer_list>
#include <langinfo.h>
#include <locale.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

namespace {

std::int64_t failure() {
    return -static_cast<std::int64_t>(errno);
}

// Writes all count bytes to the descriptor fd, a write after another: the count, or the negated
// error (EIO for a write that makes no way).
std::int64_t writeAllTo(int fd, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? failure() : -EIO;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t linuxConsoleWrite(const char* bytes, std::size_t count) {
    return writeAllTo(STDOUT_FILENO, bytes, count);
}

void linuxRingBell() {
    int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    ssize_t ignored = ::write(tty, "\a", 1);
    (void)ignored;
    ::close(tty);
}

void linuxExitProcess(int code) {
    std::_Exit(code);
}

std::int64_t linuxCommandTail(char*, std::size_t) {
    return -1;
}

bool linuxNamesIgnoreCase() {
    return false;
}

// Texts on Linux are the bytes that the shell and the file system hand over; main's vector is
// the command line.
void linuxTextsInUtf8() {}

std::int64_t linuxCommandArguments(char***) {
    return 0;
}

// The shell has expanded the wildcards already: a name that still holds one is a name.
std::int64_t linuxMatchNames(const char*, void (*)(const char*, void*), void*) {
    return 0;
}

// A terminal shows what the locale says it shows.
OsConsoleShows linuxConsoleShows(int) {
    return OsConsoleShows::notConsole;
}

const char* linuxSetting(const char* name) {
    // The programs read their settings on the main thread and nothing in them sets the
    // environment, so getenv has no writer to race with.
    return std::getenv(name); // NOLINT(concurrency-mt-unsafe)
}

// Opens path with the flags of access and creation and the extra flags given.
std::int64_t openWithFlags(const char* path, OsAccess access, bool createExclusive, int extra) {
    int flags = O_CLOEXEC | extra;
    switch (access) {
    case OsAccess::readOnly:
        flags |= O_RDONLY;
        break;
    case OsAccess::writeOnly:
        flags |= O_WRONLY;
        break;
    case OsAccess::readWrite:
        flags |= O_RDWR;
        break;
    case OsAccess::append:
        flags |= O_WRONLY | O_APPEND;
        break;
    }
    if (createExclusive) flags |= O_CREAT | O_EXCL;
    for (;;) {
        int fd = ::open(path, flags, 0666);
        if (fd >= 0) return fd;
        if (errno != EINTR) return failure();
    }
}

std::int64_t linuxOpen(const char* path, OsAccess access, bool createExclusive) {
    return openWithFlags(path, access, createExclusive, 0);
}

std::int64_t linuxClose(OsFile file) {
    // A close is never retried: after EINTR the descriptor may already be gone.
    return ::close(static_cast<int>(file)) == 0 ? 0 : failure();
}

std::int64_t linuxReadAt(OsFile file, void* buffer, std::size_t count, std::int64_t offset) {
    for (;;) {
        ssize_t n = ::pread(static_cast<int>(file), buffer, count, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return failure();
    }
}

std::int64_t linuxWriteAt(OsFile file, const void* data, std::size_t count, std::int64_t offset) {
    for (;;) {
        ssize_t n = ::pwrite(static_cast<int>(file), data, count, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return failure();
    }
}

std::int64_t linuxAppend(OsFile file, const void* data, std::size_t count) {
    for (;;) {
        ssize_t n = ::write(static_cast<int>(file), data, count);
        if (n >= 0) return n;
        if (errno != EINTR) return failure();
    }
}

std::int64_t linuxSize(OsFile file) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return failure();
    return st.st_size;
}

std::int64_t linuxTruncate(OsFile file, std::int64_t size) {
    for (;;) {
        if (::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0) return 0;
        if (errno != EINTR) return failure();
    }
}

std::int64_t linuxSync(OsFile file) {
    for (;;) {
        if (::fdatasync(static_cast<int>(file)) == 0) return 0;
        if (errno != EINTR) return failure();
    }
}

// Room for the folder part of any path that reaches the system.
constexpr std::size_t FolderTextSize = 4096;

// The folder that holds path: what stands before its last slash ("/" for one at the start, "."
// for none). false when that does not fit the room.
bool folderOf(const char* path, char directory[FolderTextSize]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        return true;
    }
    std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= FolderTextSize) return false;
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    return true;
}

std::int64_t linuxSyncFolderOf(const char* path) {
    char directory[FolderTextSize];
    if (!folderOf(path, directory)) return -ENAMETOOLONG;
    int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure();
    int result = ::fsync(fd);
    std::int64_t answer = result == 0 ? 0 : failure();
    ::close(fd);
    // Some file systems cannot sync a directory; the file's own data is synced regardless.
    return answer == -EINVAL ? 0 : answer;
}

// Open-file-description locks belong to the open file, not the process, so a stray close of
// another descriptor of the same file cannot drop them.
#ifdef F_OFD_SETLK
constexpr int lockCommand = F_OFD_SETLK;
#else
constexpr int lockCommand = F_SETLK;
#endif

std::int64_t setLock(OsFile file, short type, std::int64_t offset, std::int64_t length) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    for (;;) {
        if (::fcntl(static_cast<int>(file), lockCommand, &lock) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return 1;
        return failure();
    }
}

std::int64_t linuxTryLock(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length) {
    return setLock(file, kind == OsLock::exclusive ? F_WRLCK : F_RDLCK, offset, length);
}

std::int64_t linuxUnlock(OsFile file, std::int64_t offset, std::int64_t length) {
    return setLock(file, F_UNLCK, offset, length) == 0 ? 0 : -EIO;
}

std::int64_t linuxIdentity(OsFile file, OsFileIdentity* identity) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return failure();
    identity->device = static_cast<std::uint64_t>(st.st_dev);
    identity->inode = static_cast<std::uint64_t>(st.st_ino);
    return 0;
}

std::int64_t linuxIsRegularFile(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

bool linuxIsExistsError(int error) {
    return error == EEXIST;
}

bool linuxIsNotFoundError(int error) {
    return error == ENOENT || error == ENOTDIR;
}

void linuxLocalTime(OsLocalTime* time) {
    std::time_t now = std::time(nullptr);
    struct tm local;
    std::memset(&local, 0, sizeof local);
    if (::localtime_r(&now, &local) == nullptr) ::gmtime_r(&now, &local);
    time->year = local.tm_year + 1900;
    time->month = local.tm_mon + 1;
    time->day = local.tm_mday;
    time->hour = local.tm_hour;
    time->minute = local.tm_min;
    time->second = local.tm_sec > 59 ? 59 : local.tm_sec;
}

std::int64_t linuxMonotonicMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void linuxSleepMs(int milliseconds) {
    struct timespec pause;
    pause.tv_sec = milliseconds / 1000;
    pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The interface that carries the default IPv4 route, from the kernel's route table.
// false with errno set when the table could not be read, with errno 0 when it has no such route.
bool defaultRouteInterface(char name[IF_NAMESIZE + 1]) {
    std::FILE* routes = std::fopen("/proc/net/route", "re");
    if (routes == nullptr) return false;
    errno = 0;
    char line[512];
    bool found = false;
    if (std::fgets(line, sizeof line, routes) != nullptr) { // the column titles
        while (!found && std::fgets(line, sizeof line, routes) != nullptr) {
            char interface[IF_NAMESIZE + 1];
            unsigned long destination = 1, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0,
                          mask = 1;
            if (std::sscanf(line, "%16s %lx %lx %lx %lu %lu %lu %lx", interface, &destination,
                            &gateway, &flags, &refs, &use, &metric, &mask) == 8 &&
                destination == 0 && mask == 0 && (flags & 0x1) != 0) {
                std::strcpy(name, interface);
                found = true;
            }
        }
    }
    int readError = std::ferror(routes) ? EIO : 0;
    std::fclose(routes);
    errno = readError;
    return found;
}

bool isZeroAddress(const unsigned char* address) {
    for (int i = 0; i < OsNodeAddressSize; ++i)
        if (address[i] != 0) return false;
    return true;
}

// Errors that mean the system could not be asked right now, not that it has nothing to tell.
bool isSystemError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS ||
           error == EIO || error == EAGAIN || error == EINTR;
}

// The 6-byte hardware address of an interface from the kernel's own small text of it, which
// costs far less than the whole interface list. 1 when read, 0 when there is none to read, or
// the negated error when the system could not be asked.
std::int64_t interfaceAddress(const char* name, std::uint8_t address[OsNodeAddressSize]) {
    char path[64 + IF_NAMESIZE];
    std::snprintf(path, sizeof path, "/sys/class/net/%s/address", name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return isSystemError(errno) ? failure() : 0;
    char text[32];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n < 0) return isSystemError(errno) ? failure() : 0;
    text[n] = '\0';
    unsigned int bytes[OsNodeAddressSize];
    char end = '\0';
    if (n != 18 ||
        std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &end) != 7 ||
        end != '\n')
        return 0;
    for (int i = 0; i < OsNodeAddressSize; ++i)
        address[i] = static_cast<std::uint8_t>(bytes[i]);
    return 1;
}

std::int64_t linuxNodeAddress(std::uint8_t address[OsNodeAddressSize]) {
    std::memset(address, 0, OsNodeAddressSize);
    char routeInterface[IF_NAMESIZE + 1];
    bool haveRoute = defaultRouteInterface(routeInterface);
    if (!haveRoute && isSystemError(errno)) return failure();
    if (haveRoute) {
        std::int64_t read = interfaceAddress(routeInterface, address);
        if (read != 0) return read < 0 ? read : 0;
    }
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        // A system without the interface list at all (no netlink) has no network to name.
        return isSystemError(errno) ? failure() : 0;
    }
    // The default route's interface; when it has no hardware address (a tunnel, say) or there
    // is no default route, the first interface by index that is up, not loopback, and has one.
    const struct sockaddr_ll* onRoute = nullptr;
    const struct sockaddr_ll* firstUsable = nullptr;
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        auto link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != OsNodeAddressSize) continue;
        if (haveRoute && std::strcmp(entry->ifa_name, routeInterface) == 0) onRoute = link;
        bool usable = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0 &&
                      !isZeroAddress(link->sll_addr);
        if (usable && (firstUsable == nullptr || link->sll_ifindex < firstUsable->sll_ifindex))
            firstUsable = link;
    }
    const struct sockaddr_ll* chosen = onRoute != nullptr ? onRoute : firstUsable;
    if (chosen != nullptr) std::memcpy(address, chosen->sll_addr, OsNodeAddressSize);
    ::freeifaddrs(list);
    return 0;
}

std::uint8_t linuxConnectionNumber() {
    pid_t session = ::getsid(0);
    return session < 0 ? 0 : static_cast<std::uint8_t>(session & 0xFF);
}

// The name of the real user, from the user database only: the environment can be set by
// anyone, and the name in an entry says who wrote it. An id the database does not know is
// written as its number; a database that cannot be read is a failure.
std::int64_t linuxLoginNameAt(std::uint8_t, std::uint8_t reply[OsLoginReplySize]) {
    constexpr std::size_t nameOffset = 6;
    constexpr std::size_t room = OsLoginReplySize - nameOffset - 1;
    constexpr std::size_t largestScratch = 1 << 20;
    uid_t user = ::getuid();
    struct passwd entry;
    struct passwd* found = nullptr;
    char* name = reinterpret_cast<char*>(reply + nameOffset);
    char small[4096];
    char* scratch = small;
    std::size_t size = sizeof small;
    int result;
    for (;;) {
        result = ::getpwuid_r(user, &entry, scratch, size, &found);
        if (result != ERANGE || size >= largestScratch) break;
        if (scratch != small) std::free(scratch);
        size *= 2;
        scratch = static_cast<char*>(std::malloc(size));
        if (scratch == nullptr) return -ENOMEM;
    }
    bool unknown =
        result == 0 || result == ENOENT || result == ESRCH || result == EBADF || result == EPERM;
    std::int64_t answer = 0;
    if (result == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0')
        std::strncpy(name, found->pw_name, room);
    else if (unknown)
        std::snprintf(name, room + 1, "%lu", static_cast<unsigned long>(user));
    else
        answer = -result;
    name[room] = '\0';
    if (scratch != small) std::free(scratch);
    return answer;
}

std::int64_t linuxProcessId() {
    return ::getpid();
}

// The errors of resolving a name, which are no errno values, lie from here on, so that
// errorText words them with gai_strerror.
constexpr int NameErrorBase = 1 << 20;

// Waits up to waitMs for events of the descriptor: the events that came, 0 when none came in
// time or a signal came between, or the negated error.
std::int64_t pollFor(int fd, short events, int waitMs) {
    pollfd one{fd, events, 0};
    int n = ::poll(&one, 1, waitMs);
    if (n < 0) return errno == EINTR ? 0 : failure();
    return n == 0 ? 0 : one.revents;
}

// Connects a socket that does not block to one address, waiting up to waitMs: the socket, or
// the negated error.
std::int64_t connectTo(const addrinfo* address, int waitMs) {
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      address->ai_protocol);
    if (fd < 0) return failure();
    // The shipper sends its frames in blocks of its own making; a small last one goes at once.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
        std::int64_t error = failure();
        ::close(fd);
        return error;
    }
    std::int64_t ready = pollFor(fd, POLLOUT, waitMs);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready == 0)
        error = ETIMEDOUT;
    else if (ready < 0)
        error = static_cast<int>(-ready);
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) return fd;
    ::close(fd);
    return -static_cast<std::int64_t>(error);
}

std::int64_t linuxConnectTcp(const char* host, const char* port, int waitMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(host, port, &hints, &found);
    if (resolved == EAI_SYSTEM) return failure();
    if (resolved != 0) return -static_cast<std::int64_t>(NameErrorBase - resolved);
    std::int64_t result = -ECONNREFUSED;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        result = connectTo(address, waitMs);
        if (result >= 0) break;
    }
    ::freeaddrinfo(found);
    return result;
}

std::int64_t linuxSocketSend(std::int64_t socket, const void* data, std::size_t count) {
    for (;;) {
        // A peer that went away is an error of this call, never SIGPIPE.
        ssize_t n = ::send(static_cast<int>(socket), data, count, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? -EAGAIN : failure();
    }
}

std::int64_t linuxSocketReceive(std::int64_t socket, void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(socket), buffer, count, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? -EAGAIN : failure();
    }
}

std::int64_t linuxSocketWait(std::int64_t socket, bool wantWrite, int waitMs) {
    short events = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));
    std::int64_t came = pollFor(static_cast<int>(socket), events, waitMs);
    if (came <= 0) return came;
    // A hang-up or an error is for the next receive to tell.
    std::int64_t ready = (came & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
    if ((came & POLLOUT) != 0) ready |= 2;
    return ready;
}

void linuxCloseSocket(std::int64_t socket) {
    if (socket >= 0) ::close(static_cast<int>(socket));
}

void* linuxOpenLibrary(const char* name, char* problem, std::size_t size) {
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && size > 0) {
        const char* reason = ::dlerror(); // NOLINT(concurrency-mt-unsafe): per thread in glibc
        std::snprintf(problem, size, "%s", reason != nullptr ? reason : "cannot be loaded");
    }
    return library;
}

void* linuxLibrarySymbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

std::int64_t linuxHostName(char* buffer, std::size_t size) {
    if (size == 0) return -EINVAL;
    if (::gethostname(buffer, size) != 0) return failure();
    buffer[size - 1] = '\0';
    return 0;
}

// Opened without blocking, so that a FIFO without a writer does not hold the run up; reads then
// block again, so that a pipe whose writer is slow is still read whole.
std::int64_t linuxOpenStream(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        std::int64_t error = failure();
        ::close(fd);
        return error;
    }
    return fd;
}

std::int64_t linuxReadStream(OsFile file, void* buffer, std::size_t count) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(file), buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) return failure();
    }
}

// Whether two paths name one file.
bool nameOneFile(const char* first, const char* second) {
    struct stat a, b;
    return ::stat(first, &a) == 0 && ::stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// A hard link refuses a name that is taken, atomically even over NFS; the old name then goes.
std::int64_t linuxPlace(const char* from, const char* to) {
    if (::link(from, to) != 0) {
        int error = errno;
        // Over NFS a link that was made may still answer an error when the reply was lost: the
        // two names then name one file.
        if (!nameOneFile(from, to)) {
            if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) return 1;
            return -error;
        }
    }
    // The file is in place; a second name that cannot be removed only names the same file.
    ::unlink(from);
    return 0;
}

std::int64_t linuxRemove(const char* path) {
    return ::unlink(path) == 0 ? 0 : failure();
}

std::int64_t linuxRemoveFolder(const char* path) {
    return ::rmdir(path) == 0 ? 0 : failure();
}

std::int64_t linuxPosition(OsFile file) {
    off_t at = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
    return at < 0 ? failure() : static_cast<std::int64_t>(at);
}

#ifdef F_OFD_SETLKW
constexpr int waitingLockCommand = F_OFD_SETLKW;
#else
constexpr int waitingLockCommand = F_SETLKW;
#endif

void wakeFromLockWait(int) {}

// Waits in the kernel for the lock, which wakes the waiter the moment the holder lets go. The
// deadline is a timer on this thread whose signal breaks the wait: due at the deadline, then
// every few milliseconds, in case it came before the wait began.
std::int64_t linuxWaitForLock(OsFile file, OsLock kind, std::int64_t offset, std::int64_t length,
                              int waitMs) {
    short type = kind == OsLock::exclusive ? F_WRLCK : F_RDLCK;
    std::int64_t first = setLock(file, type, offset, length);
    if (first != 1 || waitMs <= 0) return first;
    std::int64_t deadline = linuxMonotonicMs() + waitMs;
#if defined(SIGEV_THREAD_ID)
    struct sigaction wake, previousAction;
    std::memset(&wake, 0, sizeof wake);
    wake.sa_handler = wakeFromLockWait;
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGALRM, &wake, &previousAction);
    sigset_t alarm, previousMask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, &previousMask);
    struct sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = ::gettid();
    timer_t timer;
    bool timed = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    if (timed) {
        struct itimerspec due;
        due.it_value.tv_sec = waitMs / 1000;
        due.it_value.tv_nsec = static_cast<long>(waitMs % 1000) * 1000000L;
        due.it_interval.tv_sec = 0;
        due.it_interval.tv_nsec = 5 * 1000000L;
        timed = ::timer_settime(timer, 0, &due, nullptr) == 0;
        if (!timed) ::timer_delete(timer);
    }
    std::int64_t answer = 1;
    if (timed) {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(offset);
        lock.l_len = static_cast<off_t>(length);
        for (;;) {
            if (::fcntl(static_cast<int>(file), waitingLockCommand, &lock) == 0) {
                answer = 0;
                break;
            }
            if (errno != EINTR) {
                answer = failure();
                break;
            }
            if (linuxMonotonicMs() >= deadline) break;
        }
        ::timer_delete(timer);
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGALRM, &previousAction, nullptr);
    if (timed) return answer;
#endif
    // Without a timer for this thread: try again at short, growing intervals.
    for (int pause = 1;; pause = pause < 8 ? pause * 2 : 10) {
        std::int64_t result = setLock(file, type, offset, length);
        if (result != 1) return result;
        if (linuxMonotonicMs() >= deadline) return 1;
        linuxSleepMs(pause);
    }
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

sigset_t maskBeforeHold;
int holdDepth = 0;

void linuxHoldStopSignals() {
    sigset_t set = stopSignals();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &set, &before);
    if (holdDepth++ == 0) maskBeforeHold = before;
}

// A signal that came in while held is delivered as the mask drops, with its usual effect.
void linuxReleaseStopSignals() {
    if (holdDepth == 0 || --holdDepth > 0) return;
    ::pthread_sigmask(SIG_SETMASK, &maskBeforeHold, nullptr);
}

// The processors this process may run on: fewer than the machine's when a CPU set or taskset
// confines it.
int linuxProcessorCount() {
#ifdef __linux__
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
#endif
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count < 1 ? 1 : static_cast<int>(count);
}

struct ThreadStart {
    void (*run)(void*);
    void* argument;
};

void* linuxThreadMain(void* start) {
    ThreadStart* job = static_cast<ThreadStart*>(start);
    job->run(job->argument);
    std::free(job);
    return nullptr;
}

std::int64_t linuxStartThread(void (*run)(void*), void* argument) {
    auto* job = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (job == nullptr) return -ENOMEM;
    *job = {run, argument};
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) error = ::pthread_attr_setstacksize(&attributes, OsThreadStackSize);
    pthread_t thread;
    if (error == 0) error = ::pthread_create(&thread, &attributes, linuxThreadMain, job);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::free(job);
        return -error;
    }
    static_assert(sizeof(pthread_t) <= sizeof(std::int64_t));
    return static_cast<std::int64_t>(thread);
}

void linuxJoinThread(std::int64_t thread) {
    ::pthread_join(static_cast<pthread_t>(thread), nullptr);
}

void* linuxAllocate(std::size_t size) {
    return std::malloc(size);
}

void* linuxReallocate(void* memory, std::size_t size) {
    return std::realloc(memory, size);
}

void linuxRelease(void* memory) {
    std::free(memory);
}

constexpr int caughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
void (*stopHandler)(int) = nullptr;

void onStopSignal(int signal) {
    int savedErrno = errno;
    if (stopHandler != nullptr) stopHandler(signal);
    errno = savedErrno;
}

void linuxCatchStopSignals(void (*onStop)(int signal)) {
    stopHandler = onStop;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : caughtSignals) {
        struct sigaction before;
        // A signal ignored when the program started (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void linuxEndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

std::int64_t linuxLink(const char* existing, const char* newName) {
    return ::link(existing, newName) == 0 ? 0 : failure();
}

std::int64_t linuxReplace(const char* from, const char* to) {
    return ::rename(from, to) == 0 ? 0 : failure();
}

// The mount a descriptor lies on, where the system tells it (a bind mount has the device of
// the file system it shows, and a link across it fails all the same); 0 where it does not.
std::uint64_t mountOf(int fd) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0 ||
        (st.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    return st.stx_mnt_id;
}

std::int64_t linuxMayRename(OsFile file, const char* path) {
    char directory[FolderTextSize];
    if (!folderOf(path, directory)) return -ENAMETOOLONG;
    int folder = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failure();
    struct stat held, within;
    int fd = static_cast<int>(file);
    std::int64_t answer = 0;
    bool seen = ::fstat(fd, &held) == 0 && ::fstat(folder, &within) == 0;
    // The folder's rights are asked as the system asks them (ACLs, a read-only mount).
    bool writable = seen && ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
    if (!seen || !writable) {
        answer = failure();
    } else if (held.st_dev != within.st_dev || mountOf(fd) != mountOf(folder)) {
        answer = -EXDEV;
    } else if ((within.st_mode & S_ISVTX) != 0) {
        // In a sticky folder a name goes only by its file's owner, the folder's or root.
        uid_t user = ::geteuid();
        if (user != 0 && user != held.st_uid && user != within.st_uid) answer = -EPERM;
    }
    ::close(folder);
    return answer;
}

// Names on Linux are as they were made: the path names the file as it is spelled.
std::int64_t linuxStoredName(const char* path, char* buffer, std::size_t size) {
    std::size_t length = std::strlen(path);
    if (length >= size) return -ENAMETOOLONG;
    std::memcpy(buffer, path, length + 1);
    return 0;
}

std::int64_t linuxOwner(OsFile file, OsFileOwner* owner) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return failure();
    owner->user = static_cast<std::uint64_t>(st.st_uid);
    owner->othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return 0;
}

std::uint64_t linuxUserId() {
    return static_cast<std::uint64_t>(::geteuid());
}

std::int64_t linuxCopyOwnership(OsFile from, OsFile to) {
    struct stat source, made;
    int fd = static_cast<int>(to);
    if (::fstat(static_cast<int>(from), &source) != 0 || ::fstat(fd, &made) != 0) return failure();
    // The owner only root may give; the group any member of it.
    if (made.st_uid != source.st_uid || made.st_gid != source.st_gid) {
        if (::fchown(fd, source.st_uid, source.st_gid) != 0) {
            int ignored = ::fchown(fd, static_cast<uid_t>(-1), source.st_gid);
            (void)ignored;
        }
        if (::fstat(fd, &made) != 0) return failure();
    }
    mode_t mode = source.st_mode & 0777;
    if (made.st_gid != source.st_gid) mode = (mode & ~mode_t{070}) | ((mode & 07) << 3);
    return ::fchmod(fd, mode) == 0 ? 0 : failure();
}

// The folder is watched rather than the file, so that a new file under the same name (after a
// rotation) is seen as well as writes to the old one.
std::int64_t linuxOpenWatch(const char* path) {
    char directory[FolderTextSize];
    if (!folderOf(path, directory)) return -ENAMETOOLONG;
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) return failure();
    constexpr std::uint32_t events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                     IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF;
    if (::inotify_add_watch(watch, directory, events) < 0) {
        std::int64_t error = failure();
        ::close(watch);
        return error;
    }
    return watch;
}

void linuxWaitForChange(std::int64_t watch, int waitMs) {
    if (watch < 0) {
        linuxSleepMs(waitMs);
        return;
    }
    struct pollfd ready;
    ready.fd = static_cast<int>(watch);
    ready.events = POLLIN;
    ready.revents = 0;
    if (::poll(&ready, 1, waitMs) <= 0) return;
    // The events themselves tell nothing the caller does not look up anew; they are drained.
    alignas(struct inotify_event) char events[4096];
    while (::read(static_cast<int>(watch), events, sizeof events) > 0) {
    }
}

void linuxCloseWatch(std::int64_t watch) {
    if (watch >= 0) ::close(static_cast<int>(watch));
}

std::int64_t linuxDiagnosticWrite(const char* bytes, std::size_t count) {
    return writeAllTo(STDERR_FILENO, bytes, count);
}

void linuxErrorText(int error, char* buffer, std::size_t size) {
    if (size == 0) return;
    // The kit's own error of a log that is going with its last handle, which no file call of
    // the system's answers, says so.
    const char* text = error == EIDRM           ? BeingDeletedText
                       : error >= NameErrorBase ? ::gai_strerror(NameErrorBase - error)
                                                : ::strerror_r(error, buffer, size);
    if (text != buffer) {
        std::strncpy(buffer, text, size - 1);
        buffer[size - 1] = '\0';
    }
}

std::int64_t linuxStandardOutputFile() {
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return STDOUT_FILENO;
}

bool linuxIsReaderGoneError(int error) {
    return error == EPIPE;
}

// A pipe's or socket's writing end reports POLLERR or POLLHUP once no one reads the other end,
// whatever events are asked for; a file or a terminal never does, so only those two are asked.
bool standardOutputCanHangUp() {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

std::int64_t linuxWaitForChangeOrHangUp(std::int64_t watch, int waitMs) {
    struct pollfd ready[2];
    nfds_t count = 0;
    if (standardOutputCanHangUp()) {
        ready[count].fd = STDOUT_FILENO;
        ready[count].events = 0;
        ready[count].revents = 0;
        ++count;
    }
    if (watch >= 0) {
        ready[count].fd = static_cast<int>(watch);
        ready[count].events = POLLIN;
        ready[count].revents = 0;
        ++count;
    }
    if (count == 0) {
        linuxSleepMs(waitMs);
        return 0;
    }
    // A signal ends the wait early (poll is never restarted), as a stop signal should.
    if (::poll(ready, count, waitMs) <= 0) return 0;
    if (ready[0].fd == STDOUT_FILENO && (ready[0].revents & (POLLERR | POLLHUP)) != 0) return 1;
    if (watch >= 0) {
        alignas(struct inotify_event) char events[4096];
        while (::read(static_cast<int>(watch), events, sizeof events) > 0) {
        }
    }
    return 0;
}

// The pager that startPager started: its process, standard output as it was before, and the
// actions of the terminal's signals before they were left to it.
pid_t pagerProcess = -1;
int pagerSavedOutput = -1;
struct sigaction pagerSavedInterrupt;
struct sigaction pagerSavedQuit;

std::int64_t linuxStartPager(const char* command, bool throughShell, const char* addedSetting) {
    if (pagerProcess >= 0 || ::isatty(STDOUT_FILENO) != 1) return 1;
    // The program's own words: at most a few options after its name.
    constexpr int MostWords = 16;
    char words[1024];
    char* argv[MostWords + 4] = {};
    if (throughShell) {
        argv[0] = const_cast<char*>("sh");
        argv[1] = const_cast<char*>("-c");
        argv[2] = const_cast<char*>(command);
    } else {
        std::size_t length = std::strlen(command);
        if (length >= sizeof words) return -E2BIG;
        std::memcpy(words, command, length + 1);
        int count = 0;
        for (char* at = words; *at != '\0' && count < MostWords;) {
            while (*at == ' ')
                *at++ = '\0';
            if (*at == '\0') break;
            argv[count++] = at;
            while (*at != '\0' && *at != ' ')
                ++at;
        }
        if (count == 0) return -EINVAL;
    }
    // The pager's environment: this process's, and addedSetting after it.
    char** settings = environ;
    if (addedSetting != nullptr) {
        std::size_t count = 0;
        while (environ[count] != nullptr)
            ++count;
        settings = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
        if (settings == nullptr) return -ENOMEM;
        std::memcpy(settings, environ, count * sizeof(char*));
        settings[count] = const_cast<char*>(addedSetting);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        int error = errno;
        if (settings != environ) std::free(settings);
        return -error;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    // The signals this process ignores (SIGPIPE, SIGXFSZ) or left to the pager come back to
    // their defaults in it, and none is blocked.
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t process = -1;
    int spawned = throughShell
                      ? ::posix_spawn(&process, "/bin/sh", &actions, &attributes, argv, settings)
                      : ::posix_spawnp(&process, argv[0], &actions, &attributes, argv, settings);
    if (settings != environ) std::free(settings);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    int saved = spawned == 0 ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (spawned != 0 || saved < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
        int error = spawned != 0 ? spawned : errno;
        ::close(ends[1]);
        if (saved >= 0) ::close(saved);
        if (process > 0) ::waitpid(process, nullptr, 0);
        return -error;
    }
    ::close(ends[1]);
    pagerProcess = process;
    pagerSavedOutput = saved;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &pagerSavedInterrupt);
    ::sigaction(SIGQUIT, &ignore, &pagerSavedQuit);
    return 0;
}

int linuxAwaitPager() {
    if (pagerProcess < 0) return -1;
    // Standard output back on what it was: the pipe's last writer is gone, and the pager reads
    // to the end of what was written.
    ::dup2(pagerSavedOutput, STDOUT_FILENO);
    ::close(pagerSavedOutput);
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(pagerProcess, &status, 0);
    } while (ended < 0 && errno == EINTR);
    pagerProcess = -1;
    ::sigaction(SIGINT, &pagerSavedInterrupt, nullptr);
    ::sigaction(SIGQUIT, &pagerSavedQuit, nullptr);
    if (ended < 0) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void linuxEndReaderGone() {
    linuxAwaitPager();
    linuxEndBySignal(SIGPIPE);
}

std::int64_t linuxListFolderOf(const char* path, void (*onName)(const char* name, void* context),
                               void* context) {
    char directory[FolderTextSize];
    if (!folderOf(path, directory)) return -ENAMETOOLONG;
    DIR* folder = ::opendir(directory);
    if (folder == nullptr) return failure();
    std::int64_t answer = 0;
    for (;;) {
        errno = 0;
        // Each listing has its own stream, read on one thread.
        const struct dirent* entry = ::readdir(folder); // NOLINT(concurrency-mt-unsafe)
        if (entry == nullptr) {
            if (errno != 0) answer = failure();
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            onName(entry->d_name, context);
    }
    ::closedir(folder);
    return answer;
}

// A terminal shows SGR colours wherever this runs; isatty tells a terminal from the rest.
bool linuxIsColorTerminal(int stream) {
    return ::isatty(stream == 2 ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

// The locale of the user's settings (LC_ALL, LC_CTYPE, LANG, as setlocale reads them), or null
// when they name none that is installed; the global locale of the process is left alone.
locale_t userLocale() {
    return ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
}

bool isUtf8Locale(locale_t locale) {
    return locale != nullptr && std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
}

// Text is UTF-8 where the user's locale says so, as grep judges it: one that is named but not
// installed is the C locale.
bool linuxTextIsUtf8() {
    locale_t locale = userLocale();
    bool utf8 = isUtf8Locale(locale);
    if (locale != nullptr) ::freelocale(locale);
    return utf8;
}

// The tables for characters beyond ASCII: the user's locale when it is UTF-8 (its own case rules),
// else C.UTF-8; kept for the whole run. Null when neither is there: no character beyond ASCII
// then has a case or a class.
locale_t characterLocale() {
    static const locale_t chosen = [] {
        locale_t locale = userLocale();
        if (isUtf8Locale(locale)) return locale;
        if (locale != nullptr) ::freelocale(locale);
        return ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    }();
    return chosen;
}

char32_t linuxLowerCharacter(char32_t c) {
    locale_t locale = characterLocale();
    if (locale == nullptr || c > 0x10FFFF) return c;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
}

char32_t linuxUpperCharacter(char32_t c) {
    locale_t locale = characterLocale();
    if (locale == nullptr || c > 0x10FFFF) return c;
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale));
}

bool linuxCharacterIs(OsCharacterClass kind, char32_t c) {
    locale_t locale = characterLocale();
    if (locale == nullptr || c > 0x10FFFF) return false;
    auto w = static_cast<wint_t>(c);
    switch (kind) {
    case OsCharacterClass::alnum:
        return ::iswalnum_l(w, locale) != 0;
    case OsCharacterClass::alpha:
        return ::iswalpha_l(w, locale) != 0;
    case OsCharacterClass::blank:
        return ::iswblank_l(w, locale) != 0;
    case OsCharacterClass::cntrl:
        return ::iswcntrl_l(w, locale) != 0;
    case OsCharacterClass::digit:
        return ::iswdigit_l(w, locale) != 0;
    case OsCharacterClass::graph:
        return ::iswgraph_l(w, locale) != 0;
    case OsCharacterClass::lower:
        return ::iswlower_l(w, locale) != 0;
    case OsCharacterClass::print:
        return ::iswprint_l(w, locale) != 0;
    case OsCharacterClass::punct:
        return ::iswpunct_l(w, locale) != 0;
    case OsCharacterClass::space:
        return ::iswspace_l(w, locale) != 0;
    case OsCharacterClass::upper:
        return ::iswupper_l(w, locale) != 0;
    case OsCharacterClass::xdigit:
        return ::iswxdigit_l(w, locale) != 0;
    }
    return false;
}

} // namespace

std::int64_t linuxSymbolicLinkTarget(const char* path, char* buffer, std::size_t size) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : failure();
    if (!S_ISLNK(st.st_mode)) return 0;
    if (size == 0) return -EINVAL;
    ssize_t length = ::readlink(path, buffer, size - 1);
    if (length < 0) return failure();
    buffer[length] = '\0';
    return 1;
}

std::int64_t linuxNameCount(OsFile file) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return failure();
    return static_cast<std::int64_t>(st.st_nlink);
}

// A file removed while it is open has no name left; its last close takes it.
std::int64_t linuxIsBeingDeleted(OsFile file) {
    std::int64_t names = linuxNameCount(file);
    return names < 0 ? names : names == 0 ? 1 : 0;
}

std::int64_t linuxOpenNoLink(const char* path, OsAccess access, bool createExclusive) {
    // Not blocking, so that a FIFO does not wait for a writer before it is refused.
    std::int64_t opened = openWithFlags(path, access, createExclusive, O_NOFOLLOW | O_NONBLOCK);
    if (opened < 0) return opened;
    int fd = static_cast<int>(opened);
    struct stat st;
    int flags = ::fcntl(fd, F_GETFL);
    std::int64_t answer = opened;
    if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        answer = failure();
    else if (!S_ISREG(st.st_mode))
        answer = -EINVAL;
    if (answer < 0) ::close(fd);
    return answer;
}

std::int64_t linuxPathIdentity(const char* path, OsFileIdentity* identity) {
    struct stat st;
    if (::stat(path, &st) != 0) return failure();
    identity->device = static_cast<std::uint64_t>(st.st_dev);
    identity->inode = static_cast<std::uint64_t>(st.st_ino);
    return 0;
}

std::int64_t linuxKeepWritesToOwner(OsFile file) {
    struct stat st;
    int fd = static_cast<int>(file);
    if (::fstat(fd, &st) != 0) return failure();
    mode_t kept = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    return kept == (st.st_mode & 07777) || ::fchmod(fd, kept) == 0 ? 0 : failure();
}

namespace {

std::int64_t linuxCurrentInstant() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool linuxLocalTimeAt(std::int64_t instant, OsLocalTime* time) {
    std::time_t when = static_cast<std::time_t>(instant);
    if (static_cast<std::int64_t>(when) != instant) return false;
    struct tm local;
    std::memset(&local, 0, sizeof local);
    if (::localtime_r(&when, &local) == nullptr) return false;
    time->year = local.tm_year + 1900;
    time->month = local.tm_mon + 1;
    time->day = local.tm_mday;
    time->hour = local.tm_hour;
    time->minute = local.tm_min;
    time->second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return true;
}
} // namespace

namespace {

OsPathKind linuxPathKind(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return OsPathKind::none;
    if (S_ISREG(st.st_mode)) return OsPathKind::regular;
    if (S_ISDIR(st.st_mode)) return OsPathKind::folder;
    if (S_ISFIFO(st.st_mode)) return OsPathKind::fifo;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return OsPathKind::device;
    return OsPathKind::other;
}

std::int64_t linuxStandardInput() {
    return ::fcntl(STDIN_FILENO, F_GETFD) == -1 ? -1 : STDIN_FILENO;
}

std::int64_t linuxMakePrivateFolder(const char* path) {
    return ::mkdir(path, S_IRWXU) == 0 ? 0 : failure();
}

std::int64_t linuxCreatePrivate(const char* path) {
    for (;;) {
        int fd =
            ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) return fd;
        if (errno != EINTR) return failure();
    }
}

std::int64_t linuxIsPrivate(OsFile file) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return failure();
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 ? 1 : 0;
}

std::int64_t linuxFullPath(const char* path, char* buffer, std::size_t size) {
    char* full = ::realpath(path, nullptr);
    if (full == nullptr) return failure();
    std::size_t length = std::strlen(full);
    std::int64_t answer = 0;
    if (length >= size)
        answer = -ENAMETOOLONG;
    else
        std::memcpy(buffer, full, length + 1);
    std::free(full);
    return answer;
}

// $XDG_STATE_HOME when it is a path from the root, else .local/state in the home folder
// ($HOME, else the account's own).
std::int64_t linuxStateFolder(char* buffer, std::size_t size) {
    const char* state = linuxSetting("XDG_STATE_HOME");
    int written = 0;
    if (state != nullptr && state[0] == '/') {
        written = std::snprintf(buffer, size, "%s", state);
    } else {
        const char* home = linuxSetting("HOME");
        struct passwd entry;
        struct passwd* found = nullptr;
        char scratch[4096];
        if ((home == nullptr || home[0] != '/') &&
            ::getpwuid_r(::geteuid(), &entry, scratch, sizeof scratch, &found) == 0 &&
            found != nullptr)
            home = found->pw_dir;
        if (home == nullptr || home[0] != '/') return -ENOENT;
        written = std::snprintf(buffer, size, "%s/.local/state", home);
    }
    return written >= 0 && static_cast<std::size_t>(written) < size ? 0 : -ENAMETOOLONG;
}

} // namespace

const PlatformCalls nativePlatform = {
    // Console
    .consoleWrite = linuxConsoleWrite,
    .ringBell = linuxRingBell,
    .exitProcess = linuxExitProcess,

    // Command line and settings
    .commandTail = linuxCommandTail,
    .namesIgnoreCase = linuxNamesIgnoreCase,
    .setting = linuxSetting,
    .textsInUtf8 = linuxTextsInUtf8,
    .commandArguments = linuxCommandArguments,

    // Files
    .open = linuxOpen,
    .openNoLink = linuxOpenNoLink,
    .close = linuxClose,
    .readAt = linuxReadAt,
    .writeAt = linuxWriteAt,
    .append = linuxAppend,
    .position = linuxPosition,
    .size = linuxSize,
    .truncate = linuxTruncate,
    .sync = linuxSync,
    .syncFolderOf = linuxSyncFolderOf,
    .identity = linuxIdentity,
    .pathIdentity = linuxPathIdentity,
    .isRegularFile = linuxIsRegularFile,
    .nameCount = linuxNameCount,
    .isExistsError = linuxIsExistsError,
    .isNotFoundError = linuxIsNotFoundError,
    .isBeingDeleted = linuxIsBeingDeleted,

    // Files read as streams
    .openStream = linuxOpenStream,
    .readStream = linuxReadStream,

    // Names and links
    .place = linuxPlace,
    .remove = linuxRemove,
    .removeFolder = linuxRemoveFolder,
    .link = linuxLink,
    .replace = linuxReplace,
    .symbolicLinkTarget = linuxSymbolicLinkTarget,
    .mayRename = linuxMayRename,
    .storedName = linuxStoredName,
    .listFolderOf = linuxListFolderOf,
    .matchNames = linuxMatchNames,

    // Permissions
    .copyOwnership = linuxCopyOwnership,
    .keepWritesToOwner = linuxKeepWritesToOwner,
    .owner = linuxOwner,
    .userId = linuxUserId,

    // Locks
    .tryLock = linuxTryLock,
    .waitForLock = linuxWaitForLock,
    .unlock = linuxUnlock,

    // Clock
    .localTime = linuxLocalTime,
    .monotonicMs = linuxMonotonicMs,
    .sleepMs = linuxSleepMs,
    .currentInstant = linuxCurrentInstant,
    .localTimeAt = linuxLocalTimeAt,

    // Identity
    .nodeAddress = linuxNodeAddress,
    .connectionNumber = linuxConnectionNumber,
    .loginNameAt = linuxLoginNameAt,
    .processId = linuxProcessId,

    // Sockets
    .connectTcp = linuxConnectTcp,
    .socketSend = linuxSocketSend,
    .socketReceive = linuxSocketReceive,
    .socketWait = linuxSocketWait,
    .closeSocket = linuxCloseSocket,
    .hostName = linuxHostName,

    // Libraries that only some runs need
    .openLibrary = linuxOpenLibrary,
    .librarySymbol = linuxLibrarySymbol,

    // Threads and memory
    .processorCount = linuxProcessorCount,
    .startThread = linuxStartThread,
    .joinThread = linuxJoinThread,
    .allocate = linuxAllocate,
    .reallocate = linuxReallocate,
    .release = linuxRelease,

    // Signals
    .holdStopSignals = linuxHoldStopSignals,
    .releaseStopSignals = linuxReleaseStopSignals,
    .catchStopSignals = linuxCatchStopSignals,
    .endBySignal = linuxEndBySignal,

    // Watching
    .openWatch = linuxOpenWatch,
    .waitForChange = linuxWaitForChange,
    .closeWatch = linuxCloseWatch,

    // Standard output as a file
    .standardOutputFile = linuxStandardOutputFile,

    // Standard output's reader
    .isReaderGoneError = linuxIsReaderGoneError,
    .waitForChangeOrHangUp = linuxWaitForChangeOrHangUp,
    .endReaderGone = linuxEndReaderGone,

    // Pager
    .startPager = linuxStartPager,
    .awaitPager = linuxAwaitPager,

    // Diagnostics
    .diagnosticWrite = linuxDiagnosticWrite,
    .errorText = linuxErrorText,

    // Terminals
    .isColorTerminal = linuxIsColorTerminal,
    .consoleShows = linuxConsoleShows,

    // Characters
    .textIsUtf8 = linuxTextIsUtf8,
    .lowerCharacter = linuxLowerCharacter,
    .upperCharacter = linuxUpperCharacter,
    .characterIs = linuxCharacterIs,

    // A log given on the command line
    .pathKind = linuxPathKind,
    .standardInput = linuxStandardInput,

    // Secrets kept by their owner alone
    .makePrivateFolder = linuxMakePrivateFolder,
    .createPrivate = linuxCreatePrivate,
    .isPrivate = linuxIsPrivate,
    .fullPath = linuxFullPath,
    .stateFolder = linuxStateFolder,
};

PlatformCalls platform = nativePlatform;

const OsErrorCodes osError = {
    .io = EIO,
    .noSpace = ENOSPC,
    .timedOut = ETIMEDOUT,
    .badHandle = EBADF,
    .tooManyFiles = EMFILE,
    .invalid = EINVAL,
    .noMemory = ENOMEM,
    .exists = EEXIST,
    .crossDevice = EXDEV,
    .beingDeleted = EIDRM,
    .wouldBlock = EAGAIN,
};

namespace {

// Gives a closed descriptor 0, 1 or 2 the null device, so that no file this run opens takes its
// number and receives console texts meant for standard output. Where the null device is missing,
// one end of a pipe whose other end is closed serves alike: reads find the end, writes fail.
// Answers false when neither can be had.
bool fillStandardDescriptor(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
    int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null == fd) return true;
    if (null >= 0) {
        // Lower descriptors are open, so the lowest free one is fd; this cannot happen.
        ::close(null);
        return false;
    }
    int ends[2];
    if (::pipe(ends) != 0) return false;
    // The lowest free descriptor is fd, so the pipe's read end took it.
    if (fd == STDIN_FILENO) return ::close(ends[1]) == 0;
    bool moved = ::dup2(ends[1], fd) == fd; // drops the read end that held fd
    ::close(ends[1]);
    return moved;
}

} // namespace

void startPlatform() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (!fillStandardDescriptor(fd)) std::_Exit(OsStartFailedStatus);
    // A console that went away must not end the run: its writes fail and are ignored, and the
    // program's status still tells what became of its files.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
