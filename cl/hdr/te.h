// TE: terminal access, and TC files that stand in for a terminal in tests.
//
// TEopen saves standard output's settings and switches to forms mode;
// TErestore switches between the modes below; TEget reads one character,
// optionally under a time-out; TEclose restores the saved settings. TEname
// names the terminal of standard error (the last element of its device
// path); the statement runtime sends it at connect. A TC file is a data file
// one process appends characters to and another reads (with a ".syn" file
// of read offsets beside it); TEtest puts one in place of the terminal.
//
// Threads: no locks; TEget keeps its buffer and alarm context in process
// globals and must not run in two threads.
#pragma once

#include <cstdio>

#include "cl/hdr/compat.h"
#include "cl/hdr/lo.h"

// TEopen's answer.
struct TE_INFO {
    i4 delay;  // per-character delay from the line speed; -1 unknown
    i4 rows;
    i4 cols;
};
static_assert(sizeof(TE_INFO) == 12);

// TErestore modes.
inline constexpr i4 TE_NORMAL = 1;   // saved settings
inline constexpr i4 TE_FORMS = 2;    // forms mode
inline constexpr i4 TE_CMDMODE = 3;  // command mode
inline constexpr i4 TE_ECHOON = 4;
inline constexpr i4 TE_ECHOOFF = 5;
inline constexpr i4 TE_IO = 6;       // command and stream mode, nothing set

// TEtest kinds.
inline constexpr i4 TE_NO_FILE = 1;
inline constexpr i4 TE_SI_FILE = 2;
inline constexpr i4 TE_TC_FILE = 3;

// TEget / TCgetc answers beside a character.
inline constexpr i4 TE_EOF = -1;
inline constexpr i4 TE_TIMEDOUT = -2;

inline constexpr i4 TE_NAME_AREA = 49;  // room for the device path TEname reads
inline constexpr i4 TC_BUFSIZE = 1024;

// TC_FILE flag bits.
inline constexpr u_i1 TC_READ = 0x01;
inline constexpr u_i1 TC_WRITE = 0x02;
inline constexpr u_i1 TC_OPEN = 0x04;
inline constexpr u_i1 TC_NEW = 0x08;  // the data file did not exist before

struct TC_FILE {
    char buf[TC_BUFSIZE];
    char* pos;              // next byte in buf
    char* end;              // end of valid bytes (writer: end of buf)
    i4 desc;                // data file
    u_i1 flags;             // TC_*
    char path[LO_MAX_LOC + 1];
    i4 syncdesc;            // synchronisation file
    char syncpath[LO_MAX_LOC + 1];
    i4 offset;              // bytes of the data file the reader consumed
};

extern i4 UPCSTERM;    // upper-case-only terminal
extern i4 QZTCmaster;  // a closing TC writer deletes the synchronisation file

STATUS TEopen(TE_INFO* info);
STATUS TEclose();
STATUS TEsave();
STATUS TErestore(i4 mode);
i4 TEget(i4 seconds);
i4 TEisa(FILE* stream);

// Writes the terminal name of standard error (text after the last '/')
// into buf (TE_NAME_AREA bytes). The lookup's failure status is returned;
// a name without '/' gives 1.
STATUS TEname(char* buf);

STATUS TEtest(const char* in, i4 inkind, const char* out, i4 outkind);

STATUS TCopen(const LO_PATH* loc, const char* mode, TC_FILE** file);
STATUS TCputc(i4 value, TC_FILE* file);
STATUS TCflush(TC_FILE* file);
i4 TCgetc(TC_FILE* file, i4 seconds);
i4 TCempty(TC_FILE* file);
STATUS TCclose(TC_FILE* file);
