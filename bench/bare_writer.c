/* The least a writer of a shared log can do, the writer benchmark's baseline: open the log,
 * wait for the writers' lock on byte 2^62, write one 331-byte entry at the end, put it on
 * stable storage, unlock, close.  usage: bare_writer <log> <message> */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 255;
    int fd = open(argv[1], O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 254;
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x4000000000000000LL;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_SETLKW, &lock) != 0) return 253;
    unsigned char entry[331];
    memset(entry, ' ', sizeof entry);
    entry[0] = 101;
    entry[1] = 0;
    strncpy((char*)entry + 75, argv[2], 255);
    struct stat st;
    if (fstat(fd, &st) != 0 || pwrite(fd, entry, sizeof entry, st.st_size) != sizeof entry ||
        fdatasync(fd) != 0)
        return 253;
    lock.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &lock);
    return close(fd) == 0 ? 0 : 253;
}
