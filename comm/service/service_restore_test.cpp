// RESTORE reads a save file, which is outside input. The descriptor it
// names must be an open stream socket of the driver's family (TCP here);
// the file must belong to the process's real user and be writable by
// nobody else; its lengths must fit the format (the whole file within an
// i32). A refused file makes no association: a SEND on the saved id is
// refused, and nothing reaches the descriptor the file named, which stays
// open.
#include <gtest/gtest.h>

#include <pwd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcconn.h"

namespace {

constexpr i4 kAssoc = 3;
constexpr STATUS kLineRefused = GC_RESTORE_FAIL ^ GCA_CL_TO_GCA;

template <class T> void put(std::string& b, T v) { b.append(reinterpret_cast<const char*>(&v), sizeof v); }

// A save file as SAVE writes it: the header, the connection part naming
// `fd` with the transport's `flags`, `user_len` bytes of caller data (not
// written: the file is extended to its size, sparse).
std::string save_image(i4 fd, i4 user_len = 0, i4 hetero = 0, i4 flags = 0) {
    std::string b;
    put<u_i2>(b, GC_SAVE_MAGIC);
    put<u_i2>(b, GC_SAVE_VERSION);
    for (i4 v : {static_cast<i4>(sizeof(GC_SAVE_RECORD)), user_len, kAssoc, 12280, hetero}) put<i4>(b, v);
    b.resize(GCA_SAVE_HEADER_SIZE, '\0');
    GC_SAVE_RECORD rec{GC_SAVE_MAGIC, GC_SAVE_VERSION, 1, {}};
    BS_CONN_BLOCK bcb{};
    bcb.fd = fd;
    bcb.flags = flags;
    std::memcpy(rec.bcb, &bcb, sizeof bcb);
    b.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    return b;
}

// Both ends of a connected loopback TCP connection.
bool tcp_pair(int* client, int* server) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 1) == 0 &&
              getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    *client = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    *server = ok ? accept4(l, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(l);
    return ok && *server >= 0;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Bytes waiting at `fd` without blocking.
ssize_t waiting(int fd) {
    char b[256];
    ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : n;
}

class Restore : public ::testing::Test {
protected:
    std::string dir, path;

    void SetUp() override {
        char tmpl[] = "/tmp/qz-restore-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/QZGCtest.TMP";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write_file(const std::string& image, mode_t mode = 0600, off_t size = 0) {
        unlink(path.c_str());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        if (size > 0) {
            ASSERT_EQ(ftruncate(fd, size), 0);
        }
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }

    // One process's life: INITIATE, RESTORE, a SEND on the saved id, then
    // DISASSOC when there is an association, TERMINATE. The RESTORE's status.
    STATUS restore_and_send(STATUS* send_status = nullptr) {
        GCA_CLIENT_BLOCK* cb = nullptr;
        auto call = [&](i4 service, GCA_SERVICE_PARMS& p) {
            STATUS st = 0;
            if (QZGCa_cb_call(&cb, service, &p, GCA_SYNC_FLAG, nullptr, -1, &st) != OK) return st;
            return p.gca_com.gca_call_status;
        };
        GCA_SERVICE_PARMS in{};
        in.gca_in.gca_flags = 1;
        in.gca_in.gca_client_protocol = 68;
        EXPECT_EQ(call(GCA_INITIATE, in), OK);
        GCA_SERVICE_PARMS rs{};
        rs.gca_rs.gca_save_file = path.data();
        const STATUS st = call(GCA_RESTORE, rs);
        if (rs.gca_rs.gca_user_data) gca_free(rs.gca_rs.gca_user_data);
        if (st != OK) {
            EXPECT_EQ(gca_find_acb(kAssoc), nullptr);
        }
        std::string data(24 + 4, '\0');
        GCA_SERVICE_PARMS sd{};
        sd.gca_sd.gca_association_id = kAssoc;
        sd.gca_sd.gca_buffer = data.data();
        sd.gca_sd.gca_message_type = GCA_QUERY;
        sd.gca_sd.gca_data_length = 4;
        sd.gca_sd.gca_end_of_data = 1;
        const STATUS sent = call(GCA_SEND, sd);
        if (send_status) *send_status = sent;
        if (gca_find_acb(kAssoc)) {
            GCA_SERVICE_PARMS da{};
            da.gca_da.gca_association_id = kAssoc;
            call(GCA_DISASSOC, da);
        }
        GCA_SERVICE_PARMS te{};
        call(GCA_TERMINATE, te);
        return st;
    }

    // The file names `mine`, whose far end is `peer`: RESTORE refuses it
    // with `want`, and then there is no association, nothing reached the
    // far end, the descriptor is still open and the file still there.
    void expect_refused(STATUS want, int mine, int peer) {
        STATUS sent = OK;
        EXPECT_EQ(restore_and_send(&sent), want);
        EXPECT_EQ(sent, E_GC0005_INV_ASSOC_ID);
        EXPECT_EQ(waiting(peer), 0);
        EXPECT_TRUE(is_open(mine));
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << "a refused file stays";
    }
};

TEST_F(Restore, SavedDescriptorMustBeAStreamSocketOfTheDriversFamily) {
    int client = -1, server = -1;
    ASSERT_TRUE(tcp_pair(&client, &server));
    const std::string log = dir + "/log";
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    int unix_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unix_pair), 0);
    const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    int closed = dup(file);
    ASSERT_GE(closed, 0);
    close(closed);

    struct Case {
        const char* what;
        int fd;
        int peer;   // where anything sent would arrive, -1 none
    } cases[] = {
        {"a log file", file, -1},
        {"a Unix-domain socket", unix_pair[0], unix_pair[1]},
        {"an IPv4 datagram socket", datagram, -1},
        {"a descriptor not open", closed, -1},
        {"a negative descriptor", -7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(save_image(c.fd));
        STATUS sent = OK;
        EXPECT_EQ(restore_and_send(&sent), kLineRefused);
        EXPECT_EQ(sent, E_GC0005_INV_ASSOC_ID);
        if (c.fd >= 0 && c.fd != closed) {
            EXPECT_TRUE(is_open(c.fd)) << "the named descriptor was closed";
        }
        if (c.peer >= 0) {
            EXPECT_EQ(waiting(c.peer), 0);
        }
    }
    struct stat sb {};
    ASSERT_EQ(stat(log.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, 0) << "a message went into the log file";

    // The connection it was made for is taken, and its line carries: the
    // transport flags in the file (here: broken) are not.
    write_file(save_image(client, 0, 0, BS_BROKEN));
    STATUS sent = 0;
    EXPECT_EQ(restore_and_send(&sent), OK);
    EXPECT_EQ(sent, OK);
    EXPECT_GT(waiting(server), 0);

    for (int fd : {server, file, unix_pair[0], unix_pair[1], datagram}) close(fd);
}

TEST_F(Restore, SaveFileMustBeTheRealUsersAndWritableByNoOneElse) {
    const struct {
        mode_t mode;
        STATUS want;
    } cases[] = {
        {0600, OK},
        {0644, OK},
        {0620, E_GC0017_RSTR_OPEN},
        {0602, E_GC0017_RSTR_OPEN},
        {0666, E_GC0017_RSTR_OPEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        int peer = -1, mine = -1;
        ASSERT_TRUE(tcp_pair(&mine, &peer));
        write_file(save_image(mine), c.mode);
        if (c.want == OK) {
            EXPECT_EQ(restore_and_send(), OK);
            EXPECT_GT(waiting(peer), 0);
        } else {
            expect_refused(c.want, mine, peer);
            close(mine);
        }
        close(peer);
    }
}

TEST_F(Restore, SaveFileOfAnotherUserIsRefused) {
    int mine = -1, peer = -1;
    ASSERT_TRUE(tcp_pair(&mine, &peer));
    write_file(save_image(mine));
    // Some user other than the one running the test (who may be nobody).
    const uid_t other = getuid() == 65534 ? 65533 : 65534;
    if (chown(path.c_str(), other, static_cast<gid_t>(-1)) != 0) {
        close(mine);
        close(peer);
        GTEST_SKIP() << "cannot give a file to another user here: " << std::strerror(errno);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, other);
    expect_refused(E_GC0017_RSTR_OPEN, mine, peer);
    close(mine);
    close(peer);
}

// The save file is read by the rule for a user's files: not through
// another user's link (as root: nobody's); through the user's own link in a
// directory only root can change it is.
TEST_F(Restore, SaveFileIsNotReadThroughAnotherUsersLink) {
    const passwd* pw = getpwnam("nobody");
    if (geteuid() != 0 || pw == nullptr) GTEST_SKIP() << "needs root and nobody to plant another user's link";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string file = path;
    for (const bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "nobody's link" : "root's own link");
        int mine = -1, peer = -1;
        ASSERT_TRUE(tcp_pair(&mine, &peer));
        path = file;
        write_file(save_image(mine));
        path = dir + (theirs ? "/their-link" : "/my-link");
        ASSERT_EQ(symlink(file.c_str(), path.c_str()), 0);
        if (theirs) {
            ASSERT_EQ(lchown(path.c_str(), pw->pw_uid, static_cast<gid_t>(-1)), 0);
            expect_refused(E_GC0017_RSTR_OPEN, mine, peer);
            close(mine);
        } else {
            EXPECT_EQ(restore_and_send(), OK);
            EXPECT_GT(waiting(peer), 0);
        }
        close(peer);
    }
    path = file;
}

// Lengths whose sum passes 2^31 - 1: the file really is that long (sparse).
TEST_F(Restore, TotalsPastTheFormatsLimitAreBadFiles) {
    int mine = -1, peer = -1;
    ASSERT_TRUE(tcp_pair(&mine, &peer));
    const i4 head = GCA_SAVE_HEADER_SIZE + static_cast<i4>(sizeof(GC_SAVE_RECORD));
    for (i4 user_len : {0x7FFFFFFF - head + 1, 0x7FFFFFFF - head + 2, 0x7FFFFFFF}) {
        SCOPED_TRACE(user_len);
        write_file(save_image(mine, user_len), 0600, off_t{head} + user_len);
        expect_refused(E_GC0015_BAD_SAVE_FILE, mine, peer);
    }
    close(mine);
    close(peer);
}

// Saved flags are the file's word: a heterogeneous mark other than 0 or 1
// is no save file.
TEST_F(Restore, HeterogeneousMarkIsZeroOrOne) {
    int mine = -1, peer = -1;
    ASSERT_TRUE(tcp_pair(&mine, &peer));
    write_file(save_image(mine, 0, 7));
    expect_refused(E_GC0015_BAD_SAVE_FILE, mine, peer);
    close(mine);
    close(peer);
}

}  // namespace
