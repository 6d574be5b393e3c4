// SAVE and RESTORE of an association: the save file's layout and mode, a
// child that takes the association over and runs a query on it without a
// second connect, a SAVE that fails leaving no file, and save files that
// RESTORE must refuse (outside input).
//
// Runs only under the CTest fixture "standin"; a test that connects starts
// a database server and name server of its own, so their log shows its
// connects only.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cl/hdr/lo.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcconn.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;

namespace {

// Saves a live association to a file and restores it in a forked child, which then queries over
// the same connection. The fixture opens a client block and points the temporary directory at a
// fresh one; connect starts the two servers and brings up a session, save and restore wrap the two
// services. After the child is done the parent calls forget, so that it drops its side without a
// message before TearDown terminates the client. The remaining tests check a failing SAVE and
// hand-built files that RESTORE must refuse.
void put_i4(std::vector<char>& b, i4 v) {
    char c[4];
    std::memcpy(c, &v, 4);
    b.insert(b.end(), c, c + 4);
}

// Reads in the machine's own byte order and checks no bounds: the caller makes sure that four
// bytes lie at the offset.
i4 get_i4(const std::string& s, size_t at) {
    i4 v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after a match, so overlapping matches count: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Files QZGC*.TMP in dir.
std::vector<std::string> save_files(const std::string& dir) {
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty list. Names are compared by their first
    // four characters only.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "QZGC", 4) == 0) out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

class Save : public ::testing::Test {
protected:
    GCA_CLIENT_BLOCK* cb = nullptr;
    std::string tmp;
    // Destroyed after TearDown has run, so both servers outlive the TERMINATE there.
    std::unique_ptr<Instance> db, ns;

    void SetUp() override {
        ASSERT_TRUE(load_env()) << "stand-in servers not set up (CTest fixture standin)";
        char tmpl[] = "/tmp/qz-save-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        // Set for each test, so that SAVE puts its files where the leftover check in TearDown
        // looks.
        setenv("QZ_TEMPORARY", tmp.c_str(), 1);
        GCA_SERVICE_PARMS p{};
        p.gca_in.gca_flags = 1;
        p.gca_in.gca_client_protocol = 68;
        STATUS st = 0;
        ASSERT_EQ(QZGCa_cb_call(&cb, GCA_INITIATE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        ASSERT_EQ(p.gca_in.gca_call_status, OK);
    }
    void TearDown() override {
        if (cb) {
            GCA_SERVICE_PARMS p{};
            STATUS st = 0;
            EXPECT_EQ(QZGCa_cb_call(&cb, GCA_TERMINATE, &p, GCA_SYNC_FLAG, nullptr, -1, &st), OK);
        }
        unsetenv("QZ_TEMPORARY");
        // connect points this at its own name server; the next test must find the fixture's port
        // again.
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
        // Has to come before the rmdir, which removes an empty directory only.
        EXPECT_TRUE(save_files(tmp).empty()) << "a save file was left behind";
        rmdir(tmp.c_str());
    }

    STATUS call(i4 service, GCA_SERVICE_PARMS* p) {
        STATUS st = 0;
        // Two levels can fail: the call itself, reported in st, and the service, reported in the
        // parameter block. The second is read only when the first is OK.
        if (QZGCa_cb_call(&cb, service, p, GCA_SYNC_FLAG, nullptr, -1, &st) != OK) return st;
        return p->gca_com.gca_call_status;
    }

    STATUS send(i4 assoc, i4 type, const std::vector<char>& data) {
        // The 24 bytes in front are room for the message header; the data starts behind them, and
        // gca_data_length counts the data alone.
        std::vector<char> buf(24 + data.size());
        std::memcpy(buf.data() + 24, data.data(), data.size());
        GCA_SERVICE_PARMS p{};
        p.gca_sd.gca_association_id = assoc;
        p.gca_sd.gca_buffer = buf.data();
        p.gca_sd.gca_message_type = type;
        p.gca_sd.gca_data_length = static_cast<i4>(data.size());
        p.gca_sd.gca_end_of_data = 1;
        return call(GCA_SEND, &p);
    }

    // The next message's type, or -1 when the receive failed.
    i4 receive(i4 assoc, std::string* data = nullptr) {
        std::vector<char> buf(24 + 8192);
        GCA_SERVICE_PARMS p{};
        p.gca_rv.gca_association_id = assoc;
        p.gca_rv.gca_buffer = buf.data();
        p.gca_rv.gca_buffer_length = static_cast<i4>(buf.size());
        if (call(GCA_RECEIVE, &p) != OK) return -1;
        // INTERPRET takes the received buffer apart and gives the message type and where its data
        // lies. The data points at the local buffer's message, so it is copied out before
        // returning.
        GCA_SERVICE_PARMS it{};
        it.gca_it.gca_buffer = buf.data();
        STATUS st = 0;
        QZGCa_cb_call(&cb, GCA_INTERPRET, &it, 0, nullptr, -1, &st);
        if (data) data->assign(it.gca_it.gca_data_area, it.gca_it.gca_data_length);
        return it.gca_it.gca_message_type;
    }

    // REQUEST, the server's accept, the session's start and its answer.
    i4 connect() {
        // The database server has to be up first, because its port is handed to the name server as
        // it starts.
        db = std::make_unique<Instance>("db", std::vector<std::string>{});
        EXPECT_FALSE(db->port.empty());
        ns = std::make_unique<Instance>("ns", std::vector<std::string>{}, db->port);
        EXPECT_FALSE(ns->port.empty());
        setenv("QZ_GCN_PORT", ns->port.c_str(), 1);
        GCA_SERVICE_PARMS p{};
        p.gca_rq.gca_protocol_level = 61;
        p.gca_rq.gca_target = const_cast<char*>("tpch");
        // EXPECT and not ASSERT, here and below: a fatal assertion works only in a function
        // returning void, and this one returns the id.
        EXPECT_EQ(call(GCA_REQUEST, &p), OK);
        const i4 assoc = p.gca_rq.gca_association_id;
        EXPECT_EQ(receive(assoc), GCA_ACCEPT);
        std::vector<char> b;
        // The last number is the length of the name that follows, 4 for "tpch", which goes without
        // a NUL.
        for (i4 v : {1, 513, 20, 0, 4}) put_i4(b, v);
        b.insert(b.end(), {'t', 'p', 'c', 'h'});
        EXPECT_EQ(send(assoc, GCA_MD_ASSOC, b), OK);
        EXPECT_EQ(receive(assoc), GCA_ACCEPT);
        return assoc;
    }

    // "select 4711" on the association: the row's value, or -1.
    i4 select(i4 assoc) {
        std::vector<char> q;
        const std::string text = "select 4711 as n";
        // The text's length counts its NUL: 16 characters make 17.
        for (i4 v : {2, 1, 51, 0, static_cast<i4>(text.size() + 1)}) put_i4(q, v);
        q.insert(q.end(), text.begin(), text.end());
        q.push_back('\0');
        // The answer comes as three messages in a fixed order: description, rows, response. All
        // three are read on success, so the association is left ready for the next request.
        if (send(assoc, GCA_QUERY, q) != OK || receive(assoc) != GCA_TDESCR) return -1;
        std::string row;
        if (receive(assoc, &row) != GCA_TUPLES || row.size() < 4) return -1;
        if (receive(assoc) != GCA_RESPONSE) return -1;
        return get_i4(row, 0);
    }

    STATUS save(i4 assoc, const std::string& user, std::string* path) {
        // Goes in empty and comes back holding the path that SAVE chose.
        char name[LO_MAX_LOC + 1] = {};
        GCA_SERVICE_PARMS p{};
        p.gca_sv.gca_association_id = assoc;
        p.gca_sv.gca_save_file = name;
        p.gca_sv.gca_user_length = static_cast<i4>(user.size());
        p.gca_sv.gca_user_data = user.empty() ? nullptr : const_cast<char*>(user.data());
        STATUS st = call(GCA_SAVE, &p);
        *path = name;
        return st;
    }

    STATUS restore(const std::string& path, std::string* user = nullptr) {
        GCA_SERVICE_PARMS p{};
        p.gca_rs.gca_save_file = const_cast<char*>(path.c_str());
        STATUS st = call(GCA_RESTORE, &p);
        // The caller's string stays as it was when no pointer came back. With a pointer and length
        // 0 it is emptied, which the child's check for empty data relies on.
        if (user && p.gca_rs.gca_user_data)
            user->assign(static_cast<char*>(p.gca_rs.gca_user_data), p.gca_rs.gca_user_length);
        if (p.gca_rs.gca_user_data) gca_free(p.gca_rs.gca_user_data);
        return st;
    }

    // The parent's side of a handed-off association: released without a
    // message (the child owns the session now).
    void forget(i4 assoc) {
        GCA_ASSOC_BLOCK* acb = gca_find_acb(assoc);
        ASSERT_NE(acb, nullptr);
        GC_SVC_PARMS gc{};
        // The line is released directly, so no message reaches the session the child used. The
        // pointer is cleared before the block is deleted, so that the deletion finds no released
        // line.
        gc.line = acb->line;
        GCrelease(&gc);
        acb->line = nullptr;
        gca_del_acb(assoc);
    }
};

TEST_F(Save, ChildTakesTheAssociationOver) {
    const i4 assoc = connect();
    GCA_ASSOC_BLOCK* acb = gca_find_acb(assoc);
    ASSERT_NE(acb, nullptr);
    acb->flags2 |= GCA_HETERO;   // so the flag's way through the file shows
    const i4 size = acb->size_advise;

    std::string path;
    ASSERT_EQ(save(assoc, "", &path), OK);
    ASSERT_EQ(path.rfind(tmp + "/QZGC", 0), 0u) << path;
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // 128 bytes of header and 40 of connection record, with no caller data.
    EXPECT_EQ(sb.st_size, 168);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    const std::string file = slurp(path);
    ASSERT_EQ(file.size(), 168u);
    u_i2 magic = 0, version = 0;
    std::memcpy(&magic, file.data(), 2);
    std::memcpy(&version, file.data() + 2, 2);
    EXPECT_EQ(magic, 0x0604);
    EXPECT_EQ(version, 1);
    // From offset 4 on, five i4: length of the connection part, length of the caller data,
    // association id, buffer size and the heterogeneous mark. The rest of the header, 104 bytes
    // from 24 to 128, is zero.
    EXPECT_EQ(get_i4(file, 4), 40);
    EXPECT_EQ(get_i4(file, 8), 0);
    EXPECT_EQ(get_i4(file, 12), assoc);
    EXPECT_EQ(get_i4(file, 16), size);
    EXPECT_EQ(get_i4(file, 20), 1);
    EXPECT_EQ(file.substr(24, 104), std::string(104, '\0'));

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves by _exit on each path, so it runs neither TearDown nor the destructors that
    // belong to the parent's servers.
    if (pid == 0) {
        // Each failed check is its own bit of the exit status.
        int bad = 0;
        // Starts as something other than empty, so the check below proves that RESTORE handed back
        // data of length 0.
        std::string user = "x";
        // The check bits add up to 31 at most, so 64 and 65 cannot be mistaken for a mix of them.
        if (restore(path, &user) != OK) _exit(64);
        GCA_ASSOC_BLOCK* r = gca_find_acb(assoc);
        if (!r) _exit(65);
        if (!(r->flags2 & GCA_HETERO)) bad |= 1;
        if (r->size_advise != size || r->rcv_chan[0].size != size) bad |= 2;
        if (!user.empty()) bad |= 4;
        if (access(path.c_str(), F_OK) == 0) bad |= 8;
        if (select(assoc) != 4711) bad |= 16;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 flag, 2 size, 4 data, 8 file kept, 16 select, 64 restore, 65 id";
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "RESTORE deletes the file";
    const std::string log = slurp_until(db->log, "4711");
    // One connection in the server's log, though two processes used it: the child's query ran on
    // the parent's connection.
    EXPECT_EQ(count(log, "connection over"), 1u) << log;
    EXPECT_NE(log.find("4711"), std::string::npos);
    forget(assoc);
}

TEST_F(Save, CallerDataComesBack) {
    const i4 assoc = connect();
    std::string path;
    const std::string data(5000, 'd');
    ASSERT_EQ(save(assoc, data, &path), OK);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // The caller data follows the 168 bytes of header and connection record, 5168 in all.
    EXPECT_EQ(sb.st_size, 168 + 5000);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string back;
        _exit(restore(path, &back) == OK && back == data ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    forget(assoc);
}

// A SAVE whose file cannot be written whole leaves nothing behind: the
// child's file-size limit cuts the write short.
TEST_F(Save, FailedSaveLeavesNoFile) {
    const i4 assoc = connect();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The limit is set in a child because it holds for the whole process, and an unprivileged one
    // could not raise the hard limit again.
    if (pid == 0) {
        // Going over the limit raises SIGXFSZ, which kills by default; ignored, it lets the write
        // fail with an error that SAVE can report.
        signal(SIGXFSZ, SIG_IGN);
        // 1000 bytes take the 168 of header and connection record but not the 5000 behind them, so
        // the write breaks off inside the caller data.
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string path;
        STATUS st = save(assoc, std::string(5000, 'd'), &path);
        _exit(st == E_GC0014_SAVE_FAIL ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(save_files(tmp).empty());

    // A temporary directory that does not exist: nothing can be created.
    setenv("QZ_TEMPORARY", (tmp + "/none").c_str(), 1);
    std::string path;
    EXPECT_EQ(save(assoc, "", &path), E_GC0014_SAVE_FAIL);
    // Put back so that the rest of the test and TearDown work with the real directory.
    setenv("QZ_TEMPORARY", tmp.c_str(), 1);
    forget(assoc);
}

// Save files RESTORE refuses; they are built from a good header.
TEST_F(Save, BadSaveFilesAreRefused) {
    std::string good(128, '\0');
    const u_i2 magic = 0x0604, version = 1;
    std::memcpy(good.data(), &magic, 2);
    std::memcpy(good.data() + 2, &version, 2);
    // Takes the file by value, so each case changes a copy and the good one stays whole.
    auto set = [](std::string f, size_t at, i4 v) {
        std::memcpy(f.data() + at, &v, 4);
        return f;
    };
    // A connection part of 40 bytes, 10 bytes of caller data, association 3 and a buffer of 12280;
    // with the header that makes 178 bytes.
    good = set(set(set(set(good, 4, 40), 8, 10), 12, 3), 16, 12280);
    GC_SAVE_RECORD rec{0x0604, 1, 0, {}};
    good.append(reinterpret_cast<char*>(&rec), sizeof rec);
    good.append(10, 'u');

    // Whether the file stays depends on how far RESTORE got: a bad header leaves it, while a
    // connection part that passes the header checks and then fails has already cost the file.
    // Several values sit one past a limit, such as 1025 for the connection part and 11 where 10
    // bytes of caller data follow.
    struct Case {
        const char* what;
        std::string file;
        STATUS want;
        bool stays;
    } cases[] = {
        {"cut after 100 bytes", good.substr(0, 100), E_GC0015_BAD_SAVE_FILE, true},
        {"wrong magic", set(good, 0, 0x0605), E_GC0015_BAD_SAVE_FILE, true},
        {"connection part over 1024", set(good, 4, 1025), E_GC0015_BAD_SAVE_FILE, true},
        {"negative connection part", set(good, 4, -1), E_GC0015_BAD_SAVE_FILE, true},
        {"negative caller data", set(good, 8, -1), E_GC0015_BAD_SAVE_FILE, true},
        {"caller data past the end", set(good, 8, 11), E_GC0015_BAD_SAVE_FILE, true},
        {"caller data near 2^31", set(good, 8, 0x7FFFFFF0), E_GC0015_BAD_SAVE_FILE, true},
        {"association id near 2^31", set(good, 12, 0x7FFFFFFF), E_GC0015_BAD_SAVE_FILE, true},
        {"no buffer size", set(good, 16, 0), E_GC0015_BAD_SAVE_FILE, true},
        {"connection part too short", set(good, 4, 20), GC_RESTORE_FAIL ^ GCA_CL_TO_GCA, false},
    };
    for (const Case& c : cases) {
        const std::string path = tmp + "/QZGCbad.TMP";
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.file.data(), 1, c.file.size(), f);
        std::fclose(f);
        EXPECT_EQ(restore(path), c.want) << c.what;
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.stays) << c.what;
        // Removes the files that were meant to stay, or TearDown would report them as left behind.
        unlink(path.c_str());
        // The header names association 3, so a refusal that still made the block would show here.
        EXPECT_EQ(gca_find_acb(3), nullptr) << c.what;
    }
    EXPECT_EQ(restore(tmp + "/missing"), E_GC0017_RSTR_OPEN);
}

}  // namespace
