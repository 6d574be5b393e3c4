// Function-instance routines of the SQL function library named by the
// comparison, operator, aggregate and normal groups of the function-instance
// catalog (common/adf/adg/tables/fi_1..fi_4), declared in the forms the
// facility calls them: the arguments in SQL order, the work space (when the
// instance's row asks for one) and the result last. Routines of these groups
// declared elsewhere (common/hdr/adu.h, common/hdr/adc.h) are not repeated.
// Those not built yet are placeholders (common/adf/adu/adu_placeholders.cpp)
// that report 0x29998 with their name. No locks: every routine works on the
// caller's session block and values.
#pragma once

#include "common/hdr/adf.h"

// No argument: (session, result).
#define ADUFI_0(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* res)
// Each line expands to one prototype, here DB_STATUS adu_last_id(ADF_SESSION_BLOCK* scb,
// DB_VALUE_DESC* res), with the semicolon coming from the line itself. The return value carries
// only the status, so the function's value travels through res even when there is no argument.
ADUFI_0(adu_last_id);
ADUFI_0(adu_random);
ADUFI_0(adu_randomf);
ADUFI_0(adu_uuid_create);
#undef ADUFI_0

// One argument: (session, value, result).
#define ADUFI_1(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a1, DB_VALUE_DESC* res)
// Names in a group stand in plain character order, so leading digits compare as text:
// adu_12strsize comes before adu_1cvrt_date, and adu_24bitlength before adu_2alltobyte. The
// argument count must match the definition, because C++ treats another parameter list as an
// overload: a definition with two arguments would compile beside this declaration and leave
// callers of the one-argument form unresolved at link time.
ADUFI_1(adu_12strsize);
ADUFI_1(adu_15strupper);
ADUFI_1(adu_17structure);
ADUFI_1(adu_18cvrt_gmt);
ADUFI_1(adu_19strsoundex);
ADUFI_1(adu_1cvrt_date);
// A separate routine from adu_1cvrt_date, whose whole name is a prefix of this one, so a search or
// rename has to match complete names.
ADUFI_1(adu_1cvrt_date4);
ADUFI_1(adu_1dayofweek);
ADUFI_1(adu_22charlength);
ADUFI_1(adu_23octetlength);
ADUFI_1(adu_24bitlength);
ADUFI_1(adu_2alltobyte);
ADUFI_1(adu_2cvrt_time);
ADUFI_1(adu_3mny_absu);
ADUFI_1(adu_7strlength);
ADUFI_1(adu_9strlower);
ADUFI_1(adu_area);
ADUFI_1(adu_bit_not);
// Distinct from adu_24bitlength above. Both have the same parameter list, so using one in place of
// the other compiles without a diagnostic.
ADUFI_1(adu_bitlength);
ADUFI_1(adu_boundary);
ADUFI_1(adu_centroid);
ADUFI_1(adu_chr);
ADUFI_1(adu_cmptversion);
ADUFI_1(adu_convexhull);
ADUFI_1(adu_cpn_dump);
ADUFI_1(adu_date_isdst);
ADUFI_1(adu_date_minus);
ADUFI_1(adu_date_plus);
ADUFI_1(adu_day_part);
ADUFI_1(adu_decceil);
ADUFI_1(adu_decfloor);
ADUFI_1(adu_dgmt);
ADUFI_1(adu_di2tb);
ADUFI_1(adu_dimension);
ADUFI_1(adu_dvdsc);
ADUFI_1(adu_endpoint);
ADUFI_1(adu_envelope);
ADUFI_1(adu_exteriorring);
ADUFI_1(adu_fltceil);
ADUFI_1(adu_fltfloor);
ADUFI_1(adu_geom_asBinary);
ADUFI_1(adu_geom_asText);
ADUFI_1(adu_geom_asTextRaw);
ADUFI_1(adu_geom_dimensions);
ADUFI_1(adu_geom_hilbert);
ADUFI_1(adu_geom_name);
ADUFI_1(adu_geom_perimeter);
ADUFI_1(adu_geometry_fromText);
ADUFI_1(adu_geometry_fromWKB);
ADUFI_1(adu_geometry_type);
ADUFI_1(adu_geometrycollection_fromText);
ADUFI_1(adu_geometrycollection_fromWKB);
ADUFI_1(adu_hash);
ADUFI_1(adu_hex);
ADUFI_1(adu_hour_part);
ADUFI_1(adu_hxnum);
ADUFI_1(adu_ipaddr);
ADUFI_1(adu_isclosed);
ADUFI_1(adu_isempty);
ADUFI_1(adu_isring);
ADUFI_1(adu_issimple);
ADUFI_1(adu_linestring_fromText);
ADUFI_1(adu_linestring_fromWKB);
ADUFI_1(adu_ltrim);
ADUFI_1(adu_microsecond_part);
ADUFI_1(adu_minute_part);
ADUFI_1(adu_month_part);
ADUFI_1(adu_multilinestring_fromText);
ADUFI_1(adu_multilinestring_fromWKB);
ADUFI_1(adu_multipoint_fromText);
ADUFI_1(adu_multipoint_fromWKB);
ADUFI_1(adu_multipolygon_fromText);
ADUFI_1(adu_multipolygon_fromWKB);
ADUFI_1(adu_nanosecond_part);
ADUFI_1(adu_negmny);
ADUFI_1(adu_norm_date_hash);
ADUFI_1(adu_notrm);
ADUFI_1(adu_numericnorm);
ADUFI_1(adu_numgeometries);
ADUFI_1(adu_numinteriorring);
ADUFI_1(adu_numpoints);
ADUFI_1(adu_nvchr_length);
ADUFI_1(adu_nvchr_ltrim);
ADUFI_1(adu_nvchr_pad);
ADUFI_1(adu_nvchr_squeezewhite);
ADUFI_1(adu_nvchr_tolower);
ADUFI_1(adu_nvchr_toupper);
ADUFI_1(adu_nvchr_trim);
ADUFI_1(adu_pad);
ADUFI_1(adu_point_fromText);
ADUFI_1(adu_point_fromWKB);
ADUFI_1(adu_point_x);
ADUFI_1(adu_point_y);
ADUFI_1(adu_pointonsurface);
ADUFI_1(adu_polygon_fromText);
ADUFI_1(adu_polygon_fromWKB);
ADUFI_1(adu_posmny);
ADUFI_1(adu_quarter_part);
ADUFI_1(adu_qz_lolk);
ADUFI_1(adu_qzchar12);
ADUFI_1(adu_qztblstat);
ADUFI_1(adu_second_part);
ADUFI_1(adu_sesspriv);
ADUFI_1(adu_soundex_dm);
ADUFI_1(adu_squeezewhite);
ADUFI_1(adu_srid);
ADUFI_1(adu_startpoint);
ADUFI_1(adu_stlength);
ADUFI_1(adu_trim);
ADUFI_1(adu_typename);
ADUFI_1(adu_unhex);
ADUFI_1(adu_uuid_from_char);
ADUFI_1(adu_uuid_to_char);
ADUFI_1(adu_week_iso_part);
ADUFI_1(adu_week_part);
ADUFI_1(adu_xyzzy);
ADUFI_1(adu_year_part);
#undef ADUFI_1

// Two arguments: (session, a1, a2, result).
#define ADUFI_2(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a1, DB_VALUE_DESC* a2, DB_VALUE_DESC* res)
// Both arguments and the result have the same pointer type, so the compiler cannot catch a swapped
// pair or a result passed first; only the order a1, a2, result protects the call. The number in a
// name is no key either: adu_10mny_multu and adu_10strright share the 10.
ADUFI_2(adu_10mny_multu);
ADUFI_2(adu_10strright);
ADUFI_2(adu_11strshift);
ADUFI_2(adu_12mny_subu);
ADUFI_2(adu_16strindex);
ADUFI_2(adu_1date_addu);
ADUFI_2(adu_20substr);
ADUFI_2(adu_25strposition);
ADUFI_2(adu_27lpad);
ADUFI_2(adu_28rpad);
ADUFI_2(adu_2dec_convert);
ADUFI_2(adu_2int_pow);
ADUFI_2(adu_4mny_addu);
ADUFI_2(adu_4strconcat);
ADUFI_2(adu_6strleft);
ADUFI_2(adu_7date_subu);
ADUFI_2(adu_7mny_divf);
ADUFI_2(adu_8mny_divu);
ADUFI_2(adu_8strlocate);
ADUFI_2(adu_aesdecrypt);
ADUFI_2(adu_aesencrypt);
ADUFI_2(adu_allocated_pages);
ADUFI_2(adu_ascii_2arg);
ADUFI_2(adu_atrim);
ADUFI_2(adu_bit_add);
ADUFI_2(adu_bit_and);
ADUFI_2(adu_bit_or);
ADUFI_2(adu_bit_xor);
// The word at the end of the name is not the argument count: this routine takes two values, and
// adu_buffer_two takes three.
ADUFI_2(adu_buffer_one);
ADUFI_2(adu_contains);
ADUFI_2(adu_crosses);
ADUFI_2(adu_date_div);
ADUFI_2(adu_date_mul);
ADUFI_2(adu_decround);
ADUFI_2(adu_dectrunc);
ADUFI_2(adu_dextract);
ADUFI_2(adu_difference);
ADUFI_2(adu_disjoint);
ADUFI_2(adu_distance);
ADUFI_2(adu_dtruncate);
ADUFI_2(adu_equals);
ADUFI_2(adu_extlength);
ADUFI_2(adu_exttype);
ADUFI_2(adu_fltround);
ADUFI_2(adu_flttrunc);
ADUFI_2(adu_geom_asTextRound);
ADUFI_2(adu_geom_nbr);
ADUFI_2(adu_geom_overlaps);
ADUFI_2(adu_geom_union);
ADUFI_2(adu_geomcollection_srid_fromText);
ADUFI_2(adu_geomcollection_srid_fromWKB);
ADUFI_2(adu_geometry_srid_fromText);
ADUFI_2(adu_geometry_srid_fromWKB);
ADUFI_2(adu_geometryn);
ADUFI_2(adu_greatest);
ADUFI_2(adu_ifnull);
ADUFI_2(adu_iftrue);
ADUFI_2(adu_inside);
ADUFI_2(adu_interiorringn);
ADUFI_2(adu_intersection);
ADUFI_2(adu_intersects);
ADUFI_2(adu_intextract);
ADUFI_2(adu_intrvl_in);
ADUFI_2(adu_least);
ADUFI_2(adu_linestring_srid_fromText);
ADUFI_2(adu_linestring_srid_fromWKB);
ADUFI_2(adu_multilinestring_srid_fromText);
ADUFI_2(adu_multilinestring_srid_fromWKB);
ADUFI_2(adu_multipoint_srid_fromText);
ADUFI_2(adu_multipoint_srid_fromWKB);
ADUFI_2(adu_multipolygon_srid_fromText);
ADUFI_2(adu_multipolygon_srid_fromWKB);
ADUFI_2(adu_nvchr_2args);
ADUFI_2(adu_nvchr_charextract);
ADUFI_2(adu_nvchr_left);
ADUFI_2(adu_nvchr_locate);
ADUFI_2(adu_nvchr_right);
ADUFI_2(adu_nvchr_shift);
// The final digit is not the argument count: this form takes two values, while adu_nvchr_substr2
// takes three and is declared in the next group.
ADUFI_2(adu_nvchr_substr1);
ADUFI_2(adu_overflow_pages);
ADUFI_2(adu_perm_type);
ADUFI_2(adu_point_srid_fromText);
ADUFI_2(adu_point_srid_fromWKB);
ADUFI_2(adu_pointn);
ADUFI_2(adu_polygon_srid_fromText);
ADUFI_2(adu_polygon_srid_fromWKB);
// The names without _range, adu_random and adu_randomf, take no argument and stand in the first
// group. They are separate functions rather than overloads, so a caller picks the form by name.
ADUFI_2(adu_random_range);
ADUFI_2(adu_randomf_range);
ADUFI_2(adu_randomf_rangef);
ADUFI_2(adu_restab);
ADUFI_2(adu_strgenerate_digit);
ADUFI_2(adu_strvalidate_digit);
ADUFI_2(adu_sym_difference);
ADUFI_2(adu_tb2di);
ADUFI_2(adu_touches);
ADUFI_2(adu_transform);
ADUFI_2(adu_userlen);
ADUFI_2(adu_uuid_compare);
ADUFI_2(adu_varbyte_2arg);
ADUFI_2(adu_within);
#undef ADUFI_2

// Three arguments: (session, a1, a2, a3, result).
#define ADUFI_3(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a1, DB_VALUE_DESC* a2, DB_VALUE_DESC* a3, \
                        DB_VALUE_DESC* res)
// For the compiler this shape, three values and a result, equals that of the group with two
// arguments and a work space. A name put in the wrong one of these two groups still compiles and
// links, but its third pointer then means something else.
ADUFI_3(adu_21substrlen);
ADUFI_3(adu_26positionfrom);
ADUFI_3(adu_27alpad);
ADUFI_3(adu_28arpad);
ADUFI_3(adu_29replace);
ADUFI_3(adu_29replace_raw);
ADUFI_3(adu_29replace_uni);
ADUFI_3(adu_buffer_two);
ADUFI_3(adu_nvchr_substr2);
ADUFI_3(adu_nvl2);
ADUFI_3(adu_relate);
ADUFI_3(adu_tableinfo);
#undef ADUFI_3

// One argument and the work space (the long-value functions).
#define ADUFI_1W(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a1, DB_VALUE_DESC* work, \
                         DB_VALUE_DESC* res)
// The work space is passed as an ordinary value descriptor ahead of the result, which gives these
// routines the same C++ type as the two-argument group. A call that treats the second pointer as
// an SQL argument would therefore compile. The area it describes starts with the ADU_LO_WORKSPACE
// record of adulo.h, with the segment areas after it.
ADUFI_1W(adu_3lvch_upper);
ADUFI_1W(adu_5lvch_lower);
#undef ADUFI_1W

// Two arguments and the work space.
#define ADUFI_2W(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a1, DB_VALUE_DESC* a2, \
                         DB_VALUE_DESC* work, DB_VALUE_DESC* res)
ADUFI_2W(adu_11lvch_concat);
ADUFI_2W(adu_13lvch_substr);
// Differs from adu_17lvch_position only in its number, and the parameter lists are identical, so
// dropping the digits would merge two functions into one declaration.
ADUFI_2W(adu_15lvch_position);
ADUFI_2W(adu_17lvch_position);
ADUFI_2W(adu_7lvch_left);
ADUFI_2W(adu_9lvch_right);
#undef ADUFI_2W

// Three arguments and the work space.
#define ADUFI_3W(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* a1, DB_VALUE_DESC* a2, \
                         DB_VALUE_DESC* a3, DB_VALUE_DESC* work, DB_VALUE_DESC* res)
// With three arguments, a work space and a result, this is the only group taking five value
// descriptors, so a name moved to or from it changes type and cannot match its old definition.
ADUFI_3W(adu_14lvch_substrlen);
ADUFI_3W(adu_16lvch_position);
ADUFI_3W(adu_18lvch_position);
#undef ADUFI_3W

// Aggregate begin: (session, workspace).
#define ADUFI_AGB(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws)
// An aggregate's state lives in the caller's ws, not in the routine: begin prepares it, next is
// called with the same block for the values, and end turns it into the result. There are only five
// begin routines against 33 next routines, and all five are numbered 0, so the number does not
// tell which ones belong together.
ADUFI_AGB(adu_B0a_noagwork);
ADUFI_AGB(adu_B0d_minmax_date);
ADUFI_AGB(adu_B0l_minmax_logk);
ADUFI_AGB(adu_B0n_agg_dec);
ADUFI_AGB(adu_B0s_minmax_str);
#undef ADUFI_AGB

// Aggregate next value: (session, value, workspace); count(*) gets no value.
#define ADUFI_AGN(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* v, ADF_AGG_WORKSPACE* ws)
// No next routine is named N3d or N4d, although the end group has adu_E3d_avg_date and
// adu_E4d_sum_date; a missing counterpart in the names is no sign of a missing declaration.
ADUFI_AGN(adu_N0d_tot_date);
ADUFI_AGN(adu_N1a_any);
ADUFI_AGN(adu_N2a_count);
ADUFI_AGN(adu_N3f_avg_f);
ADUFI_AGN(adu_N3i_avg_i);
ADUFI_AGN(adu_N3m_avg_mny);
ADUFI_AGN(adu_N3n_avg_dec);
ADUFI_AGN(adu_N4f_sum_f);
ADUFI_AGN(adu_N4i_sum_i);
ADUFI_AGN(adu_N4m_sum_mny);
ADUFI_AGN(adu_N4n_sum_dec);
ADUFI_AGN(adu_N5d_min_date);
ADUFI_AGN(adu_N5f_min_f);
ADUFI_AGN(adu_N5i_min_i);
ADUFI_AGN(adu_N5l_min_logk);
ADUFI_AGN(adu_N5m_min_mny);
ADUFI_AGN(adu_N5n_min_dec);
ADUFI_AGN(adu_N5s_min_str);
ADUFI_AGN(adu_N6d_max_date);
ADUFI_AGN(adu_N6f_max_f);
ADUFI_AGN(adu_N6i_max_i);
ADUFI_AGN(adu_N6l_max_logk);
ADUFI_AGN(adu_N6m_max_mny);
ADUFI_AGN(adu_N6n_max_dec);
ADUFI_AGN(adu_N6s_max_str);
#undef ADUFI_AGN

// Next value of a two-argument statistic: (session, y, x, statistics block).
#define ADUFI_AGN2(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC* y, DB_VALUE_DESC* x, \
                           ADF_AGG_WORKSPACE* ws)
// The dependent value y comes before x, and both have the same type, so exchanging them compiles
// and goes unnoticed. Numbers sort as text here too, which puts N10a before N7a.
ADUFI_AGN2(adu_N10a_ravgy);
ADUFI_AGN2(adu_N11a_rcnt);
ADUFI_AGN2(adu_N12a_rintsl);
ADUFI_AGN2(adu_N13a_rsxx);
ADUFI_AGN2(adu_N14a_rsyy);
ADUFI_AGN2(adu_N7a_corrr2);
ADUFI_AGN2(adu_N8a_covsxy);
ADUFI_AGN2(adu_N9a_ravgx);
#undef ADUFI_AGN2

// Aggregate end: (session, workspace, result).
#define ADUFI_AGE(name) DB_STATUS name(ADF_SESSION_BLOCK* scb, ADF_AGG_WORKSPACE* ws, DB_VALUE_DESC* res)
// The workspace comes before the result here, while the next routines take the value before the
// workspace. The two pointer types differ, so mixing up the two shapes fails to compile.
ADUFI_AGE(adu_E0a_anycount);
ADUFI_AGE(adu_E0d_minmax_date);
ADUFI_AGE(adu_E0f_minmax_f);
ADUFI_AGE(adu_E0i_minmax_i);
ADUFI_AGE(adu_E0l_minmax_logk);
ADUFI_AGE(adu_E0m_minmax_mny);
ADUFI_AGE(adu_E0n_minmax_dec);
ADUFI_AGE(adu_E0s_minmax_str);
// End numbers do not follow next numbers: adu_N9a_ravgx carries 9 and this name 10, while
// adu_E9a_csamp shares the 9 without sharing the rest of the name. Matching the routines by number
// would pair the wrong ones.
ADUFI_AGE(adu_E10a_ravgx);
ADUFI_AGE(adu_E11a_ravgy);
ADUFI_AGE(adu_E12a_rcnt);
ADUFI_AGE(adu_E13a_rint);
ADUFI_AGE(adu_E14a_rr2);
ADUFI_AGE(adu_E15a_rslope);
ADUFI_AGE(adu_E16a_rsxx);
ADUFI_AGE(adu_E17a_rsxy);
ADUFI_AGE(adu_E18a_rsyy);
ADUFI_AGE(adu_E3d_avg_date);
ADUFI_AGE(adu_E3f_avg_f);
ADUFI_AGE(adu_E3i_avg_i);
ADUFI_AGE(adu_E3m_avg_mny);
ADUFI_AGE(adu_E3n_avg_dec);
ADUFI_AGE(adu_E4d_sum_date);
ADUFI_AGE(adu_E4f_sum_f);
ADUFI_AGE(adu_E4i_sum_i);
ADUFI_AGE(adu_E4m_sum_mny);
ADUFI_AGE(adu_E4n_sum_dec);
ADUFI_AGE(adu_E7a_corr);
ADUFI_AGE(adu_E8a_cpop);
ADUFI_AGE(adu_E9a_csamp);
#undef ADUFI_AGE
