// Reading and writing configuration files ("config.dat", "protect.dat").
//
// File grammar (docs/config-store.md has the full page):
//
//   file      := { line }            lines of at most 1023 bytes + newline;
//                                    a longer line is a syntax error
//   resource  := name blanks* (':' | '=') value
//   name      := element { '.' element }       starts in column 1
//   element   := '*' | start { cont } [ '*' ]  start: letter digit _
//                                              cont:  start - $ @ #
//   value     := { word | quoted }   on this line and on following lines
//                                    that begin with white space; tokens
//                                    are joined with nothing between them
//   word      := run of non-blank, non-reserved bytes, not starting with
//                ':' or '='          reserved: ' " ` \ #
//   quoted    := "'" { char | escape } "'"     within one line
//   escape    := \b \f \n \r \t \\ \' | \ooo (1-3 octal digits, not 0)
//                | \ followed by any other character (both kept)
//   comment   := '#' to the end of the line
//
// Written form: "NAME:" padded with blanks so the value starts at byte 40
// (one blank when the name is longer), then the value as a word, or quoted
// with escapes when it holds white space, a reserved character, starts with
// ':' or '=', or holds bytes that are not whole characters (written \ooo).
// A value too long for one line continues as quoted pieces on lines that
// start with a blank.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/clf/pm/pmint.h"
#include "cl/hdr/id.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"

namespace {

constexpr int LINE_BUF = PM_MAX_LINE;  // fgets buffer: 1023 bytes + NUL
constexpr size_t WRITE_LINE = 1000;    // longest written line, newline included
constexpr size_t VALUE_COLUMN = 40;

enum class Tok { End, Name, Colon, Word, String, Error };

// Tokens of one file. A word or quoted string is appended to the caller's
// value as it is read; a name stays in the line (name_at, name_len) until
// the next line is read, which the look-ahead never does.
struct Lexer {
    FILE* file = nullptr;
    char line[LINE_BUF];  // read only up to what fgets wrote
    size_t pos = 0;
    bool have_line = false;
    i4 lineno = 0;
    bool error_in_column1 = false;
    bool pushed = false;  // one token of look-ahead
    Tok pushed_tok = Tok::End;
    size_t name_at = 0;
    size_t name_len = 0;
    pm::ByteClasses classes;

    bool too_long = false;  // the line just read did not fit the buffer

    // The next line when the current one is used up; false at the end of
    // the file or (too_long set) at a line longer than the buffer holds:
    // its tail would otherwise be read as a line of its own, a resource
    // planted in column 1 of a long value.
    bool need_line() {
        if (!have_line || line[pos] == '\0') {
            if (std::fgets(line, sizeof line, file) == nullptr) return false;
            have_line = true;
            pos = 0;
            lineno++;
            const size_t n = std::strlen(line);
            if (n == sizeof line - 1 && line[n - 1] != '\n') {
                const int c = std::fgetc(file);  // a full buffer: the newline or the end may follow
                if (c != '\n' && c != EOF) {
                    // A line that starts a resource or a comment ends the
                    // value before it, as a bad name in column 1 does.
                    too_long = true;
                    error_in_column1 = line[0] != ' ' && line[0] != '\t';
                    return false;
                }
            }
        }
        return true;
    }

    void skip_line() { pos += std::strlen(line + pos); }

    Tok name() {
        size_t start = pos;
        for (;;) {
            const char* p = line + pos;
            int n = classes.len(p);
            if (*p == '*') {
                pos++;
                const char* q = line + pos;
                if (classes.letter(q, classes.len(q))) return Tok::Error;
            } else if (classes.name_start(p, n)) {
                pos += static_cast<size_t>(n);
                for (;;) {
                    const u_i1 k = classes.of(line[pos]);
                    if (k & pm::ByteClasses::kSingle) {
                        if (!(k & pm::ByteClasses::kCont)) break;
                        pos++;
                        continue;
                    }
                    const char* q = line + pos;
                    int m = pm::char_len(q);
                    if (!pm::is_name_cont(q, m)) break;
                    pos += static_cast<size_t>(m);
                }
                if (line[pos] == '*') pos++;
            } else {
                return Tok::Error;  // leading dot, two dots, other character
            }
            if (line[pos] != '.') break;
            pos++;
        }
        name_at = start;
        name_len = pos - start;
        return Tok::Name;
    }

    // Plain runs are appended whole; an error takes back what the token
    // had appended.
    Tok quoted(std::string& out) {
        const size_t mark = out.size();
        pos++;  // the opening quote
        for (;;) {
            size_t run = pos;
            while (line[pos] != '\0' && line[pos] != '\n' && line[pos] != '\'' &&
                   line[pos] != '\\')
                pos += static_cast<size_t>(classes.len(line + pos));
            out.append(line + run, pos - run);
            char c = line[pos];
            if (c == '\0' || c == '\n') break;
            if (c == '\'') {
                pos++;
                return Tok::String;
            }
            char d = line[pos + 1];
            switch (d) {
            case 'b': out += '\b'; pos += 2; continue;
            case 'f': out += '\f'; pos += 2; continue;
            case 'n': out += '\n'; pos += 2; continue;
            case 'r': out += '\r'; pos += 2; continue;
            case 't': out += '\t'; pos += 2; continue;
            case '\\': out += '\\'; pos += 2; continue;
            case '\'': out += '\''; pos += 2; continue;
            case '\0':
            case '\n':
                break;
            default:
                if (d >= '0' && d <= '7') {
                    int v = 0, digits = 0;
                    pos++;
                    while (digits < 3 && line[pos] >= '0' && line[pos] <= '7') {
                        v = v * 8 + (line[pos] - '0');
                        pos++;
                        digits++;
                    }
                    v &= 0xFF;
                    if (v == 0) break;
                    out += static_cast<char>(v);
                } else {
                    int n = classes.len(line + pos + 1);
                    out.append(line + pos, static_cast<size_t>(1 + n));
                    pos += static_cast<size_t>(1 + n);
                }
                continue;
            }
            break;
        }
        out.resize(mark);
        return Tok::Error;
    }

    Tok next(std::string& out) {
        if (pushed) {
            pushed = false;
            return pushed_tok;
        }
        for (;;) {
            if (!need_line()) return too_long ? Tok::Error : Tok::End;
            const char* p = line + pos;
            if (*p == ' ' || *p == '\t') {  // the usual blanks, without the character tests
                do pos++;
                while (line[pos] == ' ' || line[pos] == '\t');
                continue;
            }
            int n = classes.len(p);
            if (classes.white(p, n)) {
                pos += static_cast<size_t>(n);
                continue;
            }
            if (*p == '#') {
                skip_line();
                continue;
            }
            if (pos == 0) {
                Tok t = name();
                error_in_column1 = t == Tok::Error;
                return t;
            }
            if (*p == ':' || *p == '=') {
                pos++;
                return Tok::Colon;
            }
            if (*p == '\'') return quoted(out);
            if (pm::is_reserved(*p)) return Tok::Error;
            const size_t start = pos;
            while (line[pos] != '\0') {
                const u_i1 k = classes.of(line[pos]);
                if (k & pm::ByteClasses::kSingle) {
                    if (k & (pm::ByteClasses::kWhite | pm::ByteClasses::kReserved)) break;
                    pos++;
                    continue;
                }
                const char* q = line + pos;
                int m = pm::char_len(q);
                if (pm::is_white(q, m) || pm::is_reserved(*q)) break;
                pos += static_cast<size_t>(m);
            }
            out.append(line + start, pos - start);
            return Tok::Word;
        }
    }

    void push(Tok t) {
        pushed = true;
        pushed_tok = t;
    }
};

void report(PM_ERR_FUNC routine, STATUS status, i4* lineno, const char* path) {
    if (routine == nullptr) return;
    ER_MSG_PARAM params[2];
    i4 n = 0;
    if (lineno) params[n++] = {-1, lineno};
    params[n++] = {-1, const_cast<char*>(path)};
    routine(status, n, params);
}

// Reads one file into the store. OK, the open status (after reporting
// PM_OPEN_FAILED), or PM_SYNTAX_ERROR after reporting it.
STATUS load_file(PM_STORE* ctx, const std::string& path, PM_ERR_FUNC routine) {
    char buf[LO_MAX_LOC + 1];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    LO_PATH loc;
    FILE* f = nullptr;
    STATUS st = LOfroms(LO_KIND_PATH_FILE, buf, &loc);
    if (st == OK && path.size() <= LO_MAX_LOC) st = SIopen_regular(&loc, &f);
    if (st == OK && f == nullptr) st = SI_CANT_OPEN;
    if (st != OK) {
        report(routine, PM_OPEN_FAILED, nullptr, path.c_str());
        return st != OK ? st : SI_CANT_OPEN;
    }
    Lexer lx;
    lx.file = f;
    char name[LINE_BUF];
    std::string value;
    STATUS result = OK;
    for (;;) {
        value.clear();
        Tok t = lx.next(value);
        if (t == Tok::End) break;
        if (t != Tok::Name) {
            result = PM_SYNTAX_ERROR;
            break;
        }
        std::memcpy(name, lx.line + lx.name_at, lx.name_len);
        name[lx.name_len] = '\0';
        if (lx.next(value) != Tok::Colon) {
            result = PM_SYNTAX_ERROR;
            break;
        }
        do t = lx.next(value);
        while (t == Tok::Word || t == Tok::String);
        lx.push(t);
        // A bad name in column 1 ends this resource before failing; an
        // error inside the value leaves the resource unfinished.
        bool finished = lx.pushed_tok != Tok::Error || lx.error_in_column1;
        if (finished && (ctx->restriction == nullptr || REexec(ctx->restriction, name)))
            pm::replace(ctx, name, value.c_str(), lx.classes);
        if (lx.pushed_tok == Tok::Error) {
            result = PM_SYNTAX_ERROR;
            break;
        }
    }
    std::fclose(f);
    if (result == PM_SYNTAX_ERROR) {
        i4 lineno = lx.lineno;
        report(routine, PM_SYNTAX_ERROR, &lineno, path.c_str());
    }
    return result;
}

std::string admin_file(const char* file) {
    LO_PATH loc;
    if (NMloc(9, LO_KIND_FILE, file, &loc) != OK) return {};
    char* s = nullptr;
    LOtos(&loc, &s);
    return s ? s : "";
}

bool set_and_not_empty(const char* var, std::string* out = nullptr) {
    char* v = nullptr;
    NMgtAt(var, &v);
    if (v == nullptr || *v == '\0') return false;
    if (out) *out = v;
    return true;
}

// The private configuration directory asked for, or "".
std::string config_local_dir() {
    std::string dir;
    if (!set_and_not_empty("QZ_CONFIG_LOCAL", &dir) || dir == "ON") return {};
    return dir;
}

// True when the store grants the calling user the CONFIG_LOCAL privilege.
bool has_config_local(PM_STORE* ctx) {
    // The real user: IDname answers the administrator while its first call
    // is loading this very store.
    char user[ID_NAME_MAX];
    char* up = user;
    IDrealname(&up);
    std::string key = std::string("qz.") + PMhost() + ".privileges.user." + user;
    const char* value = nullptr;
    if (pm::get(ctx, key.c_str(), &value) != OK) return false;
    std::string words(value);
    for (auto& c : words)
        if (c == ',') c = ' ';
    char* list[51] = {};
    i4 count = 50;
    QZSTgetwords(words.data(), &count, list);
    for (i4 i = 0; i < count; i++)
        if (list[i] && std::strncmp(list[i], "CONFIG_LOCAL", 12) == 0) return true;
    return false;
}

// Chained load: "config.dat", "protect.dat" of the admin directory, then
// the private file for a privileged user (unless private is false).
STATUS load_chain(PM_STORE* ctx, PM_ERR_FUNC routine, bool private_file) {
    STATUS st = load_file(ctx, admin_file("config.dat"), routine);
    if (st != OK) return st;
    std::string protect = admin_file("protect.dat");
    struct stat sb;
    if (!protect.empty() && ::stat(protect.c_str(), &sb) == 0 && sb.st_size > 0) {
        st = load_file(ctx, protect, routine);
        if (st != OK) return st;
    }
    if (private_file) {
        std::string dir = config_local_dir();
        if (!dir.empty() && has_config_local(ctx))
            st = load_file(ctx, dir + "/config.dat", routine);
    }
    return st;
}

// Whether a QZ_CONFIG_LOCAL directory may replace the admin files: the
// same privilege that admits the private file after "protect.dat", read
// from the admin files in a context of its own.
bool config_local_permitted() {
    PM_STORE* probe = nullptr;
    bool ok = false;
    if (PMmInit(&probe) == OK) {
        if (load_chain(probe, nullptr, false) == OK) ok = has_config_local(probe);
        PMmFree(probe);
    }
    return ok;
}

bool is_config_dat(LO_PATH* location) {
    char node[LO_MAX_LOC + 1], path[LO_MAX_LOC + 1], file[LO_MAX_LOC + 1],
        ext[LO_MAX_LOC + 1], version[LO_MAX_LOC + 1];
    if (LOdetail(location, node, path, file, ext, version) != OK) return false;
    return std::strcmp(file, "config") == 0 && std::strcmp(ext, "dat") == 0;
}

std::string location_text(LO_PATH* location) {
    char* s = nullptr;
    LOtos(location, &s);
    return s ? s : "";
}

// ---- writing ----

// Is the value safe as one word token?
bool plain_word(const std::string& v) {
    if (v.empty()) return true;
    if (v[0] == ':' || v[0] == '=') return false;
    for (const char* p = v.c_str(); *p;) {
        int n = pm::char_len(p);
        if (!pm::char_complete(p, n) || pm::is_white(p, n) || pm::is_reserved(*p)) return false;
        p += n;
    }
    return true;
}

// The value as quoted pieces, each holding at most `room` bytes of escaped
// text, escapes and characters never split.
std::vector<std::string> quoted_pieces(const std::string& v, size_t room) {
    std::vector<std::string> pieces(1);
    for (const char* p = v.c_str(); *p;) {
        int n = pm::char_len(p);
        std::string unit;
        switch (*p) {
        case '\b': unit = "\\b"; break;
        case '\t': unit = "\\t"; break;
        case '\n': unit = "\\n"; break;
        case '\f': unit = "\\f"; break;
        case '\r': unit = "\\r"; break;
        case '\'': unit = "\\'"; break;
        case '\\': unit = "\\\\"; break;
        default:
            if (pm::char_complete(p, n)) {
                unit.assign(p, static_cast<size_t>(n));
            } else {
                n = 1;
                char oct[5];
                std::snprintf(oct, sizeof oct, "\\%03o", static_cast<u_i1>(*p));
                unit = oct;
            }
        }
        if (pieces.back().size() + unit.size() > room) pieces.emplace_back();
        pieces.back() += unit;
        p += n;
    }
    for (auto& piece : pieces) piece = "'" + piece + "'";
    return pieces;
}

std::string entry_text(const PM_STORE_RECORD* rec) {
    std::string line = std::string(rec->name) + ":";
    if (line.size() <= VALUE_COLUMN - 2)
        line.append(VALUE_COLUMN - line.size(), ' ');
    else
        line += ' ';
    std::string v = rec->value;
    if (plain_word(v) && line.size() + v.size() + 1 <= WRITE_LINE)
        return line + v + "\n";
    auto one = quoted_pieces(v, SIZE_MAX);
    if (line.size() + one[0].size() + 1 <= WRITE_LINE) return line + one[0] + "\n";
    // Too long for one line: continuation lines begin with a blank.
    std::string out = std::string(rec->name) + ":\n";
    for (const auto& piece : quoted_pieces(v, WRITE_LINE - 8)) out += " " + piece + "\n";
    return out;
}

STATUS write_file(PM_STORE* ctx, const std::string& path) {
    // Write beside the target and rename over it, so a failure leaves the
    // previous file as it was. A symbolic link is followed to its target.
    std::string target = path;
    char real[PATH_MAX];
    struct stat sb;
    if (::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode) &&
        ::realpath(path.c_str(), real) != nullptr)
        target = real;
    std::string tmpl = target + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return PM_WRITE_FAILED;
    mode_t mode = 0644;
    if (::stat(target.c_str(), &sb) == 0) {
        mode = sb.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return PM_WRITE_FAILED;
    }
    for (i4 i = 0; ok && i < ctx->count; i++) {
        std::string text = entry_text(ctx->sorted[i]);
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    }
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = ::rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return PM_WRITE_FAILED;
    }
    return OK;
}

}  // namespace

STATUS PMmLoad(PM_STORE* ctx, LO_PATH* location, PM_ERR_FUNC routine) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    if (ctx->loaded) return OK;

    STATUS st;
    std::string local = config_local_dir();
    if (location != nullptr && !is_config_dat(location)) {
        st = load_file(ctx, location_text(location), routine);
    } else if (!local.empty() && config_local_permitted()) {
        st = load_file(ctx, local + "/config.dat", routine);
    } else if (location != nullptr) {
        st = load_file(ctx, location_text(location), routine);
    } else if (!set_and_not_empty("QZ_SYSTEM") && !set_and_not_empty("QZ_CONFIG")) {
        st = PM_NO_QZ_SYSTEM;
    } else {
        if (!local.empty()) report(routine, PM_NO_PRIVILEGE, nullptr, local.c_str());
        st = load_chain(ctx, routine, true);
    }

    ctx->restriction = nullptr;
    if (st == PM_SYNTAX_ERROR) return PM_BAD_FILE;
    if (st == OK) ctx->loaded = 1;
    return st;
}

STATUS PMmWrite(PM_STORE* ctx, LO_PATH* location) {
    if (!pm::context_ok(ctx)) return PM_NO_INIT;
    std::string path;
    std::string local = config_local_dir();
    if (location != nullptr) {
        path = location_text(location);
    } else if (!local.empty() && config_local_permitted()) {
        path = local + "/config.dat";
    } else if (!set_and_not_empty("QZ_SYSTEM") && !set_and_not_empty("QZ_CONFIG")) {
        return PM_NO_QZ_SYSTEM;
    } else {
        path = admin_file("config.dat");
    }
    if (path.empty()) return PM_WRITE_FAILED;
    return write_file(ctx, path);
}
