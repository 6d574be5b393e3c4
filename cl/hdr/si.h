// SI: streams and the system's printf-style formatter.
//
// A stream is the C library's FILE; SI keeps no state of its own and the
// caller closes a stream with fclose. SIdofrmt is the one formatter behind
// SIfprintf, SIprintf and QZSTprintf. It differs from C printf on purpose:
//   - a field width also cuts a converted text that is too long (never the
//     floating-point conversions);
//   - the "0" flag pads before the whole text, a minus sign included
//     ("%05d" of -12 is "00-12");
//   - e, f, g and n take two arguments: the double, then an int whose low
//     byte is the decimal character; default width 20, precision 3;
//   - "%s" of a null pointer prints "<NULL>"; an unknown conversion prints
//     its own character.
// Multi-byte characters (current character set) are never split.
//
// Threads: SIdofrmt is re-entrant; streams are shared at the caller's risk.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "cl/hdr/compat.h"
#include "cl/hdr/lo.h"

// Statuses.
inline constexpr STATUS SI_STDIN_CLOSED = 3010;
inline constexpr STATUS SI_STDOUT_CLOSED = 3011;
inline constexpr STATUS SI_STDERR_CLOSED = 3012;
inline constexpr STATUS SI_BAD_SYNTAX = 0x11901;   // unknown open mode
inline constexpr STATUS SI_CANT_OPEN = 0x11904;    // file cannot be opened
inline constexpr STATUS SI_CANT_CREATE = 0x11905;  // file cannot be created
inline constexpr STATUS SI_EXISTS = 0x11906;       // file to create exists already

// Opens loc's path: mode "r", "w", "a" as in C, "rw" as C "r+". Unknown
// mode: SI_BAD_SYNTAX; failure: SI_CANT_OPEN and *stream null. The stream
// is close-on-exec.
STATUS SIopen(const LO_PATH* loc, const char* mode, FILE** stream);

// Opens an installation or configuration file to read it: without waiting
// on a FIFO that has no writer, and only a regular file. The descriptor is
// close-on-exec and blocking again; -1 with errno on failure (EISDIR for a
// directory, EINVAL for any other file that is not a regular one).
int SIopen_regular_fd(const char* path);

// The same as a stream to read: null with errno on failure.
FILE* SIfopen_regular(const char* path);

// SIopen with mode "r" through SIopen_regular_fd: SI_CANT_OPEN, errno set
// and *stream null for anything but a regular file that opens.
STATUS SIopen_regular(const LO_PATH* loc, FILE** stream);

// Creates loc's file exclusively (0600) and closes it: an atomic
// test-and-create. SI_EXISTS when it is there, else SI_CANT_CREATE.
STATUS SIcreate(const LO_PATH* loc);

// Reads one line, newline included, of at most size - 1 bytes, NUL-ended.
// ENDFILE at end of file or on error.
STATUS SIgetrec(char* buf, i4 size, FILE* stream);

// Reads up to size bytes; *count gets the number read (always, also on a
// short read: a caller must use a partial last block). All read: 0; fewer
// at end of file: ENDFILE; fewer on an error: 1; none read: the mapped
// system error, or ENDFILE.
STATUS SIread(FILE* stream, i4 size, i4* count, char* buf);

// Writes size bytes; *count the number written. None written although
// size > 0: the mapped system error; fewer: 1; else 0.
STATUS SIwrite(i4 size, const char* data, i4* count, FILE* stream);

// Non-zero when the stream is open (descriptor valid and within the table).
i4 SIisopen(FILE* stream);

// 0, or SI_STDIN/STDOUT/STDERR_CLOSED for the first standard stream not open.
STATUS SIeqinit();

// Formats to a stream / to standard output. Always 0.
STATUS SIfprintf(FILE* stream, const char* format, ...);
STATUS SIprintf(const char* format, ...);

// Writes text to standard input (0), output (1) or error (2) and flushes.
// Returns 1.
i4 SIstd_write(i4 which, const char* text);

// The formatter: target is a FILE* when to_buffer is 0, else a character
// buffer that must be large enough and gets a terminating NUL.
void SIdofrmt(i4 to_buffer, void* target, const char* format, va_list ap);

// Opening a file the system writes, reads, makes or removes on a user's
// behalf (traces, logs, COPY's files, evidence files, save files, TC files,
// dumps, socket names). A name may have been planted by another user
// anywhere on its path, so:
//   - a symbolic link, at the last part or in any directory above it, is
//     followed only when it belongs to the user or to root (another user's
//     link is refused wherever it stands, in that user's own directory too),
//     has one name, and stands in a directory no other user can change (one
//     no other user can write, or a sticky one of the user's or root's):
//     elsewhere another user may have moved it there;
//   - the links /proc keeps for descriptors (/dev/stdout, /dev/fd/N,
//     /proc/self/fd/N) naming one of the program's own descriptors, open
//     for what is asked, are that descriptor, duplicated: what the program
//     was given is written (or read) whoever owns it, at its own position,
//     and never emptied;
//   - a new file is created exclusively, with `mode` (less the umask);
//   - an existing file is taken, by what fstat says of the opened
//     descriptor (nothing is checked by name and then reopened), only when
//     it is a regular file of the user's own and, where another user can
//     write its directory, has no second name (a hard link someone else
//     made would choose what is emptied);
//   - a FIFO or a character device only when SI_W_SPECIAL says the caller
//     names one knowingly, and, as a file, with no second name where
//     another user can write its directory (a FIFO must be the user's
//     own, a block device is never written, and a FIFO without a reader
//     is waited for);
//   - anything else (directory, socket) is refused.
// A directory others can write is no reason to refuse by itself. "Another
// user can write a directory" when another user than the user and root
// owns it, when it is open to all, when its group may write and the group
// has a member other than the user and root (by /etc/passwd and
// /etc/group; one not found there counts as such), or when its access list
// lets another user or such a group write.
// Flags:
inline constexpr i4 SI_W_APPEND = 0x1;     // writes go to the end
inline constexpr i4 SI_W_KEEP = 0x2;       // not emptied (the caller decides)
inline constexpr i4 SI_W_EXCL = 0x4;       // only a new file
inline constexpr i4 SI_W_NOCREATE = 0x8;   // only an existing file
inline constexpr i4 SI_W_READ = 0x10;      // opened to read too
inline constexpr i4 SI_W_SPECIAL = 0x20;   // a FIFO or a character device is taken

// Why a name was refused; each status's text says it to the user.
inline constexpr STATUS SI_W_OTHERS_LINK = 0x11907;    // another user's link on the way
inline constexpr STATUS SI_W_OTHERS_FILE = 0x11908;    // another user's file or FIFO
inline constexpr STATUS SI_W_SECOND_NAME = 0x11909;    // a second name where others can write
inline constexpr STATUS SI_W_NOT_PLAIN = 0x1190A;      // not a kind of file the caller takes
inline constexpr STATUS SI_W_OTHERS_WRITE = 0x1190B;   // a program or its directory others can write
inline constexpr STATUS SI_W_LINK_PLACE = 0x1190C;     // a link where another user can change names
inline constexpr STATUS SI_W_PROGRAM_NAMES = 0x1190D;  // a program with a second name

// What an open learnt beside the descriptor.
struct SI_WRITTEN {
    STATUS why;   // 0, or why the name was refused (SI_W_OTHERS_LINK ...)
    i4 made;      // 1: this open created the file
    i4 given;     // 1: the name is a descriptor the program holds (taken as it is)
};

// The descriptor (close-on-exec, blocking unless it is a given one), or -1
// with errno: ELOOP for a link refused (or too many links), EPERM for
// another user's file, EMLINK for a second name, EINVAL for a kind of file
// not taken, else the system's; `out` (may be null) gets why, whether the
// file was made and whether it was given. `dir` is a directory descriptor
// or AT_FDCWD, as for openat; nothing is allocated, so a child after fork
// may call it.
int SIopen_write(int dir, const char* name, i4 flags, unsigned mode, SI_WRITTEN* out = nullptr);

// The same as a stream ("w", "a", or "r+"/"a+" with SI_W_READ; a given
// descriptor "w", or "r+" when it is open to read too); null with errno on
// failure.
FILE* SIfopen_write(const char* name, i4 flags, unsigned mode, SI_WRITTEN* out = nullptr);
// The fdopen mode SIfopen_write takes for `fd` that SIopen_write opened
// with `flags` and told `w`.
const char* SIstream_mode(int fd, i4 flags, const SI_WRITTEN& w);

// Opens a file the system reads for a user (COPY's data file, an archive
// to import, a trace's requests, a program's input), by the same walk:
// another user's file may be read, but not one reached through a link the
// rule refuses, nor a file of any kind with a second name where another
// user can write its directory; a FIFO or a character device only with
// SI_W_SPECIAL (the only flag read). A FIFO without a writer is waited on
// as a plain open waits: a signal caught ends the wait with EINTR when its
// handler was set without SA_RESTART. As SIopen_write otherwise.
int SIopen_read(int dir, const char* name, i4 flags, SI_WRITTEN* out = nullptr);
FILE* SIfopen_read(const char* name, i4 flags, SI_WRITTEN* out = nullptr);

// Removes `name` (looked up as SIopen_write looks it up) when it still
// names the regular file open on `fd`, by device and inode: a file the
// caller made and wrote, never a FIFO or a device, never what was put in
// its place. 0, or -1 with errno (ESTALE: the name leads elsewhere now;
// EINVAL: `fd` is no regular file).
int SIremove_written(int dir, const char* name, int fd);

// Opens the directory `name` names (to read, close-on-exec), its links
// followed by the same rule; -1 with errno (ELOOP and *why for a link
// refused).
int SIopen_dir(const char* name, STATUS* why);

// The same from `dir` (or AT_FDCWD), making the last part first (with
// `mode`, less the umask) when nothing stands there.
int SImake_dir(int dir, const char* name, unsigned mode, STATUS* why);

// The directory the last part of `name` stands in, reached by the same
// rule (O_PATH, close-on-exec), and that part in `base`, for a caller that
// looks at, makes or removes the node itself (without following it).
// -1 with errno (EISDIR when the name ends in a directory) and *why.
int SIopen_place(int dir, const char* name, char base[NAME_MAX + 1], STATUS* why);

// Opens a program the system is to run (O_PATH, close-on-exec; run it with
// execveat and AT_EMPTY_PATH): `path` is absolute, every link on it is
// one the rule follows, no directory on it can have its names changed by
// another user (a sticky directory counts as the user's or root's only),
// and the program is a regular file of the user or root that only its
// owner may write and that has one name. -1 with errno (EPERM, ELOOP,
// EINVAL, ENOENT, EMLINK, EACCES ...) and *why.
int SIopen_program(const char* path, STATUS* why);

// An access list as the kernel keeps it in the attribute
// "system.posix_acl_access", all little-endian:
//   u32 version (SI_ACL_VERSION)
//   entries of 8 bytes: u16 tag, u16 permissions (read 4, write 2, run 1),
//   u32 id (a user or group id for SI_ACL_USER and SI_ACL_GROUP)
// at most one of each tag but the named ones, and a mask when named ones
// are there.
inline constexpr u_i4 SI_ACL_VERSION = 2;
inline constexpr u_i2 SI_ACL_USER_OBJ = 0x01;
inline constexpr u_i2 SI_ACL_USER = 0x02;
inline constexpr u_i2 SI_ACL_GROUP_OBJ = 0x04;
inline constexpr u_i2 SI_ACL_GROUP = 0x08;
inline constexpr u_i2 SI_ACL_MASK = 0x10;
inline constexpr u_i2 SI_ACL_OTHER = 0x20;
inline constexpr u_i2 SI_ACL_READ = 4;
inline constexpr u_i2 SI_ACL_WRITE = 2;
inline constexpr u_i2 SI_ACL_EXECUTE = 1;

// Asks `writer(tag, id, closure)` of each entry that lets write, the mask
// applied (id 0 for the unnamed ones): 1 at the first that answers true,
// 0 when none does, -1 (nothing asked) when the bytes are no such list.
int SIacl_writers(const void* bytes, size_t length, bool (*writer)(u_i2 tag, u_i4 id, void* closure),
                  void* closure);

// A line of /etc/passwd or /etc/group: its name, its id (third field), and
// its fourth field (the primary group, or the members separated by commas),
// pointing into the line. False when the line has fewer than four fields,
// no name, or an id that is not a decimal number below 2^32 - 1.
struct SI_ID_LINE {
    const char* name;
    size_t name_length;
    u_i4 id;
    const char* last;
    size_t last_length;
};
bool SIid_line_fields(const char* line, size_t length, SI_ID_LINE* out);
