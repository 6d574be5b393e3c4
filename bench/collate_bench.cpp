// Cost of one adc_compare of two varchar values of 20 ASCII characters, in
// a single-byte session and in a UTF-8 session (where such values compare
// through the Unicode collation), for pairs that are equal, differ in the
// case of the first character, in the last character, in the case of the
// last only (the collation's third level decides), or everywhere.
//
// Usage: QZ_SYSTEM=<installation> collate_bench SESSION PAIR [rounds]
//   SESSION  single | utf8
//   PAIR     equal | first | last | case | other | all
// Each compare goes through measured_compare(), so that
//   valgrind --tool=callgrind --toggle-collect=measured_compare collate_bench ...
// counts exactly the compares (bench/collate_bench.py runs both sessions
// and prints the figures side by side). Where the kernel lets this process
// count its instructions, the program prints its own count as well.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/st.h"
#include "common/hdr/adc.h"
#include "common/hdr/adg.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduucol.h"

namespace {

long long instructions(int fd) {
    long long n = -1;
    if (fd >= 0 && read(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = -1;
    return n;
}

int open_counter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

// A varchar(20) value.
struct Varchar {
    char bytes[22];
    DB_VALUE_DESC desc;
    explicit Varchar(const char* text) : bytes{}, desc{bytes, 22, DB_VCH_TYPE, 0, -1} {
        const u_i2 n = static_cast<u_i2>(std::strlen(text));
        std::memcpy(bytes, &n, 2);
        std::memcpy(bytes + 2, text, n);
    }
};

__attribute__((noinline)) i4 measured_compare(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC* a,
                                              const DB_VALUE_DESC* b) {
    i4 cmp = 0;
    if (adc_compare(scb, a, b, &cmp) != E_DB_OK) {
        std::fprintf(stderr, "adc_compare failed: %x\n", scb->scb_error.err_id);
        std::exit(1);
    }
    return cmp;
}

bool utf8_session(ADF_SESSION_BLOCK* scb) {
    CL_SYSCALL_ERROR err{};
    ADU_UCOLL_TABLE* table = nullptr;
    void* var = nullptr;
    if (CMread_attr("utf8", nullptr, &err) != OK || aduucolinit("udefault", QZMEreqmem, &table, &var, &err) != OK)
        return false;
    CM_isDBL = 1;
    CM_isUTF8 = 1;
    ST_fvp = ST_FUNCTIONS{QZSTbcompare_DB, QZSTgetwords_DB,  QZSTindex_DB,     QZSTrindex_DB,   QZSTrstrindex_DB,
                          QZSTscompare_DB, QZSTstrindex_DB, QZSTtrmnwhite_DB, QZSTtrmwhite_DB, QZSTzapblank_DB};
    Adf_globs->srv_flags |= ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE;
    scb->scb_utf8 = 1;
    scb->scb_unicode_collation = table;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::getenv("QZ_SYSTEM") == nullptr) {
        std::fprintf(stderr, "usage: QZ_SYSTEM=<installation> collate_bench single|utf8 equal|first|last|case|other|all "
                             "[rounds]\n");
        return 2;
    }
    const std::string session = argv[1], pair = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
    std::vector<char> server(static_cast<size_t>(adg_srv_size()));
    if (adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(server.data()), adg_srv_size(), nullptr, 0) != E_DB_OK) {
        std::fprintf(stderr, "adg_startup failed\n");
        return 1;
    }
    ADF_SESSION_BLOCK scb{};
    static char text[1500];
    scb.scb_server = reinterpret_cast<ADF_SERVER_BLOCK*>(server.data());
    scb.scb_c_width = scb.scb_t_width = scb.scb_i1_width = scb.scb_i2_width = -1;
    scb.scb_i4_width = scb.scb_i8_width = scb.scb_f4_width = scb.scb_f8_width = -1;
    scb.scb_f4_prec = scb.scb_f8_prec = -1;
    scb.scb_outarg_spare = -1;
    scb.scb_query_language = DB_SQL;
    scb.scb_math_mode = ADX_ERR_MATHEX;
    scb.scb_null_len = -1;
    scb.scb_max_string = 32000;
    scb.scb_message_language = 1;
    scb.scb_error.err_buffer = text;
    scb.scb_error.err_buffer_size = sizeof text;
    if (adg_init(&scb) != E_DB_OK) return 1;
    // The built-in single-byte set, whatever the installation's is.
    CM_isDBL = 0;
    CM_isUTF8 = 0;
    Adf_globs->srv_flags &= ~(ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE);
    if (session == "utf8" && !utf8_session(&scb)) {
        std::fprintf(stderr, "no utf8 description or udefault collation in the installation\n");
        return 1;
    }

    const Varchar base("theQuickBrownFoxJump");
    const struct {
        const char* name;
        Varchar other;
    } pairs[] = {
        {"equal", Varchar("theQuickBrownFoxJump")},
        {"first", Varchar("TheQuickBrownFoxJump")},
        {"last", Varchar("theQuickBrownFoxJumq")},
        {"case", Varchar("theQuickBrownFoxJumP")},
        {"other", Varchar("aLazyDogSleepsInTheS")},
    };
    const int fd = open_counter();
    for (const auto& p : pairs) {
        if (pair != "all" && pair != p.name) continue;
        if (fd >= 0) {
            ioctl(fd, PERF_EVENT_IOC_RESET, 0);
            ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
        }
        i4 sign = 0;
        for (int i = 0; i < rounds; ++i) sign = measured_compare(&scb, &base.desc, &p.other.desc);
        if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
        const long long n = instructions(fd);
        if (n >= 0)
            std::printf("%s %s: %d compares, sign %d, %.0f instructions each\n", session.c_str(), p.name, rounds,
                        (sign > 0) - (sign < 0), static_cast<double>(n) / rounds);
        else
            std::printf("%s %s: %d compares, sign %d\n", session.c_str(), p.name, rounds, (sign > 0) - (sign < 0));
    }
    if (fd >= 0) close(fd);
    return 0;
}
