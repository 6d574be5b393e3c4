// What another user may have planted under a name the system is about to
// write on a user's behalf, and the safe cases beside them, run against
// one writer. Plants: links of another user at the last part and in a
// directory above it (also in that user's own directory), dangling ones, a
// hard link to the writer's file where others can write the directory (and
// in one its group, another group, can write), another user's file, FIFOs
// and a device, a second name of the writer's private FIFO or of a device
// where others can write, and the writer's own link where another user can change
// names (a sticky directory of another user's, another user's directory,
// one an access list lets another user write), so that it may have been
// moved there (these, the same walk for every writer, run as root only). Safe cases, which must be written: a new name, the
// writer's own file, own links at the last part and above, the writer's own
// file with a second name where nobody else can write, new names in a
// directory open to all and in another user's (also a sticky one), a FIFO of the writer's own
// or a device where the writer takes them (also by a name where only the
// writer can write, with a second name elsewhere), and root's link (root is
// trusted as the user is). Each case runs twice, in a sticky directory
// open to all (as /tmp is): as root with `nobody` as the other user, and as
// `nobody` with a third user (an id without a passwd entry) as the other. The writer runs
// in a child (which becomes the writer's user), so a writer that would wait
// on a FIFO fails the case rather than the whole run. Needs root to make
// another user's files; skips otherwise.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct PlantedWriter {
    // Writes under `path`; true when it opened the file and wrote.
    std::function<bool(const std::string& path)> write;
    // The writer takes a FIFO (the user's own) or a device as named.
    bool special_ok = false;
    // What the writer's own existing file holds for it to be taken.
    std::string own_text = "old\n";
    // A file the writer made is still there once it is done (a COPY row log
    // into which no row went is removed, a new TC file at its close).
    bool leaves_file = true;
    // The last part of the name the writer is given ("target.out").
    std::string leaf = "target.out";
    // The writer takes a plain name in the working directory only: it is
    // given the whole path and goes to its directory itself (the cases with
    // a directory above the last part do not apply).
    bool plain_names_only = false;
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

inline void planted_dir(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

inline void planted_link(const std::string& target, const std::string& path, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

inline void planted_fifo(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A null device (reads end at once, writes go nowhere), root's: only root
// makes device nodes.
inline void planted_device(const std::string& path, mode_t mode) {
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << "a null device";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// An access list written as the kernel keeps it ("system.posix_acl_access",
// little-endian: version 2, then {u16 tag, u16 permissions, u32 id}), with
// no tool. False when the file system takes none.
struct PlantedAclEntry {
    unsigned short tag, perm;
    unsigned id;
};
inline bool planted_acl(const std::string& path, std::initializer_list<PlantedAclEntry> entries) {
    std::string b;
    auto put = [&b](unsigned v, int bytes) {
        for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const PlantedAclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return setxattr(path.c_str(), "system.posix_acl_access", b.data(), b.size(), 0) == 0;
}
inline constexpr unsigned short kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                                kAclMask = 0x10, kAclOther = 0x20;
inline constexpr unsigned kAclNoId = 0xFFFFFFFFu;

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

// One case's ground: the sticky directory, who writes and who plants.
struct Plot {
    std::string dir;
    uid_t me, other;
    gid_t my_group, other_group;
    std::string leaf;      // the last part of the name
    std::string name;      // what the writer is given
    std::string lands;     // where the bytes go when written ("": nowhere to check)
    bool made = false;     // a written case makes `lands`
    bool above = false;    // the name has a directory above its last part that matters
    std::vector<std::pair<std::string, std::string>> keep;   // files that keep their bytes
    std::vector<std::string> stays;                          // nodes that are never removed
    int reader = -1;       // a FIFO's reader
    bool no_acl = false;   // the file system takes no access list: not run
};

inline void expect_planted_files_refused(const PlantedWriter& w) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    const uid_t nobody = pw->pw_uid;
    const gid_t nogroup = pw->pw_gid;
    constexpr uid_t kThirdUser = 4242;   // no passwd entry needed to own files
    enum Want { kWritten, kRefused, kSpecial };
    using Setup = std::function<void(Plot&)>;
    // A FIFO with a reader, so that a writer that takes it does not wait.
    auto fifo = [](Plot& p, const std::string& path, uid_t owner, mode_t mode) {
        planted_fifo(path, owner, mode);
        p.reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(p.reader, 0);
        p.stays.push_back(path);
    };
    auto device = [](Plot& p, const std::string& path) {
        planted_device(path, 0666);
        p.stays.push_back(path);
    };
    auto own_fifo = [&](Plot& p, const std::string& path) { fifo(p, path, p.me, 0600); };
    // A FIFO or a device `make` puts in a directory only the writer can
    // write, with a second name where others can: the writer is given the
    // second name, or (`by_own_name`) the first.
    auto two_names = [](Plot& p, bool by_own_name, const std::function<void(Plot&, const std::string&)>& make) {
        planted_dir(p.dir + "/own", p.me, p.my_group, 0700);
        const std::string first = p.dir + "/own/" + p.leaf, second = by_own_name ? p.dir + "/second" : p.name;
        make(p, first);
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
        p.above = by_own_name;
        if (by_own_name) p.name = first;
    };
    // A directory of the writer's own that nobody else can enter, holding
    // the writer's secret under the name the write would reach.
    auto secret = [](Plot& p) {
        planted_dir(p.dir + "/private", p.me, p.my_group, 0700);
        planted_file(p.dir + "/private/" + p.leaf, "secret\n", p.me, 0600);
        p.keep.emplace_back(p.dir + "/private/" + p.leaf, "secret\n");
    };
    struct Case {
        const char* why;
        Want want;
        Setup setup;
        bool as_root_only = false;   // the same walk for any writer: once, as root (time)
    };
    const Case cases[] = {
        {"a new name", kWritten, [](Plot& p) { p.made = true; }},
        {"the writer's own file", kWritten, [&](Plot& p) { planted_file(p.name, w.own_text, p.me, 0600); }},
        {"the writer's own link to the writer's own file", kWritten,
         [&](Plot& p) {
             p.lands = p.dir + "/mine";
             planted_file(p.lands, w.own_text, p.me, 0600);
             planted_link(p.lands, p.name, p.me);
         }},
        {"the writer's own dangling link", kWritten,
         [](Plot& p) {
             p.lands = p.dir + "/made";
             p.made = true;
             planted_link(p.lands, p.name, p.me);
         }},
        {"root's link to a new name", kWritten,
         [](Plot& p) {
             p.lands = p.dir + "/made";
             p.made = true;
             planted_link(p.lands, p.name, 0);
         }},
        {"another user's link to the writer's own file", kRefused,
         [](Plot& p) { planted_link(p.dir + "/victim", p.name, p.other); }},
        {"another user's dangling link", kRefused, [](Plot& p) { planted_link(p.dir + "/made", p.name, p.other); }},
        {"another user's link to a directory above the last part", kRefused,
         [&](Plot& p) {
             p.above = true;
             secret(p);
             planted_link(p.dir + "/private", p.dir + "/up", p.other);
             p.name = p.dir + "/up/" + p.leaf;
         }},
        {"another user's link above the last part, in that user's own directory", kRefused,
         [&](Plot& p) {
             p.above = true;
             secret(p);
             planted_dir(p.dir + "/theirs", p.other, p.other_group, 0755);
             planted_link(p.dir + "/private", p.dir + "/theirs/up", p.other);
             p.name = p.dir + "/theirs/up/" + p.leaf;
         }},
        {"the writer's own link above the last part", kWritten,
         [](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/own", p.me, p.my_group, 0700);
             planted_link(p.dir + "/own", p.dir + "/up", p.me);
             p.name = p.dir + "/up/" + p.leaf;
             p.lands = p.dir + "/own/" + p.leaf;
             p.made = true;
         }},
        {"a hard link to the writer's own file where others can write the directory", kRefused,
         [](Plot& p) { ASSERT_EQ(link((p.dir + "/victim").c_str(), p.name.c_str()), 0); }},
        {"the writer's own file with a second name where only the writer can write", kWritten,
         [&](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/own", p.me, p.my_group, 0700);
             p.name = p.dir + "/own/" + p.leaf;
             planted_file(p.name, w.own_text, p.me, 0600);
             ASSERT_EQ(link(p.name.c_str(), (p.dir + "/own/second").c_str()), 0);
         }},
        {"the writer's own file with a second name where another group can write", kRefused,
         [&](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/shared", p.me, p.other_group, 0770);
             p.name = p.dir + "/shared/" + p.leaf;
             planted_file(p.name, w.own_text, p.me, 0600);
             ASSERT_EQ(link(p.name.c_str(), (p.dir + "/shared/second").c_str()), 0);
             p.keep.emplace_back(p.name, w.own_text);
         }},
        {"another user's file open to all", kRefused,
         [](Plot& p) {
             planted_file(p.name, "theirs\n", p.other, 0666);
             p.keep.emplace_back(p.name, "theirs\n");
         }},
        {"another user's header-only trace log", kRefused,
         [](Plot& p) {
             const std::string head = "!Begin Trace Log at 01-Jan-2026 00:00:00\n";
             planted_file(p.name, head, p.other, 0666);
             p.keep.emplace_back(p.name, head);
         }},
        {"another user's FIFO with a reader", kRefused, [&](Plot& p) { fifo(p, p.name, p.other, 0666); }},
        {"the writer's own FIFO with a reader", kSpecial, [&](Plot& p) { fifo(p, p.name, p.me, 0666); }},
        {"a device", kSpecial, [&](Plot& p) { device(p, p.name); }},
        // A second name of a FIFO or a device stands where its maker chose:
        // another user may link there (where the kernel lets it) the
        // writer's private FIFO, or a device that stands elsewhere.
        {"a second name of the writer's own private FIFO where others can write the directory", kRefused,
         [&](Plot& p) { two_names(p, false, own_fifo); }},
        {"a second name of a device where others can write the directory", kRefused,
         [&](Plot& p) { two_names(p, false, device); }},
        {"the writer's own FIFO by its name where only the writer can write, a second name elsewhere", kSpecial,
         [&](Plot& p) { two_names(p, true, own_fifo); }},
        {"a device by its name where only the writer can write, a second name elsewhere", kSpecial,
         [&](Plot& p) { two_names(p, true, device); }},
        // A link of the writer's own counts only where no other user can
        // change names: elsewhere another user may have moved it there.
        {"the writer's own link in a sticky directory another user owns", kRefused,
         [&](Plot& p) {
             p.above = true;
             secret(p);
             planted_dir(p.dir + "/theirs", p.other, p.other_group, 01777);
             p.name = p.dir + "/theirs/" + p.leaf;
             planted_link(p.dir + "/private/" + p.leaf, p.name, p.me);
         },
         true},
        {"the writer's own link moved into another user's directory", kRefused,
         [&](Plot& p) {
             p.above = true;
             secret(p);
             planted_dir(p.dir + "/theirs", p.other, p.other_group, 0755);
             p.name = p.dir + "/theirs/" + p.leaf;
             planted_link(p.dir + "/private/" + p.leaf, p.name, p.me);
         },
         true},
        {"the writer's own link in the writer's directory another user's access list lets write", kRefused,
         [&](Plot& p) {
             p.above = true;
             secret(p);
             planted_dir(p.dir + "/listed", p.me, p.my_group, 0755);
             p.no_acl = !planted_acl(p.dir + "/listed", {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, p.other},
                                                         {kAclGroupObj, 5, kAclNoId}, {kAclMask, 7, kAclNoId},
                                                         {kAclOther, 5, kAclNoId}});
             p.name = p.dir + "/listed/" + p.leaf;
             planted_link(p.dir + "/private/" + p.leaf, p.name, p.me);
         },
         true},
        {"the writer's own link where the access list lets only the writer write", kWritten,
         [&](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/listed", p.me, p.my_group, 0755);
             p.no_acl = !planted_acl(p.dir + "/listed", {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, p.me},
                                                         {kAclGroupObj, 5, kAclNoId}, {kAclMask, 7, kAclNoId},
                                                         {kAclOther, 5, kAclNoId}});
             p.lands = p.dir + "/listed/mine";
             planted_file(p.lands, w.own_text, p.me, 0600);
             p.name = p.dir + "/listed/" + p.leaf;
             planted_link(p.lands, p.name, p.me);
         },
         true},
        {"a new name in a sticky directory another user owns", kWritten,
         [](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/theirs", p.other, p.other_group, 01777);
             p.name = p.dir + "/theirs/" + p.leaf;
             p.made = true;
         },
         true},
        {"a new name in a directory another user owns and opened to all", kWritten,
         [](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/open", p.other, p.other_group, 0777);
             p.name = p.dir + "/open/" + p.leaf;
             p.made = true;
         }},
        {"a new name in the writer's own directory open to all", kWritten,
         [](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/open", p.me, p.my_group, 0777);
             p.name = p.dir + "/open/" + p.leaf;
             p.made = true;
         }},
        {"the writer's own file in a directory another user owns and opened to all", kWritten,
         [&](Plot& p) {
             p.above = true;
             planted_dir(p.dir + "/open", p.other, p.other_group, 0777);
             p.name = p.dir + "/open/" + p.leaf;
             planted_file(p.name, w.own_text, p.me, 0600);
         }},
    };
    int without_acl = 0;
    for (const bool as_nobody : {false, true}) {
        for (const Case& c : cases) {
            if (as_nobody && c.as_root_only) continue;
            SCOPED_TRACE(std::string(c.why) + (as_nobody ? ", writing as nobody" : ", writing as root"));
            char tmpl[] = "/tmp/qz-planted-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            Plot p;
            p.dir = tmpl;
            p.me = as_nobody ? nobody : 0;
            p.other = as_nobody ? kThirdUser : nobody;
            p.my_group = as_nobody ? nogroup : 0;
            p.other_group = as_nobody ? kThirdUser : nogroup;
            ASSERT_EQ(chmod(p.dir.c_str(), 01777), 0);
            p.leaf = w.leaf;
            p.name = p.dir + "/" + p.leaf;
            planted_file(p.dir + "/victim", "victim\n", p.me, 0600);
            p.keep.emplace_back(p.dir + "/victim", "victim\n");
            c.setup(p);
            if (::testing::Test::HasFatalFailure()) return;
            without_acl += p.no_acl ? 1 : 0;
            const bool applies = !(p.above && w.plain_names_only) && !p.no_acl;
            if (applies) {
                const int got = planted_run(w, p.name, p.me, p.my_group);
                const bool written = c.want == kWritten || (c.want == kSpecial && w.special_ok);
                EXPECT_EQ(got, written ? 1 : 0);
                if (p.lands.empty() && p.stays.empty()) p.lands = p.name;
                struct stat st;
                if (written && !p.lands.empty() && (w.leaves_file || !p.made)) {
                    ASSERT_EQ(lstat(p.lands.c_str(), &st), 0);
                    EXPECT_TRUE(S_ISREG(st.st_mode));
                    EXPECT_EQ(st.st_uid, p.me);
                }
                if (written && p.made && !w.leaves_file) {
                    EXPECT_NE(lstat(p.lands.c_str(), &st), 0) << "a file the writer made is gone";
                }
                if (!written) {
                    EXPECT_NE(lstat((p.dir + "/made").c_str(), &st), 0);
                    char b;
                    if (p.reader >= 0) {
                        EXPECT_LT(read(p.reader, &b, 1), 1) << "bytes reached the FIFO";
                    }
                }
                for (const auto& [path, text] : p.keep) EXPECT_EQ(planted_read(path), text) << path;
                for (const std::string& node : p.stays) EXPECT_EQ(lstat(node.c_str(), &st), 0) << node;
            }
            if (p.reader >= 0) close(p.reader);
            std::error_code gone;
            std::filesystem::remove_all(p.dir, gone);
        }
    }
    if (without_acl > 0) GTEST_SKIP() << without_acl << " cases with an access list not run: /tmp takes none";
}

}  // namespace testsupport
