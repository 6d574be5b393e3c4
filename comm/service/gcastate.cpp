// The GCA state engine: one interpreter, gca_service, runs the fixed state
// program gca_states for every service. The program is data: each row is
// {action, label}; branching actions jump to the row after the label's
// SA_LABEL row, subroutines use a five-deep return stack, and nested and
// forked blocks run parts of the program on other service blocks.
//
// A row is taken by an atomic fetch-and-add of the block's program counter,
// so when a send completes inside GCsend both the starting invocation and
// the completion reach GC_ASYNC, and exactly one of them goes on past it.
#include <atomic>
#include <cassert>
#include <cstring>
#include <initializer_list>

#include "cl/hdr/ex.h"
#include "cl/hdr/me.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"
#include "comm/service/gcaact.h"

// Indexed by action code and read by gca_service for its trace line, so the order here has to
// follow the numeric order of the codes. A new action needs its name at the same position, or the
// names after it come out wrong in the trace.
const char* const gca_names[GCA_ACTIONS] = {
    "SA_LABEL",
    "SA_NOOP",
    "SA_INIT",
    "SA_COMPLETE",
    "SA_JUMP",
    "SA_EXIT",
    "SA_GOTO",
    "SA_GOSUB",
    "SA_RETURN",
    "SA_CALL",
    "SA_CALLRET",
    "SA_FORK",
    "SA_CLRERR",
    "SA_IFERR",
    "SA_IS_ERRMSG",
    "SA_SAV_PARMS",
    "SA_BUFFERS",
    "SA_RECV_BUFF",
    "SA_RECV_DONE",
    "SA_NOCHOP",
    "SA_RECV_PEER",
    "SA_SEND_PEER",
    "RG_IF_NSONLY",
    "RG_IF_NONS",
    "RG_IF_REG",
    "RG_IF_NOREG",
    "RG_IF_SELF",
    "RG_IF_NSOK",
    "RG_IF_NSFAIL",
    "RG_IF_NSDISC",
    "RG_NS_MORE",
    "RG_FMT_PEER",
    "RG_NS_OPER",
    "RG_FMT_ACK",
    "RG_INIT_CONN",
    "RG_INIT_SEND",
    "RG_INIT_EXP",
    "RG_SAVE",
    "RG_FREE",
    "RG_FREE_ACB",
    "RG_NS_OK",
    "RG_NS_FAIL",
    "LS_INIT",
    "RR_INIT",
    "LS_IS_NOSL",
    "LS_CHK_SL",
    "LS_CHK_PEER",
    "LS_CHKBED",
    "LS_CHKGCM",
    "LS_CHKFAST",
    "LS_CHKAPI",
    "LS_LSNCNFM",
    "LS_FMT_PEER",
    "LS_GET_PSTAT",
    "LS_SET_PSTAT",
    "LS_DONE",
    "LS_GCM_PRIV",
    "LS_RECV_GCM",
    "LS_IF_RELEASE",
    "LS_RESP_GCM",
    "LS_NO_PEER",
    "LS_REMOTE_GCM",
    "LS_HIJACK",
    "LS_DELIVER",
    "RQ_INIT",
    "RQ_ALLOC",
    "RQ_FREE",
    "RQ_IS_NOXLATE",
    "RQ_IS_RSLVD",
    "RQ_IS_NMSVR",
    "RQ_USE_NMSVR",
    "RQ_RESOLVE",
    "RQ_ADDR_NOXL",
    "RQ_ADDR_NSID",
    "RQ_FMT_RSLV",
    "RQ_FMT_RLS",
    "RQ_RECV",
    "RQ_LOAD_RSLVD",
    "RQ_LOAD_PRTNR",
    "RQ_ADDR_NEXT",
    "RQ_CHK_FAIL",
    "RQ_PROT_MINE",
    "RQ_PROT_USER",
    "RQ_FMT_PEER1",
    "RQ_FMT_PEER2",
    "RQ_CHECKPEER",
    "RQ_SAVERR",
    "RQ_GETERR",
    "RQ_CHK_FAST",
    "RQ_SEND_FAST",
    "RQ_RECV_FAST",
    "RQ_COMP_FAST",
    "RQ_COMP_ERR",
    "RQ_COMPLETE",
    "RV_INIT",
    "RV_IS_HDR",
    "RV_IS_MORE",
    "RV_IS_FMT",
    "RV_IS_HET",
    "RV_IS_PRG",
    "RV_IS_SPRG",
    "RV_CONCAT",
    "RV_DOUSR",
    "RV_SVCHDR",
    "RV_SVCUSR",
    "RV_BUFF",
    "RV_CLRPRG",
    "RV_PURGED",
    "RV_FMT",
    "RV_DONE",
    "SD_INIT",
    "SD_CKIACK",
    "SD_CKATTN",
    "SD_NEEDTD",
    "SD_IS_FMT",
    "SD_NOFLUSH",
    "SD_MORE",
    "SD_DOTD",
    "SD_DOUSR",
    "SD_SVCHDR",
    "SD_SVCUSR",
    "SD_BUFF",
    "SD_BUFF1",
    "SD_FMT",
    "SD_DONE",
    "DA_DISCONN",
    "DA_COMPLETE",
    "SA_INITIATE",
    "SA_TERMINATE",
    "SA_SAVE",
    "SA_RESTORE",
    "SA_FORMAT",
    "SA_INTERPRET",
    "SA_ATTRIBS",
    "SA_REG_TRAP",
    "SA_UNREG_TRAP",
    "GC_REGISTER",
    "GC_LISTEN",
    "GC_REQUEST",
    "GC_SEND",
    "GC_RECEIVE",
    "GC_DISCONN",
    "GC_RELEASE",
    "GC_ASYNC",
    "GC_DELPASSWD",
};

// Rows 0 to 20: set-up, the jump on the service code, one jump row per
// service (its entry label), and a completion that no jump reaches. Then
// the labelled blocks.
const GCA_STATE_ROW gca_states[GCA_STATE_ROWS] = {
    {SA_INIT, 0},
    {SA_JUMP, 0},
    {SA_NOOP, 70},
    {SA_NOOP, 68},
    {SA_NOOP, 32},
    {SA_NOOP, 17},
    {SA_NOOP, 71},
    {SA_NOOP, 72},
    {SA_NOOP, 73},
    {SA_NOOP, 46},
    {SA_NOOP, 55},
    {SA_NOOP, 74},
    {SA_NOOP, 1},
    {SA_NOOP, 66},
    {SA_NOOP, 78},
    {SA_NOOP, 75},
    {SA_NOOP, 31},
    {SA_NOOP, 32},
    {SA_NOOP, 76},
    {SA_NOOP, 77},
    {SA_COMPLETE, 0},
    {SA_LABEL, 1},
    {RG_IF_NSONLY, 2},
    {RG_IF_REG, 78},
    {SA_BUFFERS, 78},
    {GC_REGISTER, 0},
    {SA_IFERR, 78},
    {RG_SAVE, 78},
    {RG_IF_NONS, 78},
    {SA_GOSUB, 3},
    {SA_GOTO, 78},
    {SA_LABEL, 2},
    {RG_IF_NONS, 78},
    {RG_IF_NOREG, 78},
    {RG_FREE, 0},
    {RG_SAVE, 78},
    {SA_GOSUB, 3},
    {SA_GOTO, 78},
    {SA_LABEL, 3},
    {RG_IF_NSDISC, 4},
    {RG_IF_NSOK, 5},
    {RG_INIT_CONN, 89},
    {SA_CALL, 15},
    {SA_IFERR, 89},
    {SA_LABEL, 4},
    {RG_INIT_CONN, 89},
    {SA_CALL, 6},
    {SA_IFERR, 89},
    {RG_IF_NSFAIL, 89},
    {RG_INIT_EXP, 0},
    {SA_FORK, 9},
    {SA_LABEL, 5},
    {RG_INIT_CONN, 89},
    {SA_CALL, 11},
    {SA_RETURN, 78},
    {SA_LABEL, 6},
    {RQ_ALLOC, 8},
    {RQ_ADDR_NSID, 8},
    {RG_IF_SELF, 8},
    {RG_NS_OK, 0},
    {GC_REQUEST, 0},
    {SA_SAV_PARMS, 0},
    {SA_IFERR, 8},
    {RG_FMT_PEER, 8},
    {RQ_PROT_MINE, 0},
    {SA_SEND_PEER, 0},
    {SA_GOSUB, 83},
    {SA_IFERR, 8},
    {SA_RECV_BUFF, 0},
    {SA_LABEL, 7},
    {GC_RECEIVE, 0},
    {SA_IFERR, 8},
    {SA_RECV_DONE, 0},
    {SA_RECV_PEER, 7},
    {SA_IFERR, 8},
    {RQ_CHECKPEER, 8},
    {RQ_FREE, 0},
    {SA_CALLRET, 78},
    {SA_LABEL, 8},
    {RG_NS_FAIL, 0},
    {RQ_FREE, 0},
    {SA_CALLRET, 78},
    {SA_LABEL, 9},
    {SA_RECV_BUFF, 0},
    {GC_RECEIVE, 0},
    {SA_IFERR, 10},
    {SA_RECV_DONE, 0},
    {SA_GOTO, 9},
    {SA_LABEL, 10},
    {RG_NS_FAIL, 0},
    {SA_EXIT, 0},
    {SA_LABEL, 11},
    {RG_NS_OPER, 13},
    {SA_GOSUB, 79},
    {SA_IFERR, 13},
    {SA_GOSUB, 83},
    {SA_IFERR, 13},
    {SA_LABEL, 12},
    {RQ_RECV, 0},
    {SA_GOSUB, 84},
    {SA_IFERR, 13},
    {SA_IS_ERRMSG, 0},
    {RG_NS_MORE, 12},
    {SA_CALLRET, 78},
    {SA_LABEL, 13},
    {RG_NS_FAIL, 0},
    {SA_CALLRET, 78},
    {SA_LABEL, 14},
    {RG_FMT_ACK, 0},
    {SA_GOSUB, 79},
    {SA_IFERR, 13},
    {SA_GOSUB, 83},
    {SA_IFERR, 13},
    {SA_CALLRET, 78},
    {SA_LABEL, 15},
    {RG_IF_NSFAIL, 16},
    {RQ_FMT_RLS, 0},
    {SA_GOSUB, 79},
    {SA_IFERR, 16},
    {SA_GOSUB, 83},
    {SA_IFERR, 16},
    {SA_LABEL, 16},
    {GC_DISCONN, 0},
    {GC_RELEASE, 0},
    {SA_CALLRET, 78},
    {SA_LABEL, 17},
    {LS_INIT, 30},
    {SA_BUFFERS, 78},
    {GC_LISTEN, 0},
    {SA_SAV_PARMS, 0},
    {SA_IFERR, 78},
    {SA_LABEL, 18},
    {GC_RECEIVE, 0},
    {SA_IFERR, 78},
    {SA_RECV_DONE, 0},
    {SA_RECV_PEER, 18},
    {SA_IFERR, 19},
    {LS_IS_NOSL, 21},
    {SA_LABEL, 20},
    {GC_RECEIVE, 0},
    {SA_IFERR, 78},
    {SA_RECV_DONE, 0},
    {LS_CHK_SL, 20},
    {SA_IFERR, 19},
    {SA_LABEL, 21},
    {LS_CHKFAST, 22},
    {LS_CHKGCM, 23},
    {LS_CHK_PEER, 19},
    {LS_CHKBED, 19},
    {LS_CHKAPI, 28},
    {LS_LSNCNFM, 0},
    {SA_LABEL, 19},
    {LS_SET_PSTAT, 0},
    {LS_FMT_PEER, 0},
    {SA_SEND_PEER, 0},
    {SA_GOSUB, 83},
    {SA_IFERR, 78},
    {LS_GET_PSTAT, 78},
    {SA_GOTO, 29},
    {SA_LABEL, 22},
    {LS_RECV_GCM, 0},
    {SA_GOSUB, 84},
    {SA_IFERR, 78},
    {LS_CHK_PEER, 19},
    {LS_REMOTE_GCM, 28},
    {LS_GCM_PRIV, 0},
    {LS_FMT_PEER, 0},
    {SA_SEND_PEER, 0},
    {SA_GOSUB, 83},
    {SA_IFERR, 25},
    {LS_RESP_GCM, 0},
    {SA_GOSUB, 79},
    {SA_IFERR, 25},
    {SA_GOSUB, 83},
    {SA_IFERR, 25},
    {SA_GOTO, 24},
    {SA_LABEL, 23},
    {LS_CHK_PEER, 19},
    {LS_GCM_PRIV, 0},
    {LS_FMT_PEER, 0},
    {SA_SEND_PEER, 0},
    {SA_GOSUB, 83},
    {SA_IFERR, 25},
    {SA_LABEL, 24},
    {LS_RECV_GCM, 0},
    {SA_GOSUB, 84},
    {SA_IFERR, 25},
    {LS_IF_RELEASE, 25},
    {LS_RESP_GCM, 0},
    {SA_GOSUB, 79},
    {SA_IFERR, 25},
    {SA_GOSUB, 83},
    {SA_IFERR, 25},
    {SA_GOTO, 24},
    {SA_LABEL, 25},
    {LS_CHKBED, 27},
    {LS_NO_PEER, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 27},
    {SA_GOSUB, 3},
    {LS_NO_PEER, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 28},
    {RG_IF_NSDISC, 29},
    {RG_IF_NSFAIL, 29},
    {RG_INIT_SEND, 29},
    {SA_CALL, 14},
    {SA_CLRERR, 0},
    {SA_LABEL, 29},
    {LS_DONE, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 30},
    {LS_HIJACK, 0},
    {LS_DELIVER, 0},
    {SA_LABEL, 31},
    {RR_INIT, 0},
    {LS_FMT_PEER, 0},
    {SA_SEND_PEER, 0},
    {SA_GOSUB, 83},
    {SA_IFERR, 78},
    {SA_COMPLETE, 0},
    {SA_LABEL, 32},
    {RQ_INIT, 78},
    {RQ_ALLOC, 78},
    {SA_BUFFERS, 45},
    {RQ_IS_NOXLATE, 33},
    {RQ_IS_RSLVD, 34},
    {RQ_ADDR_NSID, 45},
    {RQ_IS_NMSVR, 37},
    {RQ_USE_NMSVR, 35},
    {RQ_RESOLVE, 45},
    {SA_GOTO, 36},
    {SA_LABEL, 33},
    {RQ_ADDR_NOXL, 0},
    {SA_GOTO, 37},
    {SA_LABEL, 34},
    {RQ_LOAD_PRTNR, 45},
    {SA_GOTO, 36},
    {SA_LABEL, 35},
    {GC_REQUEST, 0},
    {SA_SAV_PARMS, 0},
    {SA_IFERR, 43},
    {RQ_FMT_PEER2, 43},
    {RQ_PROT_MINE, 0},
    {SA_SEND_PEER, 0},
    {SA_GOSUB, 83},
    {SA_IFERR, 43},
    {SA_LABEL, 38},
    {GC_RECEIVE, 0},
    {SA_IFERR, 43},
    {SA_RECV_DONE, 0},
    {SA_RECV_PEER, 38},
    {SA_IFERR, 43},
    {RQ_CHECKPEER, 43},
    {RQ_FMT_RSLV, 43},
    {SA_GOSUB, 79},
    {SA_IFERR, 43},
    {SA_GOSUB, 83},
    {SA_IFERR, 43},
    {RQ_RECV, 0},
    {SA_GOSUB, 84},
    {SA_IFERR, 43},
    {SA_IS_ERRMSG, 0},
    {RQ_LOAD_RSLVD, 0},
    {RQ_SAVERR, 0},
    {RQ_FMT_RLS, 0},
    {SA_GOSUB, 79},
    {SA_IFERR, 43},
    {SA_GOSUB, 83},
    {SA_IFERR, 43},
    {GC_DISCONN, 0},
    {GC_RELEASE, 0},
    {RQ_GETERR, 0},
    {SA_IFERR, 45},
    {SA_LABEL, 36},
    {RQ_ADDR_NEXT, 45},
    {SA_LABEL, 37},
    {GC_REQUEST, 0},
    {SA_SAV_PARMS, 0},
    {SA_IFERR, 42},
    {RQ_FMT_PEER1, 42},
    {RQ_PROT_USER, 0},
    {SA_SEND_PEER, 0},
    {SA_GOSUB, 83},
    {SA_IFERR, 42},
    {RQ_CHK_FAST, 44},
    {SA_LABEL, 39},
    {GC_RECEIVE, 0},
    {SA_IFERR, 42},
    {SA_RECV_DONE, 0},
    {SA_RECV_PEER, 39},
    {SA_IFERR, 42},
    {RQ_CHECKPEER, 42},
    {RG_IF_NOREG, 41},
    {RG_IF_NSDISC, 41},
    {RG_IF_NSFAIL, 41},
    {RG_INIT_SEND, 41},
    {SA_CALL, 14},
    {SA_CLRERR, 0},
    {SA_LABEL, 41},
    {RQ_FREE, 0},
    {RQ_COMPLETE, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 42},
    {RQ_SAVERR, 0},
    {GC_DISCONN, 0},
    {GC_RELEASE, 0},
    {RQ_GETERR, 0},
    {RQ_CHK_FAIL, 45},
    {SA_GOTO, 36},
    {SA_LABEL, 44},
    {RQ_SEND_FAST, 0},
    {SA_GOSUB, 79},
    {SA_IFERR, 43},
    {SA_GOSUB, 83},
    {SA_IFERR, 43},
    {SA_LABEL, 40},
    {GC_RECEIVE, 0},
    {SA_IFERR, 43},
    {SA_RECV_DONE, 0},
    {SA_RECV_PEER, 40},
    {SA_IFERR, 43},
    {RQ_CHECKPEER, 43},
    {RQ_RECV_FAST, 0},
    {SA_GOSUB, 84},
    {SA_IFERR, 43},
    {RQ_FMT_RLS, 0},
    {SA_GOSUB, 79},
    {SA_GOSUB, 83},
    {GC_DISCONN, 0},
    {GC_RELEASE, 0},
    {RQ_FREE, 0},
    {RQ_COMP_FAST, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 43},
    {RQ_SAVERR, 0},
    {GC_DISCONN, 0},
    {GC_RELEASE, 0},
    {RQ_GETERR, 0},
    {SA_LABEL, 45},
    {RQ_FREE, 0},
    {RQ_COMP_ERR, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 46},
    {SD_INIT, 0},
    {SD_CKIACK, 78},
    {SD_NEEDTD, 47},
    {SA_LABEL, 48},
    {SD_DOUSR, 0},
    {SD_SVCHDR, 0},
    {SA_LABEL, 49},
    {SD_BUFF1, 50},
    {SA_GOSUB, 83},
    {SA_IFERR, 78},
    {SA_GOTO, 49},
    {SA_LABEL, 50},
    {SD_IS_FMT, 52},
    {SD_SVCUSR, 0},
    {SA_LABEL, 51},
    {SD_BUFF, 53},
    {SA_GOSUB, 83},
    {SA_IFERR, 78},
    {SA_GOTO, 51},
    {SA_LABEL, 52},
    {SD_FMT, 53},
    {SA_GOSUB, 83},
    {SA_IFERR, 78},
    {SD_SVCHDR, 0},
    {SD_BUFF1, 52},
    {SA_GOTO, 52},
    {SA_LABEL, 53},
    {SD_CKATTN, 0},
    {SD_NOFLUSH, 54},
    {SA_GOSUB, 83},
    {SA_IFERR, 78},
    {SA_LABEL, 54},
    {SD_DONE, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 47},
    {SD_DOTD, 78},
    {SA_GOSUB, 79},
    {SA_IFERR, 78},
    {SA_GOTO, 48},
    {SA_LABEL, 55},
    {RV_INIT, 0},
    {RV_IS_SPRG, 64},
    {SA_LABEL, 56},
    {RV_DOUSR, 0},
    {RV_IS_MORE, 59},
    {SA_LABEL, 57},
    {RV_SVCHDR, 0},
    {SA_LABEL, 58},
    {RV_BUFF, 59},
    {GC_RECEIVE, 0},
    {SA_IFERR, 78},
    {SA_RECV_DONE, 0},
    {SA_NOCHOP, 58},
    {RV_IS_PRG, 65},
    {RV_CLRPRG, 0},
    {SA_GOTO, 56},
    {SA_LABEL, 59},
    {RV_IS_FMT, 62},
    {RV_SVCUSR, 0},
    {SA_LABEL, 60},
    {RV_BUFF, 61},
    {GC_RECEIVE, 0},
    {SA_IFERR, 78},
    {SA_RECV_DONE, 0},
    {SA_NOCHOP, 60},
    {RV_IS_PRG, 65},
    {RV_CLRPRG, 0},
    {SA_GOTO, 56},
    {SA_LABEL, 61},
    {RV_CONCAT, 57},
    {SA_GOTO, 63},
    {SA_LABEL, 62},
    {RV_FMT, 63},
    {RV_IS_HDR, 57},
    {GC_RECEIVE, 0},
    {SA_IFERR, 78},
    {SA_RECV_DONE, 0},
    {SA_NOCHOP, 62},
    {RV_IS_PRG, 65},
    {RV_CLRPRG, 0},
    {SA_GOTO, 56},
    {SA_LABEL, 63},
    {RV_IS_PRG, 56},
    {RV_IS_HET, 56},
    {RV_DONE, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 64},
    {SA_RECV_BUFF, 0},
    {GC_RECEIVE, 0},
    {SA_IFERR, 78},
    {SA_RECV_DONE, 0},
    {SA_NOCHOP, 64},
    {RV_CLRPRG, 0},
    {SA_GOTO, 56},
    {SA_LABEL, 65},
    {RV_CLRPRG, 0},
    {RV_PURGED, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 66},
    {RG_IF_NOREG, 67},
    {RG_IF_NSDISC, 67},
    {RG_IF_NSFAIL, 67},
    {RG_INIT_SEND, 67},
    {SA_CALL, 14},
    {SA_CLRERR, 0},
    {SA_LABEL, 67},
    {DA_DISCONN, 0},
    {GC_DISCONN, 0},
    {GC_RELEASE, 0},
    {DA_COMPLETE, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 70},
    {SA_INITIATE, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 68},
    {RG_IF_NSDISC, 69},
    {RG_INIT_CONN, 69},
    {SA_CALL, 15},
    {SA_CLRERR, 0},
    {SA_LABEL, 69},
    {RG_FREE, 0},
    {RG_FREE_ACB, 0},
    {SA_TERMINATE, 0},
    {SA_LABEL, 71},
    {SA_SAVE, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 72},
    {SA_RESTORE, 0},
    {SA_BUFFERS, 78},
    {SA_SAV_PARMS, 0},
    {SA_IFERR, 78},
    {SA_COMPLETE, 0},
    {SA_LABEL, 73},
    {SA_FORMAT, 0},
    {SA_EXIT, 0},
    {SA_LABEL, 74},
    {SA_INTERPRET, 0},
    {SA_EXIT, 0},
    {SA_LABEL, 75},
    {SA_ATTRIBS, 0},
    {SA_COMPLETE, 0},
    {SA_LABEL, 76},
    {SA_REG_TRAP, 0},
    {SA_EXIT, 0},
    {SA_LABEL, 77},
    {SA_UNREG_TRAP, 0},
    {SA_EXIT, 0},
    {SA_LABEL, 78},
    {SA_COMPLETE, 0},
    {SA_LABEL, 79},
    {SD_SVCHDR, 0},
    {SA_LABEL, 80},
    {SD_BUFF, 81},
    {SA_GOSUB, 83},
    {SA_IFERR, 89},
    {SA_GOTO, 80},
    {SA_LABEL, 81},
    {SD_SVCUSR, 0},
    {SA_LABEL, 82},
    {SD_BUFF, 89},
    {SA_GOSUB, 83},
    {SA_IFERR, 89},
    {SA_GOTO, 82},
    {SA_LABEL, 83},
    {GC_SEND, 0},
    {GC_ASYNC, 0},
    {SD_MORE, 83},
    {SA_RETURN, 78},
    {SA_LABEL, 84},
    {RV_SVCHDR, 0},
    {SA_LABEL, 85},
    {RV_BUFF, 86},
    {GC_RECEIVE, 0},
    {SA_IFERR, 89},
    {SA_RECV_DONE, 0},
    {SA_GOTO, 85},
    {SA_LABEL, 86},
    {RV_SVCUSR, 0},
    {SA_LABEL, 87},
    {RV_BUFF, 88},
    {GC_RECEIVE, 0},
    {SA_IFERR, 89},
    {SA_RECV_DONE, 0},
    {SA_GOTO, 87},
    {SA_LABEL, 88},
    {RV_CONCAT, 84},
    {SA_LABEL, 89},
    {SA_RETURN, 78},
};

// Each entry is the row just after its label's SA_LABEL row. A zero entry means the table has not
// been built, since the smallest value stored is 1. Label 1 stands in row 21, so its entry becomes
// 22; SA_INIT tests that entry to decide whether to build.
i2 gca_labels[GCA_LABELS];

// Fills gca_labels from the SA_LABEL rows; returns the number of labels
// defined. Building it twice writes the same values.
i4 gca_build_labels() {
    i4 n = 0;
    for (i4 r = 0; r < GCA_STATE_ROWS; ++r) {
        if (gca_states[r].action == SA_LABEL) {
            // The entry points past the label row, so a branch lands directly on the first action
            // of the block.
            gca_labels[gca_states[r].label] = static_cast<i2>(r + 1);
            ++n;
        }
    }
    return n;
}

namespace {

// The number shown in trace lines; -1 stands for a service block that has no association attached.
i4 assoc_id(const GCA_SERVICE_STATE* svc) { return svc->acb ? svc->acb->assoc_id : -1; }

// The message buffer block: 16 bytes of room in front of each of the four
// buffers, for the frame header the connection layer writes before data.
//   [16][normal receive N][16][normal send N][16][exp receive E][16][exp send E]
void i_set_chan(GCA_CHANNEL* c, char* base, i4 size) {
    // read and end both at base means an empty channel: bytes from read up to end are pending, and
    // those from end up to base + size are free.
    c->base = c->read = c->end = base;
    c->size = size;
}

// Starting the subroutine at `label` in the prepared nested block.
void i_start_nested(GCA_SERVICE_STATE* svc, i4 label) {
    GCA_SERVICE_STATE* n = svc->nested;
    // This link back to the caller is what SA_CALLRET follows to hand over the status and resume
    // the parent. A block started by SA_FORK is given no such link.
    n->nested = svc;
    n->pc = gca_labels[label];
    n->service = svc->service;
    n->parms = svc->parms;
    n->gc.completion = svc->gc.completion;
    n->sync = svc->sync;
    // The completion routine is the parent's, but the closure must be the nested block itself;
    // otherwise a finished request would resume the parent in the middle of the nested subroutine.
    n->gc.closure = n;
    n->gc.chop_seen = 0;
    n->remote = 0;
    n->gc.os_error = svc->gc.os_error;
    n->gc.status = OK;
    // The nested block has a return stack of its own, so its SA_GOSUB rows use none of the
    // parent's five places.
    n->depth = 0;
}

i4 i_gosub(GCA_SERVICE_STATE* svc) {
    // A sixth level is not entered: the error is set and control goes to the row after the
    // SA_GOSUB, which in many places is an SA_IFERR that picks the error up.
    if (svc->depth >= 5) {
        svc->gc.status = E_GC0001_ASSOC_FAIL;
        return GCA_ACT_NEXT;
    }
    // pc already stands on the row after the SA_GOSUB, because gca_service advances it when it
    // takes a row. That row is the return address, and the branch then reads the target label from
    // the row before it.
    svc->ss[svc->depth++] = svc->pc;
    return GCA_ACT_BRANCH;
}

i4 i_return(GCA_SERVICE_STATE* svc) {
    // With nothing on the stack there is no row to go back to. The branch is taken instead, and
    // the SA_RETURN and SA_CALLRET rows carry label 78, where the service completes with this
    // error.
    if (svc->depth <= 0) {
        svc->gc.status = E_GC0001_ASSOC_FAIL;
        return GCA_ACT_BRANCH;
    }
    svc->pc = svc->ss[--svc->depth];
    return GCA_ACT_NEXT;
}

}  // namespace

// Settles the chunk and buffer sizes once the line is open. The buffers are made again if their
// size changes, which drops whatever they held, so this has to run before the first GC_RECEIVE or
// peer record on the line. The SA_SAV_PARMS rows keep to that order.
void gca_sav_parms(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    svc->gc.timeout_ms = -1;
    acb->line = svc->gc.line;
    i4 n = acb->size_advise;
    // A connection layer that names no chunk size gets the present normal buffer size, so a full
    // buffer goes out in one piece.
    i4 t = svc->gc.chunk_size ? svc->gc.chunk_size : acb->rcv_chan[0].size;
    acb->chunk_size = t;
    // The buffer becomes a whole number of chunks, and not less than GCA_NORMAL_SIZE. If n and
    // that constant were both 10000 and t were 3000, n would drop to 9000 and then rise to 12000.
    // With t at 2500 nothing changes, as 10000 is already a multiple.
    if (t > 0 && t < n) {
        n -= n % t;
        while (n < GCA_NORMAL_SIZE) n += t;
    } else if (t > n) {
        n = t;
    }
    acb->size_advise = n;
    // Only the two normal channels change size; the expedited ones keep theirs, though their
    // storage moves too, as all four share one block. A failed allocation shows as a null
    // acb->buffers and is passed on in the status for the SA_IFERR row that follows.
    if (acb->buffers && n != acb->rcv_chan[0].size) {
        acb->rcv_chan[0].size = acb->snd_chan[0].size = n;
        gca_acb_buffers(acb);
        if (!acb->buffers) svc->gc.status = E_GC0013_ASSFL_MEM;
    }
}

namespace {

// One message of `bytes` in the statistics: the count, whole KiB and the
// bytes over. Every thread's traffic adds to them.
void i_count_message(i4* msgs, i4* kib, i4* over, i4 bytes) {
    // Relaxed order is enough, as these are plain totals and no other data is published through
    // them. A reader may see the three values of one message at different moments.
    std::atomic_ref<i4>(*msgs).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<i4> rest(*over);
    i4 before = rest.load(std::memory_order_relaxed);
    // A failed exchange reloads before, so the loop ends with before holding exactly the value
    // that was replaced. The carry below is worked out from it, and no two threads can count the
    // same carry. With 1000 bytes over and a message of 100, the rest becomes 76 and one KiB is
    // added.
    while (!rest.compare_exchange_weak(before, (before + bytes) % 1024, std::memory_order_relaxed)) {
    }
    std::atomic_ref<i4>(*kib).fetch_add((before + bytes) / 1024, std::memory_order_relaxed);
}

// Second half of a receive: i_gc_receive set up the request and saved the bytes ahead of c->end,
// and this runs when the data is there. Until the last line c->end still marks where the new bytes
// start; the trace and the copy back both depend on that.
void i_recv_done(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->rcv_chan[svc->gc.channel];
    i4 got = svc->gc.got_bytes;
    if (gca_trace_level() <= 4) {
        c->walk.synced = 0;   // bytes not followed: the walk is out of step
    } else if (got > 0) {
        // What arrives while a REQUEST or a LISTEN runs are peer records
        // (with their authentication objects) and resolve answers (with
        // remote passwords): never dumped. After that, frames are dumped
        // but for the data of a message holding a secret.
        if (svc->service == GCA_REQUEST || svc->service == GCA_FASTSELECT || svc->service == GCA_LISTEN) {
            c->walk.synced = 0;
            TRdisplay("%04d   received %d bytes not shown\n", acb->assoc_id, got);
        } else {
            gcx_trace_stream(&c->walk, acb->assoc_id, c->end, got, true);
        }
    }
    i_count_message(&QZGCa_global.msgs_in, &QZGCa_global.data_in, &QZGCa_global.data_in_mod, got);
    // k is worked out as in i_gc_receive, and gives the same number because c->end has not moved
    // since. The saved bytes go back over whatever the layer wrote just ahead of the data. With 5
    // bytes ahead of c->end, 5 are restored; with 40, only the 16 the layer may touch.
    i4 k = static_cast<i4>(c->end - c->base);
    if (k > GCA_CL_HDR_ROOM) k = GCA_CL_HDR_ROOM;
    if (k > 0) std::memcpy(c->end - k, c->base - GCA_CL_HDR_ROOM, k);
    // Once a message has begun, its rest is waited for: a time-out would
    // cut it. An expedited message travels in one frame, so a RECEIVE on
    // that channel that still wants bytes met a frame too short for its
    // message (or an empty one); it keeps its time-out, or a normal frame
    // arriving behind it would wait for ever, and it with it.
    if (svc->gc.channel == GCA_NORMAL) svc->gc.timeout_ms = -1;
    // Last, because everything above takes c->end as the start of the arrived bytes.
    c->end += got;
}

// Sends at most one chunk of what is pending. With 10000 bytes pending and a chunk size of 4096,
// successive passes send 4096, 4096 and 1808 bytes; the SD_MORE row after GC_SEND and GC_ASYNC is
// what leads back for the next one.
void i_gc_send(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->snd_chan[svc->gc.channel];
    i4 pending = static_cast<i4>(c->end - c->read);
    i4 len = acb->chunk_size > 0 && acb->chunk_size < pending ? acb->chunk_size : pending;
    // The start of the chunk is kept here because c->read moves on, and may be reset to the base,
    // before the data is handed to GCsend.
    char* buf = c->read;
    c->read += len;
    // The message in progress has begun to go: it can no longer be taken back.
    if (c->msg_begin && c->msg_begin < c->read) c->msg_begin = nullptr;
    // The channel is marked empty before the send has finished, so the bytes still lie in the
    // buffer being sent. They must not be overwritten until the program has passed GC_ASYNC, the
    // point at which the send is known to be complete.
    if (c->read >= c->end) c->read = c->end = c->base;
    if (gca_trace_level() > 4) {
        // A chunk shorter than a message header has no type to read, so the type stays 0. A chunk
        // may also start in the middle of a message, where these bytes are not a type at all; for
        // that case the test below looks at c->secret as well.
        i4 type = 0;
        if (len >= GCA_HDR_SIZE)
            std::memcpy(&type, buf + offsetof(GCA_BUFFER_HEADER, msg_type), sizeof type);
        // Peer records carry the authentication object (a password object
        // too); a buffer holding any of a secret's message (session
        // parameters, a prompt's reply, resolve requests) is not dumped.
        if (buf >= acb->rcv_chan[GCA_NORMAL].base &&
            buf < acb->rcv_chan[GCA_NORMAL].base + acb->rcv_chan[GCA_NORMAL].size)
            TRdisplay("%04d   peer record (%d bytes) not shown\n", acb->assoc_id, len);
        else if (c->secret || gcx_secret_message(type))
            TRdisplay("%04d   %d bytes of a secret not shown\n", acb->assoc_id, len);
        else
            gcx_tdump(buf, len);
    }
    // Once the buffer is sent out, it holds no secret unless the SEND of
    // one is still under way.
    if (c->read == c->base && c->end == c->base &&
        !(svc->service == GCA_SEND && svc->parms && gcx_secret_message(svc->parms->gca_sd.gca_message_type)))
        c->secret = 0;
    i_count_message(&QZGCa_global.msgs_out, &QZGCa_global.data_out, &QZGCa_global.data_out_mod, len);
    // Cleared again in SA_COMPLETE, and only by a service block that has set_send_active set.
    // Expedited sends do not touch the flag.
    if (svc->gc.channel == GCA_NORMAL) acb->flags |= GCA_SEND_ACTIVE;
    svc->gc.line = acb->line;
    svc->gc.buffer = buf;
    svc->gc.send_bytes = len;
    // GCsend may run the completion before it returns, and with it later rows of the program, so
    // nothing that belongs to this send may be done after the call.
    GCsend(&svc->gc);
}

void i_gc_receive(GCA_SERVICE_STATE* svc) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    GCA_CHANNEL* c = &acb->rcv_chan[svc->gc.channel];
    // Bytes are moved only when the buffer is filled to its end and some have been consumed. In a
    // buffer of 8192 with read at 6000, the 2192 pending bytes go to the front and 6000 become
    // free. memmove is needed because the two ranges can overlap.
    if (c->end == c->base + c->size && c->read > c->base) {
        // No room left behind the pending bytes: move them to the front.
        i4 pending = static_cast<i4>(c->end - c->read);
        std::memmove(c->base, c->read, pending);
        c->read = c->base;
        c->end = c->base + pending;
    }
    // The layer may write in front of where it receives: keep those bytes.
    i4 k = static_cast<i4>(c->end - c->base);
    if (k > GCA_CL_HDR_ROOM) k = GCA_CL_HDR_ROOM;
    if (k > 0) std::memcpy(c->base - GCA_CL_HDR_ROOM, c->end - k, k);
    svc->gc.line = acb->line;
    svc->gc.buffer = c->end;
    svc->gc.want_bytes = static_cast<i4>(c->base + c->size - c->end);
    svc->gc.got_bytes = 0;
    // Only a RECEIVE given a time-out of zero or more has its wait worked out anew for each
    // request. Other services keep what timeout_ms holds, which gca_sav_parms sets to -1 once the
    // line is open.
    if (svc->service == GCA_RECEIVE && svc->timeout >= 0) svc->gc.timeout_ms = gca_rv_wait(svc);
    GCreceive(&svc->gc);
}

i4 i_is_errmsg(GCA_SERVICE_STATE* svc) {
    GCA_CHANNEL* c = &svc->acb->rcv_chan[svc->gc.channel];
    // Eight bytes of user data must have been collected before the status at offset 4 can be read.
    // For a shorter error message, or another type, the status is left as it was. The value is
    // copied out because the data need not be aligned. Control goes on to the next row either way,
    // so it is for later rows to test the status.
    if (c->hdr.msg_type == GCA_ERROR && c->usr_pos - c->usr_start >= 8) {
        i4 v;
        std::memcpy(&v, c->usr_start + 4, sizeof v);
        svc->gc.status = static_cast<STATUS>(v);
    }
    return GCA_ACT_NEXT;
}

// One action; GCA_ACT_NEXT, GCA_ACT_BRANCH or GCA_ACT_END.
i4 i_execute(GCA_SERVICE_STATE* svc, i4 action) {
    GCA_ASSOC_BLOCK* acb = svc->acb;
    switch (action) {
    case SA_INIT:
        svc->depth = 0;
        // Entry 1 stands for the whole table. Two threads may both find it zero and build, which
        // does no more than write equal values twice.
        if (gca_labels[1] == 0) gca_build_labels();
        return GCA_ACT_NEXT;
    case SA_JUMP:
        // pc is 2 here, as row 1 has just been taken, so service code s makes the branch read the
        // label in row s + 1. Code 4 gives pc 6, hence row 5 and label 17, the listen block. The
        // jump rows must therefore stay in the order of the service codes.
        svc->pc += svc->service;
        return GCA_ACT_BRANCH;
    case SA_GOTO:
        return GCA_ACT_BRANCH;
    case SA_COMPLETE:
        // The flag and set_send_active are dealt with before gca_complete, and the block is not
        // touched after it: once the service is reported complete, its caller may go on to the
        // next one.
        if (svc->set_send_active && acb) acb->flags &= static_cast<u_i1>(~GCA_SEND_ACTIVE);
        svc->set_send_active = 0;
        gca_complete(svc);
        return GCA_ACT_END;
    case SA_EXIT:
        // Ends the block without gca_complete. The forked receive loop leaves this way, as do the
        // format, interpret and trap services.
        svc->active = 0;
        return GCA_ACT_END;
    case SA_GOSUB:
        return i_gosub(svc);
    case SA_RETURN:
        return i_return(svc);
    case SA_CALL:
        // With a separate block prepared, the subroutine runs there and this invocation ends;
        // SA_CALLRET in that block resumes this one at the row after the SA_CALL. Without one, the
        // call is a plain SA_GOSUB on the same block.
        if (svc->nested && svc->nested != svc) {
            i4 label = gca_states[svc->pc - 1].label;
            GCA_SERVICE_STATE* n = svc->nested;
            i_start_nested(svc, label);
            // The nested block may run to its end inside this call and resume svc, even through to
            // completion. So the invocation has to stop here and must not look at svc again.
            gca_service(n);
            return GCA_ACT_END;
        }
        // Cleared so that SA_CALLRET at the end of the subroutine takes the return stack and does
        // not look for a parent block.
        svc->nested = nullptr;
        return i_gosub(svc);
    case SA_CALLRET:
        // A set link means this block was started by SA_CALL. Both links are cut and the block
        // marked idle before the parent runs, since the parent may go on to use the nested block
        // again.
        if (svc->nested) {
            GCA_SERVICE_STATE* parent = svc->nested;
            parent->gc.status = svc->gc.status;
            parent->nested = nullptr;
            svc->nested = nullptr;
            svc->active = 0;
            gca_service(parent);
            return GCA_ACT_END;
        }
        return i_return(svc);
    case SA_FORK:
        if (svc->nested && svc->nested != svc) {
            GCA_SERVICE_STATE* n = svc->nested;
            // A forked block runs for as long as its receives succeed, so an earlier one may still
            // be at work. It is left undisturbed and the error is reported in this block's status.
            if (n->active) {
                svc->gc.status = E_GC0024_DUP_REQUEST;
            } else {
                n->active = 1;
                n->pc = gca_labels[gca_states[svc->pc - 1].label];
                // The forked block answers to nobody: its completions come straight back to
                // gca_service with the block itself as closure, and sync is 0 even if the service
                // that forks it is synchronous.
                n->gc.completion = gca_service;
                n->gc.closure = n;
                n->sync = 0;
                n->gc.chop_seen = 0;
                n->remote = 0;
                n->gc.status = OK;
                n->depth = 0;
                svc->nested = nullptr;
                gca_service(n);
            }
        }
        // Dropped in every case, so that a later SA_CALLRET on this block does not take the forked
        // block for its parent.
        svc->nested = nullptr;
        return GCA_ACT_NEXT;
    case SA_CLRERR:
        svc->gc.status = OK;
        return GCA_ACT_NEXT;
    case SA_IFERR:
        return svc->gc.status != OK ? GCA_ACT_BRANCH : GCA_ACT_NEXT;
    case SA_IS_ERRMSG:
        return i_is_errmsg(svc);
    case SA_SAV_PARMS:
        // In the restore program the SA_BUFFERS row comes first and sets size_advise to
        // GCA_NORMAL_SIZE. The size from the save file is put back here, just before gca_sav_parms
        // sizes the buffers from it.
        if (svc->service == GCA_RESTORE) acb->size_advise = svc->saved_size;
        gca_sav_parms(svc);
        return GCA_ACT_NEXT;
    case SA_BUFFERS:
        // Index 0 is the normal channel and index 1 the expedited one. All four sizes must be set
        // before gca_acb_buffers lays out the block. When the allocation fails, the row's label is
        // taken: 45 in the request program, which also frees what it set up, and 78 elsewhere.
        acb->size_advise = GCA_NORMAL_SIZE;
        acb->rcv_chan[0].size = acb->snd_chan[0].size = GCA_NORMAL_SIZE;
        acb->rcv_chan[1].size = acb->snd_chan[1].size = GCA_EXP_SIZE;
        gca_acb_buffers(acb);
        if (!acb->buffers) {
            svc->gc.status = E_GC0013_ASSFL_MEM;
            return GCA_ACT_BRANCH;
        }
        return GCA_ACT_NEXT;
    case SA_RECV_BUFF: {
        GCA_CHANNEL* c = &acb->rcv_chan[svc->gc.channel];
        // Pending bytes are dropped, not moved. The forked loop at label 9 relies on this: it
        // discards whatever arrives and waits only for a receive to fail.
        c->read = c->end = c->base;
        return GCA_ACT_NEXT;
    }
    case SA_RECV_DONE:
        i_recv_done(svc);
        return GCA_ACT_NEXT;
    case SA_NOCHOP:
        // Branches back to the service's own receive loop in the usual case and falls through to
        // the purge rows only when chop_seen is set.
        return svc->gc.chop_seen ? GCA_ACT_NEXT : GCA_ACT_BRANCH;
    case SA_RECV_PEER:
        return gca_recv_peer(svc);
    case SA_SEND_PEER:
        return gca_send_peer(svc);
    case GC_ASYNC:
        // One of the two invocations that meet after a send stops here. If GCsend completes later,
        // the starter takes this row and the completion goes on at SD_MORE; if it completes inside
        // the call, the completion takes this row and the starter goes on.
        return GCA_ACT_END;
    case GC_REQUEST:
        if (acb) gca_fresh_line(acb);
        // A request may follow a failed one on the same block, so the line of the earlier attempt
        // is not passed on.
        svc->gc.line = nullptr;
        GCrequest(&svc->gc);
        return GCA_ACT_END;
    case GC_LISTEN:
        GClisten(&svc->gc);
        return GCA_ACT_END;
    case GC_SEND:
        i_gc_send(svc);
        // The send is the one connection call that goes on to the next row itself, which is the
        // GC_ASYNC where it meets its completion. The other calls that wait end here with
        // GCA_ACT_END and leave the next row to the completion.
        return GCA_ACT_NEXT;
    case GC_RECEIVE:
        i_gc_receive(svc);
        return GCA_ACT_END;
    case GC_DISCONN:
        // Without a line there is no disconnect to start, so no completion would ever resume the
        // block; it has to go on by itself.
        if (!acb || !acb->line) return GCA_ACT_NEXT;
        svc->gc.line = acb->line;
        GCdisconn(&svc->gc);
        return GCA_ACT_END;
    case GC_RELEASE:
        // GCrelease is not waited for, so the program continues at once. Both pointers to the line
        // are cleared, which makes a second GC_DISCONN or GC_RELEASE on the same association pass
        // without effect.
        if (acb && acb->line) {
            svc->gc.line = acb->line;
            GCrelease(&svc->gc);
            acb->line = nullptr;
            svc->gc.line = nullptr;
        }
        return GCA_ACT_NEXT;
    case DA_DISCONN: {
        // The sends and receives still under way on both channels get the released status before
        // the GC_DISCONN row takes the line down. An idle block, or one without a parameter list,
        // is passed over.
        GCA_SERVICE_STATE* blocks[4] = {&acb->send[0], &acb->recv[0], &acb->send[1], &acb->recv[1]};
        for (GCA_SERVICE_STATE* b : blocks)
            if (b->active && b->parms) b->parms->gca_com.gca_call_status = E_GC0023_ASSOC_RLSED;
        return GCA_ACT_NEXT;
    }
    case DA_COMPLETE:
        // The association is only marked here; the rows that follow still use it.
        acb->flags |= GCA_DELETE;
        return GCA_ACT_NEXT;
    case SA_INITIATE:
        svc->gc.status = gca_initiate(svc);
        return GCA_ACT_NEXT;
    case SA_TERMINATE:
        gca_terminate(svc);
        // The terminate block has no completion row behind it: going on would run into label 71
        // and carry out a save.
        return GCA_ACT_END;
    case SA_FORMAT:
        gca_format(svc);
        return GCA_ACT_NEXT;
    case SA_INTERPRET:
        gca_interpret(svc);
        return GCA_ACT_NEXT;
    case SA_ATTRIBS:
        svc->parms->gca_at.gca_flags = ((acb->flags2 & GCA_HETERO) ? GCA_HET : 0) | gca_pending(acb);
        return GCA_ACT_NEXT;
    case SA_SAVE:
        gca_save(svc);
        return GCA_ACT_NEXT;
    case SA_RESTORE:
        gca_restore(svc);
        // A refused restore leaves svc->acb null, and the SA_BUFFERS row that follows would use
        // it. The service is therefore completed here, and no further row is run.
        if (svc->gc.status == OK) return GCA_ACT_NEXT;
        gca_complete(svc);
        return GCA_ACT_END;
    case SA_REG_TRAP:
        gcm_reg_trap(&svc->parms->gca_trap);
        return GCA_ACT_NEXT;
    case SA_UNREG_TRAP:
        gcm_unreg_trap(&svc->parms->gca_trap);
        return GCA_ACT_NEXT;
    // The buffering families, each row of every SEND and RECEIVE: named
    // here so that the switch's table reaches them at once.
    case RV_INIT: case RV_IS_HDR: case RV_IS_MORE: case RV_IS_FMT: case RV_IS_HET: case RV_IS_PRG:
    case RV_IS_SPRG: case RV_CONCAT: case RV_DOUSR: case RV_SVCHDR: case RV_SVCUSR: case RV_BUFF:
    case RV_CLRPRG: case RV_PURGED: case RV_FMT: case RV_DONE:
        return gca_rv_action(svc, action);
    case SD_INIT: case SD_CKIACK: case SD_CKATTN: case SD_NEEDTD: case SD_IS_FMT: case SD_NOFLUSH:
    case SD_MORE: case SD_DOTD: case SD_DOUSR: case SD_SVCHDR: case SD_SVCUSR: case SD_BUFF: case SD_BUFF1:
    case SD_FMT: case SD_DONE:
        return gca_sd_action(svc, action);
    default:
        break;
    }
    // The count of 16 RV and 15 SD codes is checked because an action missing from the cases above
    // matches none of the ranges below either, and would silently do nothing.
    static_assert(RV_DONE - RV_INIT == 15 && SD_DONE - SD_INIT == 14, "every buffering action is named above");
    // The family is found by the numeric range of the code, so a new action has to be placed
    // between the right two names. LS_INIT and RR_INIT fall in this first range, and gca_rg_action
    // serves the listen actions as well.
    if (action >= RG_IF_NSONLY && action <= RR_INIT) return gca_rg_action(svc, action);
    if (action >= LS_IS_NOSL && action <= LS_DELIVER) return gca_rg_action(svc, action);
    if (action >= RQ_INIT && action <= RQ_COMPLETE) return gca_rq_action(svc, action);
    // GC_REGISTER lies among the connection codes, outside the ranges above, and so is tested by
    // itself.
    if (action == GC_REGISTER) return gca_rg_action(svc, action);
    // SA_LABEL, SA_NOOP, GC_DELPASSWD and codes above GC_ASYNC do nothing.
    return GCA_ACT_NEXT;
}

}  // namespace

// Makes the one block that holds all four message buffers, freeing an earlier one with its
// contents. Sizes are taken from the receive channels and given to the send channels too, so a
// caller changing a size must set it there. Success is shown by acb->buffers not being null.
void gca_acb_buffers(GCA_ASSOC_BLOCK* acb) {
    i4 n = acb->rcv_chan[0].size;
    i4 e = acb->rcv_chan[1].size;
    bool had = acb->buffers != nullptr;
    if (gca_trace_level() > 1)
        TRdisplay("%04d   %sallocating buffers, normal(+CL)=%d (%d) expedited=%d (%d)\n",
                  acb->assoc_id, had ? "re-" : "", n, n + GCA_CL_HDR_ROOM, e, e + GCA_CL_HDR_ROOM);
    if (had) gca_mem_free(acb->buffers);
    acb->buffers = nullptr;
    // The channels are emptied before the allocation, so that after a failure none of them still
    // points into the freed block.
    for (GCA_CHANNEL* c : {&acb->rcv_chan[0], &acb->snd_chan[0], &acb->rcv_chan[1], &acb->snd_chan[1]})
        c->base = c->read = c->end = nullptr;
    // Received and sent bytes are read only where they were written.
    const i4 total = 2 * n + 2 * e + 4 * GCA_CL_HDR_ROOM;
    char* b = total > 0 ? static_cast<char*>(gca_alloc_uncleared(static_cast<u_i4>(total))) : nullptr;
    if (!b) return;
    acb->buffers = b;
    // Each base is preceded by its header room. With n = 100, e = 20 and 16 bytes of room, the
    // bases stand at offsets 16, 132, 248 and 284, and the last buffer ends at 304, which is the
    // total asked for.
    b += GCA_CL_HDR_ROOM;
    i_set_chan(&acb->rcv_chan[0], b, n);
    b += n + GCA_CL_HDR_ROOM;
    i_set_chan(&acb->snd_chan[0], b, n);
    b += n + GCA_CL_HDR_ROOM;
    i_set_chan(&acb->rcv_chan[1], b, e);
    b += e + GCA_CL_HDR_ROOM;
    i_set_chan(&acb->snd_chan[1], b, e);
}

// Both the start of a service and the completion routine of its requests: each call runs rows from
// wherever pc stands until an action ends the invocation. All that has to last from one call to
// the next is therefore kept in the service block and not in local variables.
void gca_service(void* closure) {
    auto* svc = static_cast<GCA_SERVICE_STATE*>(closure);
    svc->active = 1;
    if (svc->parms) svc->parms->gca_com.gca_call_status = E_GCFFFF_IN_PROCESS;
    for (;;) {
        // pc already names the following row while the action runs, so an action that starts a
        // request can be resumed at the right place even before it returns. The actions that need
        // their own row's label read it at pc - 1 for the same reason.
        i4 row = __atomic_fetch_add(&svc->pc, 1, __ATOMIC_SEQ_CST);
        assert(row >= 0 && row < GCA_STATE_ROWS);
        i4 action = gca_states[row].action;
        // Labels are only markers; control runs through them from one block into the next.
        if (action == SA_LABEL) continue;
        if (gca_trace_level() > 2)
            TRdisplay("%04d     GCA %s status %x (%d)\n", assoc_id(svc), gca_names[action],
                      svc->gc.status, row);
        i4 r = i_execute(svc, action);
        // The block may already be finished or running elsewhere by now, so it is not read again.
        if (r == GCA_ACT_END) return;
        // The label comes from the row before pc, normally the one just taken. SA_JUMP moves pc
        // first in order to have another row's label used.
        if (r == GCA_ACT_BRANCH) svc->pc = gca_labels[gca_states[svc->pc - 1].label];
    }
}
