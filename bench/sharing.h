// The sharing rules between runs that zoknit keeps on POSIX, for the floor and the limit
// programs: every open takes its advisory lock without waiting (shared for reading, exclusive for
// writing), and a file opened for writing is emptied once it is held alone. They are part of
// every open the job needs, so both measuring programs make the same calls.
#ifndef ZOKNIT_BENCH_SHARING_H_
#define ZOKNIT_BENCH_SHARING_H_

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/// Opens a file for reading under a shared lock; -1 when either fails.
inline int OpenShared(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/// Creates or empties a file under an exclusive lock and opens it for writing; -1 on failure.
inline int OpenExclusive(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &st) != 0 ||
      (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

#endif  // ZOKNIT_BENCH_SHARING_H_
