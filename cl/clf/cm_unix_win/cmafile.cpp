// Choosing the installation's character set and reading and writing its
// description file.
//
// "desc.chx" (768 bytes, no header), in charsets/<name>/ below the files
// directory, <name> the character-set name in lower case:
//
//   offset 0    256 x u16 little-endian  attribute of byte 0x00, 0x01, ... 0xFF
//   offset 512  256 x u8                 case partner of byte 0x00 ... 0xFF
//
// Example: 'A' (0x41) with the attribute 0x0A01 is the two bytes 0x01 0x0A
// at offset 0x82; its case partner 'a' is the byte 0x61 at offset 0x241.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <fcntl.h>
#include <unistd.h>

#include "cl/clf/cm_unix_win/cmlocal.h"
#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"

namespace {

constexpr const char kSource[] = "cl/clf/cm_unix_win/cmafile";
constexpr u_i2 kCallOpen = 35;
constexpr u_i2 kCallRead = 38;
constexpr u_i2 kCallWrite = 57;

void set_err(CL_SYSCALL_ERROR* err, u_i2 callid, i4 errnum, i4 line) {
    cm_set_err(err, kSource, callid, errnum, line);
}

// The loaded description file in the layout the tables are read in.
struct CM_READATTR {
    u_i2 attr[256];
    u_i1 casetab[256];
};
static_assert(sizeof(CM_READATTR) == CM_DESC_SIZE);
static_assert(offsetof(CM_READATTR, casetab) == 512);

CM_READATTR Readattr;

// Every thread reads the tables and flags without a lock. A selection
// writes only what changes, so choosing the set in force again (each
// configuration store and each runtime start does) disturbs no reader;
// selections themselves take turns.
std::mutex cm_select_lock;

template <class T>
void put(T& slot, std::type_identity_t<T> value) {
    if (slot != value) slot = value;
}

void reset_tables() {
    put(CM_AttrTab, CM_DefAttrTab);
    put(CM_CaseTab, CM_DefCaseTab);
    put(CM_UTF8Bytes, CM_BytesForUTF8);
}

// Reads the 768 bytes of path and puts them in force. Open failure or a
// short read: 1 with err filled; the tables in force stay as they are.
STATUS load_desc(const char* path, CL_SYSCALL_ERROR* err) {
    const int fd = SIopen_regular_fd(path);
    if (fd < 0) {
        set_err(err, kCallOpen, errno, __LINE__);
        return FAIL;
    }
    u_i1 raw[CM_DESC_SIZE];
    std::size_t got = 0;
    errno = 0;
    while (got < sizeof raw) {
        const ssize_t n = read(fd, raw + got, sizeof raw - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const int read_errno = errno;
    close(fd);
    if (got != sizeof raw) {
        set_err(err, kCallRead, read_errno, __LINE__);
        return FAIL;
    }
    CM_READATTR loaded;
    for (int i = 0; i < 256; ++i) loaded.attr[i] = static_cast<u_i2>(raw[2 * i] | (raw[2 * i + 1] << 8));
    std::memcpy(loaded.casetab, raw + 512, 256);
    const bool in_force = CM_AttrTab == Readattr.attr && CM_CaseTab == Readattr.casetab;
    if (!in_force || std::memcmp(&loaded, &Readattr, sizeof loaded) != 0) {
        // Another set, or this one's file changed: the buffer is filled
        // while the defaults are in force.
        reset_tables();
        Readattr = loaded;
    }
    put(CM_AttrTab, Readattr.attr);
    put(CM_CaseTab, Readattr.casetab);
    put(CM_UTF8Bytes, CM_BytesForUTF8);
    return OK;
}

bool exists(const char* path) { return access(path, F_OK) == 0; }

}  // namespace

STATUS cm_desc_path(const char* name, char* buf, CL_SYSCALL_ERROR* err) {
    char lname[9];
    std::size_t n = std::strlen(name);
    if (n > 8) {
        set_err(err, kCallOpen, ENAMETOOLONG, __LINE__);
        return FAIL;
    }
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            set_err(err, kCallOpen, EINVAL, __LINE__);
            return FAIL;
        }
        lname[i] = c;
    }
    lname[n] = 0;

    LO_PATH files;
    char sub[9 + 9];
    QZSTpolycat(2, "charsets/", lname, sub);
    LO_PATH loc;
    if (NMloc(NM_FILES, LO_KIND_DIR, nullptr, &files) != OK || LOcopy(&files, buf, &loc) != OK ||
        LOfaddpath(&loc, sub, &loc) != OK || LOfstfile("desc.chx", &loc) != OK) {
        set_err(err, kCallOpen, errno, __LINE__);
        return FAIL;
    }
    return OK;
}

void CMget_charset_name(char* name) {
    char* inst = nullptr;
    NMgtAt("QZ_INSTALLATION", &inst);
    char var[31];
    if (inst && *inst)
        QZSTlpolycat(2, 30, "QZ_CHARSET", inst, var);
    else
        STlcopy("QZ_CHARSET", var, 30);
    char* value = nullptr;
    NMgtAt(var, &value);
    if (value)
        STlcopy(value, name, 8);
    else
        name[0] = 0;
}

STATUS CMset_charset(CL_SYSCALL_ERROR* err) {
    char name[9];
    CMget_charset_name(name);
    return CMset_attr(name, err);
}

// Whatever fails leaves the default tables in force.
STATUS CMset_attr(const char* name, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    std::lock_guard<std::mutex> turn(cm_select_lock);
    STATUS st = OK;
    if (name && *name) {
        char path[LO_MAX_LOC + 1];
        const CM_CHARSET_ROW* row = charsets;
        if (cm_desc_path(name, path, err) != OK) {
            st = FAIL;
        } else if (!exists(path)) {
            set_err(err, kCallOpen, errno, __LINE__);
            st = CM_NOCHARSET;
        } else {
            if (QZSTbcompare(name, 0, "utf8", 0, 1) == 0) put(CM_isUTF8, 1);
            while (row->name[0] && QZSTbcompare(name, 0, row->name, 0, 1) != 0) ++row;
            if (!row->name[0]) {
                set_err(err, kCallOpen, ENOENT, __LINE__);
                st = CM_NOCHARSET;
            } else {
                put(CM_isDBL, row->dbl);
                QZSTinit();
                CVinit();
                st = load_desc(path, err);
            }
        }
    }
    if (st != OK || !name || !*name) reset_tables();
    return st;
}

STATUS CMread_attr(const char* name, const char* path, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    std::lock_guard<std::mutex> turn(cm_select_lock);
    STATUS st = OK;
    char buf[LO_MAX_LOC + 1];
    if (!name || !*name) {
        st = OK;
    } else if (path && std::strlen(path) > static_cast<std::size_t>(LO_MAX_LOC)) {
        set_err(err, kCallOpen, ENAMETOOLONG, __LINE__);
        st = FAIL;
    } else if (!path && cm_desc_path(name, buf, err) != OK) {
        st = FAIL;
    } else if (!exists(path ? path : buf)) {
        set_err(err, kCallOpen, errno, __LINE__);
        st = CM_NOCHARSET;
    } else {
        st = load_desc(path ? path : buf, err);
    }
    if (st != OK || !name || !*name) reset_tables();
    return st;
}

STATUS CMwrite_attr(const char* name, const void* data, CL_SYSCALL_ERROR* err) {
    CL_CLEAR_ERR(err);
    char path[LO_MAX_LOC + 1];
    if (!name || cm_desc_path(name, path, err) != OK) return FAIL;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        set_err(err, kCallOpen, errno, __LINE__);
        return FAIL;
    }
    const ssize_t n = write(fd, data, CM_DESC_SIZE);
    const int write_errno = errno;
    if (close(fd) != 0 || n != CM_DESC_SIZE) {
        set_err(err, kCallWrite, n != CM_DESC_SIZE ? write_errno : errno, __LINE__);
        return FAIL;
    }
    return OK;
}
