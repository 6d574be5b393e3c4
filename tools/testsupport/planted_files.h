// The files another user may have planted under a name the system is about
// to write on a user's behalf, run against one writer: links (to the
// writer's own file, dangling), a hard link to the writer's file, another
// user's file open to all, another user's header-only trace log, FIFOs (the
// other user's, the writer's own), and a directory the other user can swap
// names in. Each case runs twice, in a sticky directory open to all (as
// /tmp is): as root with `nobody` as the other user, and as `nobody` with
// root as the other user. The writer runs in a child (which becomes the
// writer's user), so a writer that would wait on a FIFO fails the case
// rather than the whole run. Needs root to make another user's files; skips
// otherwise.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {

struct PlantedWriter {
    // Writes under `path`; true when it opened the file and wrote.
    std::function<bool(const std::string& path)> write;
    // The writer takes a FIFO (the user's own) or a device as named.
    bool special_ok = false;
    // What the writer's own existing file holds for it to be taken.
    std::string own_text = "old\n";
    // The file is still there once the writer is done (a COPY row log
    // into which no row went is deleted).
    bool leaves_file = true;
};

inline std::string planted_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void planted_file(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chown(path.c_str(), owner, owner == 0 ? 0 : static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Runs `w` as `uid` in a child; 1 wrote, 0 refused, -1 hung or crashed.
inline int planted_run(const PlantedWriter& w, const std::string& path, uid_t uid, gid_t gid) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(3);
        _exit(w.write(path) ? 1 : 0);
    }
    if (pid < 0) return -1;
    int ws = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &ws, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(ws) && WEXITSTATUS(ws) <= 1 ? WEXITSTATUS(ws) : -1;
}

inline void expect_planted_files_refused(const PlantedWriter& w) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    const uid_t nobody = pw->pw_uid;
    const gid_t nogroup = pw->pw_gid;
    enum Want { kWritten, kRefused, kSpecial };
    struct Case {
        const char* why;
        Want want;
    };
    const Case cases[] = {
        {"a new name", kWritten},
        {"the writer's own file", kWritten},
        {"a link to the writer's own file", kRefused},
        {"a dangling link", kRefused},
        {"a hard link to the writer's own file", kRefused},
        {"another user's file open to all", kRefused},
        {"another user's header-only trace log", kRefused},
        {"another user's FIFO with a reader", kRefused},
        {"the writer's own FIFO with a reader", kSpecial},
        {"a name in a directory the other user can swap names in", kRefused},
    };
    for (const bool as_nobody : {false, true}) {
        const uid_t me = as_nobody ? nobody : 0;
        const uid_t other = as_nobody ? 0 : nobody;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (as_nobody ? ", writing as nobody" : ", writing as root"));
            char tmpl[] = "/tmp/qz-planted-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            const std::string dir = tmpl;
            ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
            std::string name = dir + "/target.out";
            const std::string victim = dir + "/victim";
            planted_file(victim, "victim\n", me, 0600);
            std::string keep;   // what `name` must still hold when refused
            int reader = -1;
            const std::string why = c.why;
            if (why == "the writer's own file") {
                planted_file(name, w.own_text, me, 0600);
            } else if (why == "a link to the writer's own file" || why == "a dangling link") {
                ASSERT_EQ(symlink(why == "a dangling link" ? (dir + "/made").c_str() : victim.c_str(), name.c_str()),
                          0);
                ASSERT_EQ(lchown(name.c_str(), other, static_cast<gid_t>(-1)), 0);
            } else if (why == "a hard link to the writer's own file") {
                ASSERT_EQ(link(victim.c_str(), name.c_str()), 0);
            } else if (why == "another user's file open to all") {
                keep = "theirs\n";
                planted_file(name, keep, other, 0666);
            } else if (why == "another user's header-only trace log") {
                keep = "!Begin Trace Log at 01-Jan-2026 00:00:00\n";
                planted_file(name, keep, other, 0666);
            } else if (why.find("FIFO") != std::string::npos) {
                ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
                ASSERT_EQ(chown(name.c_str(), why.find("own") != std::string::npos ? me : other,
                                static_cast<gid_t>(-1)),
                          0);
                ASSERT_EQ(chmod(name.c_str(), 0666), 0);
                reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
            } else if (why == "a name in a directory the other user can swap names in") {
                const std::string open_dir = dir + "/open";
                ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
                ASSERT_EQ(chown(open_dir.c_str(), other, static_cast<gid_t>(-1)), 0);
                ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
                name = open_dir + "/target.out";
            }
            const int got = planted_run(w, name, me, as_nobody ? nogroup : 0);
            if (reader >= 0) close(reader);
            const bool written = c.want == kWritten || (c.want == kSpecial && w.special_ok);
            EXPECT_EQ(got, written ? 1 : 0);
            EXPECT_EQ(planted_read(victim), "victim\n");
            struct stat st;
            if (written && w.leaves_file && why.find("FIFO") == std::string::npos) {
                ASSERT_EQ(lstat(name.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_uid, me);
            }
            if (!keep.empty()) {
                EXPECT_EQ(planted_read(name), keep);
            }
            EXPECT_NE(lstat((dir + "/made").c_str(), &st), 0);
            if (why == "a name in a directory the other user can swap names in") {
                EXPECT_NE(lstat(name.c_str(), &st), 0);
            }
            const std::string cmd = "rm -rf '" + dir + "'";
            (void)!std::system(cmd.c_str());
        }
    }
}

}  // namespace testsupport
