// Tests only: the readers of long values, database events and prompts
// driven from raw server bytes. Each entry point takes bytes as a server
// would send them and runs the runtime's reader over them through the
// stand-in of the communication facility (embed/client/cgc_fake.h), so a
// fuzzer can call it directly.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <initializer_list>
#include <string>
#include <vector>

#include "cl/hdr/me.h"
#include "embed/client/cgc_fake.h"
#include "embed/hdr/lqlo.h"

namespace lqfuzz {

// The thread's default session wired to a fake association.
struct Session {
    cgcfake::Scope scope;
    cgcfake::Block block{24 + 1024};
    LQ_SESSION_BLOCK* ses;
    LQ_ROW_COLUMN cols_mem[2]{};
    char layout[sizeof(LQ_ROW_HEADER) + sizeof(LQ_ROW_COLUMN)]{};

    Session() {
        LQ_THREAD_BLOCK* thr = QZLQthThread();
        ses = thr->thr_cursession;
        ses->ses_cgc = block.cgc;
        ses->ses_flags |= SF_CONNECTED;
        ses->ses_qflags = 0;
        ses->ses_lang = LQ_QUEL;
        ses->ses_sqlca = nullptr;
        block.cgc->cgc_handler = QZhdl_gca;
    }
    ~Session() {
        QZLQevFreeAll(ses);
        QZLQlcc_LoCbClear(ses);
        ses->ses_cgc = nullptr;
        ses->ses_flags &= ~SF_CONNECTED;
        ses->ses_qflags = 0;
        ses->ses_err1 = ses->ses_err2 = 0;
        // The next input starts with no text of this one's errors, as a
        // statement does (a client-layer text would be appended to its
        // first error and grow the saved text).
        for (char* text : {ses->ses_errtext, ses->ses_clerrtext, ses->ses_dbmsg})
            if (text != nullptr) text[0] = '\0';
        // A layout the reader allocated (the session keeps it for the next
        // statement) goes with this input; one_column's is our own.
        if (ses->ses_rowdesc.rd_cap > 0 && ses->ses_rowdesc.rd_cols != layout) MEfree(ses->ses_rowdesc.rd_cols);
        if (ses->ses_rowdesc.rd_namecap > 0) MEfree(ses->ses_rowdesc.rd_names);
        ses->ses_rowdesc = LQ_ROW_LAYOUT{};
    }
    // A reply: the message, then a response, read to its end.
    void reply(i4 type, const std::string& body, size_t piece) {
        QZcgc_init_msg(block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(scope.f, type, body, piece);
        cgcfake::queue(scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
        while (QZcgc_read_results(block.cgc, true, GCA_RESPONSE) != 0) {
        }
    }
    // A one-column row layout of datatype `type`.
    void one_column(i2 type) {
        std::memset(layout, 0, sizeof layout);
        auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(layout + sizeof(LQ_ROW_HEADER));
        col->rc_value = DB_VALUE_DESC{nullptr, 12, type, 0, -1};
        ses->ses_rowdesc.rd_cols = layout;
        ses->ses_rowdesc.rd_cap = 0;
        ses->ses_rowdesc.rd_count = 1;
        ses->ses_col = 0;
    }
};

// A GCA_RE_DATA body with its status and row count.
inline std::string response(i4 status, i4 rows) { return cgcfake::response_body(status, rows); }

// A scripted server of cursor c1 on the session's fake association: an open
// is answered with the cursor's id, the row layout `layout` (a GCA_TDESCR
// body) and a response, each fetch with `answer(rows asked)`, a close or a
// commit with a response counting `close_rows` or `commit_rows`; `ahead`
// may put pieces in front of any answer.
struct CursorServer {
    using Answer = std::function<std::vector<cgcfake::Piece>(i4 asked)>;
    Session s;
    std::string layout;
    Answer answer;
    std::vector<i4> statements;   // message types the server got, in order
    std::function<std::vector<cgcfake::Piece>(i4 type)> ahead;
    i4 close_rows = 0;
    i4 commit_rows = 0;

    CursorServer(std::string td, Answer a) : layout(std::move(td)), answer(std::move(a)) {
        s.scope.f.on_message = [this](const cgcfake::Sent& m) { serve(m); };
    }
    ~CursorServer() {
        QZcsAllFree(s.ses);
        s.ses->ses_prefetch = 0;
        s.ses->ses_flags &= ~SF_XACT;
    }
    CursorServer(const CursorServer&) = delete;
    CursorServer& operator=(const CursorServer&) = delete;

    void serve(const cgcfake::Sent& m) {
        statements.push_back(m.type);
        auto& in = s.scope.f.in;
        if (ahead)
            for (const cgcfake::Piece& p : ahead(m.type)) in.push_back(p);
        switch (m.type) {
        case GCA_QUERY: {
            GCA_ID id{};
            id.gca_index[0] = 5;
            std::memset(id.gca_name, ' ', sizeof id.gca_name);
            std::memcpy(id.gca_name, "c1", 2);
            in.push_back({GCA_QC_ID, std::string(reinterpret_cast<const char*>(&id), sizeof id), true});
            in.push_back({GCA_TDESCR, layout, true});
            in.push_back({GCA_RESPONSE, response(0, GCA_ROWCOUNT_NONE), true});
            break;
        }
        case GCA_FETCH:
        case GCA1_FETCH: {
            i4 asked = 1;
            if (m.type == GCA1_FETCH && m.bytes.size() >= sizeof(GCA_ID) + 4)
                std::memcpy(&asked, m.bytes.data() + sizeof(GCA_ID), 4);
            for (const cgcfake::Piece& p : answer(asked)) in.push_back(p);
            break;
        }
        case GCA_CLOSE: in.push_back({GCA_RESPONSE, response(0, close_rows), true}); break;
        case GCA_COMMIT: in.push_back({GCA_RESPONSE, response(0, commit_rows), true}); break;
        default: break;
        }
    }
};

// Bytes as tuple messages of `piece` bytes (the last ends the data).
inline std::vector<cgcfake::Piece> tuples(const std::string& bytes, size_t piece) {
    std::vector<cgcfake::Piece> out;
    for (size_t at = 0; at < bytes.size(); at += piece)
        out.push_back({GCA_TUPLES, bytes.substr(at, piece), at + piece >= bytes.size()});
    return out;
}

// Rows of three columns: an integer, a long value of datatype `type`
// (nullable when negative), an integer; result modifier 0x4 offers bulk
// rows, which a long column takes away.
inline std::string long_row_layout(i2 type) {
    return cgcfake::Body()
        .i4v(4 + 12 + 4).i4v(0x1 | 0x4).i4v(9).i4v(3)
        .i4v(0).i4v(4).i2v(DB_INT_TYPE).i2v(0).i4v(1).raw("a")
        .i4v(0).i4v(type < 0 ? 13 : 12).i2v(type).i2v(0).i4v(1).raw("t")
        .i4v(0).i4v(4).i2v(DB_INT_TYPE).i2v(0).i4v(1).raw("z")
        .b;
}

// One way a long value is read: the column's datatype, the installation's
// character set taken as UTF-8 or not, and the variable, read in one piece
// or through GET DATA calls of its shape in a read handler (at most
// `calls` of them, then ENDDATA). Variables are heap blocks of exactly
// their size, so a byte stored past one is caught.
struct LoRead {
    i2 column;
    bool utf8;
    bool handler;
    i4 flags, type, length, maximum, calls;
};

// Bytes of the variable a read stores into (a descriptor: of its value).
inline size_t lo_read_size(const LoRead& r) {
    const i4 t = r.type > 1000 ? r.type - 1000 : r.type;
    if (t == DB_NVCHR_TYPE && r.type < 1000 && (r.flags & 0x4) == 0) return 4 + 4 * ((r.length - 2) / 4);
    if (r.length == 0) return 2 * static_cast<size_t>(r.maximum);
    return static_cast<size_t>(r.length) + (t == DB_CHR_TYPE ? 1 : 0);
}

inline i4 drain_handler(void* arg) {
    const LoRead& r = *static_cast<const LoRead*>(arg);
    std::vector<char> var(lo_read_size(r));
    // A type above 1000: a descriptor of type - 1000 of the variable.
    DB_VALUE_DESC dbv{var.data(), static_cast<i4>(var.size()), static_cast<i2>(r.type - 1000), 0, -1};
    i4 len = 0, end = 0;
    for (int i = 0; i < r.calls && end == 0; ++i) {
        if (r.type > 1000)
            QZLQlgd_LoGetData(r.flags, DB_DBV_TYPE_HOST, 0, &dbv, r.maximum, &len, &end);
        else
            QZLQlgd_LoGetData(r.flags, r.type, r.length, var.data(), r.maximum, &len, &end);
    }
    if (end == 0) QZLQled_LoEndData();
    return 0;
}

// A long value of a nullable column as the row's bytes, read every way of
// kLoReads: long varchar as bytes and text, into text, byte and national
// variables (local characters converted, single-byte and UTF-8), long
// nvarchar into national ones, and into an integer, which is refused.
inline constexpr LoRead kLoReads[] = {
    {-22, false, false, 0, DB_CHR_TYPE, 100, 0, 0},
    {-22, false, true, 1, DB_BYTE_TYPE, 64, 0, 4},
    {-22, false, false, 0, DB_NCHR_TYPE, 4 * 7, 0, 0},
    {-22, true, false, 0, DB_NVCHR_TYPE, 2 + 4 * 7, 0, 0},
    {-22, true, true, 0, DB_NCHR_TYPE, 4, 0, 16},
    {-25, false, true, 0x6, DB_NCHR_TYPE, 0, 3, 8},
    {-22, true, true, 0, DB_NVCHR_TYPE + 1000, 2 + 2 * 5, 0, 8},
    {-28, false, false, 0, DB_NCHR_TYPE, 4 * 7, 0, 0},
    {-28, false, true, 0, DB_NVCHR_TYPE, 2 + 4 * 3, 0, 8},
    {-28, false, true, 0x6, DB_NCHR_TYPE, 0, 3, 8},
    {-22, false, true, 1, DB_INT_TYPE, 4, 0, 2},
};

// The installation's character set taken as UTF-8 (or not) while it lives.
struct LoCharset {
    u_i4 saved;
    explicit LoCharset(bool utf8) : saved(Adf_globs != nullptr ? Adf_globs->srv_flags : 0) {
        if (Adf_globs == nullptr) return;
        if (utf8)
            Adf_globs->srv_flags |= ADF_SRV_FLAG_UTF8;
        else
            Adf_globs->srv_flags &= ~ADF_SRV_FLAG_UTF8;
    }
    ~LoCharset() {
        if (Adf_globs != nullptr) Adf_globs->srv_flags = saved;
    }
    LoCharset(const LoCharset&) = delete;
    LoCharset& operator=(const LoCharset&) = delete;
};

// One way the bytes of a variable are written with PUT DATA in a write
// handler, into a long value of `lotype` (a COPY row's, so the head goes
// as raw bytes): wide characters and units of nchar variables (lengths in
// bytes; with flags bit 0x2 a segment length from the bytes), bytes, and
// variables whose bytes are no text, which are refused.
struct LoWrite {
    i2 lotype;
    i4 flags, type;
    i4 length;   // 0: as the variable's size says
};

inline constexpr LoWrite kLoWrites[] = {
    {-28, 0x1, DB_NCHR_TYPE, 0},   {-28, 0x5, DB_NCHR_TYPE, 0},     {-28, 0x3, DB_NCHR_TYPE, 0},
    {-28, 0x1, DB_NVCHR_TYPE, 0},  {-22, 0x1, DB_CHA_TYPE, 0},      {-22, 0x3, DB_CHA_TYPE, 0},
    {-22, 0x1, DB_DEC_TYPE, 5 * 256 + 2}, {-22, 0x1, DB_INT_TYPE, 4}, {-22, 0x1, DB_NCHR_TYPE + 1000, 0},
};

struct LoWriteRun {
    const LoWrite* w;
    const std::vector<char>* var;
    i4 segment;
};

inline i4 write_handler(void* arg) {
    const auto* run = static_cast<const LoWriteRun*>(arg);
    const LoWrite& w = *run->w;
    // The variable itself, a heap block of exactly its size.
    std::vector<char> var(*run->var);
    const i4 size = static_cast<i4>(var.size());
    if (w.type > 1000) {
        DB_VALUE_DESC dbv{var.data(), size, static_cast<i2>(w.type - 1000), 0, -1};
        QZLQlpd_LoPutData(w.flags, DB_DBV_TYPE_HOST, 0, &dbv, run->segment, 0);
    } else {
        // An nvarchar variable is two bytes longer than its length says.
        const i4 length = w.length != 0 ? w.length : w.type == DB_NVCHR_TYPE ? size - 2 : size;
        QZLQlpd_LoPutData(w.flags, w.type, length, var.data(), run->segment, 0);
    }
    QZLQlpd_LoPutData(0, DB_CHR_TYPE, 0, nullptr, 0, 1);
    return 0;
}

// The program's error handler asks for silence while it lives: the
// errors are looked at, not printed.
struct LoQuiet {
    LQ_ERROR_HANDLER was = QZglbcb->error_handler;
    LoQuiet() { QZglbcb->error_handler = [](i4*) { return 0; }; }
    ~LoQuiet() { QZglbcb->error_handler = was; }
    LoQuiet(const LoQuiet&) = delete;
    LoQuiet& operator=(const LoQuiet&) = delete;
};

// How a cursor's long column is taken: into a variable, skipped, through
// a read handler, or left for the end of the row.
enum class CursorRoad { READ, SKIP, HANDLER, ROW_END };

// `body` after an integer as the row of a cursor of long_row_layout(type),
// in tuple messages of `piece` bytes, fetched with the cursor statements;
// the long column goes `road`, then the integer after it is read.
inline void cursor_long_row(const std::string& body, i2 type, CursorRoad road, size_t piece) {
    const std::string row = cgcfake::Body().i4v(1).raw(body).b;
    CursorServer srv(long_row_layout(type), [&row, piece](i4) {
        std::vector<cgcfake::Piece> out = tuples(row, piece);
        out.push_back({GCA_RESPONSE, response(0x10, 1), true});
        return out;
    });
    QZcsOpen("c1", 0, 0);
    QZwritio(0, nullptr, 1, 32, 0, "select");
    QZcsQuery("c1", 0, 0);
    if (QZcsRetrieve("c1", 0, 0) == 0) return;
    i4 a = 0, z = 0;
    i2 ind = 0;
    QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &a);
    if (road == CursorRoad::READ) {
        std::vector<char> host(101);   // exactly the variable
        QZcsGetio(&ind, 1, DB_CHR_TYPE, 100, host.data());
    } else if (road == CursorRoad::SKIP) {
        QZLQcsgCursorSkipGet();
    } else if (road == CursorRoad::HANDLER) {
        QZLQldh_LoDataHandler(1, &ind, drain_handler, const_cast<LoRead*>(&kLoReads[1]));
    }
    if (road != CursorRoad::ROW_END) QZcsGetio(nullptr, 1, DB_INT_TYPE, 4, &z);
    QZcsERetrieve();
    QZcsClose("c1", 0, 0);
}

inline void long_value(const unsigned char* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    QZLQthThread();
    const LoQuiet quiet;
    // The bytes as a cursor's long column, between two integers.
    for (const CursorRoad road : {CursorRoad::READ, CursorRoad::SKIP, CursorRoad::HANDLER, CursorRoad::ROW_END})
        cursor_long_row(body, road == CursorRoad::SKIP ? -DB_LNVCHR_TYPE : -DB_LVCH_TYPE, road,
                        size > 0 ? 1 + data[size - 1] % 100 : 100);
    for (const LoRead& r : kLoReads) {
        Session s;
        LoCharset charset(r.utf8);
        s.one_column(r.column);
        QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(s.scope.f, GCA_TUPLES, body, 100);
        cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
        if (QZcgc_more_data(s.block.cgc, GCA_TUPLES) <= 0) continue;
        auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(s.layout + sizeof(LQ_ROW_HEADER));
        i2 ind = 0;
        if (!r.handler) {
            std::vector<char> host(lo_read_size(r));
            QZLQlvg_LoValueGet(QZLQthThread(), &ind, 1, r.type, r.length, host.data(), col, 1);
        } else {
            s.ses->ses_flags |= SF_SINGLETON;
            QZLQldh_LoDataHandler(1, &ind, drain_handler, const_cast<LoRead*>(&r));
            s.ses->ses_flags &= ~SF_SINGLETON;
        }
    }
    // The same bytes as a variable's, written (at most one segment's worth).
    const std::vector<char> var(body.begin(), body.begin() + static_cast<long>(size < 40000 ? size : 40000));
    for (const LoWrite& w : kLoWrites) {
        // An nvarchar variable has at least its count and two bytes.
        if (w.length == 0 && var.size() < (w.type == DB_NVCHR_TYPE ? 4u : 1u)) continue;
        // A decimal(5,2) is 3 bytes, an integer 4: the variable is that.
        std::vector<char> held = var;
        if (w.type == DB_DEC_TYPE) held.resize(3);
        if (w.type == DB_INT_TYPE) held.resize(4);
        Session s;
        s.ses->ses_flags |= SF_COPY_LOB;
        QZcgc_init_msg(s.block.cgc, GCA_CDATA, DB_SQL, 0);
        s.ses->ses_lotype = w.lotype;
        // The server's answer to the break that ends a refused write.
        cgcfake::queue(s.scope.f, GCA_IACK, std::string(4, '\0'), 100);
        const LoWriteRun run{&w, &held, size > 0 ? data[0] % 17 : 0};
        i2 ind = 0;
        QZLQldh_LoDataHandler(2, &ind, write_handler, const_cast<LoWriteRun*>(&run));
        s.ses->ses_flags &= ~SF_COPY_LOB;
    }
}

// A GCA_EVENT body, cut into receive buffers of 64 bytes.
inline void event(const unsigned char* data, size_t size) {
    Session s;
    s.reply(GCA_EVENT, std::string(reinterpret_cast<const char*>(data), size), 64);
}

// A GCA_PROMPT body (the reply is read from standard input).
inline void prompt(const unsigned char* data, size_t size) {
    Session s;
    const size_t n = size < 1000 ? size : 1000;   // one receive buffer
    s.reply(GCA_PROMPT, std::string(reinterpret_cast<const char*>(data), n), 1000);
}

// One column's values read row after row into one host variable, as a
// retrieve reads them: once by the road the column keeps for the variable
// (lq_fetch_fast), once with that choice forgotten before each value, so
// that every value takes the general road. Both must store the same bytes,
// indicator, error and flags, or the process stops. Something on the
// expedited channel may come between two pieces of the reply: each way the
// select still ends without spinning, its reply read to its own end, and
// the next statement reads its own reply (or the line was given up).
// Or on the normal channel, a message that cannot stand in the reply (it
// ends nothing), or the response twice (what is behind the reply's end
// answers no statement: the line is given up).
//   [0] the column's form  [1] the host variable's  [2] bits 0-5 piece
//   size, bits 6-7 a normal-channel fault (none, a message that cannot
//   stand in the reply, an acceptance, the response twice)
//   [3] bit 0: C strings padded; bits 1-3 an expedited form (1 to 6,
//   cgcfake::expedited), bits 4-7 before which piece of the reply it and
//   the fault come (the misplaced message: bits 4-5 of a type no client
//   handles, a query id or copy data; the second response: with bit 4, it
//   comes a moment after the reply's end, before the next statement);
//   then the rows' bytes.
struct RouteStored {
    char host[64];
    i2 ind;
    i4 err;
    i4 qflags;
    i4 err_id;
    bool operator==(const RouteStored&) const = default;
};

inline i4 route_quiet(i4*) { return 0; }

inline int route_read(const unsigned char* data, size_t size, bool general, RouteStored* out, int most) {
    struct Form {
        i2 type;
        i4 length;
        i2 prec;
        bool compressed;
    };
    static constexpr Form columns[] = {
        {DB_INT_TYPE, 1, 0, false},   {DB_INT_TYPE, 2, 0, false},    {DB_INT_TYPE, 4, 0, false},
        {DB_INT_TYPE, 8, 0, false},   {-DB_INT_TYPE, 5, 0, false},   {DB_FLT_TYPE, 4, 0, false},
        {DB_FLT_TYPE, 8, 0, false},   {-DB_FLT_TYPE, 9, 0, false},   {DB_DEC_TYPE, 8, 15 * 256 + 2, false},
        {-DB_DEC_TYPE, 4, 5 * 256, false}, {DB_CHA_TYPE, 6, 0, false}, {-DB_CHA_TYPE, 7, 0, false},
        {-DB_CHR_TYPE, 4, 0, false},  {DB_BYTE_TYPE, 3, 0, false},   {DB_VCH_TYPE, 12, 0, true},
        {-DB_VCH_TYPE, 13, 0, true},  {DB_VCH_TYPE, 6, 0, false},    {DB_TXT_TYPE, 8, 0, true},
        {DB_VCH_TYPE, 40, 0, false},  {-DB_NVCHR_TYPE, 11, 0, true},
    };
    static constexpr struct {
        i2 type;
        u_i2 len;
    } hosts[] = {{DB_INT_TYPE, 8}, {DB_FLT_TYPE, 8}, {DB_CHR_TYPE, 0},  {DB_CHR_TYPE, 6}, {DB_CHR_TYPE, 10},
                 {DB_CHA_TYPE, 6}, {DB_VCH_TYPE, 6}, {DB_INT_TYPE, 4},  {DB_CHR_TYPE, 3}, {DB_VCH_TYPE, 12},
                 {DB_CHA_TYPE, 3}, {DB_INT_TYPE, 1}, {DB_CHR_TYPE, 40}, {-DB_INT_TYPE, 5}};
    if (size < 4) return 0;
    const Form& c = columns[data[0] % std::size(columns)];
    const auto& h = hosts[data[1] % std::size(hosts)];
    const size_t piece = 1 + data[2] % 64;
    QZglbcb->error_handler = route_quiet;
    Session s;
    cgcfake::Body d;
    d.i4v(c.length).i4v(c.compressed ? GCA_RESULT_COMP : 0).i4v(1).i4v(1);
    d.i4v(0).i4v(c.length).i2v(c.type).i2v(c.prec).i4v(0);
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::Fake& f = s.scope.f;
    f.channels = true;
    cgcfake::queue(f, GCA_TDESCR, d.b, 1000);
    cgcfake::queue(f, GCA_TUPLES, std::string(reinterpret_cast<const char*>(data + 4), size - 4), piece);
    constexpr i4 own = 4242;
    f.in.push_back({GCA_RESPONSE, response(0, own), true});
    const size_t at = std::min<size_t>(data[3] >> 4, f.in.size() - 1);
    const bool late = (data[2] >> 6) == 3 && (data[3] & 0x10) != 0;
    switch (data[2] >> 6) {
    case 1: {
        static constexpr i4 misplaced[] = {99, GCA_QC_ID, GCA_CDATA, 99};
        f.in.insert(f.in.begin() + static_cast<long>(at), cgcfake::Piece{misplaced[(data[3] >> 4) & 3], "??", true});
        break;
    }
    case 2: f.in.insert(f.in.begin() + static_cast<long>(at), cgcfake::Piece{GCA_ACCEPT, "", true}); break;
    case 3: f.in.push_back({GCA_RESPONSE, response(0, own), true, 0, false, false, late}); break;
    default: break;
    }
    f.buffered = true;
    if (const u_i1 form = (data[3] >> 1) & 7; form >= 1 && form <= cgcfake::EXP_FORMS)
        f.in.insert(f.in.begin() + static_cast<long>(at), cgcfake::expedited(static_cast<u_i1>(form - 1)));
    f.receive_limit = 4 * static_cast<i4>(f.in.size()) + 32;
    int n = 0;
    if (QZcgc_read_results(s.block.cgc, true, GCA_TDESCR) == 0 && QZrdDescribe(GCA_TDESCR, &s.ses->ses_rowdesc) == 0) {
        auto* column = reinterpret_cast<LQ_ROW_COLUMN*>(s.ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER));
        for (; n < most && QZcgc_more_data(s.block.cgc, GCA_TUPLES) > 0; ++n) {
            s.ses->ses_err1 = s.ses->ses_err2 = 0;
            s.ses->ses_qflags &= ~(QF_ERROR | QF_WARNING);
            s.ses->ses_adh.pad_cstrings = (data[3] & 1) != 0;
            s.ses->ses_adfcb->scb_error.err_id = 0x5a5a;
            if (general) {
                column->rc_plan = ADH_PLAN_NONE;
                column->rc_route = LQ_ROUTE_NONE;
                column->rc_host_type = 0;
                column->rc_host_len = 0;
            }
            RouteStored& st = out[n];
            std::memset(st.host, 0x5a, sizeof st.host);
            st.ind = 0x5a5a;
            ADH_HOST_VALUE hv{h.type, h.len, st.host, &st.ind};
            QZgetdata(QZLQthThread(), column, &hv, 1, c.compressed ? CGC_GET_COLUMN : 0);
            st.err = s.ses->ses_err1;
            st.qflags = s.ses->ses_qflags & (QF_ERROR | QF_WARNING);
            st.err_id = s.ses->ses_adfcb->scb_error.err_id;
            if (st.err != 0 && (st.qflags & QF_ERROR) != 0) {
                ++n;
                break;   // the row cannot be read on
            }
        }
    }
    while (QZcgc_read_results(s.block.cgc, true, GCA_RESPONSE) != 0) {
    }
    const bool failed = s.block.cgc->cgc_assoc_flags & CGC_A_FAILED;
    if ((!failed && s.block.cgc->cgc_response.gca_rowcount != own) ||
        !cgcfake::next_statement_reads_its_own(f, s.block.cgc, late))
        std::abort();
    return n;
}

inline void fetch_route(const unsigned char* data, size_t size) {
    constexpr int most = 64;
    RouteStored routed[most], general[most];
    const int a = route_read(data, size, false, routed, most);
    const int b = route_read(data, size, true, general, most);
    if (a != b) std::abort();
    for (int i = 0; i < a; ++i)
        if (!(routed[i] == general[i])) std::abort();
}

}  // namespace lqfuzz
