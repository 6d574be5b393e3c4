// Fuzz target: the client message layer's readers of a server's reply
// (row descriptor, rows with compressed values, errors, responses and the
// messages a server sends on its own) and the host conversions the row
// values feed. The reply comes through the test stand-in of the service
// entry, cut into the pieces the input describes.
//
// Each column's values go into one host variable, read as the statement
// runtime reads them: through the general conversion until it names a
// conversion to keep for the column, then through the kept one, the value
// taken where it lies in the received piece (a compressed value with its
// compressed length). Every value is also converted by the general road
// from the copy a plain read makes; the two must store the same bytes
// (host variables of exactly their size, filled alike beforehand), the
// same indicator, status and error.
//
// The server may put anything on the expedited channel between two pieces
// of its reply (an interrupt, a response, an acknowledgement, a frame too
// short for its message): whatever comes, the statement ends without
// spinning, its reply read on to its own end, and the next statement reads
// its own reply, or the line was given up; else the process stops. A
// message that cannot stand in the reply (a type no client handles, one
// only a client sends, one that ends another kind of reply, data the
// statement did not ask for) ends nothing; one that ends the server's
// group gives the line up, wherever the reply's own response is (at once
// behind it, a moment later, never). One that ends the reply early leaves
// the rest behind its end, which answers no statement: the line is given
// up, or (a database event) it is taken as the server's own. So is what
// stands behind the reply's end, whether it is there when the reply ends
// or comes before the next statement goes out. A wait for an event after
// the reply ends within its time and the grace a begun message has,
// whatever comes (on the fake's clock), and leaves the reply's response as
// it was. Either way the next statement reads its own reply (its row
// count told apart from every other) or finds the line gone.
//
// Input, byte 0: bit 0 the protocol level, bit 1 a described reply, bit 2
// C strings blank-padded; for a described reply, bits 3-5 an expedited
// form (1 to 6, cgcfake::expedited) and bits 6-7 where it comes (before
// the descriptor, a third, two thirds of the way, before the response);
// for one of messages, bits 3-5 a wait for an event after the reply (1 to
// 7: of 0 to 6 seconds) and bits 6-7 when the harness's response comes
// (at once, 50 ms later, 50 ms later and on its way as the reply before it
// ends, never).
// A reply as it arrives: messages, each
//   u8 type selector | u8 flags | u16 length | bytes
// flags: bit 0 end of data, bit 1 on the expedited channel (the selector
// picks the form), bit 2 end of the server's group, bit 3 late (on its way
// when the reply before it ends), bit 4 behind the harness's response,
// bits 5-7 its delay after the piece before it, in 300 ms steps;
// then the harness's response, when no message ends the reply before.
// A described reply (the harness writes descriptor and rows):
//   u8 columns (1 to 8, more bits: bit 4 compressed rows) | u8 piece size |
//   per column: u8 datatype | u8 length or precision | u8 scale | u8 host
//     (bit 7 an indicator) |
//   the rows' bytes (the rest).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cv.h"
#include "common/hdr/adudate.h"
#include "embed/client/cgc_fake.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lq.h"

using namespace cgcfake;

namespace {

// 99: a type the client does not handle.
constexpr i4 kTypes[] = {GCA_TDESCR, GCA_TUPLES,  GCA_RESPONSE, GCA_ERROR,  GCA_REJECT,  GCA_RELEASE,
                         GCA_TRACE,  GCA_RETPROC, GCA_ACCEPT,   GCA_EVENT,  GCA_S_ETRAN, GCA_DONE,
                         GCA_IACK,   GCA_S_BTRAN, GCA_MD_ASSOC, 99,         GCA_QC_ID,   GCA_CDATA,
                         GCA_PROMPT, GCA_REFUSE,  GCA_ACK,      GCA_PRREPLY};
constexpr i4 kMaxColumns = 64;
constexpr u_i1 kFill = 0xA5;       // what a host variable holds before a fetch
constexpr i2 kNoIndicator = 0x5A5A;

// The two roads compared read the clock each at its own instant: a text
// such as 'now' must give both the same time.
void still_clock(i8* s, i4* ns) {
    *s = 1781524800;
    *ns = 123456789;
}

ADF_SESSION_BLOCK* adf() {
    static ADF_SESSION_BLOCK* proto = [] {
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        adu_set_clock(still_clock);
        return FEadfcb();
    }();
    return proto;
}

ADH_SESSION_STATE g_state{};
ADH_SESSION_STATE* current_state() { return &g_state; }

// The host variables a program fetches into: the host type and its
// declared length (decimal: precision * 256 + scale). Type 44 points at a
// value descriptor of the type and length after it.
struct HostForm {
    i2 type;
    u_i2 len;
    i2 dbv_type = 0;
    i4 dbv_len = 0;
};
constexpr HostForm kHosts[] = {
    {DB_INT_TYPE, 1},   {DB_INT_TYPE, 2},    {DB_INT_TYPE, 4},     {DB_INT_TYPE, 8},
    {DB_FLT_TYPE, 4},   {DB_FLT_TYPE, 8},    {DB_CHR_TYPE, 0},     {DB_CHR_TYPE, 8},
    {DB_CHR_TYPE, 40},  {DB_CHA_TYPE, 12},   {DB_VCH_TYPE, 0},     {DB_VCH_TYPE, 10},
    {DB_VCH_TYPE, 66},  {DB_BYTE_TYPE, 8},   {DB_VBYTE_TYPE, 10},  {DB_NCHR_TYPE, 0},
    {DB_NCHR_TYPE, 32}, {DB_NVCHR_TYPE, 34}, {DB_DEC_TYPE, 5 * 256 + 2}, {DB_DEC_TYPE, 15 * 256},
    {DB_DEC_TYPE, 31 * 256 + 10}, {DB_DTE_TYPE, 12}, {DB_ADTE_TYPE, 4}, {DB_TMW_TYPE, 10},
    {DB_TSW_TYPE, 14},  {DB_INYM_TYPE, 3},   {DB_INDS_TYPE, 12},   {ADH_RAW8, 8},
    {DB_BOO_TYPE, 1},   {DB_MNY_TYPE, 8},    {ADH_DBV, 0, DB_FLT_TYPE, 8}, {ADH_DBV, 0, -DB_VCH_TYPE, 23},
    {ADH_DBV, 0, DB_DEC_TYPE, 7},
};
constexpr size_t kHostCount = sizeof kHosts / sizeof kHosts[0];

// Bytes a host variable of this form holds: its declared length, with the
// end a C string or wide string gets and the two bytes a wide varying
// string has between count and characters; a form without a declared
// length takes what the value brings, at most four bytes a character.
size_t host_room(const HostForm& h, i4 width) {
    if (h.type == ADH_DBV) return static_cast<size_t>(h.dbv_len);
    if (h.type == DB_DEC_TYPE) return static_cast<size_t>((h.len / 256) / 2 + 1);
    if (h.len == 0) return static_cast<size_t>(4 * width + 8);
    if (h.type == DB_CHR_TYPE) return h.len + 1u;
    if (h.type == DB_NCHR_TYPE) return h.len + 4u;
    if (h.type == DB_NVCHR_TYPE) return h.len + 2u;   // two bytes between count and characters
    return h.len;
}

// One fetch into a host variable of its own.
struct Fetch {
    std::vector<u_i1> data;
    DB_VALUE_DESC dbv{};   // what a type 44 host points at
    i2 ind = kNoIndicator;
    DB_STATUS st = 0;
    i4 err = 0;

    Fetch(const HostForm& h, i4 width) : data(host_room(h, width), kFill) {}
    ADH_HOST_VALUE host(const HostForm& h, bool indicator) {
        if (h.type == ADH_DBV) {
            dbv = DB_VALUE_DESC{data.data(), h.dbv_len, h.dbv_type, static_cast<i2>(h.dbv_type == DB_DEC_TYPE ? 12 * 256 + 3 : 0), -1};
            return {h.type, h.len, &dbv, indicator ? &ind : nullptr};
        }
        return {h.type, h.len, data.data(), indicator ? &ind : nullptr};
    }
    bool same(const Fetch& o) const {
        return st == o.st && err == o.err && ind == o.ind && data == o.data && dbv.db_length == o.dbv.db_length &&
               dbv.db_datatype == o.dbv.db_datatype && dbv.db_prec == o.dbv.db_prec;
    }
};

struct Column {
    DB_VALUE_DESC desc;
    HostForm host;
    bool indicator;
    u_i1 plan = ADH_PLAN_NONE;
    i4 kind = CGC_CVAR_NONE;
};

// One value of a column into its host variable, both ways; false when the
// row cannot be read on.
bool fetch(CGC_ASSOC_BLOCK* cgc, bool comp, Column& c) {
    const i4 width = c.desc.db_length;
    std::vector<char> work(static_cast<size_t>(width), static_cast<char>(kFill));
    DB_VALUE_DESC value = c.desc;
    value.db_data = work.data();
    const i4 mode = comp ? CGC_GET_COLUMN : 0;
    const i4 kind = c.plan != ADH_PLAN_NONE ? c.kind : comp ? QZcgc_cvar_kind(c.desc.db_datatype) : CGC_CVAR_NONE;
    // As the runtime reads it: where it lies once a kept conversion only
    // reads it.
    if (QZcgc_read_column(cgc, mode, kind, c.plan >= ADH_PLAN_NUMBER, &value) != 1) return false;
    if (!adh_value_sound(&value)) return false;   // the runtime reports a bad read
    // The general road's value: the copy a plain read makes of it.
    DB_VALUE_DESC copy = value;
    if (value.db_data != work.data()) {
        const i4 n = std::min(value.db_length, width);
        std::memcpy(work.data(), value.db_data, static_cast<size_t>(n));
        if (kind < 0) work[static_cast<size_t>(width - 1)] = static_cast<const char*>(value.db_data)[value.db_length - 1];
        copy.db_data = work.data();
        copy.db_length = width;
    }
    if (!adh_value_sound(&copy)) std::abort();   // the same value, read whole

    Fetch general(c.host, width), kept(c.host, width);
    ADF_SESSION_BLOCK cb = *adf();
    ADH_HOST_VALUE host = general.host(c.host, c.indicator);
    general.st = adh_dbcvtev(&cb, &copy, &host);
    general.err = cb.scb_error.err_id;
    cb = *adf();
    host = kept.host(c.host, c.indicator);
    kept.st = adh_fetch_value(&cb, c.plan, &value, &host, &g_state);
    kept.err = cb.scb_error.err_id;
    if (!general.same(kept)) std::abort();
    if (c.plan == ADH_PLAN_NONE && kept.st == E_DB_OK && kept.err == 0) {
        c.plan = adh_fetch_plan(&cb, &value, &host);
        c.kind = kind;
    }
    return true;
}

void read_rows(CGC_ASSOC_BLOCK* cgc, std::vector<Column>& cols, bool comp) {
    for (i4 rows = 0; rows < 32 && QZcgc_more_data(cgc, GCA_TUPLES) > 0; ++rows)
        for (Column& c : cols)
            if (!fetch(cgc, comp, c)) return;
}

// The descriptor just received, then the rows; returns early (as the
// runtime's reader stops) on what it cannot read on from.
void read_described(CGC_ASSOC_BLOCK* cgc, const std::vector<u_i1>& hosts) {
    GCA_TD_DATA td{};
    DB_VALUE_DESC dv{&td, 16, 0, 0, -1};
    if (QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) != 16) return;
    // The runtime's descriptor rules: a bounded count, lengths the
    // column's datatype can have, names read past.
    if (td.gca_l_col_desc < 0 || td.gca_l_col_desc > kMaxColumns) return;
    std::vector<Column> cols(static_cast<size_t>(td.gca_l_col_desc));
    for (size_t i = 0; i < cols.size(); ++i) {
        GCA_COL_ATT c{};
        dv = DB_VALUE_DESC{&c, 16, 0, 0, -1};
        if (QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) != 16) return;
        const GCA_DBMS_VALUE& a = c.gca_attdbv;
        const DB_VALUE_DESC column{nullptr, a.db_length, a.db_datatype, a.db_prec, -1};
        if (c.gca_l_attname < 0 || a.db_length > 4096 || !lq_column_sound(adf(), column)) return;
        std::string name(static_cast<size_t>(std::min(c.gca_l_attname, 256)), '\0');
        dv = DB_VALUE_DESC{name.data(), static_cast<i4>(name.size()), 0, 0, -1};
        if (c.gca_l_attname && QZcgc_get_value(cgc, GCA_TDESCR, 0, &dv) < 0) return;
        // A described reply names each column's host; else one by place.
        const u_i1 h = i < hosts.size() ? hosts[i] : static_cast<u_i1>(i * 7 + static_cast<size_t>(a.db_datatype & 0xFF));
        cols[i] = Column{column, kHosts[(h & 0x7F) % kHostCount], (h & 0x80) != 0};
    }
    read_rows(cgc, cols, (td.gca_result_modifier & GCA_RESULT_COMP) != 0);
}

// As a statement reads its reply: up to the descriptor, the rows, and on
// to the reply's end, however the rows ended.
void read_reply(CGC_ASSOC_BLOCK* cgc, const std::vector<u_i1>& hosts) {
    while (QZcgc_read_results(cgc, true, GCA_TDESCR)) {
    }
    if (cgc->cgc_recv_type == GCA_TDESCR) read_described(cgc, hosts);
    while (QZcgc_read_results(cgc, false, GCA_RESPONSE)) {
    }
}

// The columns a described reply may have: datatype and the length a
// length byte L and precision byte give it.
i4 column_length(i2 type, u_i1 l, i4 prec) {
    const i4 n = 1 + l % 40;   // characters of a string
    switch (type) {
    case DB_INT_TYPE: return 1 << (l % 4);
    case DB_FLT_TYPE: return l % 2 ? 8 : 4;
    case DB_DEC_TYPE: return prec / 2 + 1;
    case DB_MNY_TYPE: return 8;
    case DB_CHA_TYPE: case DB_CHR_TYPE: case DB_BYTE_TYPE: return n;
    case DB_VCH_TYPE: case DB_TXT_TYPE: case DB_VBYTE_TYPE: case DB_LTXT_TYPE: return n + 2;
    case DB_NCHR_TYPE: return 2 * n;
    case DB_NVCHR_TYPE: return 2 * n + 2;
    case DB_BOO_TYPE: return 1;
    default: return adh_date_textlen(type) != 0 ? (type == DB_DTE_TYPE || type == DB_INDS_TYPE ? 12
                                                   : type == DB_ADTE_TYPE ? 4
                                                   : type == DB_INYM_TYPE ? 3
                                                   : type <= DB_TME_TYPE ? 10 : 14)
                                                : n;
    }
}

constexpr i2 kColumnTypes[] = {DB_INT_TYPE,  DB_FLT_TYPE,  DB_DEC_TYPE,   DB_MNY_TYPE,  DB_CHA_TYPE,
                               DB_CHR_TYPE,  DB_VCH_TYPE,  DB_TXT_TYPE,   DB_BYTE_TYPE, DB_VBYTE_TYPE,
                               DB_NCHR_TYPE, DB_NVCHR_TYPE, DB_LTXT_TYPE, DB_BOO_TYPE,  DB_DTE_TYPE,
                               DB_ADTE_TYPE, DB_TMW_TYPE,  DB_TSW_TYPE,   DB_INYM_TYPE, DB_INDS_TYPE};

// Writes the descriptor and rows of a described reply; the hosts go to
// `hosts`.
void describe(const uint8_t* data, size_t size, Fake& f, std::vector<u_i1>& hosts) {
    if (size < 2) return;
    const i4 ncols = 1 + data[0] % 8;
    const bool comp = data[0] & 0x10;
    const size_t piece = 16 + data[1];
    size_t at = 2;
    Body td;
    td.i4v(0).i4v(comp ? GCA_RESULT_COMP : 0).i4v(1).i4v(ncols);
    for (i4 i = 0; i < ncols; ++i) {
        const u_i1 t = at < size ? data[at] : 0, l = at + 1 < size ? data[at + 1] : 0,
                   sc = at + 2 < size ? data[at + 2] : 0, h = at + 3 < size ? data[at + 3] : 0;
        at += 4;
        const i2 base = kColumnTypes[(t & 0x7F) % (sizeof kColumnTypes / sizeof kColumnTypes[0])];
        const bool nullable = t & 0x80;
        const i4 prec = 1 + l % CV_PK_MAXPREC;
        const i2 dbprec = base == DB_DEC_TYPE ? static_cast<i2>(prec * 256 + sc % (prec + 1)) : 0;
        const i4 len = column_length(base, l, prec) + (nullable ? 1 : 0);
        td.i4v(0).i4v(len).i2v(nullable ? static_cast<i2>(-base) : base).i2v(dbprec).i4v(0);
        hosts.push_back(h);
    }
    queue(f, GCA_TDESCR, td.b, piece);
    if (at < size) queue(f, GCA_TUPLES, std::string(reinterpret_cast<const char*>(data + at), size - at), piece);
}

// A message that cannot stand in a query's reply (a connect's acceptance,
// an interrupt's acknowledgement, the answer to another kind of request, a
// type only a client sends or none knows, data nobody asked for).
bool misplaced(i4 type) {
    switch (type) {
    case GCA_ACCEPT:
    case GCA_IACK:
    case GCA_S_BTRAN:
    case GCA_S_ETRAN:
    case GCA_DONE:
    case GCA_REFUSE:
    case GCA_MD_ASSOC:
    case GCA_QC_ID:
    case GCA_CDATA:
    case GCA_ACK:
    case GCA_PRREPLY:
    case 99: return true;
    default: return false;
    }
}

// Whether a message of this type on the normal channel may end the reply
// before the harness's response (or make it part of one of its own): a
// misplaced message only when it ends the server's group.
bool ends_reply(i4 type, bool end_of_group) {
    switch (type) {
    case GCA_TDESCR:
    case GCA_TUPLES:
    case GCA_ERROR:
    case GCA_TRACE:
    case GCA_EVENT:
    case GCA_PROMPT: return false;
    default: return !misplaced(type) || end_of_group;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Scope s;
    const i4 protocol = data[0] & 1 ? 68 : 59;
    Block b(24 + 1024, protocol);
    adh_session_state = current_state;
    g_state.pad_cstrings = data[0] & 4;
    QZcgc_init_msg(b.cgc, GCA_QUERY, DB_SQL, 0x13);
    s.f.channels = true;
    // The whole reply is there at once: whatever stands behind its end is
    // seen as soon as it ends.
    s.f.buffered = true;
    std::vector<u_i1> hosts;
    bool own_end = true;   // no message on the normal channel ends the reply early
    // The first message on the normal channel that ends the reply is a
    // misplaced one that ends the server's group.
    bool given_up = false;
    u_i1 own_when = 0;
    std::vector<Piece> behind;   // behind the harness's response
    i4 wait = -1;                // a wait for an event after the reply, in seconds
    bool strays = false;         // something may come after the reply's end
    if (data[0] & 2) {
        describe(data + 1, size - 1, s.f, hosts);
        if (const u_i1 form = (data[0] >> 3) & 7; form >= 1 && form <= EXP_FORMS) {
            const size_t at = s.f.in.size() * (data[0] >> 6) / 3;
            s.f.in.insert(s.f.in.begin() + static_cast<long>(at), expedited(static_cast<u_i1>(form - 1)));
        }
    } else {
        if (const i4 w = (data[0] >> 3) & 7; w != 0) wait = w - 1;
        own_when = data[0] >> 6;
        size_t at = 1;
        while (at + 4 <= size) {
            const i4 type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
            const u_i1 flags = data[at + 1];
            const bool eod = flags & 1;
            const bool exp = flags & 2;
            const bool eog = flags & 4;
            size_t n = static_cast<size_t>(data[at + 2]) | static_cast<size_t>(data[at + 3]) << 8;
            Piece p = exp ? expedited(data[at]) : Piece{type, "", eod, 0, false, eog};
            at += 4;
            n = std::min({n, size - at, static_cast<size_t>(1000)});
            if (!exp) p.bytes.assign(reinterpret_cast<const char*>(data + at), n);
            p.late = flags & 8;
            p.delay = 300 * (flags >> 5);
            strays = strays || (flags & (8 | 16 | 0xE0)) != 0;
            if (flags & 16) {
                behind.push_back(p);
            } else {
                s.f.in.push_back(p);
                if (!exp && own_end && ends_reply(type, eod && eog)) {
                    own_end = false;
                    given_up = misplaced(type);
                }
            }
            at += n;
        }
    }
    const i4 own = 4242;
    if (own_when != 3) {
        Piece p{GCA_RESPONSE, response_body(0, own), true};
        p.delay = own_when != 0 ? 50 : 0;
        p.late = own_when == 2;
        s.f.in.push_back(p);
    }
    for (const Piece& p : behind) s.f.in.push_back(p);
    // A reply that a message before the harness's response ended leaves
    // that response behind it, for the next statement to meet.
    strays = strays || (!own_end && own_when != 3);
    s.f.receive_limit = 4 * static_cast<i4>(s.f.in.size()) + 32;
    read_reply(b.cgc, hosts);
    const bool failed = b.cgc->cgc_assoc_flags & CGC_A_FAILED;
    if (own_end && own_when != 3 && !failed && b.cgc->cgc_response.gca_rowcount != own) std::abort();
    if (given_up && !failed) std::abort();
    if (wait >= 0 && !failed) {
        const i8 began = s.f.now;
        const GCA_RE_DATA before = b.cgc->cgc_response;
        QZcgc_event_read(b.cgc, wait);
        if (s.f.now - began > i8{wait} * 1000 + CGC_CUT_GRACE_MS) std::abort();
        if (b.cgc->cgc_wait_end != 0) std::abort();
        if (std::memcmp(&before, &b.cgc->cgc_response, sizeof before) != 0) std::abort();
    }
    if (!next_statement_reads_its_own(s.f, b.cgc, strays)) std::abort();
    adh_session_state = nullptr;
    g_state.pad_cstrings = false;
    return 0;
}
