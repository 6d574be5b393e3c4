// Terminal access: saved and restored modes, forms and command mode, single
// characters with an optional time-out, and the terminal's name.
//
// Settings are the System V termio form (TCGETA/TCSETA/TCSETAW). The mode
// words of standard output decide forms and command mode; echo belongs to
// standard input. TEtest can put a plain file or a TC file (tcfile.cpp) in
// place of the terminal input.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termio.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "cl/hdr/ex.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "cl/hdr/te.h"

i4 UPCSTERM = 0;

namespace {

struct termio te_saved;
bool te_have_saved = false;
bool te_cmdmode = false;
bool te_streammode = false;

FILE* te_input = nullptr;       // null: standard input
TC_FILE* te_tcinput = nullptr;  // set: TE reads through this TC file

// TEget's one-block buffer.
constexpr int kReadBlock = 32;
unsigned char te_block[kReadBlock];
int te_fill = 0;
int te_next = 0;

// Delay per character for the line speeds of the control word (CBAUD,
// 0x100F); 0 marks a speed without an entry.
constexpr u_i4 kSpeedMask = 0x100F;
constexpr i4 kDelay[16] = {0, 2000, 1333, 909, 743, 666, 500, 333,
                           166, 83, 55, 41, 10, 5, 5, 5};

i4 delay_of(const struct termio& t) {
    u_i4 code = t.c_cflag & kSpeedMask;
    if (code >= 16 || kDelay[code] == 0) return -1;
    return kDelay[code];
}

bool get(int fd, struct termio* t) { return ioctl(fd, TCGETA, t) == 0; }
bool set(int fd, const struct termio& t, unsigned long how) {
    return ioctl(fd, how, &t) == 0;
}

// Reads the settings of fd afresh, lets `change` alter them and sets them.
template <typename F>
bool amend(int fd, unsigned long how, F change) {
    struct termio t;
    if (!get(fd, &t)) return false;
    change(t);
    return set(fd, t, how);
}

FILE* input_stream() { return te_input ? te_input : stdin; }

// The alarm that guards TEget's read abandons it through this frame. The
// frame holds no object with a destructor.
sigjmp_buf te_alarm_frame;

void te_alarm(int) { siglongjmp(te_alarm_frame, 1); }

}  // namespace

STATUS TEsave() {
    if (!get(STDOUT_FILENO, &te_saved)) return FAIL;
    te_have_saved = true;
    return OK;
}

STATUS TErestore(i4 mode) {
    bool ok = true;
    switch (mode) {
    case TE_NORMAL:
        ok = te_have_saved && set(STDOUT_FILENO, te_saved, TCSETAW);
        te_cmdmode = te_streammode = false;
        break;
    case TE_FORMS:
        ok = amend(STDOUT_FILENO, TCSETAW, [](struct termio& t) { t.c_oflag &= ~ONLCR; }) &&
             amend(STDOUT_FILENO, TCSETAW, [](struct termio& t) {
                 t.c_lflag &= ~ICANON;
                 t.c_iflag &= ~(INLCR | ICRNL);
                 t.c_cc[VMIN] = 1;
                 t.c_cc[VTIME] = 1;
             }) &&
             amend(STDOUT_FILENO, TCSETAW, [](struct termio& t) { t.c_lflag &= ~ECHO; });
        te_cmdmode = te_streammode = false;
        break;
    case TE_CMDMODE:
        ok = amend(STDOUT_FILENO, TCSETA, [](struct termio& t) {
            t.c_iflag = IXON | IXOFF;
            t.c_oflag &= ~OPOST;
            t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CLOCAL | CREAD | CS8;
            t.c_lflag = ISIG;
        });
        te_cmdmode = true;
        break;
    case TE_ECHOON:
        ok = amend(STDIN_FILENO, TCSETAW, [](struct termio& t) { t.c_lflag |= ECHO; });
        break;
    case TE_ECHOOFF:
        ok = amend(STDIN_FILENO, TCSETAW, [](struct termio& t) { t.c_lflag &= ~ECHO; });
        break;
    case TE_IO:
        te_cmdmode = te_streammode = true;
        break;
    default:
        return FAIL;
    }
    return ok ? OK : FAIL;
}

STATUS TEopen(TE_INFO* info) {
    EXinterrupt(EX_OFF);
    STATUS s = OK;
    struct termio t;
    if (get(STDOUT_FILENO, &t) && ((t.c_iflag & IUCLC) || (t.c_oflag & OLCUC)))
        UPCSTERM = 1;
    info->rows = info->cols = 0;
    if (!isatty(STDOUT_FILENO)) {
        info->delay = 5;
    } else if (TEsave() != OK) {
        info->delay = -1;
        s = FAIL;
    } else if (!get(STDOUT_FILENO, &t) || (info->delay = delay_of(t)) < 0) {
        info->delay = -1;
        s = FAIL;
    } else if ((s = TErestore(TE_FORMS)) == OK) {
        struct winsize w;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0) {
            info->rows = w.ws_row;
            info->cols = w.ws_col;
        }
    }
    EXinterrupt(EX_ON);
    return s;
}

STATUS TEclose() {
    std::fflush(stdout);
    return TErestore(TE_NORMAL);
}

i4 TEisa(FILE* stream) { return stream && isatty(fileno(stream)) ? 1 : 0; }

i4 TEget(i4 seconds) {
    if (te_streammode) {
        if (seconds > 0) return TE_TIMEDOUT;
        int c = std::getc(stdin);
        return c == EOF ? TE_EOF : static_cast<unsigned char>(c);
    }
    if (te_tcinput) return TCgetc(te_tcinput, seconds);
    if (te_next < te_fill) return te_block[te_next++];

    int fd = fileno(input_stream());
    struct sigaction before {};
    bool guarded = seconds > 0;
    if (guarded) {
        struct sigaction on_alarm {};
        on_alarm.sa_handler = te_alarm;
        sigemptyset(&on_alarm.sa_mask);
        sigaction(SIGALRM, &on_alarm, &before);
        // Saving the mask means the jump back unblocks the alarm signal.
        if (sigsetjmp(te_alarm_frame, 1) != 0) {
            sigaction(SIGALRM, &before, nullptr);
            return TE_TIMEDOUT;
        }
        alarm(static_cast<unsigned>(seconds));
    }
    ssize_t n;
    do {
        n = read(fd, te_block, sizeof te_block);
    } while (n < 0 && errno == EINTR);
    if (guarded) {
        alarm(0);
        sigaction(SIGALRM, &before, nullptr);
    }
    if (n <= 0) return TE_EOF;
    te_fill = static_cast<int>(n);
    te_next = 1;
    return te_block[0];
}

STATUS TEtest(const char* in, i4 inkind, const char* out, i4 outkind) {
    if (in && *in) {
        if (inkind == TE_SI_FILE) {
            // Read for the user by the rule for a user's files; a terminal
            // or a FIFO may be named.
            FILE* f = SIfopen_read(in, SI_W_SPECIAL);
            if (!f) return FAIL;
            std::setvbuf(f, nullptr, _IONBF, 0);
            te_input = f;
            te_fill = te_next = 0;
        } else if (inkind == TE_TC_FILE) {
            char buf[LO_MAX_LOC + 1];
            if (std::strlen(in) > LO_MAX_LOC) return FAIL;
            std::strcpy(buf, in);
            LO_PATH loc;
            TC_FILE* f = nullptr;
            if (LOfroms(LO_KIND_PATH_FILE, buf, &loc) != OK || TCopen(&loc, "r", &f) != OK)
                return FAIL;
            te_tcinput = f;
        } else if (inkind != TE_NO_FILE) {
            return FAIL;
        }
    }
    if (out && *out) {
        if (outkind == TE_SI_FILE) {
            // Opened first, so that a failure leaves standard output as it
            // was; a terminal or /dev/null may be named.
            int fd = SIopen_write(AT_FDCWD, out, SI_W_SPECIAL, 0666);
            if (fd < 0) return FAIL;
            std::fflush(stdout);
            int moved = dup2(fd, STDOUT_FILENO);
            close(fd);
            if (moved < 0) return FAIL;
        } else if (outkind != TE_NO_FILE) {
            return FAIL;
        }
    }
    return OK;
}

STATUS TEname(char* buf) {
    char area[TE_NAME_AREA];
    i4 s = qzCLttyname(STDERR_FILENO, area, sizeof area);
    if (s != 0) return static_cast<STATUS>(s);
    const char* slash = std::strrchr(area, '/');
    if (!slash) return FAIL;
    std::memmove(buf, slash + 1, std::strlen(slash + 1) + 1);
    return OK;
}
