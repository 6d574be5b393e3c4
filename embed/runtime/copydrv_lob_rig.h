// Tests only: copies of a table with a long column through the COPY
// driver: its rows as the server sends them and as the client sends them
// back, field lists, and the fixture that copies rows into a file (or a
// FIFO) and back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/cm.h"
#include "embed/runtime/copydrv_test_rig.h"
#include "tools/testsupport/slurp.h"

namespace copydrvtest {

// What the client sent as GCA_CDATA, joined.
inline std::string sent_data(const lqfuzz::Session& s) {
    std::string all;
    for (size_t i = 1; i < s.scope.f.sent.size(); ++i)
        if (s.scope.f.sent[i].type == GCA_CDATA) all += s.scope.f.sent[i].bytes;
    return all;
}

struct FifoReader {
    std::string path, got;
    std::thread reader;
    explicit FifoReader(std::string p) : path(std::move(p)) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        reader = std::thread([this] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
            ::close(fd);
        });
    }
    // What came through; a copy that never opened the FIFO lets the reader go.
    std::string take() {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        reader.join();
        return got;
    }
};

// The table of the copies below: k integer not null, t a nullable long
// varchar, v a nullable varchar(8). Its rows as the server sends them (a
// long value in segments of the sizes given, the last taking the rest).
struct LobRow {
    i4 k;
    std::optional<std::string> t;
    std::optional<std::string> v;
};
inline const std::vector<copytest::Col> kLobCols = {{4, 30}, {13, -22}, {11, -21}};

inline std::string lob_row_wire(const LobRow& r, const std::vector<size_t>& cuts) {
    Body b;
    b.i4v(r.k).i4v(3).i4v(0).i4v(0);
    if (r.t) {
        size_t at = 0;
        std::vector<size_t> sizes = cuts;
        sizes.push_back(r.t->size());
        for (size_t n : sizes) {
            n = std::min(n, r.t->size() - at);
            if (n == 0) continue;
            b.i4v(1).i2v(static_cast<i2>(n)).raw(r.t->substr(at, n));
            at += n;
        }
    }
    b.i4v(0).raw(std::string(1, r.t ? '\0' : '\1'));
    std::string v = r.v.value_or("");
    const u_i2 count = static_cast<u_i2>(v.size());
    v.resize(8, '\0');
    b.i2v(static_cast<i2>(count)).raw(v).raw(std::string(1, r.v ? '\0' : '\1'));
    return b.b;
}

// The rows the client sent copying from a file, in the same form.
inline std::vector<LobRow> sent_lob_rows(const std::string& data) {
    std::vector<LobRow> rows;
    size_t at = 0;
    auto take = [&](size_t n) {
        const std::string s = at + n <= data.size() ? data.substr(at, n) : std::string(n, '\0');
        at += n;
        return s;
    };
    auto i4_at = [&] {
        i4 x = 0;
        std::memcpy(&x, take(4).data(), 4);
        return x;
    };
    while (at < data.size()) {
        LobRow r{};
        r.k = i4_at();
        take(12);
        std::string t;
        while (i4_at() != 0) {
            i2 n = 0;
            std::memcpy(&n, take(2).data(), 2);
            t += take(static_cast<size_t>(n));
        }
        if (take(1)[0] == '\0') r.t = t;
        u_i2 count = 0;
        std::memcpy(&count, take(2).data(), 2);
        const std::string v = take(8);
        if (take(1)[0] == '\0') r.v = v.substr(0, std::min<size_t>(count, 8));
        rows.push_back(r);
    }
    EXPECT_EQ(at, data.size());
    return rows;
}

// A field list over kLobCols, into a file or from one.
struct LobFields {
    std::string kdelim, tdelim, vdelim;   // the map's two bytes, or none
    i4 vtype = 37;                        // v's file type
    std::optional<std::string> tnull, vnull;
};

// A map's head over `cols`: an empty file name is none (the program's
// routine, status 0x80).
inline copytest::Map map_head(i4 direction, const std::string& file, u_i4 status, i4 maxerrs,
                              const std::vector<copytest::Col>& cols) {
    copytest::Map m;
    m.status = status;
    m.maxerrs = maxerrs;
    m.direction = direction;
    m.fname = file.empty() ? std::string() : file + std::string(1, '\0');
    m.cols = cols;
    return m;
}

// On after a bad row unless `status` says otherwise.
inline std::string lob_map(const LobFields& f, i4 direction, const std::string& file, u_i4 status = 0x800,
                           i4 maxerrs = 0) {
    copytest::Map m = map_head(direction, file, status, maxerrs, kLobCols);
    const bool into = direction == CPY_INTO;
    auto cv = [&](i2 col, i2 ft) { return into ? coercion(col, ft) : coercion(ft, col); };
    auto two = [](const std::string& d) { return d.substr(0, 2); };
    copytest::Dom k{"k", 32, -1, 0, two(f.kdelim), cv(30, 32), 12};
    copytest::Dom t{"t", 22, -1, 1, two(f.tdelim), cv(22, 22), 0};
    copytest::Dom v{"v", f.vtype, -1, 2, two(f.vdelim), cv(21, static_cast<i2>(f.vtype)), 10};
    if (f.tnull) {
        t.withnull = true;
        t.nulltext = *f.tnull;
        t.nulltype = 32;
    }
    if (f.vnull) {
        v.withnull = true;
        v.nulltext = *f.vnull;
        v.nulltype = 32;
    }
    m.doms = {k, t, v};
    return copytest::bytes(m);
}

inline bool same_rows(const std::vector<LobRow>& a, const std::vector<LobRow>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].k != b[i].k || a[i].t != b[i].t || a[i].v != b[i].v) return false;
    return true;
}

inline std::string show(const std::vector<LobRow>& rows) {
    std::string s;
    for (const LobRow& r : rows)
        s += std::to_string(r.k) + ": " + (r.t ? std::to_string(r.t->size()) + " bytes" : "NULL") + ", " +
             (r.v ? testing::PrintToString(*r.v) : "NULL") + "\n";
    return s;
}

// Copies `rows` into `file` (a FIFO when `fifo`) with the field list, the
// server's data in pieces of `piece` bytes; what the file got, the
// refusals in the order they came.
struct IntoResult {
    std::string file;
    std::vector<i4> errors;
};

// In a UTF-8 installation: a delimiter takes its character's bytes.
class CopyLobRows : public CopyDriver {
protected:
    u_i1 was_utf8 = CM_isUTF8;
    bool stops = false;   // the copies below end by an error
    void SetUp() override {
        CopyDriver::SetUp();
        CM_isUTF8 = 1;
    }
    void TearDown() override {
        CM_isUTF8 = was_utf8;
        CopyDriver::TearDown();
    }
    IntoResult into(const LobFields& f, const std::vector<LobRow>& rows, bool fifo, size_t piece,
                    std::mt19937* rng = nullptr) {
        const std::string path = dir + (fifo ? "/rows.fifo" : "/rows.txt");
        ::unlink(path.c_str());
        std::optional<FifoReader> reader;
        if (fifo) reader.emplace(path);
        std::string wire;
        for (const LobRow& r : rows) {
            std::vector<size_t> cuts;
            if (rng != nullptr && r.t)
                for (size_t at = 0; at < r.t->size(); at += cuts.back()) cuts.push_back(1 + (*rng)() % 5000);
            wire += lob_row_wire(r, cuts);
        }
        std::vector<cgcfake::Piece> server = split(GCA1_C_INTO, lob_map(f, CPY_INTO, path));
        for (size_t at = 0; at < wire.size(); at += piece)
            server.push_back(msg(GCA_CDATA, wire.substr(at, piece), at + piece >= wire.size()));
        server.push_back(msg(GCA_RESPONSE, response()));
        // A copy that stops sends an attention, which the server acknowledges.
        if (stops) server.push_back(msg(GCA_IACK, ints({0})));
        lqfuzz::Session s;
        run(s, "copy t () into '" + path + "'", server);
        return {fifo ? reader->take() : slurp(path), refusals()};
    }
    // A message of the server in buffers of at most 1,000 bytes.
    static std::vector<cgcfake::Piece> split(i4 type, const std::string& bytes) {
        std::vector<cgcfake::Piece> pieces;
        for (size_t at = 0; at < bytes.size(); at += 1000)
            pieces.push_back(msg(type, bytes.substr(at, 1000), at + 1000 >= bytes.size()));
        return pieces;
    }
    // The errors of the last copy but its summary of bad rows and warnings.
    std::vector<i4> refusals() const {
        std::vector<i4> r;
        for (i4 e : errors)
            if (e != static_cast<i4>(E_CO002B_BAD_ROWS) && e != static_cast<i4>(E_CO0028_WARNINGS)) r.push_back(e);
        return r;
    }
    // Copies `bytes` (as a file) back with the field list: the rows sent.
    std::vector<LobRow> from(const LobFields& f, const std::string& bytes) {
        const std::string path = dir + "/back.txt";
        write_file(path, bytes);
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> server = split(GCA1_C_FROM, lob_map(f, CPY_FROM, path));
        server.push_back(quiet_poll());
        server.push_back(msg(GCA_RESPONSE, response()));
        run(s, "copy t () from '" + path + "'", server);
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front()) << " " << (texts.empty() ? "" : texts.front()) << "\n" << bytes.substr(0, 300);
        return sent_lob_rows(sent_data(s));
    }
};

// A table of integers around two long varchar columns: a int, t a nullable
// long varchar, b int, u a long varchar that is not nullable, c int; text
// fields with tabs between them and null text "N" for both long fields.
inline const std::vector<copytest::Col> kTwoLobCols = {{4, 30}, {13, -22}, {4, 30}, {12, 22}, {4, 30}};

inline std::string two_lob_map(i4 direction, const std::string& file, u_i4 status, i4 maxerrs) {
    copytest::Map m = map_head(direction, file, status, maxerrs, kTwoLobCols);
    const bool into = direction == CPY_INTO;
    auto cv = [&](i2 col, i2 ft) { return into ? coercion(col, ft) : coercion(ft, col); };
    auto lob = [&](const char* name, i4 col) {
        copytest::Dom d{name, 22, -1, col, "\t", cv(22, 22), 0};
        d.withnull = true;
        d.nulltext = "N";
        d.nulltype = 32;
        return d;
    };
    m.doms = {copytest::Dom{"a", 32, -1, 0, "\t", cv(30, 32), 12}, lob("t", 1),
              copytest::Dom{"b", 32, -1, 2, "\t", cv(30, 32), 12}, lob("u", 3),
              copytest::Dom{"c", 32, -1, 4, "\n", cv(30, 32), 12}};
    return copytest::bytes(m);
}

// A long value in the file's segment form: at most 32,768 bytes a segment.
inline std::string segments(const std::string& v) {
    std::string out;
    for (size_t at = 0; at < v.size(); at += 32768) {
        const std::string part = v.substr(at, 32768);
        out += std::to_string(part.size()) + " " + part;
    }
    return out + "0 ";
}

// Where a row of the two-long-column table goes wrong: nowhere, an integer
// field that holds 'x' (before, between or after the long fields), or a
// NULL for the long column that cannot hold it.
enum class BadAt { none, a, b, c, u_null };

inline std::string two_lob_row(i4 n, size_t tlen, size_t ulen, BadAt bad) {
    auto num = [&](BadAt here) { return bad == here ? std::string("x") : std::to_string(n); };
    const std::string t(tlen, static_cast<char>('a' + n % 26)), u(ulen, static_cast<char>('A' + n % 26));
    return num(BadAt::a) + "\t" + segments(t) + "\t" + num(BadAt::b) + "\t" +
           (bad == BadAt::u_null ? std::string("1 N0 ") : segments(u)) + "\t" + num(BadAt::c) + "\n";
}

// Writes `bytes` into a FIFO on a thread of its own while the copy reads it.
struct FifoWriter {
    std::string path;
    std::thread writer;
    FifoWriter(std::string p, std::string bytes) : path(std::move(p)) {
        // A copy that stops early closes the FIFO on the writer.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([this, b = std::move(bytes)] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (size_t at = 0; at < b.size();) {
                const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    // A copy that never opened the FIFO lets the writer go.
    void finish() {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        writer.join();
    }
};

struct FromResult {
    std::string sent;   // the GCA_CDATA bytes the client sent
    std::vector<i4> errors;
};

// Copies of the two-long-column table (or another, by its map for a file
// name) from a file (or a FIFO).
class CopyTwoLobs : public CopyLobRows {
protected:
    FromResult from_two(const std::string& bytes, bool fifo, u_i4 status, i4 maxerrs) {
        return from_map(bytes, fifo, [&](const std::string& path) { return two_lob_map(CPY_FROM, path, status, maxerrs); });
    }
    template <typename Map>
    FromResult from_map(const std::string& bytes, bool fifo, const Map& map) {
        const std::string path = dir + (fifo ? "/two.fifo" : "/two.txt");
        ::unlink(path.c_str());
        std::optional<FifoWriter> writer;
        if (fifo)
            writer.emplace(path, bytes);
        else
            write_file(path, bytes);
        lqfuzz::Session s;
        std::vector<cgcfake::Piece> server = split(GCA1_C_FROM, map(path));
        server.push_back(quiet_poll());
        server.push_back(msg(GCA_RESPONSE, response()));
        server.push_back(msg(GCA_IACK, ints({0})));
        run(s, "copy t () from '" + path + "'", server);
        if (writer) writer->finish();
        return {sent_data(s), refusals()};
    }
};

}  // namespace copydrvtest
