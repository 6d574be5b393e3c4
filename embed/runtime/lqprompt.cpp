// Server prompts: a GCA_PROMPT asks the user a question; the reply goes
// back at once as GCA_PRREPLY. A no-echo reply is a secret: it is read
// with the terminal's echo off, never traced or logged, and wiped before
// its buffer is freed.
//
// GCA_PROMPT_DATA as read here (one receive buffer, all peer input):
//    0 i32 gca_prflags    0x1 no echo
//    4 i32 gca_prtimeout  not used
//    8 i32 gca_prmaxlen   longest reply; negative is a bad read
//   12 i32 gca_l_prmesg   0 no text, 1 one GCA_DATA_VALUE of datatype 20
//   16 ...                its 12-byte head, then gca_l_value text bytes
// A bad read (37000 / 0x9700eb) or no memory (36100 / 0x9700ea) still
// answers, with an empty reply, and so does a no-echo prompt on a terminal
// whose echo cannot be turned off (37000 / 0x9700ee): a secret is never
// read with echo on. The prompt's text reaches the terminal with its
// control characters shown, and the reply is never longer than one
// GCA_PRREPLY value can be, whatever gca_prmaxlen asks for.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mu.h"
#include "cl/hdr/si.h"
#include "cl/hdr/te.h"
#include "embed/hdr/cgc.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/lqlo.h"

namespace {

constexpr i4 PR_NOECHO = 0x1;
constexpr i4 PR_TEXT_TYPE = 20;
constexpr i8 PR_LINE_WIDTH = 78;
// The longest character value, and so the longest reply a GCA_PRREPLY
// carries.
constexpr i4 PR_REPLY_MAX = 32000;

// Appends the visible form of a control byte: ^X for C0 (^? for DEL), M-
// and that form of the low seven bits for a byte from 0x80 up.
void show_byte(std::string* out, unsigned char b) {
    if (b >= 0x80) {
        *out += "M-";
        b &= 0x7f;
    }
    if (b < 0x20 || b == 0x7f) {
        *out += '^';
        *out += static_cast<char>(b == 0x7f ? '?' : b + 0x40);
    } else {
        *out += static_cast<char>(b);
    }
}

// The prompt text as it may reach the terminal: every control character
// but TAB is shown (ESC as ^[, a C1 control U+0080..U+009F as M-^@ ..
// M-^_), as is, in a UTF-8 installation, a byte that starts no whole
// character; so a server cannot clear the screen, retitle the window or
// draw a prompt of its own. Every other character stays as it is.
std::string visible(const char* text, i4 length) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if (b == '\t' || (b >= 0x20 && b != 0x7f))
                out += static_cast<char>(b);
            else
                show_byte(&out, b);
            ++p;
        } else if (CM_isUTF8) {
            if (CM_isLegalUTF8Sequence(p, end) == 0) {
                show_byte(&out, b);
                ++p;
                continue;
            }
            const i4 n = CM_UTF8Bytes[b];
            if (b == 0xC2 && p[1] < 0xA0)
                show_byte(&out, p[1]);
            else
                out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
            p += n;
        } else if (CM_isDBL && (CM_AttrTab[b] & CM_A_DBL1) != 0 && end - p >= 2 && p[1] >= 0x20 && p[1] != 0x7f) {
            out.append(reinterpret_cast<const char*>(p), 2);
            p += 2;
        } else {
            if ((CM_AttrTab[b] & CM_A_CONTROL) != 0)
                show_byte(&out, b);
            else
                out += static_cast<char>(b);
            ++p;
        }
    }
    return out;
}

void lq_teclose() {
    TErestore(TE_NORMAL);
    TEclose();
}

// GCA_PRREPLY with `length` bytes of reply (flags 0x2 for a no-echo one).
void send_reply(LQ_SESSION_BLOCK* ses, bool noecho, const char* reply, i4 length) {
    QZcgc_prompt_reply(ses->ses_cgc, ses->ses_lang == LQ_SQL ? DB_SQL : DB_QUEL, noecho ? GCA_PRREPLY_NOECHO : 0,
                       reply, length);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads the reply into buf (room for maxlen characters and the NUL);
// returns its length, or -1 (nothing read) for a no-echo reply on a
// terminal whose echo could not be turned off.
i4 read_reply(char* buf, i4 maxlen, bool noecho) {
    bool raw = false;
    bool echo_off = false;
    buf[0] = '\0';
    if (noecho && TEisa(stdin) != 0) {
        TE_INFO info{};
        if (TEopen(&info) == OK && TEisa(stdout) != 0 && TErestore(TE_FORMS) == OK) {
            raw = true;
            FEset_exit(lq_teclose);
        } else if (TErestore(TE_ECHOOFF) == OK) {
            // Standard output is no terminal: the reply is read as a line,
            // still without echo.
            echo_off = true;
        } else {
            return -1;
        }
    }
    i4 n = 0;
    bool got = false;
    // A reply is read to the end of its line (a no-echo one while echo is
    // still off), and what goes past the maximum is dropped: none of it may
    // be echoed once echo is back, nor be left to the terminal's next reader.
    if (raw) {
        for (;;) {
            const i4 c = TEget(0);
            if (c == TE_EOF) break;
            if (c == '\n' || c == '\r' || c == TE_TIMEDOUT) {
                std::fputc('\n', stderr);
                break;
            }
            if (n < maxlen) buf[n++] = static_cast<char>(c);
        }
        got = n > 0;
    } else {
        const i8 size = static_cast<i8>(maxlen) + 1;
        bool line_ended = false;
        if (SIgetrec(buf, size > INT_MAX ? INT_MAX : static_cast<i4>(size), stdin) == OK) {
            got = true;
            n = static_cast<i4>(std::strlen(buf));
            line_ended = n > 0 && buf[n - 1] == '\n';
        }
        // Echo or not, the rest of an over-long line goes: no part of one
        // answer may become the next prompt's.
        if (!line_ended)
            for (int c = std::getc(stdin); c != EOF && c != '\n'; c = std::getc(stdin)) {
            }
    }
    if (got)
        while (n > 0 && is_white(buf[n - 1])) --n;
    buf[n] = '\0';
    if (raw) {
        FEclr_exit(lq_teclose);
        lq_teclose();
        std::fputc('\r', stderr);
    } else if (echo_off) {
        TErestore(TE_ECHOON);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    return n;
}

}  // namespace

void QZLQprShow(const char* text, i4 length, char* out, i4 room) {
    if (room <= 0) return;
    size_t n = 0;
    if (text != nullptr && length > 0) {
        const std::string shown = visible(text, length);
        n = shown.size() < static_cast<size_t>(room) ? shown.size() : static_cast<size_t>(room) - 1;
        // Never half a character's form: back to where one begins.
        if (n < shown.size())
            while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
        std::memcpy(out, shown.data(), n);
    }
    out[n] = '\0';
}

i4 QZLQprParse(const char* data, i4 length, LQ_PROMPT* out) {
    *out = LQ_PROMPT{};
    if (data == nullptr || length < 16) return 1;
    i4 words[4];
    std::memcpy(words, data, sizeof words);
    out->flags = words[0];
    out->timeout = words[1];
    out->maxlen = words[2];
    if (out->maxlen < 0) return 1;
    if (words[3] == 0) return 0;
    if (words[3] != 1 || length - 16 < GCA_DV_HEAD) return 1;
    GCA_DATA_VALUE head;
    std::memcpy(&head, data + 16, sizeof head);
    if (head.gca_type != PR_TEXT_TYPE || head.gca_l_value < 0 || head.gca_l_value > length - 16 - GCA_DV_HEAD)
        return 1;
    out->text = data + 16 + GCA_DV_HEAD;
    out->textlen = head.gca_l_value;
    return 0;
}

void QZLQdbprompt(LQ_THREAD_BLOCK* thr) {
    LQ_SESSION_BLOCK* ses = thr->thr_cursession;
    CGC_ASSOC_BLOCK* cgc = ses->ses_cgc;
    if (cgc == nullptr || (ses->ses_flags & SF_DISCONNECTING) != 0 || (ses->ses_qflags & QF_ENDING) != 0) return;
    // Until the reply goes, a routine of the program (the error handler,
    // the front end's hooks) that leaves its call leaves the reply due:
    // the statement's leave answers it.
    if ((cgc->cgc_assoc_flags & CGC_A_CLOSED) == 0) cgc->cgc_msg_flags |= CGC_M_PROMPTED;
    LQ_PROMPT pr;
    const i4 length = cgc->cgc_recv_type == GCA_PROMPT ? cgc->cgc_data_length : 0;
    if (QZLQprParse(cgc->cgc_data_area, length, &pr) != 0) {
        QZlocerr(GE_COMM, E_LQ00EB_PROMPT_READ, 0, 0);
        send_reply(ses, (pr.flags & PR_NOECHO) != 0, nullptr, 0);
        return;
    }
    const bool noecho = (pr.flags & PR_NOECHO) != 0;

    // One prompt at a time in the process. A cancel of this thread waits
    // until the reply is read and the terminal's modes are back.
    QZLQlock(&QZglbcb->exit_sem);
    const i4 maxlen = pr.maxlen < PR_REPLY_MAX ? pr.maxlen : PR_REPLY_MAX;
    const u_i8 size = static_cast<u_i8>(maxlen) + 1;
    // The reply is held in the block: the error handler and the send's
    // trace, called while it is, may leave by a longjmp. The block wipes it.
    char* reply = QZcgc_held(cgc, CGC_HELD_REPLY, size);
    if (reply == nullptr) {
        QZLQunlock(&QZglbcb->exit_sem);
        QZlocerr(GE_NO_MEMORY, E_LQ00EA_PROMPT_MEMORY, 0, 0);
        send_reply(ses, noecho, nullptr, 0);
        return;
    }
    if (TEisa(stdin) != 0) {
        const std::string shown = visible(pr.text, pr.textlen);
        std::fprintf(stderr, "%s ", shown.c_str());
        std::fflush(stderr);
    }
    if (static_cast<i8>(pr.textlen) + maxlen > PR_LINE_WIDTH) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    i4 n = read_reply(reply, maxlen, noecho);
    QZLQunlock(&QZglbcb->exit_sem);
    if (n < 0) {
        n = 0;
        QZlocerr(GE_COMM, E_LQ00EE_PROMPT_ECHO, 0, 0);
    }
    send_reply(ses, noecho, reply, n);
    // The reply may be a secret.
    std::memset(reply, 0, static_cast<size_t>(n) + 1);
}
