/*
 * A FUSE file system that serves one disk image as a single read-only file, with faults:
 * byte ranges that cannot be read, reads that take their time, and a disk that goes away.
 * Tests and benchmarks drive it through tests/support/FaultyImage.h; by hand:
 *
 *   faulty_image_fs --image=disk.raw --stats=stats.bin [--log=reads.txt] [--name=disk.img]
 *                   [--bad=FIRST-LAST,...] [--read-delay-us=N] [--fail-delay-us=N]
 *                   [--short-reads] [--max-read=BYTES] MOUNTPOINT [-f] [FUSE options]
 *
 * MOUNTPOINT/disk.img is the image (mode 0444, the image's exact size). Every open of it is
 * direct I/O and attributes are never cached, so each read(2) of the file reaches this
 * program and a changed size is seen at once. MOUNTPOINT/.control takes commands, one per
 * line, applied before the write returns:
 *   bad FIRST-LAST,...       the unreadable byte ranges (inclusive); "bad" alone: none
 *   delay READ_US FAIL_US    every read waits READ_US; a failing read waits FAIL_US more
 *   opendelay US             every open of the image waits US (a card that hangs on open)
 *   vanish none|enodev|enxio|empty
 *                            opens and reads fail with ENODEV or ENXIO, or the file
 *                            reports size 0 and reads answer end of file; none: back
 *   reset                    the counters go to zero and the read log is emptied
 * The counters live in the --stats file as four little-endian 64-bit words, updated
 * atomically: read requests, failed read requests, bytes answered, reserved. A reader that
 * maps the file sees them even after this program is gone. With --log, every read request
 * appends a line "OFFSET SIZE RESULT" (RESULT: bytes answered, or -errno).
 *
 * A read request that touches an unreadable byte fails whole with EIO, as a disk fails a
 * multi-sector command. With --short-reads, a request that starts on readable bytes answers
 * those up to the first unreadable one (a short read) and only a request that starts on an
 * unreadable byte fails.
 */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum vanish_mode { VANISH_NONE, VANISH_ENODEV, VANISH_ENXIO, VANISH_EMPTY };

struct byte_range {
    uint64_t first, last; /* inclusive; first <= last */
};

struct stats {
    uint64_t reads, failed_reads, bytes_read, reserved;
};

struct options {
    const char* image;
    const char* stats;
    const char* log;
    const char* name;
    const char* bad;
    unsigned long read_delay_us;
    unsigned long fail_delay_us;
    int short_reads;
    unsigned max_read;
};

static struct options opts;
static int image_fd = -1;
static uint64_t image_size;
static int log_fd = -1;
static struct stats* counters;
static char served_path[256];

/* Everything below changes at run time and is read under the lock. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct byte_range* bad_ranges; /* sorted, merged */
static size_t bad_count;
static uint64_t read_delay_us, fail_delay_us, open_delay_us;
static enum vanish_mode vanish = VANISH_NONE;

static const char control_path[] = "/.control";

static int compare_ranges(const void* a, const void* b) {
    const struct byte_range* x = a;
    const struct byte_range* y = b;
    return x->first < y->first ? -1 : x->first > y->first;
}

/* Parses "A-B,C-D" (decimal, inclusive) into a sorted list without overlaps. An empty text is
 * an empty list. Answers 0, or -1 on a malformed text. */
static int parse_ranges(const char* text, struct byte_range** out, size_t* count) {
    *out = NULL;
    *count = 0;
    size_t capacity = 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p != '\0' && *p != '\n') {
        char* end;
        errno = 0;
        const unsigned long long first = strtoull(p, &end, 10);
        if (errno != 0 || end == p || *end != '-') goto bad;
        p = end + 1;
        const unsigned long long last = strtoull(p, &end, 10);
        if (errno != 0 || end == p || last < first) goto bad;
        p = end;
        if (*count == capacity) {
            capacity = capacity ? capacity * 2 : 8;
            struct byte_range* grown = realloc(*out, capacity * sizeof **out);
            if (grown == NULL) goto bad;
            *out = grown;
        }
        (*out)[(*count)++] = (struct byte_range){first, last};
        if (*p == ',')
            ++p;
        else if (*p != '\0' && *p != '\n' && *p != ' ')
            goto bad;
        while (*p == ' ') ++p;
    }
    if (*count > 1) {
        qsort(*out, *count, sizeof **out, compare_ranges);
        size_t kept = 0;
        for (size_t i = 1; i < *count; ++i) {
            struct byte_range* last = &(*out)[kept];
            const struct byte_range next = (*out)[i];
            if (next.first <= last->last || next.first == last->last + 1) {
                if (next.last > last->last) last->last = next.last;
            } else {
                (*out)[++kept] = next;
            }
        }
        *count = kept + 1;
    }
    return 0;
bad:
    free(*out);
    *out = NULL;
    *count = 0;
    return -1;
}

/* The first unreadable byte in [offset, offset + size), or UINT64_MAX when there is none.
 * Called under the lock; size > 0. */
static uint64_t first_bad_byte(uint64_t offset, uint64_t size) {
    const uint64_t end = offset + size - 1;
    size_t lo = 0, hi = bad_count; /* first range whose last byte is at or after offset */
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (bad_ranges[mid].last < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == bad_count || bad_ranges[lo].first > end) return UINT64_MAX;
    return bad_ranges[lo].first > offset ? bad_ranges[lo].first : offset;
}

static void wait_us(uint64_t us) {
    struct timespec left = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static int vanish_errno(enum vanish_mode mode) {
    return mode == VANISH_ENODEV ? ENODEV : mode == VANISH_ENXIO ? ENXIO : 0;
}

static void log_read(uint64_t offset, size_t size, long long result) {
    if (log_fd < 0) return;
    char line[80];
    const int length = snprintf(line, sizeof line, "%" PRIu64 " %zu %lld\n", offset, size, result);
    /* O_APPEND: one write per line keeps lines of parallel requests whole. */
    if (write(log_fd, line, (size_t)length) != length) {
    }
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, served_path) == 0) {
        pthread_mutex_lock(&lock);
        const enum vanish_mode mode = vanish;
        pthread_mutex_unlock(&lock);
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = mode == VANISH_EMPTY ? 0 : (off_t)image_size;
        st->st_blksize = 512;
        st->st_blocks = st->st_size / 512;
        return 0;
    }
    if (strcmp(path, control_path) == 0) {
        st->st_mode = S_IFREG | 0200;
        st->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, served_path + 1, NULL, 0, 0);
    fill(buf, control_path + 1, NULL, 0, 0);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    const int access = fi->flags & O_ACCMODE;
    if (strcmp(path, control_path) == 0) {
        if (access != O_WRONLY) return -EACCES;
    } else if (strcmp(path, served_path) == 0) {
        if (access != O_RDONLY) return -EROFS;
        pthread_mutex_lock(&lock);
        const uint64_t delay = open_delay_us;
        pthread_mutex_unlock(&lock);
        wait_us(delay);
        pthread_mutex_lock(&lock);
        const int error = vanish_errno(vanish);
        pthread_mutex_unlock(&lock);
        if (error != 0) return -error;
    } else {
        return -ENOENT;
    }
    fi->direct_io = 1; /* no page cache: every read(2) comes here */
    fi->keep_cache = 0;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
    (void)fi;
    if (strcmp(path, served_path) != 0) return -EACCES;
    __atomic_fetch_add(&counters->reads, 1, __ATOMIC_RELAXED);
    const uint64_t start = (uint64_t)offset;

    pthread_mutex_lock(&lock);
    enum vanish_mode mode = vanish;
    const uint64_t delay = read_delay_us, fail_delay = fail_delay_us;
    uint64_t length = 0;
    uint64_t bad = UINT64_MAX;
    if (start < image_size && size > 0) {
        length = image_size - start < size ? image_size - start : size;
        bad = first_bad_byte(start, length);
    }
    pthread_mutex_unlock(&lock);

    int error = 0;
    if (bad == start || (bad != UINT64_MAX && !opts.short_reads))
        error = EIO;
    else if (bad != UINT64_MAX)
        length = bad - start;
    wait_us(delay + (error ? fail_delay : 0));

    /* The disk may have gone while this read waited. */
    pthread_mutex_lock(&lock);
    if (vanish != VANISH_NONE) mode = vanish;
    pthread_mutex_unlock(&lock);
    if (mode == VANISH_EMPTY) {
        length = 0;
        error = 0;
    } else if (mode != VANISH_NONE) {
        error = vanish_errno(mode);
    }

    ssize_t done = 0;
    while (error == 0 && (uint64_t)done < length) {
        const ssize_t got = pread(image_fd, buf + done, length - done, (off_t)start + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        done += got;
    }
    if (error != 0) {
        __atomic_fetch_add(&counters->failed_reads, 1, __ATOMIC_RELAXED);
        log_read(start, size, -error);
        return -error;
    }
    __atomic_fetch_add(&counters->bytes_read, (uint64_t)done, __ATOMIC_RELAXED);
    log_read(start, size, done);
    return (int)done;
}

/* One command line of the control file; 0 or -EINVAL. */
static int run_command(const char* line) {
    if (strncmp(line, "bad", 3) == 0 && (line[3] == ' ' || line[3] == '\0' || line[3] == '\n')) {
        struct byte_range* ranges;
        size_t count;
        if (parse_ranges(line + 3, &ranges, &count) != 0) return -EINVAL;
        pthread_mutex_lock(&lock);
        free(bad_ranges);
        bad_ranges = ranges;
        bad_count = count;
        pthread_mutex_unlock(&lock);
        return 0;
    }
    unsigned long long read_us, fail_us;
    if (sscanf(line, "delay %llu %llu", &read_us, &fail_us) == 2) {
        pthread_mutex_lock(&lock);
        read_delay_us = read_us;
        fail_delay_us = fail_us;
        pthread_mutex_unlock(&lock);
        return 0;
    }
    unsigned long long open_us;
    if (sscanf(line, "opendelay %llu", &open_us) == 1) {
        pthread_mutex_lock(&lock);
        open_delay_us = open_us;
        pthread_mutex_unlock(&lock);
        return 0;
    }
    char word[16];
    if (sscanf(line, "vanish %15s", word) == 1) {
        enum vanish_mode mode;
        if (strcmp(word, "none") == 0)
            mode = VANISH_NONE;
        else if (strcmp(word, "enodev") == 0)
            mode = VANISH_ENODEV;
        else if (strcmp(word, "enxio") == 0)
            mode = VANISH_ENXIO;
        else if (strcmp(word, "empty") == 0)
            mode = VANISH_EMPTY;
        else
            return -EINVAL;
        pthread_mutex_lock(&lock);
        vanish = mode;
        pthread_mutex_unlock(&lock);
        return 0;
    }
    if (strncmp(line, "reset", 5) == 0) {
        __atomic_store_n(&counters->reads, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&counters->failed_reads, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&counters->bytes_read, 0, __ATOMIC_RELAXED);
        if (log_fd >= 0 && ftruncate(log_fd, 0) != 0) return -errno;
        return 0;
    }
    return -EINVAL;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
    (void)offset;
    (void)fi;
    if (strcmp(path, control_path) != 0) return -EROFS;
    char* text = malloc(size + 1);
    if (text == NULL) return -ENOMEM;
    memcpy(text, buf, size);
    text[size] = '\0';
    int result = 0;
    for (char* line = text; result == 0 && *line != '\0';) {
        char* end = strchr(line, '\n');
        if (end != NULL) *end = '\0';
        if (*line != '\0') result = run_command(line);
        if (end == NULL) break;
        line = end + 1;
    }
    free(text);
    return result != 0 ? result : (int)size;
}

/* "echo cmd > .control" truncates the file first. */
static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    (void)size;
    (void)fi;
    return strcmp(path, control_path) == 0 ? 0 : -EROFS;
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    if (opts.max_read != 0) conn->max_read = opts.max_read;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    return NULL;
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .truncate = fs_truncate,
    .init = fs_init,
};

#define OPTION(t, field, value) \
    { t, offsetof(struct options, field), value }
static const struct fuse_opt option_spec[] = {OPTION("--image=%s", image, 0),
                                              OPTION("--stats=%s", stats, 0),
                                              OPTION("--log=%s", log, 0),
                                              OPTION("--name=%s", name, 0),
                                              OPTION("--bad=%s", bad, 0),
                                              OPTION("--read-delay-us=%lu", read_delay_us, 0),
                                              OPTION("--fail-delay-us=%lu", fail_delay_us, 0),
                                              OPTION("--short-reads", short_reads, 1),
                                              OPTION("--max-read=%u", max_read, 0),
                                              FUSE_OPT_END};

static int fail(const char* what, const char* path) {
    fprintf(stderr, "faulty_image_fs: %s '%s': %s\n", what, path ? path : "", strerror(errno));
    return 1;
}

int main(int argc, char* argv[]) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    opts.name = strdup("disk.img"); /* fuse_opt_parse frees what it replaces */
    if (fuse_opt_parse(&args, &opts, option_spec, NULL) != 0) return 1;
    if (opts.image == NULL || opts.stats == NULL) {
        fprintf(stderr,
                "usage: %s --image=FILE --stats=FILE [--log=FILE] [--name=NAME] "
                "[--bad=FIRST-LAST,...] [--read-delay-us=N] [--fail-delay-us=N] [--short-reads] "
                "[--max-read=BYTES] MOUNTPOINT [FUSE options]\n",
                argv[0]);
        return 2;
    }
    if (strchr(opts.name, '/') != NULL || strlen(opts.name) + 2 > sizeof served_path ||
        strcmp(opts.name, control_path + 1) == 0) {
        fprintf(stderr, "faulty_image_fs: bad file name '%s'\n", opts.name);
        return 2;
    }
    snprintf(served_path, sizeof served_path, "/%s", opts.name);
    if (opts.bad != NULL && parse_ranges(opts.bad, &bad_ranges, &bad_count) != 0) {
        fprintf(stderr, "faulty_image_fs: bad byte ranges '%s' (want FIRST-LAST,...)\n", opts.bad);
        return 2;
    }
    if (opts.max_read != 0) {
        /* The kernel cuts longer reads into requests of at most this many bytes. */
        char option[48];
        snprintf(option, sizeof option, "-omax_read=%u", opts.max_read);
        if (fuse_opt_add_arg(&args, option) != 0) return 1;
    }
    read_delay_us = opts.read_delay_us;
    fail_delay_us = opts.fail_delay_us;

    image_fd = open(opts.image, O_RDONLY | O_CLOEXEC);
    if (image_fd < 0) return fail("cannot open the image", opts.image);
    struct stat st;
    if (fstat(image_fd, &st) != 0) return fail("cannot stat the image", opts.image);
    image_size = (uint64_t)st.st_size;

    const int stats_fd = open(opts.stats, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stats_fd < 0 || ftruncate(stats_fd, sizeof(struct stats)) != 0)
        return fail("cannot make the stats file", opts.stats);
    counters = mmap(NULL, sizeof(struct stats), PROT_READ | PROT_WRITE, MAP_SHARED, stats_fd, 0);
    if (counters == MAP_FAILED) return fail("cannot map the stats file", opts.stats);
    close(stats_fd);

    if (opts.log != NULL) {
        log_fd = open(opts.log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) return fail("cannot make the read log", opts.log);
    }
    const int result = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    return result;
}
