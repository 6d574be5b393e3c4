// COPY's messages in the client layer: the acknowledgement, the responses
// the client writes, the data messages both ways and the interrupt poll
// while rows go to the server. Every routine does nothing without a block.
#pragma once

#include <cstddef>
#include <type_traits>

#include "embed/hdr/cgc.h"
#include "embed/hdr/qzcopy.h"

// Reply of the interrupt poll when nothing arrived, and the response status
// with which the server lets a copy go on.
inline constexpr i4 CGCP_GO_ON = 32;

// One GCA_ACK carrying `value`.
void QZcgcp1_write_ack(CGC_ASSOC_BLOCK* cgc, i4 value);
// One GCA_RESPONSE with the 56-byte body.
void QZcgcp2_write_response(CGC_ASSOC_BLOCK* cgc, const GCA_RE_DATA* response);
// Send `length` (> 0) bytes of the send area as GCA_CDATA, with end of data
// when `eod`; then point `buf` at the send area and its size. Returns the
// send status (0 sent).
i4 QZcgcp3_write_data(CGC_ASSOC_BLOCK* cgc, bool eod, i4 length, CGC_COPY_BUFFER* buf);
// A receive that does not wait: 32 when nothing arrived; after an
// interrupt, the status of the server's response (a new message of `type`
// is started, keeping the bytes not yet sent, when it is 32); 1 after any
// other message (0x980020) or a lost association.
i4 QZcgcp4_write_read_poll(CGC_ASSOC_BLOCK* cgc, i4 type);
// Read on to the next GCA_CDATA (25: `buf` holds its data and length) or
// the response (27, also once the reply is complete or the line failed).
i4 QZcgcp5_read_data(CGC_ASSOC_BLOCK* cgc, CGC_COPY_BUFFER* buf);
// What the client's own COPY statement asks for, taken from its text. The
// text is read in tokens: 'literals' ('' for a quote), "identifiers" (""
// for a quote), words, single punctuation characters, -- and /* */
// comments, each token with its parenthesis depth. The statement is
//   COPY [TABLE] name[.name] ... INTO|FROM 'file'|PROGRAM [WITH option, ...]
// with INTO or FROM the first top-level one after the name; the options
// looked at are PROGRAM and LOG = 'log'.
//
// Plain (no destructor): the copy's driver holds it across reports that
// reach the error handler, which may leave by a longjmp.
// A literal's content: its first CGC_COPY_TEXT_MOST bytes and its whole
// length. A longer one equals no name (the server's names are shorter).
inline constexpr size_t CGC_COPY_TEXT_MOST = 256;
struct CGC_COPY_TEXT {
    char text[CGC_COPY_TEXT_MOST + 1] = {};
    size_t length = 0;
};
bool operator==(const CGC_COPY_TEXT& literal, const char* name);
struct CGC_COPY_STMT {
    i4 direction = -1;       // CPY_INTO, CPY_FROM; -1: no COPY statement
    bool program = false;    // PROGRAM in place of the file or as an option
    bool has_file = false;   // the literal right after INTO or FROM
    CGC_COPY_TEXT file;
    i4 logs = 0;             // LOG = 'literal' options given
    CGC_COPY_TEXT log;       // the first one's literal
};
static_assert(std::is_trivially_destructible_v<CGC_COPY_STMT>);
// Reads `length` bytes of statement text (a negative length: a text that
// could not be kept). False, with out->direction -1, when the text is no
// COPY statement or does not read to its end: a literal, identifier or
// comment left open, or a parenthesis closed that was never opened.
bool QZcgcp6_copy_statement(const char* text, i4 length, CGC_COPY_STMT* out);
