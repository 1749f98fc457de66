/* Preloaded into the built program to set its wall clock while it runs, as a
 * time sync or staff correcting the clock would: CLOCK_REALTIME, time() and
 * gettimeofday() read the real time plus a whole number of seconds (negative
 * sets the clock back) taken from the file named by TIDEWICK_FAKE_WALL_FILE;
 * the monotonic clocks are left alone. Raw system calls only, so neither the
 * C library's nor a sanitizer's wrappers are entered. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static _Atomic long long offset_s = 0;
static _Atomic long long read_at_ns = -1;
/* The file is read again at most this often. */
static const long long REREAD_NS = 20000000;

static int raw_gettime(clockid_t id, struct timespec* ts) {
    return (int)syscall(SYS_clock_gettime, id, ts);
}

static long long parse_seconds(const char* p, long n) {
    long long v = 0;
    int neg = 0;
    long i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\n')) ++i;
    if (i < n && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
    return neg ? -v : v;
}

static long long wall_offset(void) {
    struct timespec m;
    if (raw_gettime(CLOCK_MONOTONIC, &m) != 0) return atomic_load(&offset_s);
    const long long now = (long long)m.tv_sec * 1000000000LL + m.tv_nsec;
    const long long last = atomic_load(&read_at_ns);
    if (last >= 0 && now - last < REREAD_NS) return atomic_load(&offset_s);
    atomic_store(&read_at_ns, now);
    const char* path = getenv("TIDEWICK_FAKE_WALL_FILE");
    if (path) {
        const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[32];
            const long n = syscall(SYS_read, fd, buf, sizeof buf);
            syscall(SYS_close, fd);
            if (n > 0) atomic_store(&offset_s, parse_seconds(buf, n));
        }
    }
    return atomic_load(&offset_s);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    const int r = raw_gettime(id, ts);
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += wall_offset();
    return r;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
    (void)tz;
    struct timespec ts;
    const int r = clock_gettime(CLOCK_REALTIME, &ts);
    if (r == 0) {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return r;
}

time_t time(time_t* out) {
    struct timespec ts;
    const time_t t = clock_gettime(CLOCK_REALTIME, &ts) == 0 ? ts.tv_sec : (time_t)-1;
    if (out) *out = t;
    return t;
}
