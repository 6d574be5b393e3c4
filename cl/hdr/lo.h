// LO: locations. The one way the system names files and directories.
//
// A location (LO_PATH) points into a character buffer that the caller owns
// and records where, inside that text, the directory part and the file part
// begin. LO never allocates or frees the caller's buffer; the operations
// that lengthen the text (LOfstfile, LOaddpath, LOuniq, LOcompose) write into
// it, so the buffer must hold the longest result (LO_MAX_LOC + 1 bytes is
// always enough). Paths are POSIX paths with '/' as the only separator.
//
// Threads: no locks. A location belongs to one thread at a time; LOuniq's
// counter is a plain process global (make unique names from one thread).
#pragma once

#include "cl/hdr/compat.h"
#include "cl/hdr/tm.h"

inline constexpr int LO_MAX_LOC = 256;      // longest location text
inline constexpr int LO_MAX_ELEMENT = 256;  // longest path element before its '/'

// How the text of a location is parsed (LOfroms). 0, 2, 4 parse like 1, 3,
// 5; 6 clears the location (status 1); above 7 behaves like 7.
inline constexpr i4 LO_KIND_PATH_FILE = 1;  // optional directory, then a file name
inline constexpr i4 LO_KIND_FILE = 3;       // a single file name, no '/'
inline constexpr i4 LO_KIND_DIR = 5;        // a directory path
inline constexpr i4 LO_KIND_COMPOSED = 7;   // not parsed

struct LO_LIST_STATE;  // a listing in progress (internal)

struct LO_PATH {
    char* path;             // start of the directory part, or null
    char* fname;            // start of the file name; end of text for a directory
    char* string;           // the caller's buffer holding the whole text
    LO_LIST_STATE* dirp;    // open listing of LOlist, or null
    i1 kind;                // LO_KIND_*
};

// Answer of LOinfo.
struct LO_FILE_INFO {
    i4 li_type;         // LO_IS_*
    i4 li_perms;        // LO_P_* for the calling process
    i8 li_size;         // bytes; 0 unless a regular file
    TM_INSTANT li_last; // last modification (microseconds 0)
};
static_assert(sizeof(LO_FILE_INFO) == 24);
static_assert(offsetof(LO_FILE_INFO, li_size) == 8);
static_assert(offsetof(LO_FILE_INFO, li_last) == 16);

// LO_FILE_INFO.li_type
inline constexpr i4 LO_IS_DIR = 1;
inline constexpr i4 LO_IS_FILE = 2;     // with LO_I_TYPE: anything not a directory
inline constexpr i4 LO_IS_LNK = 4;
inline constexpr i4 LO_IS_CHR = 5;
inline constexpr i4 LO_IS_BLK = 6;
inline constexpr i4 LO_IS_FIFO = 7;
inline constexpr i4 LO_IS_SOCK = 8;
inline constexpr i4 LO_IS_UNKNOWN = 9;

// LO_FILE_INFO.li_perms
inline constexpr i4 LO_P_WRITE = 1;
inline constexpr i4 LO_P_READ = 2;
inline constexpr i4 LO_P_EXECUTE = 4;

// LOinfo request flags
inline constexpr i4 LO_I_TYPE = 0x01;
inline constexpr i4 LO_I_PERMS = 0x02;
inline constexpr i4 LO_I_SIZE = 0x04;
inline constexpr i4 LO_I_LAST = 0x08;
inline constexpr i4 LO_I_XTYPE = 0x10;
inline constexpr i4 LO_I_LSTAT = 0x20;
inline constexpr i4 LO_I_ALL = 0x1F;

// LOisdir answers
inline constexpr i2 LO_ISDIR = 1;
inline constexpr i2 LO_ISFILE = 2;

// Statuses (facility 0x111).
inline constexpr STATUS LO_ADD_ABSOLUTE = 0x11101;   // path to append is absolute
inline constexpr STATUS LO_BAD_NAME = 0x11102;       // element too long or text unfit for the kind
inline constexpr STATUS LO_NO_SUCH = 0x11103;        // no such file, or a needed part is missing
inline constexpr STATUS LO_NO_PERM = 0x11104;        // permission denied, or unlink failed
inline constexpr STATUS LO_NO_SPACE = 0x11105;       // no space, or the file table is full
inline constexpr STATUS LO_NOT_FILE = 0x11106;       // rename source is not a plain file
inline constexpr STATUS LO_NULL_ARG = 0x11107;       // null or empty argument
inline constexpr STATUS LO_CWD_TOO_LONG = 0x1110A;   // current directory path too long
inline constexpr STATUS LO_TOO_MANY_FILES = 3005;    // process has too many open files

// Set to 1 once LOchange has changed the working directory.
extern i4 qzloChanged;

// Maps a system error number to an LO status (EPERM/EACCES, ENOENT/ENOTDIR,
// ENFILE/ENOSPC, EMFILE; everything else 1).
STATUS LOerrno(i4 errnum);

// Makes loc from the text in the caller's buffer `string`, parsed by kind.
// Null string or loc: LO_NULL_ARG. Bad text: LO_BAD_NAME and a cleared loc.
// A kind-5 text ending in '/' loses that '/' (written as NUL in the buffer).
STATUS LOfroms(i4 kind, char* string, LO_PATH* loc);

// Copies loc's text into buffer (unless it is that buffer) and parses it
// into newloc with loc's kind.
STATUS LOcopy(const LO_PATH* loc, char* buffer, LO_PATH* newloc);

// The location's text.
STATUS LOtos(const LO_PATH* loc, char** string);

// Writes "path/" "file" ".ext" (each only when non-empty) into loc's buffer
// and parses it (5 path only, 7 path and file/ext, 3 otherwise). Node and
// version are ignored.
STATUS LOcompose(const char* node, const char* path, const char* file, const char* ext,
                 const char* version, LO_PATH* loc);

// Splits loc into caller buffers (each at least LO_MAX_LOC + 1 bytes; any
// may be null). Node and version are always empty.
STATUS LOdetail(const LO_PATH* loc, char* node, char* path, char* file, char* ext,
                char* version);

// Appends the relative directory tail to the directory head into result
// (result may be head). Null: LO_NULL_ARG; absolute tail: LO_ADD_ABSOLUTE;
// a part missing: LO_NO_SUCH; result longer than LO_MAX_LOC: LO_BAD_NAME.
STATUS LOaddpath(LO_PATH* head, const LO_PATH* tail, LO_PATH* result);
STATUS LOfaddpath(LO_PATH* head, const char* text, LO_PATH* result);

// Sets loc's file name (replacing any old one and what followed it); kind
// 5 becomes 1, 7 becomes 3. Name longer than 256: status 1, nothing changed.
STATUS LOfstfile(const char* name, LO_PATH* loc);
STATUS LOstfile(const LO_PATH* from, LO_PATH* loc);

// 1 when the path part starts with '/', else 0.
i4 LOisfull(const LO_PATH* loc);

// 0 when the location exists, else the mapped error.
STATUS LOexist(const LO_PATH* loc);

// *flag LO_ISDIR or LO_ISFILE; a failed stat sets 0 and returns 1.
STATUS LOisdir(const LO_PATH* loc, i2* flag);

// Describes what loc names as *flags asks. Failure: *flags 0, mapped error.
STATUS LOinfo(const LO_PATH* loc, i4* flags, LO_FILE_INFO* info);

// Size of a regular file, 0 for anything else; failure: -1, mapped error.
STATUS LOsize(const LO_PATH* loc, i8* size);

// Last modification; failure: both fields -1, mapped error.
STATUS LOlast(const LO_PATH* loc, TM_INSTANT* instant);

// Kind 5: a directory (0700); other kinds: an empty file (0664).
STATUS LOcreate(const LO_PATH* loc);

// Deletes a file, or a directory location (path, no file name) with its
// plain files (LOdeldir).
STATUS LOdelete(const LO_PATH* loc);
STATUS LOdeldir(const char* path);

// Renames a plain file: LO_NOT_FILE when from is not one; otherwise the
// rename call's result (0, or (STATUS)-1).
STATUS LOrename(const LO_PATH* from, const LO_PATH* to);

// Lists dir's entries (never "." or ".."): each call parses the next bare
// name into entry (kind 5 for a directory, else 3) and returns 0; the text
// stays valid until the next LOlist/LOendlist on dir. At the end the listing
// closes itself and ENDFILE is returned. LOendlist ends a listing early.
STATUS LOlist(LO_PATH* dir, LO_PATH* entry);
STATUS LOendlist(LO_PATH* dir);

// The working directory as a kind-5 location in buffer (LO_MAX_LOC + 1).
STATUS LOgt(char* buffer, LO_PATH* loc);
// "./" as a kind-5 location ('.' stays in buffer).
STATUS LOfakepwd(char* buffer, LO_PATH* loc);
// Changes the working directory to a directory location.
STATUS LOchange(const LO_PATH* loc);

// Sets a unique file name (prefix, %05x process group, %08X counter,
// ".suffix" cut to 3) as loc's file name.
STATUS LOuniq(const char* prefix, const char* suffix, LO_PATH* loc);

// Writes the owner's user name into the buffer *name points at (at least
// 33 bytes). Stat failure: mapped error; owner without a user entry: 1.
STATUS LOgetowner(const LO_PATH* loc, char** name);
