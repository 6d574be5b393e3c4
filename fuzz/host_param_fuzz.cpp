// Fuzz target: a program's host variables as statement parameters, the way
// the statement runtime adds one to a query: described (adh_evtodb) with
// the runtime's 32008-byte work buffer, then filled (adh_evcvtdb), then
// sent whole, for a peer with or without long values; a value the peer
// would take as a long-value stream stops there. Then a variable that was
// described fills each target type a value may have. Host variables, buffer and
// targets are heap blocks of exactly their size, so a byte written or sent
// past one is caught.
//
// Input: | host type u8 | flags u8 | declared length u16 | length u16 |
//        | variable bytes (the rest) |
//   flags bit 0 an indicator holding -1 (NULL), bit 1 a peer with long
//   values and decimals, bit 2 the C-string end check.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cl/hdr/cm.h"
#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"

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
void send(const DB_VALUE_DESC& v) {
    if (v.db_length <= 0 || v.db_data == nullptr) return;
    std::vector<u_i1> out(static_cast<size_t>(v.db_length));
    std::memcpy(out.data(), v.db_data, out.size());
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
            std::vector<u_i1> data(static_cast<size_t>(len), 0);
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
        if (type == DB_NCHR_TYPE) var.resize((var.size() + 3) / 4 * 4 + 4, 0);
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
    if (st == E_DB_OK && !streamed) {
        st = adh_evcvtdb(&cb, &host, &value);
        if (st == E_DB_OK) send(value);
    }
    // Filling follows a description that took the variable.
    if (described) into_targets(&cb, host);
    adh_session_state = nullptr;
    return 0;
}
