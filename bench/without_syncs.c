// Preloaded into a clone's process by bench/cold_clone.sh to measure the clone with every sync
// removed: what is left of the gap to the copy is the clone's own work, not the disk's flushes.
#include <unistd.h>

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
