// COPY's messages in the client layer (see embed/hdr/cgccopy.h).
//
//   driver ── ack, response, data ──▶ send area ── QZcc1_send ──▶ server
//   driver ◀── CDATA / RESPONSE ──── QZcc3_read_buffer ◀────────── server
//   poll: receive without waiting; an interrupt is answered with GCA_IACK
//   and its response decides whether the copy goes on.
#include "embed/hdr/cgccopy.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cl/hdr/cv.h"
#include "embed/hdr/gcamsg.h"

namespace {

void send_small(CGC_ASSOC_BLOCK* cgc, i4 type, const void* body, i4 length) {
    QZcgc_init_msg(cgc, type, cgc->cgc_query_language, 0);
    QZcc3_put_bytes(cgc, true, length, body);
    QZcgc_end_msg(cgc);
}

bool line_failed(const CGC_ASSOC_BLOCK* cgc) {
    return (cgc->cgc_assoc_flags & (CGC_A_FAILED | CGC_A_CLOSED)) != 0;
}

}  // namespace

void QZcgcp1_write_ack(CGC_ASSOC_BLOCK* cgc, i4 value) {
    if (!cgc) return;
    GCA_AK_DATA ack{value};
    send_small(cgc, GCA_ACK, &ack, sizeof ack);
}

void QZcgcp2_write_response(CGC_ASSOC_BLOCK* cgc, const GCA_RE_DATA* response) {
    if (!cgc) return;
    send_small(cgc, GCA_RESPONSE, response, sizeof *response);
}

i4 QZcgcp3_write_data(CGC_ASSOC_BLOCK* cgc, bool eod, i4 length, CGC_COPY_BUFFER* buf) {
    if (!cgc) return 1;
    i4 status = 0;
    if (length > 0) {
        cgc->cgc_send_used = length < cgc->cgc_send_size ? length : cgc->cgc_send_size;
        status = QZcc1_send(cgc, eod ? 1 : 0);
    }
    buf->cb_data = cgc->cgc_send_area;
    buf->cb_length = cgc->cgc_send_size;
    return status;
}

i4 QZcgcp4_write_read_poll(CGC_ASSOC_BLOCK* cgc, i4 type) {
    if (!cgc) return 1;
    // The rows not yet sent stay in the send area across the interrupt's
    // own messages, which use that area too: they are held in the block
    // (the reads and reports below may call a routine of the program that
    // leaves by a longjmp).
    const i4 pending_length = cgc->cgc_send_used;
    char* const pending = QZcgc_held(cgc, CGC_HELD_ROWS, static_cast<u_i8>(pending_length));
    if (!pending) {
        QZcc1_util_error(cgc, true, E_LC0014_NO_MEMORY, 1, "0");
        return 1;
    }
    if (pending_length > 0) std::memcpy(pending, cgc->cgc_send_area, static_cast<size_t>(pending_length));
    const i4 pending_type = cgc->cgc_message_type;
    QZcc3_read_buffer(cgc, 0, GCA_EXPEDITED);
    if (line_failed(cgc)) return 1;
    const i4 rt = cgc->cgc_recv_type;
    if (rt == 0) {
        cgc->cgc_message_type = pending_type;
        return CGCP_GO_ON;
    }
    if (rt != GCA_NP_INTERRUPT) {
        char s1[32];
        char n[16];
        CVla(cgc->cgc_data_length, n);
        // The server has not ended the copy, and would take whatever the
        // client sends next for its rows: the copy is broken off, and the
        // server's acknowledgement ends the reply. The statement fails: the
        // server keeps none of its rows.
        QZcc1_util_error(cgc, true, E_LC0020_WRONG_REPLY, 3, "GCA_NP_INTERRUPT", QZcc2_util_type_name(rt, s1), n);
        QZcgc_break(cgc, 0);
        cgc->cgc_msg_flags |= CGC_M_COMPLETE;
        return 1;
    }
    GCA_AK_DATA iack{0};
    send_small(cgc, GCA_IACK, &iack, sizeof iack);
    while (!(cgc->cgc_msg_flags & CGC_M_COMPLETE) && !line_failed(cgc)) QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
    if (line_failed(cgc)) return 1;
    const i4 status = cgc->cgc_response.gca_rqstatus;
    if (status == CGCP_GO_ON) {
        QZcgc_init_msg(cgc, type, cgc->cgc_query_language, 0);
        if (pending_length > 0) std::memcpy(cgc->cgc_send_area, pending, static_cast<size_t>(pending_length));
        cgc->cgc_send_used = pending_length;
    }
    return status;
}

i4 QZcgcp5_read_data(CGC_ASSOC_BLOCK* cgc, CGC_COPY_BUFFER* buf) {
    if (!cgc) return GCA_RESPONSE;
    // Copy data stands in this reply: the driver reads it.
    cgc->cgc_msg_flags |= CGC_M_CDATA_DUE;
    while (!(cgc->cgc_msg_flags & CGC_M_COMPLETE) && !line_failed(cgc)) {
        QZcc3_read_buffer(cgc, -1, GCA_NORMAL);
        if (cgc->cgc_recv_type == GCA_CDATA && !line_failed(cgc)) {
            buf->cb_data = cgc->cgc_data_area;
            buf->cb_length = cgc->cgc_data_length;
            return GCA_CDATA;
        }
        if (cgc->cgc_recv_type == GCA_RESPONSE) break;
    }
    return GCA_RESPONSE;
}

namespace {

// ---- the client's statement text in tokens ----------------------------------

enum class Tok { WORD, LITERAL, IDENT, PUNCT };

struct Token {
    Tok kind;
    std::string text;   // a literal's or identifier's content, quotes undone
    i4 depth;           // parentheses open around the token
};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c == '@' || c >= 0x80;
}

// The text in tokens; false when it does not read to its end.
bool tokenize(std::string_view s, std::vector<Token>* out) {
    i4 depth = 0;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (is_space(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            if (end == std::string_view::npos) return false;
            i = end + 2;
        } else if (c == '\'' || c == '"') {
            // A doubled quote stands for one inside.
            std::string text;
            bool closed = false;
            for (++i; i < n; ++i) {
                if (s[i] != static_cast<char>(c)) {
                    text += s[i];
                } else if (i + 1 < n && s[i + 1] == static_cast<char>(c)) {
                    text += s[i];
                    ++i;
                } else {
                    closed = true;
                    ++i;
                    break;
                }
            }
            if (!closed) return false;
            out->push_back({c == '\'' ? Tok::LITERAL : Tok::IDENT, std::move(text), depth});
        } else if (is_word_char(c)) {
            const size_t start = i;
            while (i < n && is_word_char(static_cast<unsigned char>(s[i]))) ++i;
            out->push_back({Tok::WORD, std::string(s.substr(start, i - start)), depth});
        } else {
            if (c == ')' && --depth < 0) return false;
            out->push_back({Tok::PUNCT, std::string(1, static_cast<char>(c)), depth});
            if (c == '(') ++depth;
            ++i;
        }
    }
    return true;
}

bool is_word(const std::vector<Token>& t, size_t i, std::string_view w) {
    if (i >= t.size() || t[i].kind != Tok::WORD || t[i].text.size() != w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(t[i].text[k])) != w[k]) return false;
    return true;
}

bool is_punct(const std::vector<Token>& t, size_t i, char p) {
    return i < t.size() && t[i].kind == Tok::PUNCT && t[i].text[0] == p;
}

bool is_name(const std::vector<Token>& t, size_t i) {
    return i < t.size() && (t[i].kind == Tok::WORD || t[i].kind == Tok::IDENT);
}

void keep_text(const std::string& from, CGC_COPY_TEXT* to) {
    const size_t n = from.size() < CGC_COPY_TEXT_MOST ? from.size() : CGC_COPY_TEXT_MOST;
    std::memcpy(to->text, from.data(), n);
    to->text[n] = '\0';
    to->length = from.size();
}

}  // namespace

bool operator==(const CGC_COPY_TEXT& literal, const char* name) {
    if (name == nullptr || literal.length > CGC_COPY_TEXT_MOST) return false;
    return std::strlen(name) == literal.length && std::memcmp(literal.text, name, literal.length) == 0;
}

bool QZcgcp6_copy_statement(const char* text, i4 length, CGC_COPY_STMT* out) {
    *out = CGC_COPY_STMT{};
    if (text == nullptr || length <= 0) return false;
    std::vector<Token> t;
    if (!tokenize(std::string_view(text, static_cast<size_t>(length)), &t) || !is_word(t, 0, "copy")) return false;
    size_t i = 1;
    if (is_word(t, i, "table") && is_name(t, i + 1)) ++i;
    if (!is_name(t, i)) return false;
    for (++i; is_punct(t, i, '.') && is_name(t, i + 1); i += 2) {
    }
    while (i < t.size() && !(t[i].depth == 0 && (is_word(t, i, "into") || is_word(t, i, "from")))) ++i;
    if (i >= t.size()) return false;
    const i4 direction = is_word(t, i, "into") ? CPY_INTO : CPY_FROM;
    ++i;
    if (i < t.size() && t[i].kind == Tok::LITERAL) {
        out->has_file = true;
        keep_text(t[i].text, &out->file);
        ++i;
    } else if (is_word(t, i, "program")) {
        out->program = true;
        ++i;
    }
    while (i < t.size() && !(t[i].depth == 0 && is_word(t, i, "with"))) ++i;
    // Options: each right after WITH or a top-level comma.
    for (; i < t.size(); ++i) {
        if (t[i].depth != 0 || !(is_word(t, i, "with") || is_punct(t, i, ','))) continue;
        if (is_word(t, i + 1, "program")) {
            out->program = true;
        } else if (is_word(t, i + 1, "log") && is_punct(t, i + 2, '=') && i + 3 < t.size() &&
                   t[i + 3].kind == Tok::LITERAL) {
            if (out->logs++ == 0) keep_text(t[i + 3].text, &out->log);
        }
    }
    out->direction = direction;
    return true;
}
