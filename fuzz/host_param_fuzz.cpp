// Fuzz target: a program's host variables as statement parameters, the way
// the statement runtime adds one to a query: described (adh_evtodb) with
// the runtime's 32008-byte work buffer, then filled (adh_evcvtdb), then
// sent whole, for a peer with or without long values; a value the peer
// takes as a long-value stream goes through the runtime's own parameter
// entry (QZputdomio) to a stand-in of the communication facility. Then a
// variable that was described fills each target type a value may have.
// Host variables, buffer and targets are heap blocks of exactly their
// size, so a byte written or sent past one is caught.
//
// What goes out is checked too: a string variable's value, or its long
// stream, holds exactly the variable's characters (its bytes; for wide
// characters their units, in count and order), so a character lost,
// invented or changed on the way stops the run.
//
// Input: | host type u8 | flags u8 | declared length u16 | length u16 |
//        | variable bytes (the rest) |
//   flags bit 0 an indicator holding -1 (NULL), bit 1 a peer with long
//   values and decimals, bit 2 the C-string end check.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"
#include "embed/runtime/lq_fuzz.h"

namespace {

constexpr i4 kWorkBuffer = 32008;   // the statement runtime's
constexpr i2 kHostTypes[] = {ADH_NULL_CONST, 3,  4,  6,  7,  8,  9,  DB_DEC_TYPE, 18, 19, DB_CHA_TYPE,
                             DB_VCH_TYPE,     23, 24, 26, 27, 30, 31, 32,          33, 34, ADH_DBV,
                             DB_BOO_TYPE,     ADH_DECTEXT};

ADF_SESSION_BLOCK* adf() {
    static ADF_SESSION_BLOCK* proto = [] {
        setenv("QZ_TIMEZONE_NAME", "GMT", 1);
        return FEadfcb();
    }();
    return proto;
}

ADH_SESSION_STATE g_state{};
ADH_SESSION_STATE* current_state() { return &g_state; }

u_i2 le16(const uint8_t* p) { return static_cast<u_i2>(p[0] | p[1] << 8); }

// What a program's variable of this type and lengths holds at least: the
// declared bytes, its length, and as far as its own count or end reaches.
size_t host_size(i2 type, u_i2 declared, i4 length, const std::vector<u_i1>& bytes) {
    size_t n = std::max({bytes.size(), static_cast<size_t>(declared), static_cast<size_t>(length)});
    i2 count = 0;   // the variable's count word: bytes padded with zeros
    if (!bytes.empty()) count = static_cast<i2>(bytes[0] | (bytes.size() >= 2 ? bytes[1] << 8 : 0));
    switch (type) {
    case DB_VCH_TYPE: case 24:
        if (count > 0 && n < 2 + static_cast<size_t>(count)) n = 2 + static_cast<size_t>(count);
        break;
    case 27:
        if (count > 0 && n < 4 + 4 * static_cast<size_t>(count)) n = 4 + 4 * static_cast<size_t>(count);
        break;
    case 3: n = n < 12 ? 12 : n; break;
    case 4: case 34: n = n < 12 ? 12 : n; break;
    case 6: case 7: case 8: n = n < 10 ? 10 : n; break;
    case 9: case 18: case 19: n = n < 14 ? 14 : n; break;
    case 33: n = n < 3 ? 3 : n; break;
    default: break;
    }
    return n < 16 ? 16 : n;
}

// Sends the value as the message layer would: every byte of it is read.
std::vector<u_i1> send(const DB_VALUE_DESC& v) {
    if (v.db_length <= 0 || v.db_data == nullptr) return {};
    std::vector<u_i1> out(static_cast<size_t>(v.db_length));
    std::memcpy(out.data(), v.db_data, out.size());
    return out;
}

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "host_param: %s\n", what);
    std::abort();
}

// What a string variable holds, read here from its layout alone: the bytes
// of a byte or character variable, the units of a wide one (a 4-byte wide
// character holds a UCS-2 unit in its low 16 bits; in a long stream one
// above U+FFFF goes as a surrogate pair, one above U+10FFFF cannot go).
struct Holds {
    bool string = false;
    bool wide = false;
    bool trailing_blanks_go = false;   // char: trailing blanks are not sent
    std::string bytes;
    std::vector<u_i2> units;           // as an ordinary value
    std::vector<u_i2> stream;          // as a long value
    bool stream_refused = false;
};

Holds holds(i2 type, u_i2 declared, i4 length, const std::vector<u_i1>& var) {
    Holds h;
    const u_i1* v = var.data();
    const i4 preset = length > 32767 ? length : 0;
    const auto take_wide = [&](const u_i1* at, i4 chars) {
        h.wide = true;
        for (i4 k = 0; k < chars; ++k) {
            u_i4 w;
            std::memcpy(&w, at + 4 * k, 4);
            h.units.push_back(static_cast<u_i2>(w));
            if (w <= 0xFFFF) {
                h.stream.push_back(static_cast<u_i2>(w));
            } else if (w <= 0x10FFFF) {
                h.stream.push_back(static_cast<u_i2>(0xD800 + ((w - 0x10000) >> 10)));
                h.stream.push_back(static_cast<u_i2>(0xDC00 + (w & 0x3FF)));
            } else {
                h.stream_refused = true;
            }
        }
    };
    h.string = true;
    switch (type) {
    case DB_CHA_TYPE:
        h.bytes.assign(reinterpret_cast<const char*>(v), static_cast<size_t>(declared != 0 ? declared : preset));
        h.trailing_blanks_go = true;
        break;
    case DB_CHR_TYPE:
        h.bytes = declared != 0 ? std::string(reinterpret_cast<const char*>(v), declared)
                                : std::string(reinterpret_cast<const char*>(v));
        break;
    case DB_VCH_TYPE: case 24: {
        i2 count;
        std::memcpy(&count, v, 2);
        h.bytes.assign(reinterpret_cast<const char*>(v) + 2, static_cast<size_t>(count > 0 ? count : 0));
        break;
    }
    case 23:
        h.bytes.assign(reinterpret_cast<const char*>(v), static_cast<size_t>(declared != 0 ? declared : preset));
        break;
    case DB_NCHR_TYPE: {
        i4 chars = declared / 4;
        if (declared == 0) {
            // Ended by a wide NUL, or by the length above 32767.
            for (chars = 0; preset == 0 || chars < preset / 4; ++chars) {
                u_i4 w;
                std::memcpy(&w, v + 4 * chars, 4);
                if (w == 0) break;
            }
        }
        take_wide(v, chars);
        break;
    }
    case DB_NVCHR_TYPE: {
        i2 count;
        std::memcpy(&count, v, 2);
        take_wide(v + 4, count > 0 ? count : 0);
        break;
    }
    default:
        h.string = false;
        break;
    }
    return h;
}

// The bytes sent equal the variable's, or (char) its bytes less trailing
// blanks.
bool same_bytes(const Holds& h, const char* got, size_t n) {
    if (n > h.bytes.size() || (n > 0 && std::memcmp(got, h.bytes.data(), n) != 0)) return false;
    if (n == h.bytes.size()) return true;
    return h.trailing_blanks_go && h.bytes.find_first_not_of(' ', n) == std::string::npos;
}

// The ordinary value: the variable's bytes, or its count of units.
void check_value(const Holds& h, const DB_VALUE_DESC& value, const std::vector<u_i1>& sent) {
    if (!h.string) return;
    const i2 t = value.db_datatype;
    if (h.wide) {
        const bool counted = t == DB_NVCHR_TYPE;
        if (!counted && t != DB_NCHR_TYPE) finding("a wide variable described as no national value");
        u_i2 n = static_cast<u_i2>(sent.size() / 2);
        if (counted) {
            if (sent.size() < 2) finding("an nvarchar value without its count");
            std::memcpy(&n, sent.data(), 2);
            if (2 + 2 * static_cast<size_t>(n) > sent.size()) finding("an nvarchar count past its value");
        }
        if (n != h.units.size()) finding("a wide variable's characters lost or invented");
        if (n > 0 && std::memcmp(sent.data() + (counted ? 2 : 0), h.units.data(), 2 * static_cast<size_t>(n)) != 0)
            finding("a wide variable's characters changed");
        if (!counted && sent.size() != 2 * h.units.size()) finding("an nchar value longer than its characters");
        return;
    }
    size_t off = 0, n = sent.size();
    if (t == DB_VCH_TYPE || t == 24) {
        u_i2 count = 0;
        if (sent.size() >= 2) std::memcpy(&count, sent.data(), 2);
        off = 2;
        n = count;
        if (off + n > sent.size()) finding("a varying value's count past its value");
    }
    if (!same_bytes(h, reinterpret_cast<const char*>(sent.data()) + off, n))
        finding("a variable's bytes lost, invented or changed");
}

i4 quiet(i4*) { return 0; }

// The parameter through the runtime's entry to a stand-in server of the
// protocol level a peer with (or without) long values has; its long
// stream carries exactly what the variable holds.
void check_stream(const Holds& h, i2 type, i4 length, void* address, bool long_peer) {
    lqfuzz::Session s;
    adh_session_state = current_state;   // the runtime's start-up installs its own
    QZglbcb->error_handler = quiet;
    s.block.cgc->cgc_protocol = long_peer ? 68 : 59;
    const u_i4 caps = s.ses->ses_adfcb->scb_peer_caps;
    s.ses->ses_adfcb->scb_peer_caps = long_peer ? caps | ADF_CAP_LONG : caps & ~ADF_CAP_LONG;
    QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
    s.ses->ses_err1 = 0;
    QZputdomio(nullptr, 1, type, length, address);
    const bool refused = s.ses->ses_err1 != 0;
    if (!refused) QZcgc_end_msg(s.block.cgc);
    s.ses->ses_adfcb->scb_peer_caps = caps;
    if (!h.string) return;
    if (refused) {
        if (h.wide && h.stream_refused) return;
        finding("a long parameter refused");
    }
    if (h.wide && h.stream_refused) finding("a wide character above U+10FFFF sent");
    std::string sent;
    for (const cgcfake::Sent& m : s.scope.f.sent)
        if (m.type == GCA_QUERY) sent += m.bytes;
    // The long value's head {3, 0, 0} as a value of its long datatype.
    const i4 lotype = h.wide ? 28 : (type == 23 || type == 24) ? 25 : 22;
    const i4 head[6] = {lotype, 0, 12, 3, 0, 0};
    size_t at = sent.find(std::string(reinterpret_cast<const char*>(head), sizeof head));
    if (at == std::string::npos) finding("no long value sent");
    at += sizeof head;
    std::string data;
    for (;;) {
        i4 ind = 0;
        if (at + 4 > sent.size()) finding("a long value without its end");
        std::memcpy(&ind, sent.data() + at, 4);
        at += 4;
        if (ind != 1) break;
        i2 len = 0;
        if (at + 2 > sent.size()) finding("a segment without its length");
        std::memcpy(&len, sent.data() + at, 2);
        at += 2;
        const size_t bytes = static_cast<size_t>(len) * (h.wide ? 2 : 1);
        if (len < 0 || at + bytes > sent.size()) finding("a segment past the message");
        data.append(sent, at, bytes);
        at += bytes;
    }
    if (h.wide) {
        if (data.size() != 2 * h.stream.size() || std::memcmp(data.data(), h.stream.data(), data.size()) != 0)
            finding("a long wide parameter's characters lost, invented or changed");
    } else if (!same_bytes(h, data.data(), data.size())) {
        finding("a long parameter's bytes lost, invented or changed");
    }
}

void into_targets(ADF_SESSION_BLOCK* cb, const ADH_HOST_VALUE& host) {
    struct Target {
        i2 type;
        i4 length;
        i2 prec;
    };
    static const Target targets[] = {
        {DB_INT_TYPE, 4, 0}, {DB_INT_TYPE, 8, 0},   {DB_FLT_TYPE, 8, 0},  {DB_DEC_TYPE, 6, 10 * 256 + 2},
        {DB_MNY_TYPE, 8, 0}, {DB_CHA_TYPE, 12, 0},  {DB_VCH_TYPE, 22, 0}, {DB_TXT_TYPE, 22, 0},
        {DB_NCHR_TYPE, 16, 0}, {DB_NVCHR_TYPE, 18, 0}, {DB_VBYTE_TYPE, 10, 0}, {DB_ADTE_TYPE, 4, 0},
        {DB_TSW_TYPE, 14, 0}, {DB_DTE_TYPE, 12, 0},
    };
    for (const Target& t : targets) {
        for (int nullable = 0; nullable < 2; ++nullable) {
            const i4 len = t.length + nullable;
            // Wide characters go into an nvarchar target as into a program's
            // variable: declared 2 + 4n, that is 4 + 4n bytes.
            const i4 size = t.type == DB_NVCHR_TYPE ? std::max(len, 4 + 4 * ((t.length - 2) / 4)) : len;
            std::vector<u_i1> data(static_cast<size_t>(size), 0);
            DB_VALUE_DESC v{data.data(), len, static_cast<i2>(nullable ? -t.type : t.type), t.prec, -1};
            ADF_SESSION_BLOCK c = *cb;
            (void)adh_evcvtdb(&c, &host, &v);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const i2 type = kHostTypes[data[0] % (sizeof kHostTypes / sizeof kHostTypes[0])];
    const u_i1 flags = data[1];
    const u_i2 declared = le16(data + 2);
    const i4 length = le16(data + 4);   // the runtime's length argument
    std::vector<u_i1> bytes(data + 6, data + size);

    ADF_SESSION_BLOCK cb = *adf();
    cb.scb_peer_caps = (flags & 2) ? ADF_CAP_DECIMAL | ADF_CAP_BYTES | ADF_CAP_LONG | ADF_CAP_INT8 : 0;
    g_state = ADH_SESSION_STATE{};
    g_state.check_cstring_end = (flags & 4) != 0;
    adh_session_state = current_state;

    // A descriptor variable points at a value of its own: the bytes after
    // the first four (type byte, flag byte, two bytes of precision). A
    // program describes its value with a length its type can have: the
    // fixed-size types take theirs, the others the bytes given.
    std::vector<u_i1> pointed;
    DB_VALUE_DESC dbv{};
    std::vector<u_i1> var;
    if (type == ADH_DBV) {
        static const i2 kTypes[] = {DB_INT_TYPE, DB_FLT_TYPE, DB_DEC_TYPE, DB_CHA_TYPE, DB_VCH_TYPE,
                                    DB_TXT_TYPE, DB_NVCHR_TYPE, DB_NCHR_TYPE, DB_MNY_TYPE, DB_ADTE_TYPE};
        if (bytes.size() < 4) return 0;
        const i2 t = kTypes[bytes[0] % (sizeof kTypes / sizeof kTypes[0])];
        const bool nullable = bytes[1] & 0x80;
        pointed.assign(bytes.begin() + 4, bytes.end());
        size_t fixed = 0;
        switch (t) {
        case DB_INT_TYPE: fixed = size_t(1) << (bytes[1] & 3); break;
        case DB_FLT_TYPE: fixed = (bytes[1] & 1) ? 8 : 4; break;
        case DB_MNY_TYPE: fixed = 8; break;
        case DB_ADTE_TYPE: fixed = 4; break;
        default: break;
        }
        // An empty varchar is described with 3 bytes: a program's has them.
        if (fixed != 0) pointed.resize(fixed + (nullable ? 1 : 0), 0);
        else if (pointed.size() < 4) pointed.resize(4, 0);
        i2 prec = 0;
        std::memcpy(&prec, bytes.data() + 2, 2);
        dbv = DB_VALUE_DESC{pointed.data(), static_cast<i4>(pointed.size()), static_cast<i2>(nullable ? -t : t),
                            prec, -1};
        var.resize(sizeof dbv);
        std::memcpy(var.data(), &dbv, sizeof dbv);
    } else {
        var = bytes;
        var.resize(host_size(type, declared, length, bytes), 0);
        // Text ends where the variable does, as a program's string would.
        if (type == DB_CHR_TYPE || type == ADH_DECTEXT) var.push_back(0);
        // Wide characters end with a wide NUL when nothing else says
        // where (no length given); a length above 32767 is the variable's
        // size, with no NUL behind it.
        if (type == DB_NCHR_TYPE) var.resize((var.size() + 3) / 4 * 4 + (length == 0 ? 4 : 0), 0);
    }
    void* address = type == ADH_DBV ? static_cast<void*>(&dbv) : var.data();
    // NULL as the runtime tells it: a descriptor by its null bit, any other
    // variable by its indicator.
    i2 ind = -1;
    const bool is_null = type == ADH_DBV ? dbv.db_datatype < 0 && (pointed.back() & 1) : (flags & 1) != 0;

    // As the runtime builds the host descriptor (the indicator only when it
    // says NULL; a length above 32767 given as the value's length).
    ADH_HOST_VALUE host{type, static_cast<u_i2>(length > 32767 ? 0 : length), address, is_null ? &ind : nullptr};
    i2 widened = 0;
    if (type == DB_INT_TYPE && length == 1) {
        widened = static_cast<i1>(var[0]);
        host.adh_len = 2;
        host.adh_data = &widened;
    }
    std::vector<char> work(kWorkBuffer);
    const DB_VALUE_DESC buffer{work.data(), kWorkBuffer, 0, 0, -1};
    DB_VALUE_DESC value{};
    if (length > 32767) value.db_length = length;
    DB_STATUS st = adh_evtodb(&cb, &host, &value, &buffer, true);
    const bool described = st == E_DB_OK;
    bool streamed = false;
    if (st == E_DB_OK && !is_null) {
        i4 limit = CM_isUTF8 ? 16000 : 32000;
        if (value.db_datatype < 0) limit += 1;
        switch (std::abs(value.db_datatype)) {
        case 21: case 24: case 27: case 41: limit += 2; break;
        default: break;
        }
        streamed = value.db_length > limit && type != DB_DEC_TYPE && (cb.scb_peer_caps & ADF_CAP_LONG);
    }
    const Holds held = holds(type, host.adh_len, length, var);
    if (st == E_DB_OK && !streamed) {
        st = adh_evcvtdb(&cb, &host, &value);
        if (st == E_DB_OK && !is_null) check_value(held, value, send(value));
    }
    if (streamed) check_stream(held, type, length, address, (cb.scb_peer_caps & ADF_CAP_LONG) != 0);
    // Filling follows a description that took the variable.
    // (A wide variable longer than 32767 bytes is known to adh_evcvtdb only
    // through the value adh_evtodb described, its one target in the runtime;
    // without it the variable reads as NUL-ended.)
    if (described && !(type == DB_NCHR_TYPE && length > 32767)) into_targets(&cb, host);
    adh_session_state = nullptr;
    return 0;
}
