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

// Makes a folder whose path is UTF-8, as the tests' paths are.
int mkdir(const char* path, int);
// Sets the end of the file at a 64-bit length (mingw's own ftruncate takes 32 bits).
int ftruncate(int fd, long long length);
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
// Sets a file's modification time (the access time is left as it is).
int utimensat(int, const char* path, const struct timespec times[2], int);
#endif
