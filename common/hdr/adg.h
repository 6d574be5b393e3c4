// Catalog augmentation and the managed-object view of the catalogs.
//
// Augmentation builds a second, larger server block in the caller's memory
// that holds the built-in catalogs plus datatypes, operators and function
// instances a caller supplies (ids from 8192 or 16384 up), and makes it the
// facility's block. It must run while no session uses the facility.
//
// The managed-object view publishes the catalogs read-only under
// "exp.adf.adg." (rows numbered from 0, the instance a decimal row number)
// and the pattern engine's tuning values under "exp.adf.adu.pat_".
#pragma once

#include "cl/hdr/mo.h"
#include "common/hdr/adf.h"

// Object types of the definitions.
inline constexpr u_i4 ADF_DTD_TYPE = 0x210;
inline constexpr u_i4 ADF_FOD_TYPE = 0x211;
inline constexpr u_i4 ADF_FID_TYPE = 0x212;
inline constexpr u_i4 ADF_DEF_UNCHECKED = 0x9999;  // a datatype taken as it is
// Request header type selecting ids from 8192; any other type: from 16384.
inline constexpr i2 ADF_ADD_LOW_RANGE = 0x301;
// add_flags: write the trace lines.
inline constexpr u_i4 ADF_ADD_TRACE = 0x1;

// One added datatype. The routines fill the new row's service slots 0, 1,
// 2, 3, 6, 7, 8, 9, 10, 11, 12, 15, 17, 20, 21, 22, 14, 16 and 24, in field
// order; the dtd_unread slots are not read.
struct ADF_DT_DEFINITION {
    u_i4 dtd_object_type;  // 0x210, or 0x9999
    char dtd_name[32];
    i2 dtd_id;
    i2 dtd_underlying;     // segment type of a long type (0x100)
    u_i4 dtd_attributes;   // within 0x3E0
    ADF_LENCHK_FUNC dtd_lenchk;
    ADF_COMPARE_FUNC dtd_compare;
    ADF_KEYBLD_FUNC dtd_keybld;
    ADF_GETEMPTY_FUNC dtd_getempty;
    ADF_SPARE_FUNC dtd_unread1;
    ADF_SPARE_FUNC dtd_unread2;
    ADF_VALCHK_FUNC dtd_valchk;
    ADF_HASHPREP_FUNC dtd_hashprep;
    ADF_HG_FUNC dtd_helem;
    ADF_HG_FUNC dtd_hmin;
    ADF_HG_FUNC dtd_hmax;
    ADF_HG_FUNC dtd_dhmin;
    ADF_HG_FUNC dtd_dhmax;
    ADF_HG_FUNC dtd_hg_dtln;
    ADF_MINMAXDV_FUNC dtd_minmaxdv;
    ADF_SPARE_FUNC dtd_unread3;
    ADF_SPARE_FUNC dtd_unread4;
    ADF_TMLEN_FUNC dtd_tmlen;
    ADF_TMCVT_FUNC dtd_tmcvt;
    ADF_DBTOEV_FUNC dtd_dbtoev;
    ADF_SPARE_FUNC dtd_unread5;
    ADF_XFORM_FUNC dtd_xform;
    ADF_SEGLEN_FUNC dtd_seglen;
    ADF_SPARE_FUNC dtd_slot24;
};

// One added operator.
struct ADF_OP_DEFINITION {
    u_i4 fod_object_type;  // 0x211
    char fod_name[32];
    i2 fod_id;
    u_i4 fod_type;         // 3, 4 or 5
};

// One added function instance.
inline constexpr u_i4 ADF_FID_SIGNED_NULLS = 0x100;  // result keeps its sign; handles NULLs
struct ADF_FI_DEFINITION {
    u_i4 fid_object_type;  // 0x212
    i2 fid_id;
    i2 fid_cmplmnt;        // -1 none
    i2 fid_opid;
    i4 fid_optype;         // fi type 1..7
    u_i4 fid_flags;        // 0x4 work space, 0x100 signed result and own NULLs
    i4 fid_workspace;
    i4 fid_numargs;
    const i2* fid_args;
    i2 fid_result;
    i4 fid_rltype;         // length-rule code: 1..4, 7, 18, 999, 1000
    i4 fid_rlength;
    i4 fid_rprec;
    ADF_ROUTINE fid_routine;
    ADF_ROUTINE fid_lenroutine;  // the length routine of codes 999 and 1000
};

struct ADF_ADD_REQUEST {
    ADF_BLOCK_HEADER add_header;  // hdr_type selects the id range
    u_i4 add_flags;
    i4 add_total;                 // the three counts' sum
    i4 add_dt_count;
    ADF_DT_DEFINITION* add_dts;
    i4 add_op_count;
    ADF_OP_DEFINITION* add_ops;
    i4 add_fi_count;
    ADF_FI_DEFINITION* add_fis;
};

// Refusals of augmentation (written to the caller's error word).
inline constexpr i4 E_AD8000_OP_COUNT_NO_OPS = 0x28000;
inline constexpr i4 E_AD8001_OBJECT_TYPE = 0x28001;
inline constexpr i4 E_AD8002_BAD_OPID = 0x28002;
inline constexpr i4 E_AD8003_BAD_OPTYPE = 0x28003;
inline constexpr i4 E_AD8004_OP_COUNT = 0x28004;
inline constexpr i4 E_AD8005_DT_COUNT_NO_DTS = 0x28005;
inline constexpr i4 E_AD8006_BAD_DT = 0x28006;
inline constexpr i4 E_AD8007_DT_ROUTINES = 0x28007;
inline constexpr i4 E_AD8008_DT_COUNT = 0x28008;
inline constexpr i4 E_AD8009_FI_ORDER = 0x28009;
inline constexpr i4 E_AD800A_FI_COUNT = 0x2800A;
inline constexpr i4 E_AD800B_FI_LENRULE = 0x2800B;
inline constexpr i4 E_AD800C_FI_ID = 0x2800C;
inline constexpr i4 E_AD800D_FI_TYPE = 0x2800D;
inline constexpr i4 E_AD800E_FI_NUMARGS = 0x2800E;
inline constexpr i4 E_AD800F_FI_COMPLEMENT = 0x2800F;
inline constexpr i4 E_AD8010_FI_NO_ARGS = 0x28010;
inline constexpr i4 E_AD8011_FI_DUPLICATE = 0x28011;
inline constexpr i4 E_AD8012_EXCEPTION = 0x28012;
inline constexpr i4 E_AD8013_FI_NO_ROUTINE = 0x28013;
inline constexpr i4 E_AD8014_DT_NAME = 0x28014;
inline constexpr i4 E_AD8015_OP_NAME = 0x28015;
inline constexpr i4 E_AD8016_OP_DUPLICATE = 0x28016;
inline constexpr i4 E_AD8019_OP_TYPE_MISMATCH = 0x28019;
inline constexpr i4 E_AD9000_BAD_REQUEST = 0x29000;
inline constexpr i4 E_AD9001_NO_SIZES = 0x29001;
inline constexpr i4 E_AD9002_NO_BLOCK = 0x29002;
inline constexpr i4 E_AD9003_BLOCK_TOO_SMALL = 0x29003;

// Bytes of the augmented server block for `rq`, or -1 with *err set.
i4 adg_sz_augment(ADF_ADD_REQUEST* rq, i4* err);
// Builds the augmented block in `block` (`size` bytes, at least what
// adg_sz_augment answered) and makes it the facility's block: 0, or 5 (9
// for an inconsistent merged catalog) with *err set and the old block
// still in use.
DB_STATUS adg_augment(ADF_ADD_REQUEST* rq, i4 size, ADF_SERVER_BLOCK* block, i4* err);

// The exception handler of both augmentation routines: unwinds on every
// exception (the routine then reports 0x28012).
STATUS ad0_handler(EX_SIGNAL_INFO* info);

// The managed-object view. ADFmo_attach_adg registers the datatype,
// operator, function-instance and pattern-control classes in that order,
// stopping at the first failure.
void ADFmo_attach_adg();
STATUS ADFmo_dt_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata);
STATUS ADFmo_op_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata);
STATUS ADFmo_fi_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata);
STATUS ADFmo_adg_op_type_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS ADFmo_adg_op_use_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS ADFmo_adg_fi_type_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
