// Fuzz target: the text form of stored values as they arrive from a peer
// (money, decimal, float, integer, boolean, bit strings, logical keys and
// character values), through adu_ascii and the COPY form, and text into
// money, bits and boolean. Input: | type index | u16 length | u16 db_prec |
// value bytes |; a descriptor the length check refuses is dropped, as the
// client refuses it before any value is read.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cl/hdr/ex.h"
#include "common/adf/adu/adu_cmp_fuzz.h"
#include "common/hdr/adc.h"
#include "common/hdr/adg.h"
#include "common/hdr/adu.h"
#include "common/hdr/adunum.h"

namespace {

constexpr i2 kTypes[] = {DB_MNY_TYPE, DB_DEC_TYPE, DB_FLT_TYPE, DB_INT_TYPE, DB_BOO_TYPE, DB_BIT_TYPE,
                         DB_VBIT_TYPE, DB_LOGKEY_TYPE, DB_TABKEY_TYPE, DB_CHA_TYPE, DB_VCH_TYPE, DB_BYTE_TYPE};

// The shared fuzz session, with warnings for math errors and a currency.
ADF_SESSION_BLOCK* session() {
    static ADF_SESSION_BLOCK* scb = [] {
        ADF_SESSION_BLOCK* s = adufuzz::session();
        s->scb_math_mode = ADX_WRN_MATHEX;
        std::strcpy(s->scb_currency, "$");
        s->scb_money_prec = 2;
        s->scb_truncation = 1;
        return s;
    }();
    return scb;
}

STATUS go_on(EX_SIGNAL_INFO*) { return EX_CONTINUE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    ADF_SESSION_BLOCK* scb = session();
    const i2 type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    u_i2 length = 0, prec = 0;
    std::memcpy(&length, data + 1, 2);
    std::memcpy(&prec, data + 3, 2);
    const size_t have = size - 5;
    if (length == 0 || length > have) return 0;
    // The value in a block of exactly its length.
    std::vector<u_i1> value(data + 5, data + 5 + length);
    DB_VALUE_DESC v{value.data(), length, type, static_cast<i2>(prec), -1};
    if (adc_lenchk(scb, 0, &v, nullptr) != E_DB_OK) return 0;

    EX_HANDLER_FRAME frame;
    EXsetup(go_on, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        return 0;
    }
    std::vector<char> vch(102), chr(20);
    DB_VALUE_DESC text{vch.data(), static_cast<i4>(vch.size()), DB_VCH_TYPE, 0, -1};
    DB_VALUE_DESC fixed{chr.data(), static_cast<i4>(chr.size()), DB_CHA_TYPE, 0, -1};
    adu_ascii(scb, &v, &text);
    adu_ascii(scb, &v, &fixed);
    adu_copascii(scb, &v, &fixed);
    if (type == DB_VCH_TYPE || type == DB_CHA_TYPE) {
        f8 cents = 0;
        DB_VALUE_DESC m{&cents, 8, DB_MNY_TYPE, 0, -1};
        adu_2strtomny(scb, &v, &m);
        std::vector<u_i1> bits(8);
        DB_VALUE_DESC vb{bits.data(), 8, DB_VBIT_TYPE, 8, -1};
        adu_str2bit(scb, &v, &vb);
        u_i1 b = 0;
        DB_VALUE_DESC bo{&b, 1, DB_BOO_TYPE, 0, -1};
        adu_bool_coerce(scb, &v, &bo);
        i2 pr = 0;
        adu_decprec(scb, &v, &pr);
    }
    EXdelete();
    return 0;
}
