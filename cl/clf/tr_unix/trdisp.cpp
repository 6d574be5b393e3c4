// Trace outputs: TRdisplay and its line routine, opening and closing the
// trace files, interactive requests and the per-thread trace vector.
//
// A trace log (output 0) is a text file of lines that each begin with "!":
//
//   !Begin Trace Log at Mon Dec 14 09:20:55 2026
//   !<trace line>
//   ...
//
// Mode 8 overwrites an existing file only when bytes 1..18 are
// "Begin Trace Log at", so it never empties a file that is not a trace log.

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cl/clf/tr_unix/trint.h"
#include "cl/hdr/bt.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"

pthread_t TRcontext_tid = 0;

namespace {

TR_OUTPUTS tr_default = {};

pthread_mutex_t TRcontext_mutex = PTHREAD_MUTEX_INITIALIZER;
// Written by the holder of the lock; read by any thread to see whether it
// holds it itself.
std::atomic<i4> TRcontext_level{0};
void set_holder(pthread_t tid) { std::atomic_ref<pthread_t>(TRcontext_tid).store(tid, std::memory_order_relaxed); }

// Per-thread line buffer of TRdisplay.
struct LineBuffer {
    i4 position;
    char text[TR_LINE_SIZE];
};
pthread_key_t TRbufferkey;
bool bufferkey_ok = false;
LineBuffer tr_buffer;  // when the key cannot be made

pthread_key_t TRtracevectkey;
bool vectkey_ok = false;
u_i2* trace_vector = nullptr;  // when the key cannot be made

pthread_once_t keys_once = PTHREAD_ONCE_INIT;

void free_block(void* p) {
    if (p) MEfree(p);
}

void make_keys() {
    bufferkey_ok = pthread_key_create(&TRbufferkey, free_block) == 0;
    vectkey_ok = pthread_key_create(&TRtracevectkey, nullptr) == 0;
}

LineBuffer* line_buffer() {
    pthread_once(&keys_once, make_keys);
    if (!bufferkey_ok) return &tr_buffer;
    auto b = static_cast<LineBuffer*>(pthread_getspecific(TRbufferkey));
    if (b == nullptr) {
        STATUS st = OK;
        b = static_cast<LineBuffer*>(QZMEreqmem(0, sizeof(LineBuffer), 1, &st));
        if (b == nullptr || pthread_setspecific(TRbufferkey, b) != 0) {
            if (b) MEfree(b);
            return &tr_buffer;
        }
    }
    return b;
}

u_i2* thread_vector() {
    pthread_once(&keys_once, make_keys);
    if (!vectkey_ok) return trace_vector;
    return static_cast<u_i2*>(pthread_getspecific(TRtracevectkey));
}

void set_thread_vector(u_i2* v) {
    pthread_once(&keys_once, make_keys);
    if (vectkey_ok)
        pthread_setspecific(TRtracevectkey, v);
    else
        trace_vector = v;
}

bool owned_by_me() {
    return TRcontext_level.load(std::memory_order_relaxed) > 0 &&
           pthread_equal(std::atomic_ref<pthread_t>(TRcontext_tid).load(std::memory_order_relaxed), pthread_self());
}

// A fault while tracing: report it to the error log and unwind to the
// entry point, which drops the line and releases the lock.
STATUS tr_handler(EX_SIGNAL_INFO* info) {
    char text[2048] = {};
    if (!EXsys_report(info, text) || text[0] == '\0') {
        int n = std::snprintf(text, sizeof text, "Exception is %x", info->exarg_num);
        for (i4 i = 0; i < info->exarg_count && info->exarg_array && n < 1900; i++)
            n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ",a[%d]=%x", i,
                               static_cast<unsigned>(info->exarg_array[i]));
    }
    CL_SYSCALL_ERROR err;
    ERsend(ER_ERROR_MSG, text, static_cast<i4>(std::strlen(text)), &err);
    line_buffer()->position = 0;  // the faulting line is lost
    TRdisplay("tr_handler() stack dumped to errlog.log \n");
    return EX_DECLARE;
}

void leave() {
    if (--TRcontext_level == 0) {
        set_holder(0);
        PCunlock(&TRcontext_mutex);
        EXdelete();
    }
}

// Across fork. The trace lock is held across the writes, which may wait
// as long as the output is blocked (a stopped terminal, a pipe nobody
// reads): a fork never waits for it, and the child makes it anew (its
// copy of the forking thread goes on holding it when that thread held it).
// The outputs themselves are changed under a lock of their own, held only
// while an output is put in or taken out of the table, never across a
// write or a close, which the fork takes: the child finds each output open
// or not, never half closed. A line that a thread the child does not have
// was writing may be cut in the child.
pthread_mutex_t tr_files_mutex = PTHREAD_MUTEX_INITIALIZER;

// Counts (for tests) a fork that found the trace lock held by another
// thread; never waits.
void tr_fork_look(PC_FORK_LOCK* self) {
    PCfork_hold(self)->own = owned_by_me();
    if (!PCfork_hold(self)->own && TRcontext_level.load(std::memory_order_relaxed) > 0)
        self->found_held.fetch_add(1, std::memory_order_relaxed);
}
void tr_fork_child(PC_FORK_LOCK* self) {
    if (PCfork_hold(self)->own) MUfork_forget(&TRcontext_mutex);
    PCrenew_mutex(&TRcontext_mutex, PTHREAD_MUTEX_DEFAULT);
    // Every write goes under the trace lock, made anew above.
    for (int slot = 0; slot < 2; ++slot)
        if (!qzBTtest(slot, reinterpret_cast<char*>(tr_default.std_bits))) PCfork_child_stream(tr_default.slot[slot]);
    if (PCfork_hold(self)->own) {
        pthread_mutex_lock(&TRcontext_mutex);
    } else {
        TRcontext_level = 0;
        set_holder(0);
    }
}

PC_FORK_LOCK tr_fork = {
    .name = "trace output",
    .rank = PC_RANK_TRACE_OUTPUT,
    .kind = PC_FORK_STEPS,
    .taken = true,  // its prepare only looks
    .prepare = tr_fork_look,
    .renew = tr_fork_child,
};
PC_FORK_LOCK tr_files_fork = {
    .name = "trace files", .rank = PC_RANK_TRACE, .kind = PC_FORK_MUTEX, .taken = true, .lock = &tr_files_mutex,
};
// A request waits for a line of input under a lock of its own, never the
// trace lock: a fork, a cancel of the waiting thread and other threads'
// trace lines never wait for the terminal. TRset_file changes the input
// under it (taken before the trace lock), so the file a request reads
// stays open. A fork does not take it; the child makes it anew.
pthread_mutex_t tr_input_mutex = PTHREAD_MUTEX_INITIALIZER;
PC_FORK_LOCK tr_input_fork = {
    .name = "trace requests", .rank = PC_RANK_TRACE_INPUT, .kind = PC_FORK_MUTEX, .taken = false,
    .lock = &tr_input_mutex,
};
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED tr_enlisted{&tr_fork, &tr_files_fork, &tr_input_fork};

void tr_input_unlock(void*) { pthread_mutex_unlock(&tr_input_mutex); }

bool tr_input_mode(i4 mode) {
    mode &= ~TR_F_NOREPLACE;
    return mode == TR_I_OPEN || mode == TR_I_CLOSE;
}

}  // namespace

// Every entry point: take the trace lock unless this thread holds it, with
// tr_handler installed; a fault unwinds here, resets the lock and returns.
// The lock is held across the writes (cancellation points): the thread's
// cancellation is held off meanwhile, so a cancel never leaves it held.
// Nothing with a destructor may live in these functions' frames.
#define TR_ENTER(fault_result)                                  \
    EX_HANDLER_FRAME tr_frame;                                  \
    if (!owned_by_me()) {                                       \
        PClock(&TRcontext_mutex);                               \
        EXsetup(tr_handler, &tr_frame);                         \
        if (setjmp(tr_frame.ex_jmpbuf)) {                       \
            TRcontext_level = 0;                                \
            set_holder(0);                                      \
            PCunlock(&TRcontext_mutex);                         \
            EXdelete();                                         \
            return fault_result;                                \
        }                                                       \
    }                                                           \
    set_holder(pthread_self());                                 \
    TRcontext_level++

STATUS TRdisplay(const char* format, ...) {
    TR_ENTER(OK);
    if (tr_default.slot[0] != nullptr || tr_default.slot[1] != nullptr) {
        LineBuffer* b = line_buffer();
        va_list ap;
        va_start(ap, format);
        do_format(TRwrite, nullptr, b->text, TR_LINE_SIZE, &b->position, format, &ap);
        va_end(ap);
    }
    leave();
    return OK;
}

i4 TRwrite(void* argument, i4 length, char* text) {
    TR_ENTER(1);
    i4 result = 1;
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (FILE* f = tr_default.slot[1]) {
        std::fwrite(text, 1, n, f);
        std::fputc('\n', f);
        std::fflush(f);
        result = 0;
    }
    if (FILE* f = tr_default.slot[0]) {
        std::fputc('!', f);
        std::fwrite(text, 1, n, f);
        std::fputc('\n', f);
        std::fflush(f);
        result = 0;
    }
    leave();
    return result;
}

STATUS TRflush() {
    TR_ENTER(OK);
    if (tr_default.slot[0]) std::fflush(tr_default.slot[0]);
    if (tr_default.slot[1]) std::fflush(tr_default.slot[1]);
    leave();
    return OK;
}

namespace {

constexpr char HEADER_WORDS[] = "Begin Trace Log at";  // 18 characters
static_assert(sizeof(HEADER_WORDS) - 1 == 18);

i4 into_text(void* argument, i4 length, char* text) {
    auto out = static_cast<char*>(argument);
    std::snprintf(out, 64, "%.*s", static_cast<int>(length), text);
    return 0;
}

// Writes the header line of a new trace log; false on a write failure.
bool write_header(FILE* f) {
    char line[64] = {};
    char buf[64];
    TRformat(into_text, line, buf, sizeof buf, "%s %@\n", HEADER_WORDS);
    return std::fprintf(f, "!%s\n", line) > 0 && std::fflush(f) == 0;
}

// Puts f (or nothing) in output `slot`, with its mark of a standard stream.
void put_slot(int slot, FILE* f, bool standard) {
    pthread_mutex_lock(&tr_files_mutex);
    tr_default.slot[slot] = f;
    if (standard) qzBTset(slot, reinterpret_cast<char*>(tr_default.std_bits));
    else qzBTclear(slot, reinterpret_cast<char*>(tr_default.std_bits));
    pthread_mutex_unlock(&tr_files_mutex);
}

// The output leaves the table before it is flushed or closed.
STATUS close_slot(int slot) {
    FILE* s = tr_default.slot[slot];
    if (s == nullptr) return TR_BADCLOSE;
    const bool standard = qzBTtest(slot, reinterpret_cast<char*>(tr_default.std_bits));
    put_slot(slot, nullptr, false);
    if (standard) {
        std::fflush(s);
        return OK;
    }
    return std::fclose(s) == 0 ? OK : TR_BADCLOSE;
}

// Traces can show what peers sent: created for owner and group only, and
// opened by the rules for a file written on a user's behalf (SIopen_write):
// a device such as /dev/null or the user's own FIFO is taken as named, and
// a descriptor of the program's own (/dev/stderr) as it is. A refusal puts
// its reason into the error record's status, whose text comes first.
FILE* open_out(const char* path, i4 flags, const char* mode, CL_SYSCALL_ERROR* error, SI_WRITTEN* out = nullptr) {
    SI_WRITTEN w{};
    const int fd = SIopen_write(AT_FDCWD, path, flags | SI_W_SPECIAL, 0660, &w);
    if (out != nullptr) *out = w;
    if (fd < 0) {
        if (w.why != 0) {
            const int e = errno;
            error->status = w.why;
            errno = e;
        }
        return nullptr;
    }
    FILE* f = ::fdopen(fd, w.given ? SIstream_mode(fd, flags, w) : mode);
    if (f == nullptr) ::close(fd);
    return f;
}

// Mode 8: create a new trace log, or empty an existing one and begin it
// again; anything else that is already there is left as it was. What is
// checked and what is emptied is the one file opened (no second open by
// name), and it must be the user's own.
STATUS open_trace_log(const char* path, FILE** out, CL_SYSCALL_ERROR* error) {
    FILE* f = open_out(path, SI_W_EXCL, "w", error);
    if (f != nullptr) {
        if (!write_header(f)) {
            std::fclose(f);
            return TR_BADCREATE;
        }
        *out = f;
        return OK;
    }
    if (errno != EEXIST) {
        error->errnum = errno;
        return TR_BADCREATE;
    }
    SI_WRITTEN w{};
    f = open_out(path, SI_W_NOCREATE | SI_W_KEEP | SI_W_READ, "r+", error, &w);
    if (f == nullptr) {
        error->errnum = errno;
        return TR_BADOPEN;
    }
    const int fd = fileno(f);
    struct stat st;
    if (w.given || (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))) {
        // A stream, not a file to begin again: the header goes after what
        // is there.
        if (!write_header(f)) {
            std::fclose(f);
            return TR_BADCREATE;
        }
        *out = f;
        return OK;
    }
    char head[19];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head + 1, HEADER_WORDS, 18) != 0) {
        std::fclose(f);
        return TR_BADOPEN;
    }
    if (::ftruncate(fd, 0) != 0 || std::fseek(f, 0, SEEK_SET) != 0 || !write_header(f)) {
        std::fclose(f);
        return TR_BADCREATE;
    }
    *out = f;
    return OK;
}

}  // namespace

namespace {

// TRset_file's work, under the trace lock.
STATUS set_file(i4 mode, const char* name, i4 name_length, CL_SYSCALL_ERROR* error) {
    bool noreplace = (mode & TR_F_NOREPLACE) != 0;
    mode &= ~TR_F_NOREPLACE;
    int slot;
    switch (mode) {
    case TR_F_OPEN: case TR_F_CLOSE: case TR_F_APPEND: case TR_F_SAFEOPEN: slot = 0; break;
    case TR_T_OPEN: case TR_T_CLOSE: slot = 1; break;
    case TR_I_OPEN: case TR_I_CLOSE: slot = 2; break;
    default: return TR_BADPARAM;
    }
    bool opening = mode == TR_F_OPEN || mode == TR_T_OPEN || mode == TR_I_OPEN ||
                   mode == TR_F_APPEND || mode == TR_F_SAFEOPEN;
    if (opening && (name == nullptr || name_length <= 0 || name_length > LO_MAX_LOC))
        return TR_BADPARAM;

    STATUS status = OK;
    if (!opening) return close_slot(slot);
    if (tr_default.slot[slot] != nullptr) {
        if (noreplace) return TR_SLOT_INUSE;
        if (close_slot(slot) != OK) return TR_BADCLOSE;
    }
    char path[LO_MAX_LOC + 1];
    std::memcpy(path, name, static_cast<size_t>(name_length));
    path[name_length] = '\0';
    bool reading = mode == TR_I_OPEN;
    if (std::strcmp(path, "stdio") == 0) {
        put_slot(slot, reading ? stdin : stdout, true);
        return OK;
    }
    LO_PATH loc;
    if (LOfroms(LO_KIND_PATH_FILE, path, &loc) != OK) return reading ? TR_BADOPEN : TR_BADCREATE;
    FILE* f = nullptr;
    switch (mode) {
    case TR_I_OPEN: {
        // Requests are read for the user: by the same rule, a FIFO or a
        // terminal as named.
        SI_WRITTEN w{};
        f = SIfopen_read(path, SI_W_SPECIAL, &w);
        if (f == nullptr && w.why != 0) {
            const int e = errno;
            error->status = w.why;
            errno = e;
        }
        status = f ? OK : TR_BADOPEN;
        break;
    }
    case TR_F_APPEND:
        f = open_out(path, SI_W_APPEND, "a", error);
        status = f ? OK : TR_BADCREATE;
        break;
    case TR_F_SAFEOPEN:
        status = open_trace_log(path, &f, error);
        break;
    default:
        f = open_out(path, 0, "w", error);
        status = f ? OK : TR_BADCREATE;
    }
    if (status != OK && error->errnum == 0) error->errnum = errno;
    if (status == OK) put_slot(slot, f, false);
    return status;
}

}  // namespace

namespace {
STATUS set_file_locked(i4 mode, const char* name, i4 name_length, CL_SYSCALL_ERROR* error) {
    TR_ENTER(TR_BADPARAM);
    STATUS status = set_file(mode, name, name_length, error);
    leave();
    return status;
}

// A request's prompt; *in the input (null when none is open).
STATUS request_prompt(const char* prompt, FILE** in) {
    TR_ENTER(TR_BADPARAM);
    *in = tr_default.slot[2];
    FILE* out = tr_default.slot[1];
    if (*in != nullptr && out != nullptr) {
        std::fputs(prompt ? prompt : "TRrequest> ", out);
        std::fflush(out);
    }
    leave();
    return OK;
}

void request_log(const char* line, i4 length) {
    TR_ENTER();
    if (FILE* log = tr_default.slot[0]) {
        std::fwrite(line, 1, static_cast<size_t>(length), log);
        std::fflush(log);
    }
    leave();
}
}  // namespace

STATUS TRset_file(i4 mode, const char* name, i4 name_length, CL_SYSCALL_ERROR* error) {
    if (error == nullptr) return TR_BADPARAM;
    CL_CLEAR_ERR(error);
    if (!tr_input_mode(mode)) return set_file_locked(mode, name, name_length, error);
    pthread_mutex_lock(&tr_input_mutex);
    const STATUS status = set_file_locked(mode, name, name_length, error);
    pthread_mutex_unlock(&tr_input_mutex);
    return status;
}

// The wait for the line holds only the requests' lock, with cancellation
// as the caller has it: a cancel there gives the lock back.
STATUS TRrequest(char* buffer, i4 size, i4* length, CL_SYSCALL_ERROR* error,
                 const char* prompt) {
    if (error == nullptr || buffer == nullptr || length == nullptr || size <= 0)
        return TR_BADPARAM;
    CL_CLEAR_ERR(error);
    if (size >= 256) size = 255;
    pthread_mutex_lock(&tr_input_mutex);
    PC_UNDO undo;
    PCundo_push(&undo, tr_input_unlock, nullptr);
    STATUS status = OK;
    for (;;) {
        FILE* in = nullptr;
        if ((status = request_prompt(prompt, &in)) != OK) break;
        if (in == nullptr) {
            status = TR_NOTOPEN;
            break;
        }
        if (std::fgets(buffer, size, in) == nullptr) {
            status = TR_ENDINPUT;
            break;
        }
        if (char* nl = std::strchr(buffer, '\n')) *nl = '\0';
        if (buffer[0] != '!') break;
    }
    if (status == OK) {
        *length = static_cast<i4>(std::strlen(buffer));
        request_log(buffer, *length);
    }
    PCundo_pop(&undo, true);
    return status;
}

i4 TRgettrace(i4 word, i4 bit) {
    u_i2* v = thread_vector();
    if (v == nullptr || word < 0) return 0;
    if (bit < 0) return v[word] != 0;
    return bit < 16 && ((v[word] >> bit) & 1) != 0;
}

void TRsettrace(i4 word, i4 bit, i4 on) {
    u_i2* v = thread_vector();
    if (v == nullptr || word < 0) return;
    if (bit < 0) {
        v[word] = on ? 0xFFFF : 0;
    } else if (bit < 16) {
        auto mask = static_cast<u_i2>(1u << bit);
        v[word] = static_cast<u_i2>(on ? (v[word] | mask) : (v[word] & ~mask));
    }
}

namespace {

// Reads a decimal number at *p; false when there is none.
bool number(const char*& p, long* out) {
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9' && v < 1000000) v = v * 10 + (*p++ - '0');
    *out = v;
    return true;
}

}  // namespace

STATUS TRmaketrace(char** arguments, char letter, i4 size, u_i4* vector, i4 on) {
    if (arguments == nullptr || vector == nullptr || size <= 0) return TR_BADPARAM;
    STATUS status = OK;
    for (char** a = arguments; *a != nullptr; a++) {
        const char* p = *a;
        if (p[0] != '-' || p[1] != letter) continue;
        set_thread_vector(reinterpret_cast<u_i2*>(vector));
        p += 2;
        while (*p != '\0') {
            long first, last, bit = 0;
            if (!number(p, &first)) {
                status = TR_BADPARAM;
                break;
            }
            last = first;
            bool from_bit = false;
            if (*p == '.') {
                p++;
                if (!number(p, &bit) || bit > 31) {
                    status = TR_BADPARAM;
                    break;
                }
                from_bit = true;
            } else if (*p == '/') {
                p++;
                if (!number(p, &last) || last < first) {
                    status = TR_BADPARAM;
                    break;
                }
            }
            if (last >= size) {
                status = TR_BADPARAM;
                break;
            }
            for (long w = first; w <= last; w++) {
                u_i4 mask = from_bit ? (~0u << bit) : ~0u;
                vector[w] = on ? (vector[w] | mask) : (vector[w] & ~mask);
            }
            if (*p == ',') p++;
            else if (*p != '\0') {
                status = TR_BADPARAM;
                break;
            }
        }
    }
    return status;
}
