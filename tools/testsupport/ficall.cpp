// qz_ficall: calls SQL functions through the function-instance catalog for
// the differential runner (differential.py). Reads one call per line from
// standard input and writes one answer per line:
//
//   in:   <function> TAB <argument> [TAB <argument>...]
//         argument = <kind>[<declared size>][@<collation>]:<hex bytes>
//                                                          (strings)
//                  | <kind>:<decimal>                      (integers)
//         kinds: c, ch (char), v (varchar), t (text), b (byte),
//                vb (byte varying), nv (nvarchar; the bytes are units),
//                i, i1, i2, i8 (integer of 4, 1, 2, 8 bytes),
//                dte, adte, tswo, inym, inds (date and time types: the
//                stored form's bytes), f (float8: decimal),
//                dec<p>,<s> (decimal of precision p and scale s: its text)
//   out:  str <hex bytes of the result>  |  int <decimal>
//         |  dec <precision> <scale> <text>  (a decimal result)
//         |  err <status number in hex>  |  bad <what failed before the call>
//   An arithmetic exception the call raises (a decimal result too long
//   for its precision, say) answers err with the exception's number.
//
// Routines that no catalog row names are called by an '@' name, each
// answering an integer: @cmp a b (the datatype's compare slot, the sign),
// @lexcomp a b (the general string comparison, the sign), @like subject
// pattern [escape] (0 a match, 1 none; the escape is the first byte of a
// third string argument), @likeall subject pattern flags [escape] (the
// pattern engine's LIKE as the interpreter calls it: flags an integer of
// the low 16 pattern flag bits, escape kind included; 0 a match),
// @likecomp with the same arguments (the pattern compiled by patcomp into a
// stored pattern value, which LIKE then runs).
//
// Options: -t N sets the session's truncation mode (default 1); -u makes
// the installation a UTF-8 one (the "utf8" description and the Unicode
// collation table). The installation tree comes from QZ_SYSTEM; without
// -u the character set is the built-in single-byte one.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "common/hdr/adc.h"
#include "common/hdr/adu.h"
#include "common/hdr/adulike.h"
#include "common/hdr/adunum.h"
#include "tools/testsupport/fi_harness.h"

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unhex(const std::string& h, std::string* out) {
    if (h.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        const int a = hexval(h[i]), b = hexval(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out->push_back(static_cast<char>(a * 16 + b));
    }
    return true;
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(digits[c >> 4]);
        h.push_back(digits[c & 15]);
    }
    return h;
}

bool parse_arg(const std::string& text, fiharness::Value* v) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = text.substr(0, colon);
    const std::string body = text.substr(colon + 1);
    if (kind == "f") {
        const f8 x = std::strtod(body.c_str(), nullptr);
        *v = fiharness::Value(DB_FLT_TYPE, 8);
        std::memcpy(v->data(), &x, 8);
        return true;
    }
    static const struct {
        const char* kind;
        i2 type;
    } dates[] = {{"dte", DB_DTE_TYPE},   {"adte", DB_ADTE_TYPE}, {"tswo", DB_TSWO_TYPE},
                 {"inym", DB_INYM_TYPE}, {"inds", DB_INDS_TYPE}};
    for (const auto& d : dates)
        if (kind == d.kind) {
            std::string bytes;
            if (!unhex(body, &bytes) || bytes.empty()) return false;
            *v = fiharness::Value(d.type, static_cast<i4>(bytes.size()));
            std::memcpy(v->data(), bytes.data(), bytes.size());
            return true;
        }
    if (kind.rfind("dec", 0) == 0) {
        int p = 0, sc = 0;
        char tail = 0;
        if (std::sscanf(kind.c_str() + 3, "%d,%d%c", &p, &sc, &tail) != 2 || p < 1 || p > CV_PK_MAXPREC || sc < 0 ||
            sc > p)
            return false;
        *v = fiharness::Value(DB_DEC_TYPE, CV_PK_BYTES(p));
        v->desc.db_prec = static_cast<i2>(DB_PS_ENCODE(p, sc));
        return CVapk(body.c_str(), '.', p, sc, v->data()) == OK;
    }
    if (!kind.empty() && kind[0] == 'i') {
        const int width = kind.size() > 1 ? std::atoi(kind.c_str() + 1) : 4;
        *v = fiharness::integer(std::strtoll(body.c_str(), nullptr, 10), width);
        return true;
    }
    i2 collation = -1;
    if (const size_t at = kind.find('@'); at != std::string::npos) {
        collation = static_cast<i2>(std::atoi(kind.c_str() + at + 1));
        kind.resize(at);
    }
    i4 size = -1;
    const size_t digits = kind.find_first_of("0123456789");
    if (digits != std::string::npos) {
        size = std::atoi(kind.c_str() + digits);
        kind.resize(digits);
    }
    i2 type = 0;
    if (kind == "c") type = DB_CHR_TYPE;
    else if (kind == "ch") type = DB_CHA_TYPE;
    else if (kind == "v") type = DB_VCH_TYPE;
    else if (kind == "t") type = DB_TXT_TYPE;
    else if (kind == "b") type = DB_BYTE_TYPE;
    else if (kind == "vb") type = DB_VBYTE_TYPE;
    else if (kind == "nv") type = DB_NVCHR_TYPE;
    else return false;
    std::string bytes;
    if (!unhex(body, &bytes)) return false;
    *v = fiharness::str(type, bytes, size, collation);
    return true;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

// The first arithmetic exception raised during a call; the raiser is let
// go on (it stores its stand-in result), so no frame is ever unwound.
STATUS g_raised = 0;
STATUS record_and_continue(EX_SIGNAL_INFO* info) {
    if (g_raised == 0) g_raised = info->exarg_num;
    return EX_CONTINUE;
}

// Kept out of line so that no object of the call lives in the frame that
// holds the jump buffer.
[[gnu::noinline]] void call_plain(ADF_SESSION_BLOCK& scb, const std::string& fn,
                                  const std::vector<const fiharness::Value*>& args, fiharness::Result* out) {
    *out = fiharness::call(scb, fn, args);
}

// Calls `fn` through the catalog under that handler; the exception raised
// (0 for none) in *raised.
void call_guarded(ADF_SESSION_BLOCK& scb, const std::string& fn, const std::vector<const fiharness::Value*>& args,
                  fiharness::Result* out, STATUS* raised) {
    g_raised = 0;
    EX_HANDLER_FRAME frame;
    EXsetup(record_and_continue, &frame);
    if (setjmp(frame.ex_jmpbuf)) {  // not reached: the handler always continues
        EXdelete();
        *raised = g_raised != 0 ? g_raised : STATUS(-1);
        return;
    }
    call_plain(scb, fn, args, out);
    EXdelete();
    *raised = g_raised;
}

// "<precision> <scale> <text>" of a decimal result; the text keeps every
// digit of the scale.
std::string decimal_text(const fiharness::Value& v) {
    const i4 p = DB_P_DECODE(v.desc.db_prec), sc = DB_S_DECODE(v.desc.db_prec);
    char buf[64];
    i4 len = 0;
    if (p < 1 || p > CV_PK_MAXPREC || sc < 0 || sc > p ||
        CVpka(v.data(), p, sc, '.', p + 3, sc, CV_PKLEFTJUST, buf, &len) != OK)
        return std::to_string(p) + " " + std::to_string(sc) + " ?";
    std::string t(buf, static_cast<size_t>(len));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return std::to_string(p) + " " + std::to_string(sc) + " " + t;
}

// The '@' routines; false when the name is none of them.
bool call_direct(ADF_SESSION_BLOCK& scb, const std::string& fn, std::vector<fiharness::Value>& v) {
    DB_STATUS st = E_DB_OK;
    i4 r = 0;
    if (fn == "@cmp" && v.size() == 2) {
        st = adc_compare(&scb, &v[0].desc, &v[1].desc, &r);
        r = r < 0 ? -1 : r > 0 ? 1 : 0;
    } else if (fn == "@lexcomp" && v.size() == 2) {
        st = adu_lexcomp(&scb, 0, &v[0].desc, &v[1].desc, &r);
        r = r < 0 ? -1 : r > 0 ? 1 : 0;
    } else if (fn == "@like" && (v.size() == 2 || v.size() == 3)) {
        const std::string esc = v.size() == 3 ? fiharness::bytes_of(v[2]) : "";
        st = adu_like(&scb, &v[0].desc, &v[1].desc, esc.empty() ? nullptr : esc.c_str(), &r);
        r = r != 0;
    } else if ((fn == "@likeall" || fn == "@likecomp") && (v.size() == 3 || v.size() == 4) &&
               v[2].desc.db_datatype == DB_INT_TYPE) {
        const u_i2 flags = static_cast<u_i2>(fiharness::int_of(v[2]));
        DB_VALUE_DESC* escape = v.size() == 4 ? &v[3].desc : nullptr;
        if (fn == "@likeall") {
            st = adu_like_all(&scb, &v[0].desc, &v[1].desc, escape, flags, &r);
        } else {
            // patcomp first; the stored list then runs with its own flags.
            fiharness::Value list(DB_PAT_TYPE, 4000);
            st = v[1].desc.db_datatype == DB_NVCHR_TYPE
                     ? adu_like_comp_uni(&scb, &v[1].desc, &list.desc, escape, flags)
                     : adu_like_comp(&scb, &v[1].desc, &list.desc, escape, flags);
            if (st == E_DB_OK) st = adu_like_all(&scb, &v[0].desc, &list.desc, nullptr, 0, &r);
        }
        r = r != 0;
    } else {
        return false;
    }
    if (st != E_DB_OK)
        std::cout << "err " << std::hex << scb.scb_error.err_id << std::dec << "\n";
    else
        std::cout << "int " << r << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    i2 truncation = 1;
    bool utf8 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
            truncation = static_cast<i2>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "-u") == 0) {
            utf8 = true;
        } else {
            std::fprintf(stderr, "usage: qz_ficall [-t truncation-mode] [-u] < calls\n");
            return 2;
        }
    }
    std::vector<char> block(static_cast<size_t>(adg_srv_size()));
    if (adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(block.data()), adg_srv_size(), nullptr, 0) != E_DB_OK) {
        std::fprintf(stderr, "qz_ficall: the datatype facility did not start (is QZ_SYSTEM set?)\n");
        return 1;
    }
    ADF_SESSION_BLOCK scb;
    std::memset(&scb, 0, sizeof scb);
    scb.scb_server = Adf_globs;
    scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
    scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
    scb.scb_f4_prec = scb.scb_f8_prec = -1;
    scb.scb_outarg_spare = -1;
    scb.scb_query_language = DB_SQL;
    scb.scb_math_mode = ADX_ERR_MATHEX;
    scb.scb_null_len = -1;
    scb.scb_max_string = 32000;
    scb.scb_message_language = 1;
    if (adg_init(&scb) != E_DB_OK) {
        std::fprintf(stderr, "qz_ficall: the session block was refused\n");
        return 1;
    }
    scb.scb_truncation = truncation;
    if (utf8) {
        // What the front end's set-up does in a UTF-8 installation.
        CL_SYSCALL_ERROR err{};
        ADU_UCOLL_TABLE* table = nullptr;
        void* var = nullptr;
        if (CMread_attr("utf8", nullptr, &err) != OK ||
            aduucolinit("udefault", QZMEreqmem, &table, &var, &err) != OK) {
            std::fprintf(stderr, "qz_ficall: the UTF-8 description or the Unicode collation table did not load\n");
            return 1;
        }
        CM_isDBL = 1;
        CM_isUTF8 = 1;
        Adf_globs->srv_flags |= ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE;
        scb.scb_utf8 = 1;
        scb.scb_unicode_collation = table;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> f = split(line);
        std::vector<fiharness::Value> values(f.size() - 1);
        std::vector<const fiharness::Value*> args;
        bool ok = !f[0].empty();
        for (size_t i = 1; i < f.size() && ok; ++i) {
            ok = parse_arg(f[i], &values[i - 1]);
            args.push_back(&values[i - 1]);
        }
        if (!ok) {
            std::cout << "bad input\n";
            continue;
        }
        if (f[0][0] == '@') {
            if (!call_direct(scb, f[0], values)) std::cout << "bad input\n";
            continue;
        }
        fiharness::Result r;
        STATUS raised = 0;
        call_guarded(scb, f[0], args, &r, &raised);
        if (!r.where.empty())
            std::cout << "bad " << r.where << "\n";
        else if (raised != 0)
            std::cout << "err " << std::hex << raised << std::dec << "\n";
        else if (r.status != E_DB_OK)
            std::cout << "err " << std::hex << r.err_id << std::dec << "\n";
        else if (r.value.desc.db_datatype == DB_INT_TYPE)
            std::cout << "int " << fiharness::int_of(r.value) << "\n";
        else if (r.value.desc.db_datatype == DB_DEC_TYPE)
            std::cout << "dec " << decimal_text(r.value) << "\n";
        else
            std::cout << "str " << hex(fiharness::bytes_of(r.value)) << "\n";
    }
    return 0;
}
