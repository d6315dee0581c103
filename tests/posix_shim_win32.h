// The few POSIX calls that the core's tests make to set up files, for their Windows build
// (included before every source of a Windows test program).
#pragma once

#ifdef __cplusplus
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// zlib declares the 64-bit combination only for large-file builds; the library has it.
extern "C" unsigned long crc32_combine64(unsigned long crc1, unsigned long crc2, long long len2);

inline int mkdir(const char* path, int) { return _mkdir(path); }
inline int ftruncate(int fd, long long length) { return _chsize_s(fd, length) == 0 ? 0 : -1; }
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
// Sets a file's modification time (the access time is left as it is).
int utimensat(int, const char* path, const struct timespec times[2], int);
#endif
