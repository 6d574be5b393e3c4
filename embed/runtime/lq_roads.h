// Tests only: one text read into one variable on every road a value takes
// to a host variable, so that the roads can be held against each other.
// The text arrives either as an ordinary varchar column, which the row
// reader converts (QZgetdata, adh_dbcvtev), or as a long varchar value in
// segments cut where the caller says, which the long-value reader takes
// (QZLQlvg_LoValueGet, or GET DATA in a read handler). The roads: a select
// loop, a singleton select, a cursor's fetch, the reader called at the
// row, and a read handler's GET DATA calls, in one piece or in pieces.
//
// What every road must keep (the long-value reader's invariant): a value
// that fits is stored as the row reader stores it; one that is cut keeps
// the same whole characters, sets sqlwarn1 and gives the indicator the
// same length. GET DATA hands out pieces: they are cut where the variable
// is full, and together they are the value's characters.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"

#include "embed/hdr/lqlo.h"
#include "embed/hdr/sqlca.h"
#include "embed/runtime/lq_fuzz.h"

namespace lqroads {

// A variable a text is read into: its host type (44: a descriptor of
// `dbtype` whose db_length is `length`) and declared length.
struct TextVar {
    i4 type;
    i4 length;
    i2 dbtype = 0;
};

enum class Road { LOOP, SINGLETON, CURSOR, AT_ROW };

// What one read left: every byte of the variable, the indicator, sqlwarn1
// and the statement's error.
struct Stored {
    std::string bytes;
    i2 ind = 0;
    bool warned = false;   // sqlwarn1 set
    i4 err = 0;
    bool operator==(const Stored&) const = default;
};

// Bytes of the variable: what its declared length says (a C string has
// one more for its NUL; a wide nvarchar's length counts two bytes for the
// count and four per character, the variable has two more), or, declared
// without a length, room for any of these texts.
inline size_t var_size(const TextVar& v, size_t text) {
    if (v.type == DB_DBV_TYPE_HOST || v.length > 0) {
        if (v.type == DB_CHR_TYPE) return static_cast<size_t>(v.length) + 1;
        if (v.type == DB_NVCHR_TYPE) return v.length >= 2 ? 4 + 4 * static_cast<size_t>((v.length - 2) / 4) : 4;
        return static_cast<size_t>(v.length > 0 ? v.length : 1);
    }
    return 4 * text + 8;
}

// The value's bytes in a row: a varchar of the text's length (its count,
// the text), or a long varchar whose segments end at `cuts` (offsets into
// the text, ascending); both nullable, not NULL.
inline std::string row_bytes(const std::string& text, bool is_long, const std::vector<size_t>& cuts) {
    cgcfake::Body b;
    if (!is_long) {
        b.i2v(static_cast<i2>(text.size())).raw(text).u1(0);
        return b.b;
    }
    b.i4v(1).i4v(0).i4v(0);
    size_t at = 0;
    for (size_t end : cuts) {
        if (end < at || end > text.size()) continue;
        b.i4v(1).i2v(static_cast<i2>(end - at)).raw(text.substr(at, end - at));
        at = end;
    }
    if (at < text.size()) b.i4v(1).i2v(static_cast<i2>(text.size() - at)).raw(text.substr(at));
    b.i4v(0).u1(0);
    return b.b;
}

// The column: nullable varchar of the text's length, or nullable long
// varchar.
inline i2 column_type(bool is_long) { return is_long ? -DB_LVCH_TYPE : -DB_VCH_TYPE; }
inline i4 column_length(const std::string& text, bool is_long) {
    return is_long ? 13 : 3 + static_cast<i4>(text.size());
}

// A GCA_TDESCR body of that one column.
inline std::string layout(const std::string& text, bool is_long) {
    return cgcfake::Body()
        .i4v(column_length(text, is_long)).i4v(0).i4v(9).i4v(1)
        .i4v(0).i4v(column_length(text, is_long)).i2v(column_type(is_long)).i2v(0).i4v(1).raw("t")
        .b;
}

// Calls `getio` with the variable's address and takes what it left.
template <typename Getio>
Stored read_into(const TextVar& v, size_t text, LQ_SESSION_BLOCK* ses, const SQLCA& ca, Getio getio) {
    // Exactly the variable; a byte variable all zeros (the row reader fills
    // what a value leaves of one with zeros, the long-value reader leaves it).
    std::vector<char> var(var_size(v, text), v.type == DB_BYTE_TYPE ? '\0' : '\x7e');
    DB_VALUE_DESC dbv{var.data(), v.length, v.dbtype, 0, -1};
    Stored st;
    st.ind = 9;
    getio(&st.ind, v.type == DB_DBV_TYPE_HOST ? static_cast<void*>(&dbv) : var.data());
    st.bytes.assign(var.data(), var.size());
    st.warned = ca.sqlwarn.sqlwarn1 == 'W';
    st.err = ses->ses_err1;
    return st;
}

// `text` read on `road` into `v`, from a row whose bytes come in messages
// of `piece` bytes.
inline Stored read_text(const std::string& text, bool is_long, const std::vector<size_t>& cuts, const TextVar& v,
                        Road road, size_t piece) {
    const lqfuzz::LoQuiet quiet;
    const std::string row = row_bytes(text, is_long, cuts);
    SQLCA ca{};
    if (road == Road::CURSOR) {
        lqfuzz::CursorServer srv(layout(text, is_long), [&row, piece](i4) {
            std::vector<cgcfake::Piece> out = lqfuzz::tuples(row, piece);
            out.push_back({GCA_RESPONSE, lqfuzz::response(0x10, 1), true});
            return out;
        });
        LQ_SESSION_BLOCK* ses = srv.s.ses;
        QZsqInit(&ca);
        QZcsOpen("c1", 0, 0);
        QZwritio(0, nullptr, 1, 32, 0, "select");
        QZcsQuery("c1", 0, 0);
        QZsqInit(&ca);
        Stored st;
        if (QZcsRetrieve("c1", 0, 0) != 0) {
            st = read_into(v, text.size(), ses, ca, [&](i2* ind, void* a) { QZcsGetio(ind, 1, v.type, v.length, a); });
            QZcsERetrieve();
        }
        QZsqInit(&ca);
        QZcsClose("c1", 0, 0);
        ses->ses_sqlca = nullptr;
        ses->ses_lang = LQ_QUEL;
        return st;
    }
    lqfuzz::Session s;
    Stored st;
    if (road == Road::AT_ROW) {
        s.one_column(column_type(is_long));
        auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(s.layout + sizeof(LQ_ROW_HEADER));
        col->rc_value.db_length = column_length(text, is_long);
        s.ses->ses_lang = LQ_SQL;
        s.ses->ses_sqlca = &ca;
        QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(s.scope.f, GCA_TUPLES, row, piece);
        cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
        if (QZcgc_more_data(s.block.cgc, GCA_TUPLES) > 0) {
            st = read_into(v, text.size(), s.ses, ca, [&](i2* ind, void* a) {
                if (is_long) {
                    QZLQlvg_LoValueGet(QZLQthThread(), ind, 1, v.type, v.length, a, col, 1);
                } else {
                    const ADH_HOST_VALUE h{static_cast<i2>(v.type), static_cast<u_i2>(v.length), a, ind};
                    QZgetdata(QZLQthThread(), col, &h, 1, 0);
                }
            });
        }
        while (QZcgc_read_results(s.block.cgc, true, GCA_RESPONSE) != 0) {
        }
    } else {
        for (const cgcfake::Piece& p : lqfuzz::tuples(row, piece)) s.scope.f.in.push_back(p);
        s.scope.f.in.push_front({GCA_TDESCR, layout(text, is_long), true});
        s.scope.f.in.push_back({GCA_RESPONSE, lqfuzz::response(0, 1), true});
        QZsqInit(&ca);
        if (road == Road::SINGLETON) QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, "select t from t");
        QZretinit(nullptr, 0);
        if (QZnextget() != 0)
            st = read_into(v, text.size(), s.ses, ca,
                           [&](i2* ind, void* a) { QZgetdomio(ind, 1, v.type, v.length, a); });
        if (road == Road::SINGLETON)
            QZsqFlush(nullptr, 0);
        else
            QZflush(nullptr, 0);
    }
    s.ses->ses_sqlca = nullptr;
    s.ses->ses_lang = LQ_QUEL;
    return st;
}

// What a read handler's GET DATA calls into the variable took (the first
// call alone is the road in one piece): the variable after each call, the
// lengths and end flags; the handler's indicator and the statement's error.
struct Pieces {
    std::vector<std::string> bytes;
    std::vector<i4> lengths;
    std::vector<i4> ends;
    i2 ind = 9;
    i4 err = 0;
};

struct PieceRun {
    const TextVar* v;
    size_t text;
    int most;   // calls, then ENDDATA
    Pieces* out;
};

inline i4 get_pieces_handler(void* arg) {
    const PieceRun& r = *static_cast<const PieceRun*>(arg);
    const TextVar& v = *r.v;
    i4 end = 0;
    for (int i = 0; i < r.most && end == 0; ++i) {
        std::vector<char> var(var_size(v, r.text), v.type == DB_BYTE_TYPE ? '\0' : '\x7e');
        DB_VALUE_DESC dbv{var.data(), v.length, v.dbtype, 0, -1};
        i4 len = -1;
        end = -1;
        if (v.type == DB_DBV_TYPE_HOST)
            QZLQlgd_LoGetData(0, DB_DBV_TYPE_HOST, 0, &dbv, 0, &len, &end);
        else
            QZLQlgd_LoGetData(v.length > 0 ? 1 : 0, v.type, v.length, var.data(), 0, &len, &end);
        r.out->bytes.emplace_back(var.data(), var.size());
        r.out->lengths.push_back(len);
        r.out->ends.push_back(end);
    }
    if (end == 0) QZLQled_LoEndData();
    return 0;
}

// `text` as a long varchar value in segments ending at `cuts`, taken by a
// read handler with at most `most` GET DATA calls into `v`.
inline Pieces get_pieces(const std::string& text, const std::vector<size_t>& cuts, const TextVar& v, int most,
                         size_t piece) {
    const lqfuzz::LoQuiet quiet;
    lqfuzz::Session s;
    Pieces p;
    s.one_column(column_type(true));
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    cgcfake::queue(s.scope.f, GCA_TUPLES, row_bytes(text, true, cuts), piece);
    cgcfake::queue(s.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
    if (QZcgc_more_data(s.block.cgc, GCA_TUPLES) > 0) {
        PieceRun run{&v, text.size(), most, &p};
        s.ses->ses_flags |= SF_SINGLETON;
        QZLQldh_LoDataHandler(1, &p.ind, get_pieces_handler, &run);
        s.ses->ses_flags &= ~SF_SINGLETON;
        p.err = s.ses->ses_err1;
    }
    while (QZcgc_read_results(s.block.cgc, true, GCA_RESPONSE) != 0) {
    }
    return p;
}

// ---- routines that disconnect -----------------------------------------------

// A session of the thread's own in the session list, current and wired to
// the fake association as a connect leaves one (every block of it the
// runtime's to free), so that a routine of the program can end it as a
// disconnect does. Its row: one column of datatype `type`. Still listed
// when this goes, it is ended then.
struct Listed {
    cgcfake::Scope scope;
    i4 id = 0;
    LQ_SESSION_BLOCK* ses = nullptr;

    explicit Listed(i2 type) {
        LQ_THREAD_BLOCK* thr = QZLQthThread();
        ses = QZLQsnSessionNew(&id);
        if (ses == nullptr) return;
        QZLQssSwitchSession(thr, ses);
        constexpr i4 size = 24 + 1024;
        if (QZLQasAdfcbSetup(thr) != 0 || QZcgc_alloc_cgc(&ses->ses_cgc, QZhdl_gca) != 0) return;
        CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
        auto* mem = static_cast<char*>(QZMEreqmem(0, 2 * size + 1024, 1, nullptr));
        cgc->cgc_handler = QZhdl_gca;
        cgc->cgc_protocol = 68;
        cgc->cgc_query_language = DB_SQL;
        cgc->cgc_buffer_size = size;
        cgc->cgc_buffers = mem;
        cgc->cgc_send_area = mem + GCA_HDR_SIZE;
        cgc->cgc_send_size = size - GCA_HDR_SIZE;
        cgc->cgc_recv_buffer = mem + size;
        cgc->cgc_recv_size = size;
        cgc->cgc_qtext = mem + 2 * size;
        cgc->cgc_qtext_capacity = CGC_QTEXT_CAPACITY;
        cgc->cgc_assoc_id = 7;
        constexpr size_t rows = sizeof(LQ_ROW_HEADER) + sizeof(LQ_ROW_COLUMN);
        ses->ses_rowdesc.rd_cols = static_cast<char*>(QZMEreqmem(0, rows, 1, nullptr));
        ses->ses_rowdesc.rd_cap = 1;
        ses->ses_rowdesc.rd_count = 1;
        reinterpret_cast<LQ_ROW_COLUMN*>(ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER))->rc_value =
            DB_VALUE_DESC{nullptr, type < 0 ? 13 : 12, type, 0, -1};
        ses->ses_col = 0;
        ses->ses_flags |= SF_CONNECTED;
        ses->ses_lang = LQ_QUEL;
    }
    // Whether it is still in the list (its pointer is only compared).
    bool listed() const { return id != 0 && QZLQfsSessionHandle(id) == ses; }
    ~Listed() {
        LQ_THREAD_BLOCK* thr = QZLQthThread();
        if (listed() && QZLQssSwitchSession(thr, ses) == 0) QZexit();
        QZLQncsNoCurSession();
        // One a routine disconnected under the read: its block waits for
        // the program's next statement, which this program has not.
        QZLQfdFreeDropped(thr);
    }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;
};

// How a program's routine ends its session while a long value is read:
// the read handler before its first GET DATA or after one, the error
// handler at the first error of a GET DATA into an integer, or of the
// value read at the row (one whose NULL has no indicator, or bad bytes).
enum class Leave { HANDLER_FIRST, HANDLER_AFTER_PIECE, ERROR_OF_GET_DATA, ERROR_AT_ROW };

struct Leaving {
    Leave how;
    int errors = 0;         // the error handler's calls
    bool reason = false;    // E_LQ00EF among the errors
    i4 last_len = -1, last_end = -1;   // the last GET DATA's
};

inline Leaving* g_leaving = nullptr;
inline SQLCA g_leave_ca{};

inline void disconnect_now() {
    QZsqInit(&g_leave_ca);
    QZsqDisconnect();
}

inline i4 leaving_errors(i4* number) {
    Leaving& l = *g_leaving;
    if (*number == static_cast<i4>(E_LQ00EF_SESSION_ENDED_IN_ROUTINE)) l.reason = true;
    if (l.errors++ == 0 && (l.how == Leave::ERROR_OF_GET_DATA || l.how == Leave::ERROR_AT_ROW)) disconnect_now();
    return 0;
}

inline i4 leaving_reader(void* arg) {
    Leaving& l = *static_cast<Leaving*>(arg);
    for (int i = 0; i < 3; ++i) {
        if ((i == 0 && l.how == Leave::HANDLER_FIRST) || (i == 1 && l.how == Leave::HANDLER_AFTER_PIECE))
            disconnect_now();
        char bytes[10];
        i4 n = 0;
        if (l.how == Leave::ERROR_OF_GET_DATA)
            QZLQlgd_LoGetData(1, DB_INT_TYPE, 4, &n, 0, &l.last_len, &l.last_end);
        else
            QZLQlgd_LoGetData(1, DB_BYTE_TYPE, sizeof bytes, bytes, 0, &l.last_len, &l.last_end);
    }
    return 0;
}

// `body` as the long value of a row of a listed session's, read so that a
// routine ends the session `how`. True when the session was ended (every
// way ends it, but for bytes that leave the error handler uncalled at the
// row); the outcome in `out`.
inline bool leave_mid_read(const std::string& body, i2 column, Leave how, Leaving* out) {
    *out = Leaving{how};
    g_leaving = out;
    const LQ_ERROR_HANDLER was = QZglbcb->error_handler;
    QZglbcb->error_handler = leaving_errors;
    bool ended = false;
    {
        Listed l(column);
        if (l.ses != nullptr && l.ses->ses_cgc != nullptr) {
            QZcgc_init_msg(l.ses->ses_cgc, GCA_QUERY, DB_SQL, 0);
            cgcfake::queue(l.scope.f, GCA_TUPLES, body, 64);
            cgcfake::queue(l.scope.f, GCA_RESPONSE, std::string(56, '\0'), 56);
            if (QZcgc_more_data(l.ses->ses_cgc, GCA_TUPLES) > 0) {
                i2 ind = 5;
                if (how == Leave::ERROR_AT_ROW) {
                    char host[20];
                    auto* col = reinterpret_cast<LQ_ROW_COLUMN*>(l.ses->ses_rowdesc.rd_cols + sizeof(LQ_ROW_HEADER));
                    QZLQlvg_LoValueGet(QZLQthThread(), nullptr, 1, DB_CHR_TYPE, 19, host, col, 1);
                } else {
                    l.ses->ses_flags |= SF_SINGLETON;
                    QZLQldh_LoDataHandler(1, &ind, leaving_reader, out);
                }
            }
            ended = !l.listed();
        }
    }
    QZglbcb->error_handler = was;
    g_leaving = nullptr;
    return ended;
}

// ---- every road over any text ----------------------------------------------

// The installation taken as UTF-8, or not, while it lives: the character
// tables and the conversions alike.
struct Charset {
    lqfuzz::LoCharset conversions;
    u_i1 was = CM_isUTF8;
    explicit Charset(bool utf8) : conversions(utf8) { CM_isUTF8 = utf8 ? 1 : 0; }
    ~Charset() { CM_isUTF8 = was; }
    Charset(const Charset&) = delete;
    Charset& operator=(const Charset&) = delete;
};

// The characters GET DATA pieces hold, joined: a local variable's bytes,
// a wide one's units (the low two bytes of each wide character).
inline std::string joined(const TextVar& v, const Pieces& p) {
    std::string out;
    for (size_t k = 0; k < p.bytes.size(); ++k) {
        const std::string& b = p.bytes[k];
        const size_t n = p.lengths[k] > 0 ? static_cast<size_t>(p.lengths[k]) : 0;
        if (v.type == DB_NCHR_TYPE || v.type == DB_NVCHR_TYPE) {
            const size_t first = v.type == DB_NVCHR_TYPE ? 4 : 0;
            for (size_t c = 0; c < n && first + 4 * c + 2 <= b.size(); ++c) out += b.substr(first + 4 * c, 2);
        } else {
            const size_t first = v.type == DB_VCH_TYPE || v.type == DB_VBYTE_TYPE ? 2 : 0;
            if (first < b.size()) out += b.substr(first, n);
        }
    }
    return out;
}

// Fuzz entry point: one text on the roads, which must agree.
//   | variable u8 | length u8 | segments u8 | flags u8 | text (at most 300 bytes) |
// The variable: char, varchar, byte, varbyte, C string, wide nchar and
// nvarchar, char and varchar descriptors; its declared length from the
// second byte. The long value's segments end every `segments` bytes (0:
// one segment cut at the text's middle). Flags: bit 0 a UTF-8
// installation; bits 1-2 the way a routine disconnects mid-value.
// The long value read at the row stores and reports what the row reader
// does (a descriptor: the same bytes); GET DATA's pieces are the value's
// characters; a routine that disconnects ends the session, and the read
// says why. Any difference stops the process.
inline void text_roads(const unsigned char* data, size_t size) {
    if (size < 4) return;
    static constexpr TextVar shapes[] = {
        {DB_CHA_TYPE, 0}, {DB_VCH_TYPE, 0}, {DB_BYTE_TYPE, 0}, {DB_VBYTE_TYPE, 0}, {DB_CHR_TYPE, 0},
        {DB_NCHR_TYPE, 0}, {DB_NVCHR_TYPE, 0}, {DB_DBV_TYPE_HOST, 0, DB_CHA_TYPE}, {DB_DBV_TYPE_HOST, 0, DB_VCH_TYPE},
    };
    const std::string text(reinterpret_cast<const char*>(data) + 4, std::min<size_t>(size - 4, 300));
    TextVar v = shapes[data[0] % std::size(shapes)];
    const i4 t = v.type == DB_DBV_TYPE_HOST ? v.dbtype : v.type;
    const bool counted = t == DB_VCH_TYPE || t == DB_VBYTE_TYPE || t == DB_NVCHR_TYPE;
    v.length = (counted ? 2 : 1) + data[1] % static_cast<i4>(2 * text.size() + 8);
    std::vector<size_t> cuts;
    if (data[2] == 0)
        cuts.push_back(text.size() / 2);
    else
        for (size_t at = data[2]; at < text.size(); at += data[2]) cuts.push_back(at);
    const Charset charset((data[3] & 1) != 0);

    const Stored row = read_text(text, false, {}, v, Road::AT_ROW, 64);
    const Stored lng = read_text(text, true, cuts, v, Road::AT_ROW, 64);
    const bool desc = v.type == DB_DBV_TYPE_HOST;
    // A text that cannot be converted fails on both roads alike (what it
    // leaves in the variable is not said).
    if (row.err != 0 || lng.err != 0) {
        if (!desc && row.err != lng.err) std::abort();
    } else if (desc ? row.bytes != lng.bytes : !(row == lng)) {
        std::abort();
    }

    if (!desc) {
        const bool national = t == DB_NCHR_TYPE || t == DB_NVCHR_TYPE;
        const Pieces pieces = get_pieces(text, cuts, v, static_cast<int>(text.size()) + 2, 64);
        const bool read_all = pieces.err == 0 && !pieces.ends.empty() && pieces.ends.back() == 1;
        // In one piece, a value that fits is stored as the row reader stores it.
        if (read_all && pieces.ends.front() == 1 && row.err == 0 && !row.warned && pieces.bytes.front() != row.bytes)
            std::abort();
        if (read_all) {
            std::string want = text;
            if (national) {
                // What an nvarchar with room for every unit takes: the units.
                const TextVar all{DB_NVCHR_TYPE, 2 + 4 * static_cast<i4>(text.size() + 1)};
                const Stored whole = read_text(text, false, {}, all, Road::AT_ROW, 64);
                if (whole.err != 0) std::abort();
                const i4 count = static_cast<u_i1>(whole.bytes[0]) | static_cast<u_i1>(whole.bytes[1]) << 8;
                want = joined(all, Pieces{{whole.bytes}, {count}, {1}, 0, 0});
            }
            if (joined(v, pieces) != want) std::abort();
        }
    }

    const Leave how = static_cast<Leave>((data[3] >> 1) & 3);
    Leaving out{how};
    const std::string body = how == Leave::ERROR_AT_ROW ? cgcfake::Body().i4v(3).i4v(0).i4v(0).i4v(0).u1(1).b
                                                         : row_bytes(text, true, cuts);
    if (!leave_mid_read(body, column_type(true), how, &out) || !out.reason) std::abort();
}

}  // namespace lqroads
