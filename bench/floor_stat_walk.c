/* The floor of `pirok --list`'s reading: a bare stat walk, in one thread, of the folders the
 * report reads. Every entry of HOME/.claude/sessions, and every file three folder levels below
 * HOME/.codex/sessions (year/month/day), gets one fstatat; the newest rollout is printed.
 * Usage: floor_stat_walk HOME */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long files;
static struct timespec newest;
static char newestName[4096];

static void walk(int parent, const char* name, int depth) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    struct dirent* entry;
    while ((entry = readdir(dir))) {
        if (entry->d_name[0] == '.') continue;
        if (depth > 0) {
            walk(fd, entry->d_name, depth - 1);
            continue;
        }
        struct stat st;
        if (fstatat(fd, entry->d_name, &st, 0) != 0) continue;
        ++files;
        if (st.st_mtim.tv_sec > newest.tv_sec ||
            (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec)) {
            newest = st.st_mtim;
            snprintf(newestName, sizeof newestName, "%s", entry->d_name);
        }
    }
    closedir(dir);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s HOME\n", argv[0]);
        return 2;
    }
    int home = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0) {
        perror(argv[1]);
        return 1;
    }
    walk(home, ".claude/sessions", 0);
    walk(home, ".codex/sessions", 3);
    printf("%ld files, newest %s\n", files, newestName);
    return 0;
}
