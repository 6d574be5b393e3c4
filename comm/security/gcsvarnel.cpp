// The product security mechanism "varnel" (id 2): user, password, server
// and remote-authentication objects with encrypted names and expirations,
// and the data-encryption dialogue.
//
// Objects (prefix of comm/hdr/gcs.h, mechanism 2; "n" is a one-byte length
// counting the encrypted text's NUL; every encrypted text ends in a NUL):
//
//   1 user      v1  n | user name, key host name | n | expiration, key user name
//   2 password  v2  n | password, key alias, then again key host name |
//                   n | expiration, key alias
//               v0  password, key host name (no length byte)
//   3 key       v0  8 random characters and a NUL; handed out as the
//                   CItotext of the whole 19-byte object (31 characters)
//   4 server    v1  n | server name, key host name | n | alias, key the
//                   8 key characters | n | expiration, key alias
//   5 remote    v0  the caller's data
//   6 e-init    type   u32 seed, big-endian (type 1 only)
//   7 e-confirm type   u32 key, big-endian (type 1 only)
//   8 e-data    type   the padded data with its first 10 bytes moved to
//                      the end; info byte = pad count
//
// Encrypted text of a plain text: 8-byte blocks, each a random filler
// character and 7 text bytes; after the text "*" and fillers to the end of
// its block (a text ending on a block boundary gets one more block:
// filler, "*", 6 fillers); the blocks go through CIencode under the key
// text repeated to 16 characters (the first 8 count), then CItotext.
//
// Expiration: "EXPT" | u32 expiry seconds, big-endian -> CItotext (13
// characters) -> encrypted text (26 characters).

#include <cstdio>
#include <cstring>

#include "cl/hdr/cv.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/tm.h"
#include "comm/hdr/ci.h"
#include "comm/hdr/gcconn.h"
#include "comm/hdr/gcsconst.h"
#include "comm/security/gcsint.h"
#include "comm/security/gcsvarnel.h"

namespace {

// Builds and checks the mechanism's authentication objects and runs its data encryption;
// gcs_varnel maps an operation code to a handler. The first GCS_OP_INIT stores the control block
// in cb, which handlers use for callbacks, memory and traces until GCS_OP_TERM drops it. The make_
// functions lay out their data behind an object prefix, with names and expirations encoded by
// gcs_encode, and validate passes a received body to the valid_ function that undoes those steps.
// Encryption state lives in a GCS_ESCB that e_init makes, e_confirm completes, e_encode and
// e_decode advance, and e_term releases.
constexpr i4 INITIAL_STATUS = GCS_AVAIL;
// The name here also goes into the configuration keys read by read_settings, not just into traces,
// so changing it changes which settings are found.
GCS_MECH_INFO info = {"varnel", GCS_MECH_VARNEL, 2, 0x57, INITIAL_STATUS, 1, 42};
// Null means not initialized: gcs_varnel refuses other operations until an init sets it, so the
// handlers use it without testing it.
GCS_GLOBAL* cb = nullptr;
// This and expiration_time hold defaults until read_settings runs, which sets both again on each
// init request.
bool expirations_required = false;
// Seconds added to the current time when an object is made; the receiver checks the resulting
// time, not its own value of this setting.
i4 expiration_time = 10;

// Highest version accepted for object ids 0..8 (-1: not checked).
constexpr i1 max_versions[9] = {0, 1, 2, 0, 1, 0, -1, 1, 1};

constexpr i4 SRV_KEY_CHARS = 8;
// Upper limit for a key text handed in, above the 31 characters make_key produces. At 5 bits a
// character, 38 characters give at most 23 bytes, so the decoded form fits an array of this size.
constexpr i4 SRV_KEY_TEXT_MAX = 38;
// An expiration made here takes 26 characters and a NUL, 27 bytes, so it stays below this limit.
constexpr i4 EXP_MAX = 32;           // longest expiration part, NUL included
// Padding adds at most 31 bytes and the prefix 10, so 42 spare bytes cover the largest growth in
// e_encode.
constexpr i4 ENC_OVERHEAD = 42;      // 32 pad bytes and the prefix
// Size of the position table and of the unit whose bytes are shuffled together; encoder and
// decoder must use the same value.
constexpr i4 ENC_BLOCK = 32;

const char* name() { return info.mech_name; }

// The caller's length field is left as it was; the size needed shows up only in the trace.
STATUS short_buffer(i4 have, i4 need) {
    GCS_TRACE(cb, 0)("GCS %s: insufficient buffer (%d of %d)\n", name(), have, need);
    return E_GC1010_GCS_INSUFFICIENT_BUFFER;
}

STATUS invalid_object(i4 obj) {
    GCS_TRACE(cb, 0)("GCS %s: invalid object ID (%d)\n", name(), obj);
    return E_GC1011_GCS_INVALID_PARM;
}

// The bytes are widened to u_i4 before the shift, since shifting a byte of 0x80 or more by 24 as a
// signed int would overflow. Bytes 00 00 01 02 give 258.
u_i4 get_be32(const u_i1* p) {
    return (static_cast<u_i4>(p[0]) << 24) | (static_cast<u_i4>(p[1]) << 16) | (static_cast<u_i4>(p[2]) << 8) | p[3];
}

// Writes the most significant byte first whatever the host's byte order, so get_be32 on another
// platform reads the same number.
void put_be32(u_i1* p, u_i4 v) {
    p[0] = static_cast<u_i1>(v >> 24);
    p[1] = static_cast<u_i1>(v >> 16);
    p[2] = static_cast<u_i1>(v >> 8);
    p[3] = static_cast<u_i1>(v);
}

// Key schedule of a key text repeated to 16 characters; the first 8 count.
void text_key(const char* key, CI_KS* ks) {
    // The key "ingres" fills k with "ingresingresingr", of which "ingresin" counts.
    u_i1 k[16] = {};
    size_t n = key ? std::strlen(key) : 0;
    // The test keeps i % n from dividing by zero for a null or empty key.
    if (n)
        for (size_t i = 0; i < 16; ++i) k[i] = static_cast<u_i1>(key[i % n]);
    CIsetkey(k, ks);
    // A plain memset on a local about to go out of scope could be optimized away; explicit_bzero
    // is not.
    explicit_bzero(k, sizeof k);
}

// A string of up to 255 bytes, NUL included, as a one-byte length part.
bool fits_length_byte(i4 text_len) { return text_len + 1 <= 255; }

}  // namespace

// ---- encrypted text ----

size_t gcs_encoded_size(size_t text_len) { return 2 * text_len + 14; }

// Returns the length of the text in out without its NUL, or -1 when memory or a random character
// can't be had. The caller must give out at least gcs_encoded_size(text_len) bytes, as no size is
// passed. Random fillers make two encodings of the same text differ, so encoded texts can't be
// compared; they have to be decoded first.
i4 gcs_encode(const char* text, i4 text_len, const char* key, char* out) {
    // Adding 1 after the division leaves room for the "*" in every case: 6 bytes give one block
    // with the star in its last place, while 7 bytes give two, the second holding the star.
    i4 blocks = text_len / 7 + 1;
    i4 plain_len = blocks * 8;
    GCS_WORK_BUF work(cb);
    u_i1* plain = reinterpret_cast<u_i1*>(work.get(static_cast<size_t>(plain_len)));
    if (!plain) return -1;
    i4 t = 0;
    i4 pos = 0;
    // Set once the end marker is written, so that what follows it is filler.
    bool star = false;
    for (i4 b = 0; b < blocks; ++b) {
        for (i4 i = 0; i < 8; ++i, ++pos) {
            char c;
            if (i == 0) {
                // The first place of a block is filler even while text remains, which makes the
                // first byte of each cipher block random.
                c = gcs_random_char();
                if (!c) return -1;
            } else if (t < text_len) {
                c = text[t++];
            } else if (!star) {
                c = '*';
                star = true;
            } else {
                c = gcs_random_char();
                if (!c) return -1;
            }
            plain[pos] = static_cast<u_i1>(c);
        }
    }
    CI_KS ks;
    text_key(key, &ks);
    // Encoding works in place; plain_len is a multiple of 8, as the block cipher needs.
    CIencode(plain, plain_len, &ks, plain);
    CItotext(plain, plain_len, out);
    explicit_bzero(&ks, sizeof ks);
    return static_cast<i4>(std::strlen(out));
}

// Returns the length of the plain text written to out, or -1 when no memory is available. Bad
// input is not reported: a wrong key or damaged text yields some other text or an empty one, so
// callers compare the result with an expected value. The caller sizes out with gcs_decoded_size.
i4 gcs_decode(const char* etext, const char* key, char* out) {
    size_t tlen = std::strlen(etext);
    // Five bits a character give tlen * 5 / 8 bytes, and the 8 extra cover the zero bytes added
    // below to fill the last block. 13 characters give 8 + 8 = 16.
    size_t room = tlen * 5 / 8 + 8;
    GCS_WORK_BUF work(cb);
    u_i1* bin = reinterpret_cast<u_i1*>(work.get(room));
    if (!bin) return -1;
    i4 n = 0;
    CItobin(etext, &n, bin);
    while (n % 8) bin[n++] = 0;
    CI_KS ks;
    text_key(key, &ks);
    CIdecode(bin, n, &ks, bin);
    explicit_bzero(&ks, sizeof ks);
    // Searching from the back finds the end marker even if the text itself contains "*". This
    // relies on the fillers after the marker not being "*". With no star found, end becomes -1 and
    // the result is empty.
    i4 end = n - 1;
    while (end >= 0 && bin[end] != '*') --end;
    i4 len = 0;
    // Places 0, 8, 16 and so on hold fillers and are skipped; the star at end is left out too.
    for (i4 i = 0; i < end; ++i)
        if (i % 8) out[len++] = static_cast<char>(bin[i]);
    out[len] = '\0';
    return len;
}

// An upper bound that counts the fillers as text: the decoded bytes, up to 7 bytes of block
// padding, and the NUL.
size_t gcs_decoded_size(size_t etext_len) { return etext_len * 5 / 8 + 9; }

// ---- expiration ----

i4 gcs_gen_exp(i4 seconds, const char* key, char* out) {
    // The four bytes not listed start as zero and are then filled with the time.
    u_i1 rec[8] = {'E', 'X', 'P', 'T'};
    // The sum is formed in 64 bits, so a large setting can't overflow a signed i4 before the
    // result is cut to 32 bits. With a time of 1000 and 10 seconds the record holds 1010.
    put_be32(rec + 4, static_cast<u_i4>(static_cast<i8>(TMsecs()) + seconds));
    char text[16];
    CItotext(rec, 8, text);
    // The 13-character text takes two blocks, 16 bytes, which become 26 characters. Callers
    // reserve gcs_encoded_size(16), 46 bytes, which covers it.
    return gcs_encode(text, static_cast<i4>(std::strlen(text)), key, out);
}

// Undoes gcs_gen_exp: decodes under the key, turns the text back into the 8-byte record and
// compares its time with the clock. The "EXPT" tag is what reveals a wrong key, since gcs_decode
// itself doesn't.
STATUS gcs_chk_exp(const char* etext, const char* key) {
    char text[EXP_MAX * 2];
    // Must come before decoding, because gcs_decode is not told how large text is. At most 31
    // characters pass, giving no more than 24 bytes after padding, well within the 64 of text.
    if (std::strlen(etext) >= EXP_MAX) return E_GC1011_GCS_INVALID_PARM;
    if (gcs_decode(etext, key, text) < 0) return E_GC1013_GCS_NO_MEMORY;
    u_i1 rec[EXP_MAX];
    i4 n = 0;
    CItobin(text, &n, rec);
    if (n != 8 || std::memcmp(rec, "EXPT", 4) != 0) {
        GCS_TRACE(cb, 0)("GCS %s: invalid expire object: len=%d, id=0x%x!\n", name(), n,
                         n >= 4 ? get_be32(rec) : 0);
        return E_GC1011_GCS_INVALID_PARM;
    }
    i4 expire = static_cast<i4>(get_be32(rec + 4));
    i4 now = TMsecs();
    // An object is still accepted in the very second it expires. Both times are absolute, so the
    // maker's and the checker's clocks have to agree to within the expiration time.
    if (expire < now) {
        GCS_TRACE(cb, 0)("GCS %s: authentication expired: expire=%d, now=%d!\n", name(), expire, now);
        return E_GC100A_GCS_EXPIRED;
    }
    return OK;
}

namespace {

// The expiration part of a received object (length n, text with NUL).
STATUS check_exp_part(const u_i1* part, i4 n, const char* key, const char* missing_trace) {
    // Zero length stands for an object without an expiration, and part may then be null. The
    // configuration decides whether that is acceptable; missing_trace is a format that takes the
    // mechanism name.
    if (n == 0) {
        if (!expirations_required) return OK;
        GCS_TRACE(cb, 0)(missing_trace, name());
        return E_GC100B_GCS_EXPIRATION_REQUIRED;
    }
    // The final NUL must be checked before the part is treated as a string, or strlen could run
    // past the received data.
    if (n > EXP_MAX || part[n - 1] != '\0') {
        GCS_TRACE(cb, 0)("GCS %s: invalid expiration length: %d\n", name(), n);
        return E_GC1011_GCS_INVALID_PARM;
    }
    return gcs_chk_exp(reinterpret_cast<const char*>(part), key);
}

// Appends "n | text NUL" at out; returns the bytes written.
i4 put_part(u_i1* out, const char* text, i4 len) {
    // The length byte counts the NUL, so a text of 26 characters gets 27 and takes 28 bytes in the
    // object. The caller must have checked fits_length_byte and the buffer's room.
    out[0] = static_cast<u_i1>(len + 1);
    std::memcpy(out + 1, text, static_cast<size_t>(len) + 1);
    return len + 2;
}

// Splits data of dlen bytes into `count` length-prefixed parts. False when
// the lengths do not add up to dlen.
bool split_parts(const u_i1* data, i4 dlen, i4 count, const u_i1** part, i4* len) {
    // The parts point into data and are not copied. A part of length 0 is accepted and its pointer
    // may then be the end of data, so callers check the length before reading.
    i4 off = 0;
    for (i4 i = 0; i < count; ++i) {
        // Tested before the length byte is read, so a missing part is noticed instead of reading
        // beyond dlen.
        if (off >= dlen) return false;
        len[i] = data[off];
        part[i] = data + off + 1;
        off += 1 + len[i];
        if (off > dlen) return false;
    }
    // Left-over bytes are an error too. With count 2, the bytes 2 a b 3 c d e give parts of 2 and
    // 3 and end at 7, so they pass only for dlen 7.
    return off == dlen;
}

// ---- making objects ----

STATUS make_usr(GCS_USR_PARM* p) {
    // The name comes from the user callback, not from the caller's parameters. Its encoding is
    // keyed by the local host name, so a host with another name can't decode it to the same user.
    char user[257];
    cb->user_func(user, sizeof user);
    GCS_TRACE(cb, 3)("GCS %s: host %s, user %s, expire %d\n", name(), cb->local_host, user, expiration_time);
    i4 ulen = static_cast<i4>(std::strlen(user));
    GCS_WORK_BUF ubuf(cb), ebuf(cb);
    char* eu = ubuf.get(gcs_encoded_size(static_cast<size_t>(ulen)));
    char* ee = ebuf.get(gcs_encoded_size(16));
    if (!eu || !ee) return E_GC1013_GCS_NO_MEMORY;
    i4 n1 = gcs_encode(user, ulen, cb->local_host, eu);
    // Keyed by the plain user name, which valid_usr recovers from the first part before it turns
    // to this one.
    i4 n2 = gcs_gen_exp(expiration_time, user, ee);
    if (n1 < 0 || n2 < 0) return E_GC1013_GCS_NO_MEMORY;
    // The limit falls at 132 bytes of name: 19 blocks, 152 bytes, 244 characters. One byte more
    // takes a 20th block and 256 characters, too many for the length byte.
    if (!fits_length_byte(n1)) {
        GCS_TRACE(cb, 0)("GCS %s: user name too long (%d)\n", name(), ulen);
        return E_GC1011_GCS_INVALID_PARM;
    }
    // Each part costs its text plus a length byte and a NUL. The check comes before the first
    // write, so a short buffer stays untouched.
    i4 need = GCS_PREFIX_SIZE + n1 + 2 + n2 + 2;
    if (p->length < need) return short_buffer(p->length, need);
    i4 off = GCS_PREFIX_SIZE;
    off += put_part(p->buffer + off, eu, n1);
    off += put_part(p->buffer + off, ee, n2);
    // Written last because the prefix carries the length of the body, which is known once the
    // parts are in place.
    gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_USR_AUTH, 1, 0, static_cast<u_i2>(off - GCS_PREFIX_SIZE));
    p->length = off;
    return OK;
}

STATUS make_pwd(GCS_PWD_PARM* p) {
    // A missing user or password is treated as an empty string; an empty alias selects the version
    // 0 layout further down.
    const char* alias = p->user ? p->user : "";
    const char* pwd = p->password ? p->password : "";
    GCS_TRACE(cb, 3)("GCS %s: host %s, alias %s, password %s, expire %d\n", name(), cb->local_host, alias,
                     GCS_TRACE_MASK, expiration_time);
    i4 plen = static_cast<i4>(std::strlen(pwd));
    GCS_WORK_BUF b1(cb), b2(cb), be(cb);
    // With an alias the password is encoded twice, first under the alias and then under the host
    // name, and an expiration is added. valid_pwd has to peel these layers in the reverse order.
    if (*alias) {
        char* e1 = b1.get(gcs_encoded_size(static_cast<size_t>(plen)));
        if (!e1) return E_GC1013_GCS_NO_MEMORY;
        i4 n1 = gcs_encode(pwd, plen, alias, e1);
        if (n1 < 0) return E_GC1013_GCS_NO_MEMORY;
        char* e2 = b2.get(gcs_encoded_size(static_cast<size_t>(n1)));
        char* ee = be.get(gcs_encoded_size(16));
        if (!e2 || !ee) return E_GC1013_GCS_NO_MEMORY;
        // The input is the text of the first pass, so the size grows twice: 8 password bytes
        // become 26 characters, then 52.
        i4 n2 = gcs_encode(e1, n1, cb->local_host, e2);
        i4 n3 = gcs_gen_exp(expiration_time, alias, ee);
        if (n2 < 0 || n3 < 0) return E_GC1013_GCS_NO_MEMORY;
        // Because of the double growth the limit is 69 password bytes: 128 characters after the
        // first pass and 244 after the second. With 70 bytes they become 141 and 269.
        if (!fits_length_byte(n2)) {
            GCS_TRACE(cb, 0)("GCS %s: password too long (%d)\n", name(), plen);
            return E_GC1011_GCS_INVALID_PARM;
        }
        // The 12 is the 10-byte prefix and the two length bytes; the added ones are the NULs.
        i4 need = n2 + 1 + n3 + 1 + 12;
        if (p->length < need) {
            GCS_TRACE(cb, 0)("GCS %s: insufficient buffer: %d (need %d)\n", name(), p->length, need);
            return E_GC1010_GCS_INSUFFICIENT_BUFFER;
        }
        i4 off = GCS_PREFIX_SIZE;
        off += put_part(p->buffer + off, e2, n2);
        off += put_part(p->buffer + off, ee, n3);
        gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_PWD_AUTH, 2, 0, static_cast<u_i2>(off - GCS_PREFIX_SIZE));
        p->length = off;
        return OK;
    }
    // Without an alias there is no key for an inner layer or an expiration. A receiver that
    // requires expirations therefore refuses this object in check_exp_part.
    char* e1 = b1.get(gcs_encoded_size(static_cast<size_t>(plen)));
    if (!e1) return E_GC1013_GCS_NO_MEMORY;
    i4 n1 = gcs_encode(pwd, plen, cb->local_host, e1);
    if (n1 < 0) return E_GC1013_GCS_NO_MEMORY;
    // This layout has no length byte, so the bound is the 16-bit length in the prefix.
    if (n1 + 1 > 0xFFFF) return E_GC1011_GCS_INVALID_PARM;
    i4 need = n1 + 1 + 12;
    if (p->length < need) {
        GCS_TRACE(cb, 0)("GCS %s: insufficient buffer: %d (need %d)\n", name(), p->length, need);
        return E_GC1010_GCS_INSUFFICIENT_BUFFER;
    }
    std::memcpy(p->buffer + GCS_PREFIX_SIZE, e1, static_cast<size_t>(n1) + 1);
    gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_PWD_AUTH, 0, 0, static_cast<u_i2>(n1 + 1));
    p->length = GCS_PREFIX_SIZE + n1 + 1;
    return OK;
}

STATUS make_key(GCS_KEY_PARM* p) {
    // Holds the prefix, the 8 key characters and a NUL, 19 bytes in all. The object is built here
    // in binary and leaves as text, so the key can be handled as a string.
    u_i1 obj[GCS_PREFIX_SIZE + SRV_KEY_CHARS + 1];
    for (i4 i = 0; i < SRV_KEY_CHARS; ++i) {
        char c = gcs_random_char();
        if (!c) return E_GC1013_GCS_NO_MEMORY;
        obj[GCS_PREFIX_SIZE + i] = static_cast<u_i1>(c);
    }
    obj[GCS_PREFIX_SIZE + SRV_KEY_CHARS] = '\0';
    gcs_put_prefix(obj, GCS_MECH_VARNEL, GCS_SRV_KEY, 0, 0, SRV_KEY_CHARS + 1);
    GCS_TRACE(cb, 3)("GCS %s: server key %s\n", name(), GCS_TRACE_MASK);
    // 19 bytes are 152 bits, which at 5 bits a character make 31 characters plus a NUL.
    char text[40];
    CItotext(obj, sizeof obj, text);
    explicit_bzero(obj, sizeof obj);
    i4 len = static_cast<i4>(std::strlen(text));
    if (p->length < len + 1) {
        explicit_bzero(text, sizeof text);
        return short_buffer(p->length, len + 1);
    }
    std::memcpy(p->buffer, text, static_cast<size_t>(len) + 1);
    explicit_bzero(text, sizeof text);
    // The length reported excludes the NUL, although the buffer needs room for it.
    p->length = len;
    return OK;
}

// The 8 key characters of a server key text, NUL-ended, into key8.
STATUS key_chars(const char* key, char* key8, STATUS bad) {
    // A missing or overlong key gives E_GC1011_GCS_INVALID_PARM whatever the caller passed as bad;
    // later failures return bad. That lets make_srv report a wrong parameter and valid_srv a
    // failed server authentication.
    i4 len = key ? static_cast<i4>(std::strlen(key)) : 0;
    if (!key || len > SRV_KEY_TEXT_MAX) {
        GCS_TRACE(cb, 0)("GCS %s: invalid key length (%d)\n", name(), len);
        return E_GC1011_GCS_INVALID_PARM;
    }
    // The length limit above must hold before this array is filled, since CItobin is not given its
    // size.
    u_i1 bin[SRV_KEY_TEXT_MAX];
    i4 n = 0;
    CItobin(key, &n, bin);
    GCS_OBJECT_PREFIX hdr;
    STATUS status = gcs_obj_check(cb, name(), GCS_MECH_VARNEL, bin, n, max_versions, &hdr);
    // The key characters must be there to be read.
    if (status == OK && (hdr.obj_id != GCS_SRV_KEY || gcs_prefix_length(&hdr) < SRV_KEY_CHARS)) {
        GCS_TRACE(cb, 0)("GCS %s: invalid object ID (%d)\n", name(), hdr.obj_id);
        status = E_GC1011_GCS_INVALID_PARM;
    }
    if (status != OK) {
        explicit_bzero(bin, sizeof bin);
        return bad;
    }
    // Reached only after the object was found to be a server key with at least 8 body bytes. key8
    // must have room for 9.
    std::memcpy(key8, bin + GCS_PREFIX_SIZE, SRV_KEY_CHARS);
    key8[SRV_KEY_CHARS] = '\0';
    explicit_bzero(bin, sizeof bin);
    return OK;
}

STATUS make_srv(GCS_SRV_PARM* p) {
    // The server name is keyed by the host, the alias by the server key, and the expiration by the
    // alias. So a receiver can learn the server name first, look up that server's key, and then
    // open the rest.
    char key8[SRV_KEY_CHARS + 1];
    STATUS status = key_chars(p->key, key8, E_GC1011_GCS_INVALID_PARM);
    if (status != OK) return status;
    const char* user = p->user ? p->user : "";
    const char* alias = p->alias ? p->alias : "";
    const char* server = p->server ? p->server : "";
    GCS_TRACE(cb, 3)("GCS %s: key %s, user %s, alias %s,\n host %s, server %s, expire %d\n", name(),
                     GCS_TRACE_MASK, user, alias, cb->local_host, server, expiration_time);
    i4 slen = static_cast<i4>(std::strlen(server));
    i4 alen = static_cast<i4>(std::strlen(alias));
    GCS_WORK_BUF bs(cb), ba(cb), be(cb);
    char* es = bs.get(gcs_encoded_size(static_cast<size_t>(slen)));
    char* ea = ba.get(gcs_encoded_size(static_cast<size_t>(alen)));
    char* ee = be.get(gcs_encoded_size(16));
    if (!es || !ea || !ee) {
        // key8 has to be cleared on this exit as well as after its last use below.
        explicit_bzero(key8, sizeof key8);
        return E_GC1013_GCS_NO_MEMORY;
    }
    i4 n1 = gcs_encode(server, slen, cb->local_host, es);
    i4 n2 = gcs_encode(alias, alen, key8, ea);
    i4 n3 = gcs_gen_exp(expiration_time, alias, ee);
    explicit_bzero(key8, sizeof key8);
    if (n1 < 0 || n2 < 0 || n3 < 0) return E_GC1013_GCS_NO_MEMORY;
    // The expiration needs no such check, because its encoded length is 26 whatever the setting.
    if (!fits_length_byte(n1) || !fits_length_byte(n2)) {
        GCS_TRACE(cb, 0)("GCS %s: server or alias name too long\n", name());
        return E_GC1011_GCS_INVALID_PARM;
    }
    // Three parts, each with a length byte and a NUL besides its text.
    i4 need = GCS_PREFIX_SIZE + n1 + 2 + n2 + 2 + n3 + 2;
    if (p->length < need) return short_buffer(p->length, need);
    i4 off = GCS_PREFIX_SIZE;
    off += put_part(p->buffer + off, es, n1);
    off += put_part(p->buffer + off, ea, n2);
    off += put_part(p->buffer + off, ee, n3);
    gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_SRV_AUTH, 1, 0, static_cast<u_i2>(off - GCS_PREFIX_SIZE));
    p->length = off;
    return OK;
}

STATUS make_rem(GCS_REM_PARM* p) {
    // The prefix stores the body length in 16 bits, and the cast below would cut a larger size
    // without notice.
    if (p->size < 0 || p->size > 0xFFFF) return E_GC1011_GCS_INVALID_PARM;
    i4 need = p->size + GCS_PREFIX_SIZE;
    if (p->length < need) return short_buffer(p->length, need);
    gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_REM_AUTH, 0, 0, static_cast<u_i2>(p->size));
    // With size 0 the data pointer is not used, so it may be null; the object is then just a
    // prefix.
    if (p->size) std::memcpy(p->buffer + GCS_PREFIX_SIZE, p->data, static_cast<size_t>(p->size));
    p->length = need;
    return OK;
}

// ---- validation ----

// Decrypts an encrypted text part (NUL-ended, n bytes) into buf.
char* decrypt_part(GCS_WORK_BUF& buf, const u_i1* text, const char* key, i4* len) {
    // The result points into buf, so the caller must keep buf while using it. Null means memory
    // ran out, not that the text was wrong.
    const char* etext = reinterpret_cast<const char*>(text);
    char* out = buf.get(gcs_decoded_size(std::strlen(etext)));
    if (!out) return nullptr;
    *len = gcs_decode(etext, key, out);
    return *len < 0 ? nullptr : out;
}

// Comparing lengths first stops a name from matching one it merely begins with, such as "ann" and
// "anna", and keeps memcmp within both strings.
bool same(const char* a, i4 alen, const char* b) {
    return static_cast<size_t>(alen) == std::strlen(b) && std::memcmp(a, b, static_cast<size_t>(alen)) == 0;
}

// Accepts the object when the decoded name equals both the requested user and the alias, so a
// request with two different names fails.
STATUS valid_usr(const GCS_OBJECT_PREFIX& hdr, const u_i1* data, i4 dlen, const char* user, const char* alias) {
    GCS_TRACE(cb, 3)("GCS %s: user '%s', alias '%s'\n", name(), user, alias);
    GCS_WORK_BUF whole(cb);
    const u_i1* utext;
    const u_i1* exp = nullptr;
    i4 elen = 0;
    if (hdr.obj_ver == 0) {
        // A version 0 body is one text with no length byte. It is copied with a NUL added, since
        // the received data need not end in one.
        char* copy = whole.get(static_cast<size_t>(dlen) + 1);
        if (!copy) return E_GC1013_GCS_NO_MEMORY;
        std::memcpy(copy, data, static_cast<size_t>(dlen));
        copy[dlen] = '\0';
        utext = reinterpret_cast<const u_i1*>(copy);
    } else {
        const u_i1* part[2];
        i4 len[2] = {0, 0};
        // The lengths start at zero, so the trace below has defined values even if splitting stops
        // early.
        if (!split_parts(data, dlen, 2, part, len) || len[0] < 1 || part[0][len[0] - 1] != '\0') {
            GCS_TRACE(cb, 0)("GCS %s: invalid user ID object: %d, %d, %d\n", name(), dlen, len[0], len[1]);
            return E_GC1011_GCS_INVALID_PARM;
        }
        utext = part[0];
        exp = part[1];
        elen = len[1];
    }
    GCS_WORK_BUF nbuf(cb);
    i4 nlen = 0;
    char* auth = decrypt_part(nbuf, utext, cb->local_host, &nlen);
    if (!auth) return E_GC1013_GCS_NO_MEMORY;
    if (!same(auth, nlen, user)) {
        GCS_TRACE(cb, 0)("GCS %s: user '%s' does not match auth: '%s'\n", name(), user, auth);
        return E_GC1008_GCS_USER_AUTH;
    }
    if (!same(auth, nlen, alias)) {
        GCS_TRACE(cb, 0)("GCS %s: alias '%s' does not match auth: '%s'\n", name(), alias, auth);
        return E_GC1008_GCS_USER_AUTH;
    }
    // Uses the decoded name as key, which is why the name is settled first. For version 0, elen is
    // 0 and the configuration decides.
    return check_exp_part(exp, elen, auth, "GCS %s: invalid GCS user object version!\n");
}

STATUS valid_pwd(const GCS_OBJECT_PREFIX& hdr, const u_i1* data, i4 dlen, const char* alias) {
    GCS_TRACE(cb, 3)("GCS %s: alias '%s'\n", name(), alias);
    GCS_WORK_BUF whole(cb);
    const u_i1* ptext;
    const u_i1* exp = nullptr;
    i4 elen = 0;
    // Versions 0 and 1 both carry a bare text without length bytes or expiration; they differ in
    // the number of encoding layers.
    if (hdr.obj_ver < 2) {
        char* copy = whole.get(static_cast<size_t>(dlen) + 1);
        if (!copy) return E_GC1013_GCS_NO_MEMORY;
        std::memcpy(copy, data, static_cast<size_t>(dlen));
        copy[dlen] = '\0';
        ptext = reinterpret_cast<const u_i1*>(copy);
    } else {
        const u_i1* part[2];
        i4 len[2] = {0, 0};
        if (!split_parts(data, dlen, 2, part, len) || len[0] < 1 || part[0][len[0] - 1] != '\0') {
            GCS_TRACE(cb, 0)("GCS %s: invalid password length: %d, %d, %d\n", name(), dlen, len[0], len[1]);
            return E_GC1011_GCS_INVALID_PARM;
        }
        ptext = part[0];
        exp = part[1];
        elen = len[1];
    }
    GCS_WORK_BUF b1(cb), b2(cb);
    i4 len = 0;
    // The host-name layer was put on last by make_pwd, so it comes off first. In versions 1 and 2
    // the result is another encoded text.
    char* pwd = decrypt_part(b1, ptext, cb->local_host, &len);
    if (!pwd) return E_GC1013_GCS_NO_MEMORY;
    // Versions 1 and 2 have a second layer keyed by the alias. With another alias this yields a
    // different text, which is then judged as a password.
    if (hdr.obj_ver > 0) {
        pwd = decrypt_part(b2, reinterpret_cast<const u_i1*>(pwd), alias, &len);
        if (!pwd) return E_GC1013_GCS_NO_MEMORY;
    }
    // The value 1 means nobody has decided yet. It stays when there is no callback or when the
    // callback returns 1, and the system password check then takes over; another value from the
    // callback is final.
    STATUS status = 1;
    if (cb->usr_pwd_func) {
        GCS_USR_PWD_PARM parm = {alias, pwd};
        status = cb->usr_pwd_func(&parm);
    }
    if (status == 1) {
        CL_SYSCALL_ERROR err;
        status = GCusrpwd(alias, pwd, &err);
    }
    // Moves statuses 0x127nn to 0xC00nn and keeps the low byte: 0x1270B becomes 0xC000B. It is
    // done before the comparison below, so that the mapped value is the one compared and returned.
    if (status >= 0x12700 && status <= 0x127FF) status ^= 0xD2700;
    if (status != OK) {
        // A failed login whose password starts with the ticket marker gets its own status, so the
        // caller can tell an unvalidated ticket from a wrong password. The sizeof minus 1 leaves
        // out the marker's NUL.
        if (status == E_GC000B_GCS_LOGIN_FAIL &&
            !std::strncmp(pwd, GCS_IP_TICKET_MARKER, sizeof GCS_IP_TICKET_MARKER - 1)) {
            GCS_TRACE(cb, 0)("GCS %s: IP couldn't be validated by server\n", name());
            return E_GC0146_GCS_IP_UNVALIDATED;
        }
        GCS_TRACE(cb, 0)("GCS %s: invalid password: '%s'\n", name(), GCS_TRACE_MASK);
        return status;
    }
    // Runs after the password was accepted, so a wrong password is reported in preference to an
    // expired object.
    return check_exp_part(exp, elen, alias, "GCS %s: invalid GCS password object version!\n");
}

STATUS valid_srv(const GCS_OBJECT_PREFIX& hdr, const u_i1* data, i4 dlen, const char* alias) {
    // Without the callback the alias can't be decoded, so there is no point in parsing the object.
    if (!cb->get_key_func) {
        GCS_TRACE(cb, 0)("GCS %s: no server key callback\n", name());
        return E_GC1009_GCS_SERVER_AUTH;
    }
    GCS_TRACE(cb, 3)("GCS %s: alias '%s'\n", name(), alias);
    // Version 0 has the server name and alias; version 1 adds the expiration.
    i4 count = hdr.obj_ver >= 1 ? 3 : 2;
    const u_i1* part[3] = {};
    i4 len[3] = {0, 0, 0};
    if (!split_parts(data, dlen, count, part, len) || len[0] < 1 || part[0][len[0] - 1] != '\0') {
        GCS_TRACE(cb, 0)("GCS %s: invalid server ID length: %d, %d, %d, %d\n", name(), dlen, len[0], len[1],
                         len[2]);
        return E_GC1011_GCS_INVALID_PARM;
    }
    GCS_WORK_BUF sbuf(cb);
    i4 slen = 0;
    char* server = decrypt_part(sbuf, part[0], cb->local_host, &slen);
    if (!server) return E_GC1013_GCS_NO_MEMORY;
    GCS_TRACE(cb, 3)("GCS %s: requesting key for server '%s'\n", name(), server);
    char key[SRV_KEY_TEXT_MAX + 1] = {};
    // The length field goes in as the buffer size, 39, and comes back as the key's length. A
    // callback that leaves it unchanged fails the test below, since 39 exceeds 38.
    GCS_GET_KEY_PARM kp = {server, SRV_KEY_TEXT_MAX + 1, key};
    if (cb->get_key_func(&kp) != OK || kp.length < 0 || kp.length > SRV_KEY_TEXT_MAX) {
        GCS_TRACE(cb, 0)("GCS %s: key request failed!\n", name());
        return E_GC1009_GCS_SERVER_AUTH;
    }
    // The range test above keeps this index inside the 39-byte array, and the NUL is set here so
    // the callback need not add one.
    key[kp.length] = '\0';
    char key8[SRV_KEY_CHARS + 1];
    STATUS status = key_chars(key, key8, E_GC1009_GCS_SERVER_AUTH);
    explicit_bzero(key, sizeof key);
    if (status != OK) return status;
    GCS_TRACE(cb, 3)("GCS %s: server key '%s'\n", name(), GCS_TRACE_MASK);
    // Checked before decoding, because decrypt_part takes strlen of the part.
    if (len[1] < 1 || part[1][len[1] - 1] != '\0') {
        explicit_bzero(key8, sizeof key8);
        GCS_TRACE(cb, 0)("GCS %s: invalid alias ID length: %d\n", name(), len[1]);
        return E_GC1011_GCS_INVALID_PARM;
    }
    GCS_WORK_BUF abuf(cb);
    i4 alen = 0;
    char* auth = decrypt_part(abuf, part[1], key8, &alen);
    explicit_bzero(key8, sizeof key8);
    if (!auth) return E_GC1013_GCS_NO_MEMORY;
    // This comparison is the actual proof: the alias comes out right when the maker used the same
    // server key as the one returned by the callback.
    if (!same(auth, alen, alias)) {
        GCS_TRACE(cb, 0)("GCS %s: alias '%s' does not match auth: '%s'\n", name(), alias, auth);
        return E_GC100D_GCS_ALIAS_AUTH;
    }
    return check_exp_part(count == 3 ? part[2] : nullptr, count == 3 ? len[2] : 0, auth,
                          "GCS %s: invalid GCS server object version!\n");
}

STATUS valid_rem(const u_i1* data, i4 dlen, const char* alias) {
    if (!cb->ip_func) {
        GCS_TRACE(cb, 0)("GCS %s: unable to validate ticket\n", name());
        return E_GC0146_GCS_IP_UNVALIDATED;
    }
    GCS_TRACE(cb, 3)("GCS %s: alias '%s'\n", name(), alias);
    // The data is passed on as received, with no decoding or expiration check here; the callback's
    // status is the answer.
    GCS_IP_PARM parm = {alias, dlen, data};
    STATUS status = cb->ip_func(&parm);
    if (status != OK) GCS_TRACE(cb, 0)("GCS %s: invalid ticket\n", name());
    return status;
}

STATUS validate(GCS_VALID_PARM* p) {
    // No data is returned to the caller for any object type, so the size is cleared up front,
    // including for failures.
    p->size = 0;
    GCS_OBJECT_PREFIX hdr;
    STATUS status = gcs_obj_check(cb, name(), GCS_MECH_VARNEL, p->token, p->length, max_versions, &hdr);
    if (status != OK) return status;
    GCS_TRACE(cb, 3)("GCS %s: validating %s (%d bytes)\n", name(), gcs_obj_name(cb, hdr.obj_id), p->length);
    const char* user = p->user ? p->user : "";
    const char* alias = p->alias ? p->alias : "";
    const u_i1* data = p->token + GCS_PREFIX_SIZE;
    i4 dlen = gcs_prefix_length(&hdr);
    // Server keys and the encryption messages are known objects but carry no identity to validate,
    // so they end in the default case.
    switch (hdr.obj_id) {
    case GCS_USR_AUTH: return valid_usr(hdr, data, dlen, user, alias);
    case GCS_PWD_AUTH: return valid_pwd(hdr, data, dlen, alias);
    case GCS_SRV_AUTH: return valid_srv(hdr, data, dlen, alias);
    case GCS_REM_AUTH: return valid_rem(data, dlen, alias);
    default: return invalid_object(hdr.obj_id);
    }
}

// These objects own nothing beyond the caller's buffer, so releasing one means checking that it is
// a well-formed object of the four authentication kinds.
STATUS release(GCS_REL_PARM* p) {
    GCS_OBJECT_PREFIX hdr;
    STATUS status = gcs_obj_check(cb, name(), GCS_MECH_VARNEL, p->token, p->length, max_versions, &hdr);
    if (status != OK) return status;
    GCS_TRACE(cb, 3)("GCS %s: releasing %s (%d bytes)\n", name(), gcs_obj_name(cb, hdr.obj_id), p->length);
    switch (hdr.obj_id) {
    case GCS_USR_AUTH:
    case GCS_PWD_AUTH:
    case GCS_SRV_AUTH:
    case GCS_REM_AUTH:
        return OK;
    default:
        return invalid_object(hdr.obj_id);
    }
}

// ---- data encryption ----

i4 lcg(i4 x) { return static_cast<i4>((static_cast<i8>(x) * GCS_LCG_MULT + GCS_LCG_ADD) % GCS_LCG_MOD); }

// A random 31-bit key.
STATUS random_key(i4* key) {
    u_i4 v = 0;
    // The top bit is masked off below to keep the key non-negative; a negative value would give a
    // negative remainder and then a negative table index.
    if (gcs_random(&v, sizeof v) != OK) return FAIL;
    *key = static_cast<i4>(v & 0x7FFFFFFF);
    return OK;
}

// Shuffles both tables with the generator started from seed, so two sides with the same seed get
// the same tables without sending them. The generator's last value becomes the first encode key,
// and the responder also takes it as its decode key.
void table_setup(GCS_ESCB* e, i4 seed) {
    for (int j = 0; j < 256; ++j) e->subst[j] = static_cast<u_i1>(j);
    for (int j = 0; j < ENC_BLOCK; ++j) e->position[j] = static_cast<u_i1>(j);
    i4 x = seed % GCS_LCG_MOD;
    // Swapping keeps the table a permutation of 0 to 255, which is what lets the inverse table
    // below have an entry for each byte.
    for (int j = 0; j < 256; ++j) {
        x = lcg(x);
        u_i1 t = e->subst[j];
        e->subst[j] = e->subst[x % 256];
        e->subst[x % 256] = t;
    }
    // Continues with the same x, so this loop must stay after the one above on both sides. There
    // is no inverse for positions, as the decoder reads through the same table.
    for (int j = 0; j < ENC_BLOCK; ++j) {
        x = lcg(x);
        u_i1 t = e->position[j];
        e->position[j] = e->position[x % ENC_BLOCK];
        e->position[x % ENC_BLOCK] = t;
    }
    for (int j = 0; j < 256; ++j) e->inverse[e->subst[j]] = static_cast<u_i1>(j);
    e->encode = x;
}

STATUS e_init(GCS_EINIT_PARM* p) {
    // The block is handed to the caller through p->escb on success alone and must be given back
    // through e_term; on failure it is freed here.
    auto* e = static_cast<GCS_ESCB*>(gcs_mem_alloc(cb, sizeof(GCS_ESCB)));
    if (!e) return E_GC1013_GCS_NO_MEMORY;
    STATUS status = OK;
    if (p->initiator) {
        e->type = 1;
        i4 key = 0;
        if (random_key(&key) != OK) {
            status = E_GC1013_GCS_NO_MEMORY;
        } else {
            e->decode = key;
            // Sets e->encode to the generator's last value, which the responder computes from the
            // same seed. That makes the initiator-to-responder direction ready.
            table_setup(e, key);
            if (p->length < GCS_PREFIX_SIZE + 4) {
                status = short_buffer(p->length, GCS_PREFIX_SIZE + 4);
            } else {
                gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_E_INIT, 1, 0, 4);
                put_be32(p->buffer + GCS_PREFIX_SIZE, static_cast<u_i4>(key));
                GCS_TRACE(cb, 3)("GCS %s: requested encryption type: %d\n", name(), e->type);
                GCS_TRACE(cb, 3)("GCS %s: encode key: %s\n", name(), GCS_TRACE_MASK);
                p->length = GCS_PREFIX_SIZE + 4;
            }
        }
    } else {
        GCS_OBJECT_PREFIX hdr;
        status = gcs_obj_check(cb, name(), GCS_MECH_VARNEL, p->buffer, p->length, max_versions, &hdr);
        if (status == OK && hdr.obj_id != GCS_E_INIT) status = invalid_object(hdr.obj_id);
        if (status == OK) {
            // An offer above type 1 is settled at 1, the highest type used here. For type 0 the
            // tables stay unset, and e_encode and e_decode don't touch them.
            e->type = hdr.obj_ver != 0 ? 1 : 0;
            GCS_TRACE(cb, 3)("GCS %s: negotiated encryption type: %d\n", name(), e->type);
            if (e->type == 1) {
                i4 dlen = gcs_prefix_length(&hdr);
                if (dlen < 4) {
                    GCS_TRACE(cb, 0)("GCS %s: insufficient data (%d of %d)\n", name(), dlen, 4);
                    status = E_GC1011_GCS_INVALID_PARM;
                } else {
                    // Masked like the value from random_key, so a received seed with the top bit
                    // set can't become negative.
                    i4 seed = static_cast<i4>(get_be32(p->buffer + GCS_PREFIX_SIZE) & 0x7FFFFFFF);
                    GCS_TRACE(cb, 3)("GCS %s: decode key: %s\n", name(), GCS_TRACE_MASK);
                    table_setup(e, seed);
                    // The initiator's encode stream starts at this value. e->encode itself is
                    // replaced in e_confirm, when this side picks a key for the other direction.
                    e->decode = e->encode;
                }
            }
        }
    }
    if (status != OK) {
        // The seed and tables are wiped before the memory goes back.
        explicit_bzero(e, sizeof *e);
        gcs_mem_free(cb, e);
        return status;
    }
    p->escb = e;
    return OK;
}

// Completes the direction from responder to initiator. The responder draws a second key, sends it
// and encodes with it; the initiator decodes with it. The tables from e_init serve both
// directions.
STATUS e_confirm(GCS_ECONF_PARM* p) {
    auto* e = static_cast<GCS_ESCB*>(p->escb);
    if (!e) return E_GC1011_GCS_INVALID_PARM;
    if (!p->initiator) {
        i4 key = 0;
        if (e->type == 1 && random_key(&key) != OK) return E_GC1013_GCS_NO_MEMORY;
        i4 need = GCS_PREFIX_SIZE + (e->type == 1 ? 4 : 0);
        if (p->length < need) return short_buffer(p->length, need);
        gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_E_CONFIRM, e->type, 0, static_cast<u_i2>(need - GCS_PREFIX_SIZE));
        if (e->type == 1) put_be32(p->buffer + GCS_PREFIX_SIZE, static_cast<u_i4>(key));
        GCS_TRACE(cb, 3)("GCS %s: encryption type: %d\n", name(), e->type);
        GCS_TRACE(cb, 3)("GCS %s: encode key: %s\n", name(), GCS_TRACE_MASK);
        // Set after the size check, so a short buffer leaves the state unchanged. The full key is
        // sent, and both sides reduce it by the same modulus, so their streams start alike.
        e->encode = key % GCS_LCG_MOD;
        p->length = need;
        return OK;
    }
    GCS_OBJECT_PREFIX hdr;
    // The version is the negotiated type, judged below.
    constexpr i1 any_version[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    STATUS status = gcs_obj_check(cb, name(), GCS_MECH_VARNEL, p->buffer, p->length, any_version, &hdr);
    if (status != OK) return status;
    if (hdr.obj_id != GCS_E_CONFIRM) return invalid_object(hdr.obj_id);
    // The table of -1 turns the version check off in gcs_obj_check, so a higher type is refused
    // here with a negotiation message.
    if (hdr.obj_ver > 1) {
        GCS_TRACE(cb, 0)("GCS %s: algorithm negotiation failed (%d > %d)\n", name(), hdr.obj_ver, 1);
        return E_GC1011_GCS_INVALID_PARM;
    }
    e->type = hdr.obj_ver;
    GCS_TRACE(cb, 3)("GCS %s: negotiated encryption type: %d\n", name(), e->type);
    if (e->type == 1) {
        i4 dlen = gcs_prefix_length(&hdr);
        if (dlen < 4) {
            GCS_TRACE(cb, 0)("GCS %s: insufficient data (%d of %d)\n", name(), dlen, 4);
            return E_GC1011_GCS_INVALID_PARM;
        }
        // Replaces the seed that e_init left in decode, which was not meant for this direction.
        e->decode = static_cast<i4>(get_be32(p->buffer + GCS_PREFIX_SIZE) & 0x7FFFFFFF) % GCS_LCG_MOD;
        GCS_TRACE(cb, 3)("GCS %s: decode key: %s\n", name(), GCS_TRACE_MASK);
    }
    return OK;
}

// Moves the first min(10, n) bytes of data[0..n) behind the rest, leaving
// room for the prefix in front: object = prefix | data[m..n) | data[0..m).
void rotate_out(u_i1* buf, i4 n) {
    // With n of 32, bytes 0 to 9 go to 32 to 41 and bytes 10 to 31 keep their place, so just 10
    // bytes are copied. With n of 4, m is 4 and all the data moves to offset 10. The buffer needs
    // n + 10 bytes.
    i4 m = n < GCS_PREFIX_SIZE ? n : GCS_PREFIX_SIZE;
    u_i1 head[GCS_PREFIX_SIZE];
    std::memcpy(head, buf, static_cast<size_t>(m));
    std::memmove(buf + GCS_PREFIX_SIZE, buf + m, static_cast<size_t>(n - m));
    std::memcpy(buf + GCS_PREFIX_SIZE + n - m, head, static_cast<size_t>(m));
}

void rotate_in(u_i1* buf, i4 n) {
    // Exact reverse of rotate_out, with the same m. The tail bytes overwrite the prefix, so the
    // caller must have read what it needs from the prefix before.
    i4 m = n < GCS_PREFIX_SIZE ? n : GCS_PREFIX_SIZE;
    u_i1 head[GCS_PREFIX_SIZE];
    std::memcpy(head, buf + GCS_PREFIX_SIZE + n - m, static_cast<size_t>(m));
    std::memmove(buf + m, buf + GCS_PREFIX_SIZE, static_cast<size_t>(n - m));
    std::memcpy(buf, head, static_cast<size_t>(m));
}

// Works in place: the plain data starts at the beginning of the buffer, p->length is its length
// and p->size the capacity. On success the buffer holds the whole object and p->length includes
// the prefix.
STATUS e_encode(GCS_EENC_PARM* p) {
    auto* e = static_cast<GCS_ESCB*>(p->escb);
    if (!e || p->length < 0) return E_GC1011_GCS_INVALID_PARM;
    // Done before padding, because the zero bytes are written behind the data.
    if (p->size - p->length < ENC_OVERHEAD) return short_buffer(p->size, p->length + ENC_OVERHEAD);
    i4 n = p->length;
    i4 pad = 0;
    if (e->type == 1) {
        // 70 bytes leave 6 over, so 26 are added to reach 96. The outer remainder turns 32 into 0
        // for data that already fills its blocks, such as 64 bytes or none.
        pad = (ENC_BLOCK - n % ENC_BLOCK) % ENC_BLOCK;
        std::memset(p->buffer + n, 0, static_cast<size_t>(pad));
        n += pad;
    }
    // Tested after padding, since the padded length goes into the prefix, and before the loop, so
    // a refused message doesn't advance the key stream. For type 1 the largest length is 65504.
    if (n > 0xFFFF) return E_GC1011_GCS_INVALID_PARM;
    if (e->type == 1) {
        GCS_TRACE(cb, 3)("GCS %s: encoding %d bytes (%d pad) with key %s\n", name(), n, pad, GCS_TRACE_MASK);
        for (i4 off = 0; off < n; off += ENC_BLOCK) {
            u_i1 out[ENC_BLOCK];
            for (int i = 0; i < ENC_BLOCK; ++i) {
                // One generator step per byte, and the state carries over to the next message. The
                // peer must therefore decode the messages once each and in the order they were
                // encoded.
                e->encode = lcg(e->encode);
                // The data byte is mixed with the key byte, replaced through the table and put in
                // its shuffled place. A separate out block is needed, since writing into the
                // buffer would overwrite bytes not yet read.
                out[e->position[i]] = e->subst[static_cast<u_i1>(e->encode % 256) ^ p->buffer[off + i]];
            }
            std::memcpy(p->buffer + off, out, ENC_BLOCK);
        }
    }
    rotate_out(p->buffer, n);
    gcs_put_prefix(p->buffer, GCS_MECH_VARNEL, GCS_E_DATA, e->type, static_cast<u_i1>(pad), static_cast<u_i2>(n));
    p->length = n + GCS_PREFIX_SIZE;
    return OK;
}

// Reverses e_encode in place and leaves the plain data at the start of the buffer, with p->length
// set to its length without padding. The checks come before the key stream moves.
STATUS e_decode(GCS_EDEC_PARM* p) {
    auto* e = static_cast<GCS_ESCB*>(p->escb);
    if (!e) return E_GC1011_GCS_INVALID_PARM;
    GCS_OBJECT_PREFIX hdr;
    STATUS status = gcs_obj_check(cb, name(), GCS_MECH_VARNEL, p->buffer, p->length, max_versions, &hdr);
    if (status != OK) return status;
    if (hdr.obj_id != GCS_E_DATA) return invalid_object(hdr.obj_id);
    // Data must carry the type agreed on, or one side would treat encoded bytes as plain ones.
    if (hdr.obj_ver != e->type) {
        GCS_TRACE(cb, 0)("GCS %s: invalid object version (%d)\n", name(), hdr.obj_ver);
        return E_GC1011_GCS_INVALID_PARM;
    }
    i4 n = gcs_prefix_length(&hdr);
    i4 pad = hdr.obj_info;
    // Keeps the final length from going negative when the padding is taken off.
    if (pad > n) {
        GCS_TRACE(cb, 0)("GCS %s: insufficient data (%d of %d)\n", name(), n, pad);
        return E_GC1011_GCS_INVALID_PARM;
    }
    rotate_in(p->buffer, n);
    if (e->type == 1) {
        GCS_TRACE(cb, 3)("GCS %s: decoding %d bytes (%d pad) with key %s\n", name(), n, pad, GCS_TRACE_MASK);
        for (i4 off = 0; off + ENC_BLOCK <= n; off += ENC_BLOCK) {
            u_i1 out[ENC_BLOCK];
            for (int i = 0; i < ENC_BLOCK; ++i) {
                e->decode = lcg(e->decode);
                // Undoes the encoder's steps backwards: fetch from the shuffled place, look up the
                // inverse, then remove the same key byte. Since inverse[subst[k ^ d]] is k ^ d,
                // mixing in k again gives d.
                out[i] = static_cast<u_i1>(e->inverse[p->buffer[off + e->position[i]]] ^ (e->decode % 256));
            }
            std::memcpy(p->buffer + off, out, ENC_BLOCK);
        }
        n -= pad;
    }
    p->length = n;
    return OK;
}

// Clears the keys and tables before freeing. The pointer is then set to null, so a second call
// with the same parameters does nothing.
STATUS e_term(GCS_ETERM_PARM* p) {
    if (p->escb) {
        explicit_bzero(p->escb, sizeof(GCS_ESCB));
        gcs_mem_free(cb, p->escb);
        p->escb = nullptr;
    }
    return OK;
}

void read_settings() {
    char key[512];
    const char* value = nullptr;
    std::snprintf(key, sizeof key, "%s.%s.gcf.mech.%s.expirations_required", SystemCfgPrefix, cb->config_host,
                  name());
    // A value counts as yes by its first letter alone, in either case; a missing setting or a
    // failed lookup means no.
    expirations_required = cb->config_func(key, &value) == OK && value && (value[0] == 'y' || value[0] == 'Y');
    std::snprintf(key, sizeof key, "%s.%s.gcf.mech.%s.expiration_time", SystemCfgPrefix, cb->config_host, name());
    // Goes back to the default first, so a value from an earlier init doesn't survive if the
    // setting is gone or isn't a number. A parsed zero or negative number is taken as it is.
    expiration_time = 10;
    value = nullptr;
    i4 secs = 0;
    if (cb->config_func(key, &value) == OK && value && CVan(value, &secs) == OK) expiration_time = secs;
    GCS_TRACE(cb, 3)("GCS %s: expirations required: %s\n", name(), expirations_required ? "Yes" : "No");
    GCS_TRACE(cb, 3)("GCS %s: expiration time %d seconds\n", name(), expiration_time);
}

}  // namespace

// A repeated init while cb is set keeps the first control block, ignores parms and reads the
// settings again. After a termination, init can start over with a new block.
STATUS gcs_varnel(i4 op, void* parms) {
    if (op == GCS_OP_INIT && !cb) {
        cb = static_cast<GCS_GLOBAL*>(parms);
        info.mech_status = INITIAL_STATUS;
    }
    if (!cb) return E_GC1001_GCS_NOT_INITIALIZED;
    GCS_TRACE(cb, 2)("GCS %s: %s\n", name(), gcs_op_name(cb, op));
    STATUS status;
    switch (op) {
    case GCS_OP_INIT: read_settings(); status = OK; break;
    case GCS_OP_TERM: status = OK; break;
    case GCS_OP_INFO: status = gcs_info_answer(&info, parms); break;
    case GCS_OP_SET:
    // Remote-authentication objects are made under GCS_OP_IP_AUTH instead; this operation is
    // refused.
    case GCS_OP_REM_AUTH:
        GCS_TRACE(cb, 0)("GCS %s: unsupported request\n", name());
        status = E_GC1003_GCS_OP_UNSUPPORTED;
        break;
    case GCS_OP_VALIDATE: status = validate(static_cast<GCS_VALID_PARM*>(parms)); break;
    case GCS_OP_USR_AUTH: status = make_usr(static_cast<GCS_USR_PARM*>(parms)); break;
    case GCS_OP_PWD_AUTH: status = make_pwd(static_cast<GCS_PWD_PARM*>(parms)); break;
    case GCS_OP_SRV_KEY: status = make_key(static_cast<GCS_KEY_PARM*>(parms)); break;
    case GCS_OP_SRV_AUTH: status = make_srv(static_cast<GCS_SRV_PARM*>(parms)); break;
    case GCS_OP_RELEASE: status = release(static_cast<GCS_REL_PARM*>(parms)); break;
    case GCS_OP_IP_AUTH: status = make_rem(static_cast<GCS_REM_PARM*>(parms)); break;
    case GCS_OP_E_INIT: status = e_init(static_cast<GCS_EINIT_PARM*>(parms)); break;
    case GCS_OP_E_CONFIRM: status = e_confirm(static_cast<GCS_ECONF_PARM*>(parms)); break;
    case GCS_OP_E_ENCODE: status = e_encode(static_cast<GCS_EENC_PARM*>(parms)); break;
    case GCS_OP_E_DECODE: status = e_decode(static_cast<GCS_EDEC_PARM*>(parms)); break;
    case GCS_OP_E_TERM: status = e_term(static_cast<GCS_ETERM_PARM*>(parms)); break;
    default:
        GCS_TRACE(cb, 0)("GCS %s: invalid request (%d)\n", name(), op);
        status = E_GC1002_GCS_OP_UNKNOWN;
        break;
    }
    GCS_TRACE(cb, 2)("GCS %s: %s status 0x%x\n", name(), gcs_op_name(cb, op), status);
    // Must come after the last trace, which still uses cb. Later operations then get
    // E_GC1001_GCS_NOT_INITIALIZED until the next init.
    if (op == GCS_OP_TERM) cb = nullptr;
    return status;
}
