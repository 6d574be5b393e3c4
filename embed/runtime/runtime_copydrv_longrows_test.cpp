// The COPY driver over a scripted server, rows of tables with long
// columns: bad rows skipped whole under continue and error_count, and
// long values in bounded memory (rows past what is kept in memory:
// runtime_copydrv_holds_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/hdr/adi.h"
#include "embed/hdr/qzcopydrv.h"
#include "embed/hdr/sqlca.h"
#include "embed/runtime/copy_test_map.h"
#include "embed/runtime/lq_fuzz.h"
#include "embed/runtime/qzcopydrv_fuzz.h"
#include "tools/testsupport/planted_files.h"
#include "tools/testsupport/slurp.h"
#include "embed/runtime/copydrv_lob_rig.h"

namespace {

using namespace copydrvtest;

// ---- bad rows of tables with long columns, long values in bounded memory ----

class CopyLongRows : public CopyTwoLobs {};

// Bad rows at every position of a table with long columns, among good
// rows with long values short and across segments, from a file and from a
// FIFO: with the continue bit, and with an error count above the bad rows,
// each bad row is skipped whole and the good rows go out exactly as a file
// of them alone sends them; without either the copy stops at the first
// bad row, having sent the rows before it.
TEST_F(CopyLongRows, BadRowsAreSkippedWholeUnderContinueAndErrorCount) {
    struct Setting {
        const char* name;
        u_i4 status;
        i4 maxerrs;
        bool skips;
    };
    const Setting settings[] = {{"continue", 0x800, 0, true}, {"error_count = 5", 0, 5, true},
                                {"neither", 0, 0, false}};
    const BadAt places[] = {BadAt::a, BadAt::b, BadAt::c, BadAt::u_null};
    const i4 why[] = {static_cast<i4>(E_CO0039_CONVERT), static_cast<i4>(E_CO0039_CONVERT),
                      static_cast<i4>(E_CO0039_CONVERT), static_cast<i4>(E_CO003E_NOT_NULLABLE)};
    std::mt19937 rng(38);
    const size_t lengths[] = {0, 1, 300, 32768, 40000, 70000};
    for (size_t p = 0; p < std::size(places); ++p) {
        for (const bool fifo : {false, true}) {
            // Rows 1-4 with long values of generated lengths; the bad row
            // is first, between or last, each place at two positions and
            // each position from a file and from a FIFO.
            const i4 bad = 1 + static_cast<i4>((p + (fifo ? 2 : 0)) % 4);
            std::string all, good, before;
            for (i4 n = 1; n <= 4; ++n) {
                const size_t tl = lengths[rng() % std::size(lengths)], ul = lengths[rng() % std::size(lengths)];
                all += two_lob_row(n, tl, ul, n == bad ? places[p] : BadAt::none);
                if (n != bad) good += two_lob_row(n, tl, ul, BadAt::none);
                if (n == bad - 1) before = good;
            }
            const FromResult want = from_two(good, false, 0, 0);
            const FromResult first = from_two(before, false, 0, 0);
            ASSERT_TRUE(want.errors.empty()) << std::hex << want.errors.front() << " " << texts.front();
            for (const Setting& st : settings) {
                SCOPED_TRACE(std::string(st.name) + (fifo ? ", FIFO" : ", file") + ", bad field " +
                             std::to_string(p) + " in row " + std::to_string(bad));
                const FromResult got = from_two(all, fifo, st.status, st.maxerrs);
                ASSERT_FALSE(got.errors.empty());
                EXPECT_EQ(got.errors.front(), why[p]) << std::hex << got.errors.front();
                if (st.skips) {
                    EXPECT_EQ(got.errors.size(), 1u) << std::hex << got.errors.back();
                    EXPECT_TRUE(got.sent == want.sent) << got.sent.size() << " bytes sent, " << want.sent.size()
                                                       << " wanted";
                } else {
                    EXPECT_EQ(got.errors.back(), static_cast<i4>(E_CO002A_FROM_STOPPED));
                    // What went out is of the rows before the bad one alone.
                    EXPECT_TRUE(first.sent.compare(0, got.sent.size(), got.sent) == 0);
                }
            }
        }
    }
}

// How a row buffer grows: twice its size, or what is asked, never past
// the most a row may take, whatever the sizes; asked past that, -1.
TEST(CopyRowBuffer, GrowsToTheMostARowMayTakeAndNoFurther) {
    const i8 most = CP_ROW_MOST;
    struct Case {
        i8 size, used, more, want;
    };
    const Case cases[] = {
        {8192, 0, 100, 8192},
        {8192, 8000, 192, 8192},
        {8192, 8000, 193, 16384},
        {8192, 100, 100000, 100100},
        {most / 2 + 4096, most / 2, 8192, most},   // doubling would pass the most: the most
        {1160000000, 1159990000, 12298, most},      // a row of more than 1.08 GB grows on
        {most, most - 10, 10, most},
        {most, most - 10, 11, -1},
        {4096, 0, most + 1, -1},
        {4096, most, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.used) + " " + std::to_string(c.more));
        EXPECT_EQ(QZcp_row_grow(c.size, c.used, c.more), c.want);
    }
    // Generated: the result holds what was asked, and stays within the most.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const i8 size = 1 + static_cast<i8>(rng() % static_cast<u_i8>(most));
        const i8 used = static_cast<i8>(rng() % static_cast<u_i8>(size + 1));
        const i8 more = static_cast<i8>(rng() % static_cast<u_i8>(most));
        const i8 got = QZcp_row_grow(size, used, more);
        if (more > most - used) {
            EXPECT_EQ(got, -1);
        } else {
            EXPECT_GE(got, used + more);
            EXPECT_LE(got, std::max(most, size));
        }
    }
}

// Into a file a long column goes only as a long field: a text field for
// it (v = text(0) over a long varchar column) is refused at the start,
// naming the field and why, not as a map the server sent wrong; nothing
// is written. The same field list from a file is taken (an ordinary
// field fills a large-object column).
TEST_F(CopyLongRows, AnOrdinaryFieldForALongColumnIntoAFileNamesItself) {
    const std::string path = dir + "/text0.txt";
    copytest::Map m;
    m.status = 0;
    m.direction = CPY_INTO;
    m.fname = path + std::string(1, '\0');
    m.cols = kLobCols;
    m.doms = {copytest::Dom{"k", 32, -1, 0, "\t", coercion(30, 32), 12},
              copytest::Dom{"t", 37, -1, 1, "\t", coercion(22, 37), 0},
              copytest::Dom{"v", 37, -1, 2, "\n", coercion(21, 37), 10}};
    lqfuzz::Session s;
    run(s, "copy t () into '" + path + "'",
        {msg(GCA1_C_INTO, copytest::bytes(m)), msg(GCA_CDATA, lob_row_wire({1, "abc", "x"}, {})),
         msg(GCA_RESPONSE, response())});
    EXPECT_EQ(errors, (std::vector<i4>{static_cast<i4>(E_CO0086_LOB_FIELD_INTO)}));
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("'t'"), std::string::npos) << texts.front();
    EXPECT_FALSE(exists(path));
    expect_aborted(s);
}

// A string the server sends that is not UTF-8 is refused on the way into
// a file, as a copy from the file refuses it in a UTF-8 installation
// (whatever the field's type); well-formed values around it are written
// and read back. Outside UTF-8 the reader takes any byte, and so does the
// writer.
TEST_F(CopyLongRows, StringsThatAreNotUtf8AreRefusedOnTheWayOut) {
    struct Case {
        std::string v;
        bool utf8;
    };
    // (A c field blanks C1 controls, and an empty text field of a
    // nullable column would read as NULL: neither is about UTF-8.)
    const Case cases[] = {{"\xff", false},    {"a\xbf", false},       {"\xc3", false},
                          {"\xed\xa0\x80", false}, {"\xc0\xaf", false}, {"\xf8\x88\x80\x80", false},
                          {"\xc3\xa9", true}, {"\xe2\x82\xac", true}, {"plain", true}};
    for (const i4 vtype : {32, 37, 21}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.v) + " as type " + std::to_string(vtype));
            const LobFields f{"\t", "\t", "\n", vtype, std::string("N"), std::nullopt};
            const std::vector<LobRow> rows = {{1, "a", "ok"}, {2, "b", c.v}, {3, "c", "ok"}};
            const IntoResult got = into(f, rows, false, 1000);
            if (c.utf8) {
                EXPECT_TRUE(got.errors.empty()) << std::hex << got.errors.front();
                EXPECT_TRUE(same_rows(from(f, got.file), rows));
            } else {
                EXPECT_EQ(got.errors, (std::vector<i4>{static_cast<i4>(E_CO0032_BAD_VALUE)}));
                EXPECT_TRUE(same_rows(from(f, got.file), {rows[0], rows[2]}));
            }
        }
    }
    CM_isUTF8 = 0;
    const LobFields f{"\t", "\t", "\n", 32, std::string("N"), std::nullopt};
    const IntoResult latin = into(f, {{1, "a", "\xff"}}, false, 1000);
    EXPECT_TRUE(latin.errors.empty());
    EXPECT_NE(latin.file.find("\xff"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
#define QZ_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_HEAP_HOOKS 1
#endif
#endif
#if defined(QZ_HEAP_HOOKS)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

// The most the process's heap held at once since start(), over what it
// held then: every allocation and release is counted as it happens (by the
// address sanitizer's hooks; without them there is no measure).
struct HeapPeak {
    static inline std::atomic<i8> live{0}, peak{0};
    static inline std::atomic<bool> on{false};
#if defined(QZ_HEAP_HOOKS)
    static void took(const volatile void*, size_t n) {
        if (!on.load(std::memory_order_relaxed)) return;
        const i8 now = live.fetch_add(static_cast<i8>(n), std::memory_order_relaxed) + static_cast<i8>(n);
        for (i8 was = peak.load(std::memory_order_relaxed);
             now > was && !peak.compare_exchange_weak(was, now, std::memory_order_relaxed);) {
        }
    }
    static void gave(const volatile void* p) {
        if (p != nullptr && on.load(std::memory_order_relaxed))
            live.fetch_sub(static_cast<i8>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
    }
    static bool available() {
        static const bool hooked = __sanitizer_install_malloc_and_free_hooks(took, gave) != 0;
        return hooked;
    }
#else
    static bool available() { return false; }
#endif
    static void start() {
        live = 0;
        peak = 0;
        on = true;
    }
    static size_t over_start() {
        on = false;
        return static_cast<size_t>(peak.load());
    }
};
#undef QZ_HEAP_HOOKS

// The server's side of a long copy, so that neither side's test bytes
// hold the value whole: the server's messages are made as the client
// reads them (`more` queues the next ones), the client's counted and let
// go as they are sent.
struct LongServer {
    static inline std::function<void(std::deque<cgcfake::Piece>&)> more;
    static inline size_t data = 0;   // bytes of GCA_CDATA sent
    static STATUS call(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms, i4 flags, void* closure,
                       i4 timeout_ms, STATUS* status) {
        cgcfake::Fake& f = *cgcfake::fake;
        if (service == GCA_RECEIVE && more && f.in.size() < 4) more(f.in);
        const STATUS r = cgcfake::call(client, service, parms, flags, closure, timeout_ms, status);
        if (service == GCA_SEND && !f.sent.empty()) {
            if (f.sent.back().type == GCA_CDATA) data += f.sent.back().bytes.size();
            f.sent.pop_back();
        }
        return r;
    }
};

// A row of kLobCols whose long value is `length` bytes of 'q', as the
// server sends it, part by part: the value's segments (30,000 bytes) one
// at a time.
struct LongRowWire {
    std::string head, seg, last, tail;
    size_t segs, next = 0;
    explicit LongRowWire(size_t length) : segs(length / 30000) {
        // k and the value's header; a segment; the value's end and v.
        const std::string one = lob_row_wire({1, std::string(30000, 'q'), "x"}, {});
        head = one.substr(0, 16);
        seg = one.substr(16, 6 + 30000);
        tail = one.substr(16 + 6 + 30000);
        if (length % 30000 != 0)
            last = lob_row_wire({1, std::string(length % 30000, 'q'), "x"}, {}).substr(16, 6 + length % 30000);
    }
    // The next part; empty after the last.
    std::string part() {
        const size_t at = next++;
        if (at == 0) return head;
        if (at <= segs) return seg;
        if (at == segs + 1 && !last.empty()) return last;
        if (at == segs + 1 + (last.empty() ? 0 : 1)) return tail;
        return "";
    }
};

// Queues the row's bytes in messages of at most 1,000 bytes, the last
// ending its data, then the response: a few messages at a time.
struct LongRowMessages {
    LongRowWire wire;
    std::string pending;   // bytes of the row from `at` not yet queued
    size_t at = 0;
    bool ended = false, done = false;
    explicit LongRowMessages(size_t length) : wire(length) {}
    void operator()(std::deque<cgcfake::Piece>& in) {
        while (!done && in.size() < 8) {
            while (!ended && pending.size() - at < 1000) {
                const std::string p = wire.part();
                ended = p.empty();
                pending.erase(0, at);
                at = 0;
                pending += p;
            }
            const size_t n = std::min<size_t>(1000, pending.size() - at);
            const bool eod = ended && at + n == pending.size();
            in.push_back({GCA_CDATA, pending.substr(at, n), eod});
            at += n;
            if (eod) {
                in.push_back({GCA_RESPONSE, lqfuzz::response(0, 0), true});
                done = true;
            }
        }
    }
};

// The program's copy routine: what it was handed, counted.
struct ProgramTakes {
    static inline size_t written = 0;
    static i4 routine(i4 length, char*, i4* done) {
        written += static_cast<size_t>(length);
        *done = length;
        return 0;
    }
};

// A long value of 1 MB and one of 8 MB go into the program's routine with
// the heap of the copy bounded by the same figure: it does not grow with
// the value (the server's messages are allocated before the copy starts).
TEST_F(CopyLongRows, ALongValueIntoTheProgramTakesMemoryIndependentOfItsLength) {
    if (!HeapPeak::available()) GTEST_SKIP() << "the heap is measured through the address sanitizer";
    QZglbcb->copy_handler = reinterpret_cast<void*>(ProgramTakes::routine);
    copytest::Map m;
    m.status = 0x80;
    m.direction = CPY_INTO;
    m.fname.clear();
    m.cols = kLobCols;
    m.doms = {copytest::Dom{"k", 32, -1, 0, "\t", coercion(30, 32), 12},
              copytest::Dom{"t", 22, -1, 1, "\t", coercion(22, 22), 0},
              copytest::Dom{"v", 37, -1, 2, "\n", coercion(21, 37), 10}};
    for (const size_t length : {size_t{1} << 20, size_t{8} << 20}) {
        SCOPED_TRACE(length);
        std::vector<size_t> cuts(length / 30000, 30000);
        const std::string wire = lob_row_wire({1, std::string(length, 'q'), "x"}, cuts);
        std::vector<cgcfake::Piece> server = {msg(GCA1_C_INTO, copytest::bytes(m))};
        // A message holds at most 1,024 bytes.
        for (size_t at = 0; at < wire.size(); at += 1000)
            server.push_back(msg(GCA_CDATA, wire.substr(at, 1000), at + 1000 >= wire.size()));
        server.push_back(msg(GCA_RESPONSE, response()));
        lqfuzz::Session s;
        // The server's messages are queued before the heap is taken.
        for (cgcfake::Piece& p : server) s.scope.f.in.push_back(std::move(p));
        ProgramTakes::written = 0;
        HeapPeak::start();
        run(s, "copy t () into program", {});
        const size_t peak = HeapPeak::over_start();
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front());
        EXPECT_GT(ProgramTakes::written, length);
        EXPECT_LT(peak, size_t{512} << 10) << "bytes over the heap before the copy";
    }
}

// A long value of 1 MB and one of 50 MB go into a file, and come from one,
// with the heap of the copy bounded by one figure in either direction: a
// row holds at most a few of its value's segments.
TEST_F(CopyLongRows, ALongValueIntoAndFromAFileTakesMemoryIndependentOfItsLength) {
    if (!HeapPeak::available()) GTEST_SKIP() << "the heap is measured through the address sanitizer";
    struct Case {
        const char* name;
        i4 direction;
        size_t length;
    };
    const Case cases[] = {{"into, 1 MB", CPY_INTO, size_t{1} << 20},
                          {"into, 50 MB", CPY_INTO, size_t{50} << 20},
                          {"from, 1 MB", CPY_FROM, size_t{1} << 20},
                          {"from, 50 MB", CPY_FROM, size_t{50} << 20}};
    const LobFields f{"\t", "\t", "\n", 37, std::nullopt, std::nullopt};
    const std::string path = dir + "/long.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool into = c.direction == CPY_INTO;
        lqfuzz::Session s;
        for (cgcfake::Piece& p : split(into ? GCA1_C_INTO : GCA1_C_FROM, lob_map(f, c.direction, path)))
            s.scope.f.in.push_back(std::move(p));
        if (into) {
            LongServer::more = LongRowMessages(c.length);
        } else {
            // The row "1", the value, "x", written a segment at a time.
            std::ofstream out(path, std::ios::binary);
            const std::string seg(32768, 'q');
            out << "1\t";
            for (size_t left = c.length; left > 0;) {
                const size_t n = std::min(left, seg.size());
                out << n << ' ';
                out.write(seg.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
            out << "0 \tx\n";
            out.close();
            s.scope.f.in.push_back(quiet_poll());
            s.scope.f.in.push_back(msg(GCA_RESPONSE, response()));
        }
        cgc_gca_call = LongServer::call;
        LongServer::data = 0;
        HeapPeak::start();
        run(s, "copy t () " + std::string(into ? "into" : "from") + " '" + path + "'", {});
        const size_t peak = HeapPeak::over_start();
        LongServer::more = nullptr;
        EXPECT_TRUE(errors.empty()) << std::hex << (errors.empty() ? 0 : errors.front());
        struct stat st{};
        if (into)
            EXPECT_TRUE(stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > c.length);
        else
            EXPECT_GT(LongServer::data, c.length);
        EXPECT_LT(peak, size_t{3} << 19) << "bytes over the heap before the copy";
    }
    ::unlink(path.c_str());
}

}  // namespace
