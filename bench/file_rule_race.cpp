// Races the rule for a user's files (SIopen_write) against another user:
// as root, 8 threads open names in a sticky directory open to all 10,000
// times each, while `nobody` swaps what stands there (its links to a
// root-only directory and to root's secret, a directory of its own, its
// FIFOs, its files, nothing) as fast as it can. Every open that succeeds
// must have reached root's own regular file, never the secret; the figures
// are printed (refusals without a reason among them: ENXIO, where a FIFO
// took the place of what was looked at, should have none), and the exit
// status is 1 when one did not. Needs root and nobody.
//   build-asan/bench/file_rule_race
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/si.h"

int main() {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) {
        std::fprintf(stderr, "needs root and nobody\n");
        return 2;
    }
    char tmpl[] = "/tmp/qz-race-XXXXXX";
    if (mkdtemp(tmpl) == nullptr || chmod(tmpl, 01777) != 0) return 2;
    const std::string dir = tmpl, priv = dir + "/private", secret = priv + "/target";
    mkdir(priv.c_str(), 0700);
    if (FILE* f = std::fopen(secret.c_str(), "w")) {
        std::fputs("secret\n", f);
        std::fclose(f);
    }
    chmod(secret.c_str(), 0600);
    struct stat sec;
    if (stat(secret.c_str(), &sec) != 0) return 2;
    auto* swaps = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (swaps) std::atomic<long>(0);
    const pid_t other = fork();
    if (other == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(3);
        const std::string name = dir + "/target", up = dir + "/up", spare = dir + "/spare", own = dir + "/own";
        mkdir(own.c_str(), 0755);
        for (long i = 0;; ++i) {
            // Each round leaves a different thing under both names.
            unlink(name.c_str());
            unlink((up + "/target").c_str());
            rmdir(up.c_str());
            unlink(up.c_str());
            switch (i % 6) {
            case 0: symlink(secret.c_str(), name.c_str()); symlink(priv.c_str(), up.c_str()); break;
            case 1: mkfifo(name.c_str(), 0666); symlink(own.c_str(), up.c_str()); break;
            case 2: link(secret.c_str(), name.c_str()); mkdir(up.c_str(), 0777); break;
            case 3: close(open(name.c_str(), O_WRONLY | O_CREAT, 0666)); symlink(priv.c_str(), up.c_str()); break;
            case 4: symlink(priv.c_str(), spare.c_str()); rename(spare.c_str(), up.c_str()); break;
            default: break;
            }
            swaps->fetch_add(1, std::memory_order_relaxed);
        }
    }
    constexpr int kThreads = 8, kOpens = 10000;
    std::atomic<long> written{0}, refused{0}, wrong{0};
    std::atomic<long> bare[256] = {};   // refusals without a reason, by errno
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOpens; ++i) {
                const std::string name = dir + ((i + t) % 2 ? "/target" : "/up/target");
                SI_WRITTEN w{};
                const int fd = SIopen_write(AT_FDCWD, name.c_str(), SI_W_APPEND | SI_W_SPECIAL, 0600, &w);
                if (fd < 0) {
                    ++refused;
                    if (w.why == 0) ++bare[errno & 0xFF];
                    continue;
                }
                struct stat st;
                const bool own = fstat(fd, &st) == 0 && st.st_uid == 0 &&
                                 !(st.st_dev == sec.st_dev && st.st_ino == sec.st_ino) &&
                                 (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
                if (!own) ++wrong;
                ++written;
                // What root made goes again, so that the name stays the
                // other user's to swap.
                if (w.made) SIremove_written(AT_FDCWD, name.c_str(), fd);
                close(fd);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    std::FILE* f = std::fopen(secret.c_str(), "r");
    char text[16] = "";
    if (f != nullptr) {
        if (std::fgets(text, sizeof text, f) == nullptr) text[0] = '\0';
        std::fclose(f);
    }
    const bool kept = std::string(text) == "secret\n";
    std::printf("opens %d, written %ld (root's own file), refused %ld, reached elsewhere %ld, swaps %ld, secret %s\n",
                kThreads * kOpens, written.load(), refused.load(), wrong.load(), swaps->load(), kept ? "kept" : "CHANGED");
    std::printf("refused without a reason (the system's own errors, by errno):");
    for (int e = 0; e < 256; ++e)
        if (bare[e].load() > 0) std::printf(" %s %ld", strerrorname_np(e), bare[e].load());
    std::printf("\n");
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
    return wrong.load() == 0 && kept ? 0 : 1;
}
