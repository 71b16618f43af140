// Preloaded into a program under test: every path the program opens (open, openat, fopen and
// their 64-bit and fortified forms) is appended as one line to the file that OPEN_TRACE names,
// before the call goes on to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Descriptor of the trace file, set once by the constructor; -1 means OPEN_TRACE was unset or its
// open failed, and trace then writes nothing.
static int g_fd = -1;

// Runs when the library is loaded, before the program's own code, so the trace file is ready for
// the program's first open.
__attribute__((constructor)) static void openTrace(void)
{
    const char *file = getenv("OPEN_TRACE");
    // The raw system call: the trace file's own open is not traced.
    if (file)
        g_fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

static void trace(const char *path)
{
    // The global is read once, so the check and the write use the same value.
    const int fd = g_fd;
    if (fd < 0 || !path)
        return;
    char line[4096];
    // Keeps at most 4094 bytes of the path so the newline fits; a 5000-byte path gives 4094 bytes
    // plus '\n', 4095 written. The buffer is never NUL-terminated, since write takes the length.
    size_t n = strnlen(path, sizeof line - 2);
    memcpy(line, path, n);
    line[n++] = '\n';
    // One write per line: lines of several threads do not mix (O_APPEND).
    ssize_t written = write(fd, line, n);
    (void)written;
}

static mode_t modeOf(int flags, va_list ap)
{
    // A mode argument is read only when O_CREAT or O_TMPFILE is set; O_TMPFILE is compared with
    // all its bits because it shares bits with O_DIRECTORY. Otherwise 0 is passed on.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

// Looks up the next definition of the name after this library, the one this wrapper hides, on
// every call.
#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef FILE *(*fopen_fn)(const char *, const char *);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);

// The open calls, each traced and passed on with its mode.
#define READ_MODE(flags)                                                                           \
    mode_t mode;                                                                                   \
    {                                                                                              \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        mode = modeOf(flags, ap);                                                                  \
        va_end(ap);                                                                                \
    }
// The wrapper keeps the name of the function it replaces, so #fn looks up the hidden original; the
// mode is always forwarded, 0 when none was given.
#define TRACED_OPEN(fn)                                                                            \
    int fn(const char *path, int flags, ...)                                                       \
    {                                                                                              \
        READ_MODE(flags)                                                                           \
        trace(path);                                                                               \
        return NEXT(#fn, open_fn)(path, flags, mode);                                              \
    }
#define TRACED_OPENAT(fn)                                                                          \
    int fn(int dir, const char *path, int flags, ...)                                              \
    {                                                                                              \
        READ_MODE(flags)                                                                           \
        trace(path);                                                                               \
        return NEXT(#fn, openat_fn)(dir, path, flags, mode);                                       \
    }

TRACED_OPEN(open)
TRACED_OPEN(open64)
TRACED_OPENAT(openat)
TRACED_OPENAT(openat64)

int __open_2(const char *path, int flags)
{
    // The fortified forms take no mode, so they are forwarded with their own arguments only.
    trace(path);
    return NEXT("__open_2", open2_fn)(path, flags);
}

int __open64_2(const char *path, int flags)
{
    trace(path);
    return NEXT("__open64_2", open2_fn)(path, flags);
}

int __openat_2(int dir, const char *path, int flags)
{
    trace(path);
    return NEXT("__openat_2", openat2_fn)(dir, path, flags);
}

int __openat64_2(int dir, const char *path, int flags)
{
    trace(path);
    return NEXT("__openat64_2", openat2_fn)(dir, path, flags);
}

FILE *fopen(const char *path, const char *how)
{
    // Only the path is traced; the mode string goes on unchanged.
    trace(path);
    return NEXT("fopen", fopen_fn)(path, how);
}

FILE *fopen64(const char *path, const char *how)
{
    trace(path);
    return NEXT("fopen64", fopen_fn)(path, how);
}
