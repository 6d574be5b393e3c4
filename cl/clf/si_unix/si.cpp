// Streams over the C library's FILE, and the system's formatter SIdofrmt.
#include "cl/hdr/si.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/gc.h"

namespace {

// Where the formatted text goes: a stream, or a buffer that is written on.
struct Sink {
    // Used only while buf is null; SIdofrmt fills in one of the two and leaves the other null.
    FILE* stream;
    // Moves forward with each put, so at the end it points just behind the text, where SIdofrmt
    // writes the terminator.
    char* buf;
    void put(const char* s, size_t n) {
        if (!n) return;
        if (buf) {
            std::memcpy(buf, s, n);
            buf += n;
        } else {
            fwrite(s, 1, n, stream);
        }
    }
    void fill(char c, size_t n) {
        for (; n; --n) put(&c, 1);
    }
};

// Writes one converted text under the field rules: with a width the text is
// padded to it (zeros before the whole text with '0'), and a longer text is
// cut to the width without splitting a character (the dropped character's
// bytes become blanks), unless `nocut`.
void si_field(Sink& out, const char* text, size_t len, bool has_width, size_t width,
              bool left, bool zero, bool nocut) {
    if (!has_width || (len >= width && nocut)) {
        out.put(text, len);
        return;
    }
    if (len < width) {
        // Left justification wins over the zero flag, so zeros are never added behind a text,
        // where they would change a number's value.
        if (left) {
            out.put(text, len);
            out.fill(' ', width - len);
        } else {
            out.fill(zero ? '0' : ' ', width - len);
            out.put(text, len);
        }
        return;
    }
    // Cut to the width by whole characters.
    size_t used = 0;
    // With width 3 and a text of "ab" plus a two-byte character under UTF-8, used reaches 2, the
    // next step would make 4, and the loop stops. One blank then fills the field.
    while (used < width) {
        size_t n = CMcharlen(text + used);
        if (used + n > width) break;
        used += n;
    }
    out.put(text, used);
    out.fill(' ', width - used);
}

void si_unsigned(u_i8 v, unsigned base, bool upper, char* buf) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[32];
    int n = 0;
    // The digits come out lowest first and are turned round below; 0xabc in base 16 yields c, b,
    // a. Testing v at the end gives zero its one digit.
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
}

}  // namespace

// Copies plain characters and reads each directive as flags, width, precision, "l" and conversion,
// then lets si_field write the converted text. Arguments are taken in that same order, so they
// must match the format exactly. No buffer length is passed in: the caller must provide room for
// the whole text and its terminator.
void SIdofrmt(i4 to_buffer, void* target, const char* format, va_list ap) {
    Sink out{to_buffer ? nullptr : static_cast<FILE*>(target),
             to_buffer ? static_cast<char*>(target) : nullptr};
    const char* f = format;
    while (*f) {
        if (*f != '%') {
            // Steps by whole characters, so only the first byte of a character is ever compared
            // with '%'.
            size_t n = CMcharlen(f);
            out.put(f, n);
            f += n;
            continue;
        }
        ++f;
        bool left = false, zero = false;
        for (; *f == '-' || *f == '0'; ++f) (*f == '-' ? left : zero) = true;
        bool has_width = false;
        i8 width = 0;
        if (*f == '*') {
            has_width = true;
            width = va_arg(ap, int);
            if (width < 0) {  // as in C: a negative width left-justifies
                left = true;
                width = -width;
            }
            ++f;
        } else {
            for (; *f >= '0' && *f <= '9'; ++f) {
                has_width = true;
                // Stops growing at six digits, so a long run of digits cannot overflow; the
                // remaining digits are still consumed as part of the width.
                if (width < 100000) width = width * 10 + (*f - '0');
            }
        }
        bool has_prec = false;
        i8 prec = 0;
        if (*f == '.') {
            ++f;
            // A dot without digits means precision 0, which for a string prints no characters.
            has_prec = true;
            if (*f == '*') {
                prec = va_arg(ap, int);
                ++f;
            } else {
                for (; *f >= '0' && *f <= '9'; ++f)
                    if (prec < 100000) prec = prec * 10 + (*f - '0');
            }
        }
        bool longarg = false;
        // One or two "l" have the same effect. An "h" is not known here, so "%hd" prints "h" as an
        // unknown conversion and then "d" as plain text, taking no argument.
        if (*f == 'l') {
            longarg = true;
            ++f;
            if (*f == 'l') ++f;
        }
        if (!*f) break;  // the format ends inside a directive
        char conv = *f++;

        char num[64];
        const char* text = num;
        size_t len = 0;
        bool nocut = false;
        switch (conv) {
            case 'd':
                if (longarg) CVla8(va_arg(ap, long long), num);
                else CVla(va_arg(ap, int), num);
                len = std::strlen(num);
                break;
            case 'u':
                // The long form goes through the signed conversion, so the largest 64-bit value
                // prints as "-1". The short form stays unsigned.
                if (longarg) CVla8(static_cast<i8>(va_arg(ap, unsigned long long)), num);
                else si_unsigned(va_arg(ap, unsigned int), 10, false, num);
                len = std::strlen(num);
                break;
            case 'x':
            case 'X':
            case 'o': {
                u_i8 v = longarg ? va_arg(ap, unsigned long long) : va_arg(ap, unsigned int);
                si_unsigned(v, conv == 'o' ? 8 : 16, conv == 'X', num);
                len = std::strlen(num);
                break;
            }
            case 'p':
                si_unsigned(reinterpret_cast<uintptr_t>(va_arg(ap, void*)), 16, false, num);
                len = std::strlen(num);
                break;
            case 'c':
                num[0] = static_cast<char>(va_arg(ap, int));
                len = 1;
                break;
            case 's': {
                const char* s = va_arg(ap, const char*);
                // Replaced before the precision is applied, so "%.3s" with a null pointer prints
                // "<NU".
                if (!s) s = "<NULL>";
                text = s;
                if (has_prec) {
                    len = 0;
                    // Looks at no more than prec bytes, so a string with a precision needs no
                    // terminator. The test also keeps a negative value from becoming a huge
                    // size_t.
                    if (prec > 0)
                        while (len < static_cast<size_t>(prec) && s[len]) ++len;
                } else {
                    len = std::strlen(s);
                }
                break;
            }
            case 'e':
            case 'f':
            case 'g':
            case 'n': {
                f8 value = va_arg(ap, double);
                // Every float directive takes a second argument, the decimal character. A caller
                // that leaves it out puts all later arguments out of step.
                char dec = static_cast<char>(va_arg(ap, int) & 0xFF);
                i4 w = has_width ? static_cast<i4>(width) : 20;
                i4 p = has_prec ? static_cast<i4>(prec) : 3;
                // CVfa needs width + 2 bytes; a wider field is padded below.
                char fbuf[512];
                // Limits the width to 510, which with the 2 extra bytes fills fbuf exactly. For
                // "%600.2f" CVfa gets 510 and si_field pads the result to 600.
                if (w > static_cast<i4>(sizeof fbuf) - 2) w = sizeof fbuf - 2;
                i2 flen = 0;
                CVfa(w, p, conv, dec, fbuf, &flen, value);
                fbuf[flen < 0 ? 0 : flen] = '\0';
                // Passes nocut, as cutting a float would drop digits. The continue then skips the
                // common si_field call below, which would write num.
                si_field(out, fbuf, std::strlen(fbuf), has_width, static_cast<size_t>(width),
                         left, zero, true);
                continue;
            }
            case '%':
            default:
                // An unknown conversion prints its own letter and takes no argument; "%%" works
                // the same way and prints one percent sign.
                num[0] = conv;
                len = 1;
                break;
        }
        si_field(out, text, len, has_width, static_cast<size_t>(width), left, zero, nocut);
    }
    if (out.buf) *out.buf = '\0';
}

STATUS SIfprintf(FILE* stream, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    SIdofrmt(0, stream, format, ap);
    va_end(ap);
    return OK;
}

STATUS SIprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    SIdofrmt(0, stdout, format, ap);
    va_end(ap);
    return OK;
}

// Any value of which other than 0 or 1 selects stderr. The flush sends the text out before the
// call returns.
i4 SIstd_write(i4 which, const char* text) {
    FILE* s = which == 0 ? stdin : which == 1 ? stdout : stderr;
    SIfprintf(s, "%s", text);
    fflush(s);
    return 1;
}

STATUS SIopen(const LO_PATH* loc, const char* mode, FILE** stream) {
    *stream = nullptr;
    // Stays null for a null or unknown mode, which is reported before the location is looked at.
    // "rw" becomes "r+", which neither creates nor truncates the file.
    const char* cmode = nullptr;
    if (mode) {
        // "e": close-on-exec from the open on, so no child started by
        // another thread in between inherits the descriptor.
        if (!std::strcmp(mode, "r")) cmode = "re";
        else if (!std::strcmp(mode, "w")) cmode = "we";
        else if (!std::strcmp(mode, "a")) cmode = "ae";
        else if (!std::strcmp(mode, "rw")) cmode = "r+e";
    }
    if (!cmode) return SI_BAD_SYNTAX;
    if (!loc || !loc->string) return SI_CANT_OPEN;
    FILE* f = fopen(loc->string, cmode);
    if (!f) return SI_CANT_OPEN;
    *stream = f;
    return OK;
}

// Checks the file type on the open descriptor, not on the path, so the file checked is the one
// that is used. Success returns a descriptor set back to blocking, which the caller must close;
// otherwise the result is -1 with the reason in errno, EISDIR for a directory and EINVAL for other
// special files.
int SIopen_regular_fd(const char* path) {
    // Not blocking: a FIFO opens at once and is then refused.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    int e = 0;
    if (fstat(fd, &st) != 0) e = errno;
    else if (!S_ISREG(st.st_mode)) e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (const int fl = fcntl(fd, F_GETFL); fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        e = errno;
    if (e == 0) return fd;
    close(fd);
    // Set after close, which may change errno itself.
    errno = e;
    return -1;
}

FILE* SIfopen_regular(const char* path) {
    const int fd = SIopen_regular_fd(path);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "r");
    // On success the stream owns the descriptor and fclose closes it. On failure nobody does, so
    // it is closed here with the errno of fdopen kept.
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

// Unlike SIopen in mode "r", this refuses directories, FIFOs and devices. The detailed errno is
// folded into SI_CANT_OPEN.
STATUS SIopen_regular(const LO_PATH* loc, FILE** stream) {
    *stream = nullptr;
    if (!loc || !loc->string) return SI_CANT_OPEN;
    FILE* f = SIfopen_regular(loc->string);
    if (!f) return SI_CANT_OPEN;
    *stream = f;
    return OK;
}

STATUS SIcreate(const LO_PATH* loc) {
    if (!loc || !loc->string) return SI_CANT_CREATE;
    // O_EXCL joins the existence check and the creation in one step, so of several callers racing
    // for the same name only one gets OK.
    int fd = open(loc->string, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? SI_EXISTS : SI_CANT_CREATE;
    close(fd);
    return OK;
}

STATUS SIgetrec(char* buf, i4 size, FILE* stream) {
    // Below 2 there is no room for a character and the terminator. A longer line is split: with
    // size 8 one call returns at most 7 bytes and the next call goes on from there.
    if (!stream || size < 2) return ENDFILE;
    return fgets(buf, size, stream) ? OK : ENDFILE;
}

// The count is valid whatever the status. Asking for 10 bytes of a 4-byte file gives count 4 with
// ENDFILE, and the next call gives 0 with ENDFILE. FAIL means that some bytes arrived before the
// read stopped for a reason other than the end.
STATUS SIread(FILE* stream, i4 size, i4* count, char* buf) {
    *count = 0;
    if (size <= 0) return OK;
    // Cleared so that a value left by an earlier call is not taken for an error of this read.
    errno = 0;
    size_t n = fread(buf, 1, static_cast<size_t>(size), stream);
    *count = static_cast<i4>(n);
    if (n == static_cast<size_t>(size)) return OK;
    if (n > 0) return feof(stream) ? ENDFILE : FAIL;
    if (ferror(stream) && errno != 0) return LOerrno(errno);
    return ENDFILE;
}

// The count is what the stream accepted. As stdio buffers, an error of the device may show only at
// a later flush or close.
STATUS SIwrite(i4 size, const char* data, i4* count, FILE* stream) {
    *count = 0;
    if (size <= 0) return OK;
    errno = 0;
    size_t n = fwrite(data, 1, static_cast<size_t>(size), stream);
    *count = static_cast<i4>(n);
    if (n == 0) return LOerrno(errno);
    return n < static_cast<size_t>(size) ? FAIL : OK;
}

i4 SIisopen(FILE* stream) {
    if (!stream) return 0;
    int fd = fileno(stream);
    if (fd < 0 || fd > qzCL_get_fd_table_size()) return 0;
    struct stat st;
    // Asks the system about the descriptor, so a stream whose descriptor was closed underneath it
    // counts as not open.
    return fstat(fd, &st) == 0 ? 1 : 0;
}

// The first closed stream in the order stdin, stdout, stderr decides the status.
STATUS SIeqinit() {
    if (!SIisopen(stdin)) return SI_STDIN_CLOSED;
    if (!SIisopen(stdout)) return SI_STDOUT_CLOSED;
    if (!SIisopen(stderr)) return SI_STDERR_CLOSED;
    return OK;
}
