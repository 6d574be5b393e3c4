// Operator resolution: the one function instance of an operator that fits
// the actual argument types best (fewest coercions, then the datatype
// precedence ranks); the adaptation of instances written for a family head
// (dates 3, spatial 56) to the actual member types; the encoder of QUEL
// pattern strings.
#include <cstring>
#include <initializer_list>

#include "cl/hdr/cm.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adi.h"

namespace {

constexpr i2 OP_PLUS = 3;
constexpr i2 OP_MINUS = 4;
constexpr i2 OP_EQ = 8;
constexpr i2 OP_CONCAT = 35;
constexpr i2 OP_IFNULL = 83;
// This is an instance id, compared with fi_id; the constants above it are operator ids.
constexpr i2 FI_NVL2 = 1457;

i2 absid(i2 t) { return static_cast<i2>(t < 0 ? -t : t); }

// A row declares at most four argument types. A higher position yields 0, which rank_of leaves out
// of the sum.
i2 arg_of(const ADI_FI_ROW* fi, i4 j) {
    switch (j) {
    case 0: return fi->fi_dtarg1;
    case 1: return fi->fi_dtarg2;
    case 2: return fi->fi_dtarg3;
    case 3: return fi->fi_dtarg4;
    default: return 0;
    }
}
void set_arg(ADI_FI_ROW* fi, i4 j, i2 v) {
    switch (j) {
    case 0: fi->fi_dtarg1 = v; break;
    case 1: fi->fi_dtarg2 = v; break;
    case 2: fi->fi_dtarg3 = v; break;
    case 3: fi->fi_dtarg4 = v; break;
    default: break;
    }
}

bool valid_type(i2 t) { return adi_dtrow(t) != nullptr; }

// True when both types belong to the set, so that an instance for one can take the other at no
// cost.
bool in_set(i2 c, i2 t, std::initializer_list<i2> set) {
    bool ci = false;
    bool ti = false;
    for (i2 s : set) {
        ci = ci || s == c;
        ti = ti || s == t;
    }
    return ci && ti;
}

// Rank of an instance in precedence column k; lower is better.
i4 rank_of(const ADI_FI_ROW* fi, i4 k, const i2* a) {
    i4 rank = 0;
    for (i4 j = 0; j < fi->fi_numargs; ++j) {
        const i2 c = arg_of(fi, j);
        const i4 p = static_cast<i1>(adi_dt_precedence(c, k));
        if (p > 0) {
            // In the SQL columns an exact match on these types is favoured: DB_CHR_TYPE makes the
            // whole rank 0 at once, while the other two merely add nothing.
            if ((k == 2 || k == 3) && c == a[j]) {
                if (c == DB_CHR_TYPE) return 0;
                if (c == DB_MNY_TYPE || c == DB_TXT_TYPE) continue;
            }
            rank += p;
        } else if (c != 0) {
            const ADI_DT_ROW* row = adi_dtrow(c);
            // A type without a rank costs 1, or 98 when its row is flagged AD_DT_RANKUP, which
            // puts it behind nearly all other choices.
            rank += (row && (row->dt_stat & AD_DT_RANKUP)) ? 98 : 1;
        }
    }
    // The second argument of a one-argument instance is compared too, so a row that declares none
    // there also pays this 1.
    if (fi->fi_dtarg1 != fi->fi_dtarg2) rank += 1;
    if (k == 2 || k == 3)
        for (i4 j = 0; j < fi->fi_numargs; ++j)
            if (arg_of(fi, j) != fi->fi_dtresult) rank += 1;
    return rank;
}

// Used to settle ties: the instance declares one type for its first two arguments, and at least
// one actual argument already has it.
bool first_two_equal_actual(const ADI_FI_ROW* fi, const i2* a, i4 count) {
    if (fi->fi_dtarg1 != fi->fi_dtarg2) return false;
    return fi->fi_dtarg1 == a[0] || (count > 1 && fi->fi_dtarg1 == a[1]);
}

// Date-family member lengths of the length rule (0: refused).
i4 date_member_length(i2 t) {
    switch (t) {
    case 4: return 4;
    case 6: case 7: case 8: return 10;
    case 9: case 18: case 19: return 14;
    case 33: return 3;
    case 34: return 12;
    default: return 0;
    }
}

DB_STATUS family_error(ADF_SESSION_BLOCK* scb, const char* what) {
    return aduErrorFcn(scb, E_AD9998_INTERNAL_ERROR, "adirslv", __LINE__, 2,
                       static_cast<i4>(std::strlen(what)), what);
}

}  // namespace

// Walks the operator's instances in table order, drops those that cannot apply, counts the
// coercions the rest need, and keeps the cheapest, with rank_of deciding between equal counts.
// Since some choices depend on what came earlier, the order of the catalog rows matters.
DB_STATUS adi_resolve(ADF_SESSION_BLOCK* scb, ADI_RSLV_REQUEST* rq, bool prefer) {
    if (rq->rq_count > ADI_MAX_RSLV_ARGS)
        return aduErrorFcn(scb, E_AD2060_BAD_NUM_OPERANDS, "adirslv", __LINE__, 0);
    const i4 count = rq->rq_count < 0 ? 0 : rq->rq_count;
    i2 a[ADI_MAX_RSLV_ARGS] = {};
    i2 fam[ADI_MAX_RSLV_ARGS] = {};
    i4 first_nat = -1;
    for (i4 i = 0; i < count; ++i) {
        a[i] = absid(rq->rq_types[i]);
        if (a[i] != DB_ALL_TYPE && !valid_type(a[i]))
            return aduErrorFcn(scb, E_AD2004_BAD_DTID, "adirslv", __LINE__, 0);
        fam[i] = adi_dtfamily_retrieve(a[i]);
        // Remembers the first argument of class 7, the national-character types; -1 means there is
        // none.
        if (first_nat < 0 && adi_dt_class(a[i]) == 7) first_nat = i;
    }
    // Cleared once the types are accepted, so a later failure leaves NULL here.
    rq->rq_best = nullptr;

    const bool coerce_rq = rq->rq_op == ADI_RSLV_COERCE || rq->rq_op == ADI_RSLV_COERCE_ANY;
    i2 op = rq->rq_op;
    if (coerce_rq) {
        // With a long type first, the second type is taken as the target and the coercion between
        // the two is looked up directly, without a search for a common type.
        if (count >= 2 && (a[0] == DB_LVCH_TYPE || a[0] == DB_LBYTE_TYPE || a[0] == DB_LNVCHR_TYPE)) {
            i2 fi = -1;
            if (DB_STATUS st = adi_ficoerce(scb, a[0], a[1], &fi); st != E_DB_OK) return st;
            return adi_fidesc(scb, fi, &rq->rq_best);
        }
        // The instances of the equality operator serve as the list of common types: one that
        // declares the same type twice stands for that type, which the caller reads from
        // fi_dtarg1.
        op = OP_EQ;
    }
    ADI_FI_TAB tab;
    if (DB_STATUS st = adi_fitab(scb, op, &tab); st != E_DB_OK) return st;
    if (tab.tab_nfis == 0) return aduErrorFcn(scb, E_AD2062_NO_FUNC_FOUND, "adirslv", __LINE__, 0);

    const bool sql = scb->scb_query_language == DB_SQL;
    const u_i4 excluded = sql ? ADI_F1000_QUELONLY : ADI_F2000_SQLONLY;
    const i4 column = sql ? ((op == OP_CONCAT || prefer) ? 3 : 2) : (prefer ? 1 : 0);

    bool seen = false;
    bool ifnull_family = false;
    const ADI_FI_ROW* best = nullptr;
    i4 best_coer = 0;
    i4 best_rank = 0;
    i4 best_nat = 0;
    i4 ties = 0;

    for (i4 n = 0; n < tab.tab_nfis; ++n) {
        const ADI_FI_ROW* fi = &tab.tab_first[n];
        if (fi->fi_flags & excluded) continue;
        // For a variable instance fi_numargs is a minimum, and further actual arguments are not
        // checked against it.
        if (fi->fi_flags & ADI_F80_VARFI) {
            if (fi->fi_numargs > count) continue;
        } else if (fi->fi_numargs != count) {
            continue;
        }
        // Records that the argument count fitted at least once, which decides between the
        // wrong-count and the no-function error at the end.
        seen = true;

        if (coerce_rq && (fi->fi_dtarg1 != fi->fi_dtarg2 || fi->fi_dtarg1 == DB_ALL_TYPE)) continue;
        if ((fi->fi_flags & ADI_F10000_EXACT1) && fi->fi_dtarg1 != a[0]) continue;
        if ((fi->fi_flags & ADI_F20000_EXACT2) && fi->fi_dtarg2 != a[1]) continue;

        i4 nat = adi_dt_class(fi->fi_dtresult) == 7 ? 1 : 0;
        bool rejected = false;
        for (i4 j = 0; j < fi->fi_numargs; ++j) {
            const i2 c = arg_of(fi, j);
            if (adi_dt_class(c) == 7) {
                ++nat;
                // An instance with a national-character parameter is dropped unless one of the
                // arguments it covers has such a type.
                if (first_nat == -1 || first_nat >= fi->fi_numargs) rejected = true;
            }
            if (c == DB_ALL_TYPE && first_nat >= 0 && first_nat < fi->fi_numargs &&
                (fi->fi_flags & ADI_F64_ALLNOTNAT))
                rejected = true;
        }
        if (rejected) continue;

        const bool is_ifnull = fi->fi_opid == OP_IFNULL;
        if (is_ifnull && count >= 1) {
            const i2 c = fi->fi_dtarg1;
            // Stays set for the rest of the search. From then on, the next instance that would
            // become the best is returned at once, even if it needs coercions.
            if (c == a[0] || (count > 1 && c == a[1]) ||
                (c == DB_DTE_TYPE && (fam[0] != 0 || (count > 1 && fam[1] != 0))))
                ifnull_family = true;
        }

        i4 coer = 0;
        // The generic comparison on two DB_ALL_TYPE arguments is kept for a number against a
        // character string. A type of storage class 3, such as 22, is refused here even against a
        // number. Accepted instances count 0 coercions.
        if (sql && fi->fi_type == ADI_COMPARISON && fi->fi_numargs == 2 && !coerce_rq &&
            fi->fi_dtarg1 == DB_ALL_TYPE && fi->fi_dtarg2 == DB_ALL_TYPE) {
            const i4 s0 = adi_dt_storage_class(a[0]);
            const i4 s1 = adi_dt_storage_class(a[1]);
            const i4 c0 = adi_dt_class(a[0]);
            const i4 c1 = adi_dt_class(a[1]);
            auto numeric = [](i2 t, i4 c) { return c == 2 && t != DB_MNY_TYPE; };
            auto charlike = [](i4 c) { return c == 6 || c == 7 || c == 8; };
            if (!(s0 <= 2 && s1 <= 2 &&
                  ((numeric(a[0], c0) && charlike(c1)) || (numeric(a[1], c1) && charlike(c0)))))
                continue;
        } else {
            for (i4 j = 0; j < fi->fi_numargs && !rejected; ++j) {
                const i2 c = arg_of(fi, j);
                const i2 t = a[j];
                // These cases cost nothing: equal types, a wildcard on either side, or a parameter
                // that is the family head of the actual type.
                if (c == t || c == DB_ALL_TYPE || t == DB_ALL_TYPE || c == fam[j]) continue;
                if ((fi->fi_flags & ADI_F800_STRCOMPAT) &&
                    (in_set(c, t, {32, 20, 37, 21}) || in_set(c, t, {26, 27}) || in_set(c, t, {23, 24})))
                    continue;
                // A parameter of storage class 3 takes an actual type of storage class 4 in the
                // same class for free, such as 22 for an actual 36.
                if (adi_dt_storage_class(c) == 3 && adi_dt_storage_class(t) == 4 &&
                    adi_dt_class(c) == adi_dt_class(t))
                    continue;
                const ADI_DT_ROW* trow = adi_dtrow(t);
                // The source type must allow implicit coercion, unless the operator is OP_IFNULL
                // or the request asks for any coercion.
                if (!((trow && (trow->dt_stat & AD_DT_IMPLICIT)) || is_ifnull ||
                      rq->rq_op == ADI_RSLV_COERCE_ANY)) {
                    rejected = true;
                    break;
                }
                u_i1 set[ADI_DT_SET_BYTES];
                if (DB_STATUS st = adi_tycoerce(scb, t, set); st != E_DB_OK) return st;
                const i4 bit = ADI_DT_MAP(c);
                // Index 0 means the declared type is unknown to the map and must not be looked up
                // as a bit.
                if (bit == 0 || (set[bit >> 3] & (1u << (bit & 7))) == 0) {
                    rejected = true;
                    break;
                }
                coer += 1;
                // In SQL, a number passed to a plus instance that wants a type of class 5 to 8
                // costs 2 instead of 1, so instances that keep it numeric come first. The reset of
                // first_nat also holds for the instances that follow.
                if (sql && op == OP_PLUS && adi_dt_class(t) == 2) {
                    first_nat = -1;
                    const i4 cc = adi_dt_class(c);
                    if (cc >= 5 && cc <= 8) coer += 1;
                }
                if (sql && op == OP_MINUS && fi->fi_dtresult == DB_DTE_TYPE) coer += 1;
            }
            if (rejected) continue;
        }

        const i4 rank = rank_of(fi, column, a);
        // Fewer coercions win, then the lower rank. With a national-character argument, an
        // instance that has more such types replaces the best even if it needs more coercions.
        if (best == nullptr || coer < best_coer || (coer == best_coer && rank < best_rank) ||
            (first_nat != -1 && nat > best_nat)) {
            // An instance without coercions ends the search, so among several of them the first in
            // the table is taken and their ranks are not compared. A best candidate that is kept
            // therefore needs at least one coercion, unlike any such instance.
            if (coer == 0 || ifnull_family) {
                rq->rq_best = fi;
                return E_DB_OK;
            }
            best = fi;
            best_coer = coer;
            best_rank = rank;
            best_nat = nat;
            ties = 1;
        } else if (coer == best_coer && rank == best_rank) {
            enum { OPEN, WIN, LOSE } verdict = OPEN;
            bool decided = false;
            bool open = false;
            i4 diffs = 0;
            for (i4 j = 0; j < fi->fi_numargs; ++j) {
                const i2 bc = arg_of(best, j);
                const i2 nc = arg_of(fi, j);
                if (bc == nc) continue;
                const i4 sa = adi_dt_storage_class(a[j]);
                // Matching the storage class of the actual argument where the best does not wins
                // outright, even if an earlier position had left the tie open.
                if (sa == adi_dt_storage_class(nc) && sa != adi_dt_storage_class(bc)) {
                    verdict = WIN;
                    decided = true;
                    open = false;
                    break;
                }
                // A second differing position, or two types of different classes, leaves the tie
                // open.
                if (++diffs > 1 || adi_dt_class(bc) != adi_dt_class(nc)) {
                    open = true;
                } else {
                    // With a single difference inside one class, the lower storage class wins. If
                    // the best declares 21 (class 2) and this one 20 (class 1), for an actual type
                    // of storage class 0, this one takes over.
                    verdict = adi_dt_storage_class(nc) <= adi_dt_storage_class(bc) ? WIN : LOSE;
                    decided = true;
                }
            }
            if (open || !decided) verdict = OPEN;
            // A tie that replaces the best candidate brings its own count of
            // national-character types, which later candidates must beat.
            if (verdict == WIN) {
                best = fi;
                best_nat = nat;
            } else if (verdict == OPEN) {
                // An open tie goes to the instance whose equal first two types match an actual
                // argument. The newcomer is asked first, then the best; if neither qualifies, the
                // tie is counted as ambiguous.
                if (first_two_equal_actual(fi, a, count)) {
                    best = fi;
                    best_nat = nat;
                } else if (!first_two_equal_actual(best, a, count)) {
                    ++ties;
                }
            }
        }
    }
    if (!seen) return aduErrorFcn(scb, E_AD2061_BAD_OP_COUNT, "adirslv", __LINE__, 0);
    if (best == nullptr) return aduErrorFcn(scb, E_AD2062_NO_FUNC_FOUND, "adirslv", __LINE__, 0);
    // The count goes back to 1 when a clearly better instance takes over, so ties among beaten
    // candidates do not matter.
    if (ties > 1) return aduErrorFcn(scb, E_AD2063_FUNC_AMBIGUOUS, "adirslv", __LINE__, 0);
    rq->rq_best = best;
    return E_DB_OK;
}

// Tells whether adi_dtfamily_resolve has work to do: the result is still the wildcard, or a family
// member was passed where the instance declares the head.
DB_STATUS adi_need_dtfamily_resolve(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi,
                                    const ADI_RSLV_REQUEST* rq, i2* need) {
    if (fi == nullptr || need == nullptr) return family_error(scb, "need family fi");
    *need = 0;
    if (fi->fi_dtresult == DB_ALL_TYPE) {
        *need = 1;
        return E_DB_OK;
    }
    for (i4 i = 0; i < rq->rq_count && i < ADI_MAX_RSLV_ARGS; ++i) {
        const i2 t = absid(rq->rq_types[i]);
        const i2 f = adi_dtfamily_retrieve(t);
        if (f != 0 && f == arg_of(fi, i) && t != f) {
            *need = 1;
            break;
        }
    }
    return E_DB_OK;
}

// Works in three steps: find the declared type to replace (marker) and the type to put there
// (member), rewrite the arguments, then set the result type and length. The catalog row stays
// unchanged.
DB_STATUS adi_dtfamily_resolve(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi, ADI_FI_ROW* copy,
                               const ADI_RSLV_REQUEST* rq) {
    if (fi == nullptr || copy == nullptr) return family_error(scb, "family fi");
    *copy = *fi;
    const i4 count = rq->rq_count < ADI_MAX_RSLV_ARGS ? rq->rq_count : ADI_MAX_RSLV_ARGS;
    i2 a[ADI_MAX_RSLV_ARGS] = {};
    for (i4 i = 0; i < count; ++i) a[i] = absid(rq->rq_types[i]);

    i2 marker = 0;
    i2 member = 0;
    if ((fi->fi_flags & ADI_F200_RES1STARG) && fi->fi_dtarg1 == DB_ALL_TYPE) {
        marker = DB_ALL_TYPE;
        member = a[0];
    } else if ((fi->fi_flags & ADI_F400_RES2NDARG) && fi->fi_dtarg2 == DB_ALL_TYPE) {
        marker = DB_ALL_TYPE;
        member = a[1];
    } else if (fi->fi_id == FI_NVL2) {
        marker = DB_ALL_TYPE;
        // The second and third arguments supply the result. If they differ, a nested resolution
        // finds their common type, using the equality instances.
        if (a[1] == a[2]) {
            member = a[1];
        } else {
            ADI_RSLV_REQUEST sub{};
            sub.rq_op = ADI_RSLV_COERCE_ANY;
            sub.rq_count = 2;
            sub.rq_types[0] = a[1];
            sub.rq_types[1] = a[2];
            if (adi_resolve(scb, &sub, false) != E_DB_OK || sub.rq_best == nullptr) return E_DB_ERROR;
            member = sub.rq_best->fi_dtarg1;
        }
    }

    // Starts from the length in the catalog row; a date member replaces its own entry, and the
    // result later takes the entry of the argument it follows.
    i4 lens[ADI_MAX_RSLV_ARGS] = {};
    for (i4 i = 0; i < count; ++i) {
        lens[i] = fi->fi_lenrule.lr_length;
        const i2 t = a[i];
        const i2 f = adi_dtfamily_retrieve(t);
        if (f != 0) {
            // Without a marker from the flags, the first family argument supplies its head. Mixing
            // two families is an error, except under the wildcard marker.
            if (marker == 0)
                marker = f;
            else if (marker != f && marker != DB_ALL_TYPE)
                return family_error(scb, "family marker");
        }
        if (marker != 0 && i < 4 && arg_of(fi, i) == marker) {
            if (member == 0) member = t;
            if (marker == DB_DTE_TYPE) {
                // The instance already fits the head itself, so changes made for earlier arguments
                // are undone and the row is returned as it was.
                if (t == DB_DTE_TYPE) {
                    *copy = *fi;
                    return E_DB_OK;
                }
                const i4 len = date_member_length(t);
                if (len == 0) return family_error(scb, "date family member");
                lens[i] = len;
                set_arg(copy, i, t);
            } else if (f == DB_GEOM_TYPE) {
                // Spatial arguments keep their own types; they are not brought to one common
                // member.
                set_arg(copy, i, t);
            } else {
                if (marker != DB_ALL_TYPE) return family_error(scb, "family marker");
                if (member != 0) set_arg(copy, i, member);
            }
        }
    }
    // Catches parameters that still carry the marker, for example where the actual argument has no
    // family and is to be coerced to the member type.
    for (i4 i = 0; i < copy->fi_numargs && i < 4; ++i) {
        if (fi->fi_id == FI_NVL2)
            set_arg(copy, i, a[i]);
        else if (marker != 0 && member != 0 && arg_of(copy, i) == marker)
            set_arg(copy, i, member);
    }

    const u_i4 both = ADI_F200_RES1STARG | ADI_F400_RES2NDARG;
    const bool code7 = fi->fi_lenrule.lr_code == 7;
    // When the result follows both arguments, the first entry of the list that occurs in either
    // one becomes the type of the result and of both arguments. For 4 and 19 that is 19, with
    // length 14. If either argument is the head, nothing is changed here.
    if (fi->fi_numargs == 2 && (fi->fi_flags & both) == both) {
        if (a[0] != DB_DTE_TYPE && a[1] != DB_DTE_TYPE) {
            // The two arrays run in parallel and the loop bound of 9 must match them.
            static const i2 order[] = {9, 19, 18, 4, 6, 8, 7, 33, 34};
            static const i4 lengths[] = {14, 14, 14, 4, 10, 10, 10, 3, 12};
            for (i4 k = 0; k < 9; ++k) {
                if (a[0] == order[k] || a[1] == order[k]) {
                    copy->fi_dtresult = order[k];
                    copy->fi_dtarg1 = order[k];
                    copy->fi_dtarg2 = order[k];
                    if (code7) copy->fi_lenrule.lr_length = lengths[k];
                    break;
                }
            }
        }
    } else if (fi->fi_flags & ADI_F200_RES1STARG) {
        copy->fi_dtresult = a[0];
        if (code7) copy->fi_lenrule.lr_length = lens[0];
    } else if (fi->fi_flags & ADI_F400_RES2NDARG) {
        copy->fi_dtresult = a[1];
        if (code7) copy->fi_lenrule.lr_length = lens[1];
    } else if (fi->fi_id == FI_NVL2) {
        copy->fi_dtresult = member;
    }
    return E_DB_OK;
}

// Adapts a coercion instance written for family heads. The source changes from head to member for
// any family, the result only when a date type is on one of the two sides.
DB_STATUS adi_coerce_dtfamily_resolve(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi, i2 from,
                                      i2 into, ADI_FI_ROW* copy) {
    if (fi == nullptr || copy == nullptr) return family_error(scb, "coerce family fi");
    *copy = *fi;
    const i2 f = absid(from);
    const i2 t = absid(into);
    const i2 ff = adi_dtfamily_retrieve(f);
    const i2 tf = adi_dtfamily_retrieve(t);
    if (ff != 0 && fi->fi_dtarg1 == ff && f != ff) copy->fi_dtarg1 = f;
    if (tf == DB_DTE_TYPE || ff == DB_DTE_TYPE) {
        if (tf != 0 && fi->fi_dtresult == tf && t != tf) {
            copy->fi_dtresult = t;
            // Under length rule 7 the result length is read from the row, so it has to change
            // together with the type.
            if (fi->fi_lenrule.lr_code == 7 && tf == DB_DTE_TYPE) {
                const i4 len = date_member_length(t);
                if (len == 0) return family_error(scb, "coerce date member");
                copy->fi_lenrule.lr_length = len;
            }
        }
    }
    return E_DB_OK;
}

DB_STATUS adi_dtfamily_resolve_union(ADF_SESSION_BLOCK* scb, const ADI_FI_ROW* fi, ADI_FI_ROW* copy,
                                     const ADI_RSLV_REQUEST* rq) {
    if (fi == nullptr || copy == nullptr || rq->rq_op != ADI_RSLV_COERCE)
        return family_error(scb, "union family");
    *copy = *fi;
    const i2 a = absid(rq->rq_types[0]);
    const i2 b = absid(rq->rq_types[1]);
    const i2 fa = adi_dtfamily_retrieve(a);
    if (fa == 0) return family_error(scb, "union family");
    // Both sides must share the family, with one exception: 4 combined with 21 is let through.
    if (fa == fi->fi_dtarg1 && adi_dtfamily_retrieve(b) != fa && !(a == 4 && b == 21))
        return family_error(scb, "union family");
    if (fa == DB_DTE_TYPE && a != DB_DTE_TYPE && b != DB_DTE_TYPE) {
        // One side is enough for these types, and the earlier entry wins: 6 combined with 9 gives
        // 9.
        for (i2 t : {18, 9, 19, 7, 6, 8}) {
            if (a == t || b == t) {
                copy->fi_dtarg1 = t;
                copy->fi_dtarg2 = t;
                return E_DB_OK;
            }
        }
        // These types stay only when both sides have them. A pair such as 4 and 33 falls through
        // and keeps the types of the instance.
        for (i2 t : {4, 33, 34}) {
            if (a == t && b == t) {
                copy->fi_dtarg1 = t;
                copy->fi_dtarg2 = t;
                return E_DB_OK;
            }
        }
    }
    return E_DB_OK;
}

// ---------------------------------------------------------------------------
// QUEL pattern encoding.

namespace {

constexpr u_i1 PM_ANY = 1;     // "*"
constexpr u_i1 PM_ONE = 2;     // "?"
constexpr u_i1 PM_LBRAC = 3;   // "["
constexpr u_i1 PM_RBRAC = 4;   // "]"

// Space is tested by itself, so it is accepted whatever its attributes are.
bool printing(u_i1 c) {
    return c == ' ' ||
           (CM_AttrTab[c] & (CM_A_PRINT | CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT)) != 0;
}

// Returns the byte length of the character at s. A table entry of 0 counts as one byte, and a
// character cut off at the end is limited to the bytes left.
i4 char_len(const u_i1* s, i4 left) {
    i4 n = 1;
    if (CM_isUTF8 && s[0] >= 0x80)
        n = CM_UTF8Bytes[s[0]] > 0 ? CM_UTF8Bytes[s[0]] : 1;
    else if (!CM_isUTF8 && CM_isDBL && (CM_AttrTab[s[0]] & CM_A_DBL1))
        n = 2;
    return n > left ? left : n;
}

}  // namespace

// Rewrites the string in place, reading at i and writing at o. Each step writes no more bytes than
// it reads, so o never passes i and unread input is not overwritten. Wildcards become the codes 1
// to 4, which leaves a plain '*' byte in the output free to mean itself.
DB_STATUS adi_pm_encode(ADF_SESSION_BLOCK* scb, i4 flags, DB_VALUE_DESC* value, i4* lines,
                        bool* is_pattern) {
    if (value == nullptr || value->db_data == nullptr)
        return aduErrorFcn(scb, E_AD9999_INTERNAL_ERROR, "adipmencode", __LINE__, 0);
    *is_pattern = false;
    const i2 type = absid(value->db_datatype);
    const bool nullable = value->db_datatype < 0;
    const bool fixed = type == DB_CHR_TYPE || type == DB_CHA_TYPE;
    const bool varying = type == DB_VCH_TYPE || type == DB_TXT_TYPE || type == DB_LTXT_TYPE;
    if (!fixed && !varying) return E_DB_OK;
    u_i1* data = static_cast<u_i1*>(value->db_data);
    const i4 vlen = value->db_length - (nullable ? 1 : 0);
    // The last byte of a nullable value holds the null flag in its lowest bit; a null value is
    // left untouched.
    if (nullable && (data[value->db_length - 1] & 1)) return E_DB_OK;

    u_i1* s;
    i4 n;
    if (fixed) {
        s = data;
        n = vlen;
    } else {
        if (vlen < 2) return E_DB_OK;
        u_i2 count;
        std::memcpy(&count, data, 2);
        s = data + 2;
        // The stored count is limited to the space behind the two count bytes.
        n = count > vlen - 2 ? vlen - 2 : count;
    }
    const bool pattern = (flags & ADI_PM_PATTERN) != 0;
    const bool escape = (flags & ADI_PM_ESCAPE) != 0;
    auto bad_pattern = [&]() { return aduErrorFcn(scb, E_AD1015_BAD_PATTERN, "adipmencode", __LINE__, 0); };

    i4 o = 0;
    bool in_class = false;
    i4 prev = -1;  // previous character inside a class
    for (i4 i = 0; i < n;) {
        const u_i1 c = s[i];
        if (pattern && (c == '*' || c == PM_ANY || c == '?' || c == PM_ONE)) {
            if (in_class) return bad_pattern();
            i4 ones = 0;
            bool any = false;
            // A run of wildcards is put into one form: the single-character ones first, then at
            // most one for any string. "*?*?" becomes two PM_ONE and one PM_ANY, which matches the
            // same strings.
            while (i < n && (s[i] == '*' || s[i] == PM_ANY || s[i] == '?' || s[i] == PM_ONE)) {
                if (s[i] == '?' || s[i] == PM_ONE)
                    ++ones;
                else
                    any = true;
                ++i;
            }
            for (i4 k = 0; k < ones; ++k) s[o++] = PM_ONE;
            if (any) s[o++] = PM_ANY;
            *is_pattern = true;
            continue;
        }
        if (pattern && (c == '[' || c == PM_LBRAC)) {
            if (in_class) return bad_pattern();
            in_class = true;
            prev = -1;
            s[o++] = PM_LBRAC;
            ++i;
            continue;
        }
        if (pattern && (c == ']' || c == PM_RBRAC)) {
            if (!in_class) return bad_pattern();
            in_class = false;
            s[o++] = PM_RBRAC;
            *is_pattern = true;
            ++i;
            continue;
        }
        if (pattern && in_class && c == '-') {
            if (i + 1 >= n) return bad_pattern();
            const u_i1 next = s[i + 1];
            // The upper end of a range must not be below the lower end: "[a-f]" passes, "[f-a]"
            // fails. A '-' next to a bracket is literal, and before a backslash the check is
            // skipped because the value is not decoded yet.
            if (!(next == ']' || next == PM_RBRAC || next == '\\' || prev < 0 || next >= prev))
                return bad_pattern();
            s[o++] = c;
            ++i;
            continue;
        }
        // Adds to the caller's line count, which must be set beforehand. It also runs for strings
        // that are not patterns.
        if (c == '\n') ++*lines;
        if (c == '\\' && escape && i + 1 < n) {
            const u_i1 e = s[i + 1];
            if (e >= '0' && e <= '7') {
                i4 v = 0;
                i4 k = i + 1;
                // Takes up to three octal digits: \101 gives 65, while \777 gives 511 and is
                // refused below. A zero byte is refused for DB_TXT_TYPE, and DB_CHR_TYPE takes
                // printing characters only.
                for (i4 d = 0; d < 3 && k < n && s[k] >= '0' && s[k] <= '7'; ++d, ++k) v = v * 8 + (s[k] - '0');
                if (v > 255 || (v == 0 && type == DB_TXT_TYPE) ||
                    (type == DB_CHR_TYPE && !printing(static_cast<u_i1>(v))))
                    return aduErrorFcn(scb, E_AD3050_BAD_CHAR_IN_STRING, "adipmencode", __LINE__, 2, 4, lines);
                s[o++] = static_cast<u_i1>(v);
                i = k;
                if (in_class) prev = v;
                continue;
            }
            u_i1 out = e;
            switch (e) {
            case 'b': out = 8; break;
            case 'f': out = 12; break;
            case 'n': out = 10; break;
            case 'r': out = 13; break;
            case 't': out = 9; break;
            default: break;
            }
            // Other characters stand for themselves. Since this byte has already passed the
            // wildcard tests, "\*" ends as a literal star.
            s[o++] = out;
            if (in_class) prev = out;
            i += 2;
            continue;
        }
        // Without general escapes, a backslash still protects the four pattern characters and is
        // dropped; before anything else it is copied as data.
        if (c == '\\' && !escape && pattern && i + 1 < n &&
            (s[i + 1] == '*' || s[i + 1] == '?' || s[i + 1] == '[' || s[i + 1] == ']')) {
            s[o++] = s[i + 1];
            if (in_class) prev = s[i + 1];
            i += 2;
            continue;
        }
        // Whole characters are copied, so a trailing byte that looks like a bracket or backslash
        // is not read as one. Source and target can overlap, hence memmove.
        const i4 len = char_len(s + i, n - i);
        if (in_class) prev = c;
        std::memmove(s + o, s + i, static_cast<size_t>(len));
        o += len;
        i += len;
    }
    if (in_class) return bad_pattern();

    const i4 saved = n - o;
    if (saved > 0) {
        if (fixed) {
            // A fixed-length value keeps its size and is padded with blanks; a varying one gets a
            // new count and zeros in the freed bytes.
            std::memset(s + o, ' ', static_cast<size_t>(saved));
        } else {
            const u_i2 count = static_cast<u_i2>(o);
            std::memcpy(data, &count, 2);
            std::memset(s + o, 0, static_cast<size_t>(saved));
        }
        if (flags & ADI_PM_SHORTEN) {
            // The null byte is read before the length changes and moved to the new end. With
            // length 13 and 2 bytes saved it goes from offset 12 to offset 10.
            const u_i1 null_byte = nullable ? data[value->db_length - 1] : 0;
            value->db_length -= saved;
            if (nullable) data[value->db_length - 1] = null_byte;
        }
    }
    return E_DB_OK;
}
