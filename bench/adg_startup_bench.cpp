// Cost of the datatype facility's start-up: instructions (when the kernel
// lets this process count them) and wall time per adg_startup, with the
// character-set map read and without it, and the size of the static
// catalogs it works from.
//
// Usage: QZ_SYSTEM=<installation> adg_startup_bench [rounds]
// Where perf events are not permitted, count instructions with
//   valgrind --tool=callgrind adg_startup_bench 1   (and 11: the difference / 10)
// in a build without sanitizers.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/hdr/adi.h"

namespace {

// Counts the user-space instructions of this thread; -1 when not allowed.
class InstructionCounter {
  public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    bool usable() const { return fd_ >= 0; }
    void start() {
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    long long stop() {
        if (fd_ < 0) return -1;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long n = 0;
        if (read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
        return n;
    }

  private:
    int fd_ = -1;
};

// True when addr lies in a mapping of this process that cannot be written:
// the catalogs are constant data, not tables built at start-up.
bool read_only(const void* addr) {
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) return false;
    const auto a = reinterpret_cast<unsigned long>(addr);
    char line[512];
    bool ro = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) {
            ro = perms[1] != 'w';
            break;
        }
    }
    std::fclose(f);
    return ro;
}

struct Figures {
    long long instructions = 0;
    double microseconds = 0;
};

// One start-up into a fresh block; the map it read is released again so
// that every round does the same work.
Figures one_startup(InstructionCounter& counter) {
    std::vector<char> block(static_cast<size_t>(adg_srv_size()));
    auto* srv = reinterpret_cast<ADF_SERVER_BLOCK*>(block.data());
    const auto t0 = std::chrono::steady_clock::now();
    counter.start();
    const DB_STATUS st = adg_startup(srv, adg_srv_size(), nullptr, 0);
    const long long n = counter.stop();
    const auto t1 = std::chrono::steady_clock::now();
    if (st != E_DB_OK) {
        std::fprintf(stderr, "adg_startup failed with status %d\n", st);
        std::exit(1);
    }
    ADF_SERVER_BLOCK* const first = Adf_globs;
    Adf_globs = srv;
    adg_clean_unimap();
    Adf_globs = first;
    --adg_startup_instances;
    return {n, std::chrono::duration<double, std::micro>(t1 - t0).count()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (std::getenv("QZ_SYSTEM") == nullptr) {
        std::fprintf(stderr, "usage: QZ_SYSTEM=<installation> adg_startup_bench [rounds]\n");
        return 2;
    }
    // The process's first start-up owns the bound buffers and Adf_globs.
    std::vector<char> first(static_cast<size_t>(adg_srv_size()));
    if (adg_startup(reinterpret_cast<ADF_SERVER_BLOCK*>(first.data()), adg_srv_size(), nullptr, 0) != E_DB_OK) {
        std::fprintf(stderr, "first adg_startup failed\n");
        return 1;
    }

    InstructionCounter counter;
    Figures best{-1, 1e30}, total{};
    for (int i = 0; i < rounds; ++i) {
        const Figures f = one_startup(counter);
        total.instructions += f.instructions;
        total.microseconds += f.microseconds;
        if (best.instructions < 0 || (f.instructions >= 0 && f.instructions < best.instructions))
            best.instructions = f.instructions;
        if (f.microseconds < best.microseconds) best.microseconds = f.microseconds;
    }

    // The map read alone, for comparison.
    Figures map{};
    for (int i = 0; i < rounds; ++i) {
        ADU_CHARSET_MAP* const saved = Adf_globs->srv_unicode_map;
        Adf_globs->srv_unicode_map = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        counter.start();
        adg_init_unimap();
        map.instructions += counter.stop();
        map.microseconds +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        adg_clean_unimap();
        Adf_globs->srv_unicode_map = saved;
    }

    std::printf("adg_startup, %d rounds\n", rounds);
    std::printf("  server block            %d bytes\n", adg_srv_size());
    std::printf("  static catalogs         datatypes %d rows (%d bytes, copied), operators %d rows (%d bytes),\n",
                Adi_dt_rows, Adi_dts_size, Adi_op_rows, Adi_ops_size);
    std::printf("                          instances %d rows (%d bytes), lookup %d rows (%d bytes): used in place\n",
                Adi_fi_rows, Adi_fis_size, Adi_fil_rows, Adi_fil_size);
    std::printf("  read-only memory        datatypes %s, operators %s, instances %s, lookup %s\n",
                read_only(Adi_1RO_datatypes) ? "yes" : "no", read_only(Adi_3RO_operations) ? "yes" : "no",
                read_only(Adi_fis) ? "yes" : "no", read_only(Adi_fi_lkup) ? "yes" : "no");
    std::printf("  coercion pairs          %d, generated (sets and pairs in read-only memory: %s), copied\n",
                Adf_globs->srv_coercion_count,
                read_only(Adi_coercions) && read_only(Adi_dt_coercion_sets) ? "yes" : "no");
    if (counter.usable()) {
        std::printf("  instructions / start-up %lld mean, %lld least\n", total.instructions / rounds,
                    best.instructions);
        std::printf("  of which the map read   %lld mean\n", map.instructions / rounds);
    } else {
        std::printf("  instructions            not countable here (perf events not permitted)\n");
    }
    std::printf("  time / start-up         %.1f us mean, %.1f us least\n", total.microseconds / rounds,
                best.microseconds);
    std::printf("  of which the map read   %.1f us mean\n", map.microseconds / rounds);
    return 0;
}
