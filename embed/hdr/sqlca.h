// The SQL communications area and the statement entry points that an
// embedded-SQL program calls.
//
// A program shares one process-wide SQLCA, `sqlca`, with the runtime; every
// SQL statement begins with QZsqInit(&sqlca) and the program reads sqlcode
// afterwards (0 success, 100 no row, 700 a DBMS message, 710 a database
// event, negative: the statement failed).
//
// Layout of the SQLCA (136 bytes, packed by natural alignment):
//
//     0  char[8]  sqlcaid    "SQLCA   "
//     8  i32      sqlcabc    136
//    12  i32      sqlcode
//    16  i16      sqlerrml   bytes used in sqlerrmc (at most 70)
//    18  char[70] sqlerrmc   start of the error text, blank-padded
//    88  char[8]  sqlerrp    not written
//    96  i32[6]   sqlerrd    [0] local error number, [1] errd 1, [2] rows,
//                            [3] cost, [4] errd 4, [5] errd 5
//   120  char x 8 sqlwarn0 .. sqlwarn7   ' ' or 'W' ('T' in sqlwarn6)
//   128  char[8]  sqlext     not written
//
// Threads: the entry points work on the calling thread's current session;
// `sqlca` belongs to the thread that made the first runtime call.
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"

struct SQLCA {
    char sqlcaid[8];
    i4 sqlcabc;
    i4 sqlcode;
    i2 sqlerrml;
    char sqlerrmc[70];
    char sqlerrp[8];
    i4 sqlerrd[6];
    struct {
        char sqlwarn0;
        char sqlwarn1;
        char sqlwarn2;
        char sqlwarn3;
        char sqlwarn4;
        char sqlwarn5;
        char sqlwarn6;
        char sqlwarn7;
    } sqlwarn;
    char sqlext[8];
};
static_assert(sizeof(SQLCA) == 136);
static_assert(offsetof(SQLCA, sqlcabc) == 8);
static_assert(offsetof(SQLCA, sqlcode) == 12);
static_assert(offsetof(SQLCA, sqlerrml) == 16);
static_assert(offsetof(SQLCA, sqlerrmc) == 18);
static_assert(offsetof(SQLCA, sqlerrp) == 88);
static_assert(offsetof(SQLCA, sqlerrd) == 96);
static_assert(offsetof(SQLCA, sqlwarn) == 120);
static_assert(offsetof(SQLCA, sqlext) == 128);

inline constexpr i4 SQLCA_ERRMC_LEN = 70;

// The program's SQLCA: "SQLCA   ", 136, everything else 0.
extern SQLCA sqlca;

// Host type codes of the entry points (datatype ids; negative: nullable).
inline constexpr i4 DB_DEC_TYPE_HOST = 10;
inline constexpr i4 DB_CHR_TYPE_HOST = 20;
inline constexpr i4 DB_VCH_TYPE_HOST = 21;
inline constexpr i4 DB_INT_TYPE_HOST = 30;
inline constexpr i4 DB_FLT_TYPE_HOST = 31;
inline constexpr i4 DB_CHA_TYPE_HOST = 32;   // C string
inline constexpr i4 DB_DBV_TYPE_HOST = 44;   // a DB_VALUE_DESC*

struct DB_VALUE_DESC;

// --- statement entry points --------------------------------------------

// Start an SQL statement: reset `sqlca` (70 blanks in sqlerrmc when sqlcode
// was negative, counts and warnings cleared) and make it the statement's
// SQLCA. QZsqlcdInit also names an i32 that receives every sqlcode set.
void QZsqInit(SQLCA* sqlca);
void QZsqlcdInit(SQLCA* sqlca, i4* sqlcode_var);

// Connect `database` as the new current session; the thirteen option
// strings are connect flags (NULL: none). The outcome is in the SQLCA.
void QZsqConnect(i4 hostlang, const char* database, const char* o1, const char* o2,
                 const char* o3, const char* o4, const char* o5, const char* o6,
                 const char* o7, const char* o8, const char* o9, const char* o10,
                 const char* o11, const char* o12, const char* o13);
// Remember "-u<name>" (at most 32 characters) for the next connect.
void QZsqUser(const char* name);
// Statement and thread modifiers: 1 singleton select, 2 keep the next connect
// open for QZsqParms, 3 data-handler columns, 4 nothing, 5/6 blank padding of
// C strings on/off, 7/8 NUL check of C strings on/off.
void QZsqMods(i4 kind);

// Add query text (`trim` cuts trailing blank runs to two blanks).
void QZwritio(i4 trim, i2* indicator, i4 isvar, i4 type, i4 length, const void* data);
void QZwritedb(const char* text);
void QZputctrl(i4 index);
// Add a parameter value; its marker goes into the query text.
void QZputdomio(i2* indicator, i4 isvar, i4 type, i4 length, const void* address);
void QZsetdom(i4 isvar, i4 type, i4 length, const void* address);
void QZLQdtDbvTrim(DB_VALUE_DESC* dbv);

// The retrieve loop: send the query and read the row layout; 1 while a row
// is there; store the next column; end a singleton select.
void QZretinit(const char* file, i4 line);
i4 QZnextget();
i4 QZgetdomio(i2* indicator, i4 isvar, i4 type, i4 length, void* address);
i4 QZretdom(i4 isvar, i4 type, i4 length, void* address);
void QZsqFlush(const char* file, i4 line);

// Print the saved error and "SQL STOP.", end every session, exit 1.
[[noreturn]] void QZsqStop(SQLCA* sqlca);

// The current session's error number, or 0 after a warning only.
i4 QZerrtest();
