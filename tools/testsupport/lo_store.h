// An in-memory segment store for tests: a peripheral-operation routine
// that keeps long values in memory, installed in slot 1 of the fexi table
// of the test program's server block while a Store object lives.
//
//   lostore::Store store(scb.scb_server, 2002);      // segment length, count included
//   fiharness::Value v = store.make(DB_LVCH_TYPE, "some bytes");
//   ... call a long-value routine ...
//   store.read(result.desc) == "expected bytes";
//   store.delivered()                                 // segments handed out by 514
//
// It serves the operations 513 to 522 as the long-value routines use them
// and fails the running test (ADD_FAILURE) on any call they do not allow: a
// block without its header, an empty value handed to it, a get outside a
// sequence, a put longer than a segment or outside its sequence, a read of
// a value whose put sequence was not ended, a segment area shorter than a
// segment, an unknown coupon or locator.
//
// Coupon (20 bytes): "LOST", u32 object number, 12 zero bytes. Locator
// (16 bytes): "LOCR", u32 locator number, 8 zero bytes. Get sequences keep
// their place in the block itself: pop_segno is the segment last delivered.
//
// Test code only: never linked into the product nor installed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/hdr/adi.h"
#include "common/hdr/adulo.h"
#include "tools/testsupport/fi_harness.h"

namespace lostore {

inline u_i4 pop_id() {
    u_i4 id;
    std::memcpy(&id, "#POP", 4);
    return id;
}

class Store {
  public:
    // Installs the store in `srv`'s slot 1 for the object's life.
    Store(ADF_SERVER_BLOCK* srv, i4 seglen) : srv_(srv), seglen_(seglen) {
        EXPECT_EQ(current(), nullptr) << "one segment store at a time";
        current() = this;
        saved_ = srv_->srv_fexi->fexi_slot[ADF_FEXI_PERIPH];
        srv_->srv_fexi->fexi_slot[ADF_FEXI_PERIPH] = {ADF_FEXI_PERIPH, &Store::routine};
    }
    ~Store() {
        srv_->srv_fexi->fexi_slot[ADF_FEXI_PERIPH] = saved_;
        current() = nullptr;
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    i4 seglen() const { return seglen_; }
    void set_seglen(i4 n) { seglen_ = n; }

    // A long value of `type` over `data` (UCS-2 bytes for long nvarchar),
    // cut into full segments; `length_low` -1 counts bytes (units for
    // nvarchar). With `whole_utf8` no UTF-8 character is cut. An empty
    // `data` gives the empty value without touching the store.
    fiharness::Value make(i2 type, std::string_view data, i4 length_low = -1, bool whole_utf8 = false) {
        fiharness::Value v(type, ADF_PERIPHERAL_SIZE);
        ADF_PERIPHERAL_VALUE per{};
        per.per_tag = ADF_PER_TAG;
        const i4 unit = unit_of(type);
        per.per_length_low = length_low >= 0 ? length_low : static_cast<i4>(data.size()) / unit;
        if (!data.empty()) {
            Object o;
            o.type = abs_type(type);
            const size_t room = static_cast<size_t>((seglen_ - 2) / unit * unit);
            for (size_t at = 0; at < data.size();) {
                size_t n = std::min(room, data.size() - at);
                if (whole_utf8 && at + n < data.size())
                    while (n > 0 && (static_cast<u_i1>(data[at + n]) & 0xC0) == 0x80) --n;
                o.segs.emplace_back(data.substr(at, n));
                at += n;
            }
            per.per_coupon = coupon(add(std::move(o)));
        }
        std::memcpy(v.data(), &per, sizeof per);
        return v;
    }
    // Segment by segment, as given (each at most a segment's payload).
    fiharness::Value make_segments(i2 type, const std::vector<std::string>& segs, i4 length_low) {
        fiharness::Value v(type, ADF_PERIPHERAL_SIZE);
        ADF_PERIPHERAL_VALUE per{};
        per.per_tag = ADF_PER_TAG;
        per.per_length_low = length_low;
        Object o;
        o.type = abs_type(type);
        o.segs = segs;
        per.per_coupon = coupon(add(std::move(o)));
        std::memcpy(v.data(), &per, sizeof per);
        return v;
    }

    // The whole data of a long value (payloads joined), read without the
    // routine; "" for an empty value. A value the store does not know
    // fails the test.
    std::string read(const DB_VALUE_DESC& v) const {
        std::string out;
        for (const std::string& s : segments(v)) out += s;
        return out;
    }
    std::vector<std::string> segments(const DB_VALUE_DESC& v) const {
        const ADF_PERIPHERAL_VALUE per = in_row(v);
        if (per.per_length_high == 0 && per.per_length_low == 0 && object_of(per.per_coupon) == 0) return {};
        auto it = objects_.find(object_of(per.per_coupon));
        if (it == objects_.end()) {
            ADD_FAILURE() << "read of a value the store does not hold";
            return {};
        }
        EXPECT_FALSE(it->second.open_put) << "read of a value whose put sequence was not ended";
        return it->second.segs;
    }
    static ADF_PERIPHERAL_VALUE in_row(const DB_VALUE_DESC& v) {
        ADF_PERIPHERAL_VALUE per{};
        std::memcpy(&per, v.db_data, sizeof per);
        return per;
    }

    // Counts: segments delivered by 514, calls per operation, get
    // sequences still open, objects held.
    i4 delivered() const { return delivered_; }
    i4 calls(i4 op) const {
        auto it = calls_.find(op);
        return it == calls_.end() ? 0 : it->second;
    }
    i4 total_calls() const {
        i4 n = 0;
        for (const auto& [op, c] : calls_) n += c;
        return n;
    }
    size_t open_gets() const { return open_gets_.size(); }
    size_t objects() const { return objects_.size(); }
    size_t locators() const { return locators_.size(); }

    // The next call of `op` (after `skip` successful ones) fails with
    // status `status` and error number `error`.
    void fail(i4 op, u_i4 error, i4 skip = 0, DB_STATUS status = E_DB_ERROR) {
        fail_op_ = op;
        fail_error_ = error;
        fail_skip_ = skip;
        fail_status_ = status;
    }

  private:
    struct Object {
        i2 type = 0;
        std::vector<std::string> segs;
        bool open_put = false;
    };

    static Store*& current() {
        static Store* s = nullptr;
        return s;
    }
    static i2 abs_type(i2 t) { return t < 0 ? static_cast<i2>(-t) : t; }
    static i4 unit_of(i2 t) { return abs_type(t) == DB_LNVCHR_TYPE || abs_type(t) == DB_NVCHR_TYPE ? 2 : 1; }
    static ADF_COUPON coupon(u_i4 object) {
        ADF_COUPON c{};
        std::memcpy(c.cpn_bytes, "LOST", 4);
        std::memcpy(c.cpn_bytes + 4, &object, 4);
        return c;
    }
    static u_i4 object_of(const ADF_COUPON& c) {
        if (std::memcmp(c.cpn_bytes, "LOST", 4) != 0) return 0;
        u_i4 n;
        std::memcpy(&n, c.cpn_bytes + 4, 4);
        return n;
    }
    u_i4 add(Object o) {
        const u_i4 n = next_++;
        objects_[n] = std::move(o);
        return n;
    }

    static DB_STATUS routine(i4 op, ADF_PERIPH_OP_BLOCK* pop) {
        Store* s = current();
        if (s == nullptr || pop == nullptr) {
            ADD_FAILURE() << "peripheral operation " << op << " without a store or a block";
            return E_DB_SEVERE;
        }
        return s->serve(op, pop);
    }

    DB_STATUS refuse(ADF_PERIPH_OP_BLOCK* pop, const std::string& why) {
        ADD_FAILURE() << "segment store: " << why;
        pop->pop_error = E_AD9999_INTERNAL_ERROR;
        return E_DB_SEVERE;
    }

    // The object behind a long value given to the routine: never empty.
    Object* object(ADF_PERIPH_OP_BLOCK* pop, const DB_VALUE_DESC* v, const char* what) {
        if (v == nullptr || v->db_data == nullptr || v->db_length < ADF_PERIPHERAL_SIZE || !adu_is_long(v->db_datatype)) {
            refuse(pop, std::string(what) + ": not a long value");
            return nullptr;
        }
        const ADF_PERIPHERAL_VALUE per = in_row(*v);
        if (per.per_length_high == 0 && per.per_length_low == 0) {
            refuse(pop, std::string(what) + ": an empty value reached the store");
            return nullptr;
        }
        auto it = objects_.find(object_of(per.per_coupon));
        if (it == objects_.end()) {
            refuse(pop, std::string(what) + ": unknown coupon");
            return nullptr;
        }
        return &it->second;
    }

    DB_STATUS serve(i4 op, ADF_PERIPH_OP_BLOCK* pop) {
        ++calls_[op];
        if (pop->pop_header.hdr_size != static_cast<i8>(sizeof *pop) || pop->pop_header.hdr_type != ADF_POP_TYPE ||
            pop->pop_header.hdr_id != pop_id())
            return refuse(pop, "operation " + std::to_string(op) + " with a block without its header");
        if (op == fail_op_) {
            if (fail_skip_ == 0) {
                fail_op_ = 0;
                pop->pop_error = fail_error_;
                return fail_status_;
            }
            --fail_skip_;
        }
        pop->pop_error = 0;
        switch (op) {
        case ADP_INFORMATION:
            if (pop->pop_underlying == nullptr) return refuse(pop, "513 without an underlying description");
            pop->pop_underlying->db_length = seglen_;
            return E_DB_OK;
        case ADP_GET: return get(pop);
        case ADP_PUT: return put(pop);
        case ADP_DELETE: {
            Object* o = object(pop, pop->pop_value, "516");
            if (o == nullptr) return E_DB_SEVERE;
            objects_.erase(object_of(in_row(*pop->pop_value).per_coupon));
            return E_DB_OK;
        }
        case ADP_COPY: {
            Object* o = object(pop, pop->pop_value, "517");
            if (o == nullptr) return E_DB_SEVERE;
            DB_VALUE_DESC* to = pop->pop_segment;
            if (to == nullptr || to->db_data == nullptr || to->db_length < ADF_PERIPHERAL_SIZE ||
                !adu_is_long(to->db_datatype))
                return refuse(pop, "517 into something not a long value");
            Object copy = *o;
            copy.type = abs_type(to->db_datatype);
            const ADF_COUPON c = coupon(add(std::move(copy)));
            std::memcpy(static_cast<char*>(to->db_data) + offsetof(ADF_PERIPHERAL_VALUE, per_coupon), &c, sizeof c);
            return E_DB_OK;
        }
        case ADP_FREE_OBJECTS:
            if (pop->pop_flags != ADP_C_BEGIN_MASK) return refuse(pop, "518 without flag 1");
            return E_DB_OK;
        case ADP_CPN_TO_LOCATOR: {
            if (object(pop, pop->pop_value, "519") == nullptr) return E_DB_SEVERE;
            DB_VALUE_DESC* loc = pop->pop_segment;
            if (loc == nullptr || loc->db_data == nullptr || loc->db_length < ADF_LOCATOR_SIZE)
                return refuse(pop, "519 without a locator");
            const u_i4 n = next_locator_++;
            locators_[n] = in_row(*pop->pop_value);
            char bytes[ADF_LOCATOR_SIZE] = {};
            std::memcpy(bytes, "LOCR", 4);
            std::memcpy(bytes + 4, &n, 4);
            std::memcpy(loc->db_data, bytes, sizeof bytes);
            return E_DB_OK;
        }
        case ADP_LOCATOR_TO_CPN: {
            const auto it = locator(pop->pop_segment);
            if (it == locators_.end()) return refuse(pop, "520 with an unknown locator");
            if (pop->pop_value == nullptr || pop->pop_value->db_data == nullptr ||
                pop->pop_value->db_length < ADF_PERIPHERAL_SIZE)
                return refuse(pop, "520 without a value to fill");
            std::memcpy(pop->pop_value->db_data, &it->second, sizeof it->second);
            return E_DB_OK;
        }
        case ADP_FREE_NONSESS:
            open_gets_.erase(pop);
            return E_DB_OK;
        case ADP_FREE_LOCATOR: {
            const auto it = locator(pop->pop_segment);
            if (it == locators_.end()) return refuse(pop, "522 with an unknown locator");
            locators_.erase(it);
            return E_DB_OK;
        }
        default: return refuse(pop, "unknown operation " + std::to_string(op));
        }
    }

    std::map<u_i4, ADF_PERIPHERAL_VALUE>::iterator locator(const DB_VALUE_DESC* loc) {
        if (loc == nullptr || loc->db_data == nullptr || loc->db_length < ADF_LOCATOR_SIZE) return locators_.end();
        const char* p = static_cast<const char*>(loc->db_data);
        if (std::memcmp(p, "LOCR", 4) != 0) return locators_.end();
        u_i4 n;
        std::memcpy(&n, p + 4, 4);
        return locators_.find(n);
    }

    DB_STATUS get(ADF_PERIPH_OP_BLOCK* pop) {
        Object* o = object(pop, pop->pop_value, "514");
        if (o == nullptr) return E_DB_SEVERE;
        if (o->open_put) return refuse(pop, "514 of a value whose put sequence was not ended");
        if (pop->pop_flags & ADP_C_END_MASK) {  // close the sequence early
            open_gets_.erase(pop);
            return E_DB_OK;
        }
        i4 want;
        if (pop->pop_flags & ADP_C_RANDOM_MASK) {
            if (pop->pop_segno_high != 0 || pop->pop_segno < 1) return refuse(pop, "positioned 514 without a number");
            want = pop->pop_segno;
            if (want > static_cast<i4>(o->segs.size())) {  // not answered
                pop->pop_error = E_AD7001_ADP_NONEXT;
                open_gets_.erase(pop);
                return E_DB_ERROR;
            }
        } else if (pop->pop_flags & ADP_C_BEGIN_MASK) {
            want = 1;
        } else {
            if (open_gets_.count(pop) == 0) return refuse(pop, "514 outside a get sequence");
            want = pop->pop_segno + 1;
        }
        DB_VALUE_DESC* seg = pop->pop_segment;
        if (seg == nullptr || seg->db_data == nullptr || seg->db_length < seglen_)
            return refuse(pop, "514 into an area shorter than a segment");
        const std::string& s = o->segs[static_cast<size_t>(want - 1)];
        const u_i2 count = static_cast<u_i2>(s.size() / static_cast<size_t>(unit_of(o->type)));
        std::memcpy(seg->db_data, &count, 2);
        std::memcpy(static_cast<char*>(seg->db_data) + 2, s.data(), s.size());
        pop->pop_segno = want;
        ++delivered_;
        if (want == static_cast<i4>(o->segs.size())) {
            open_gets_.erase(pop);
            pop->pop_error = E_AD7001_ADP_NONEXT;
            return E_DB_WARN;
        }
        open_gets_.insert(pop);
        return E_DB_OK;
    }

    DB_STATUS put(ADF_PERIPH_OP_BLOCK* pop) {
        DB_VALUE_DESC* v = pop->pop_value;
        DB_VALUE_DESC* seg = pop->pop_segment;
        if (v == nullptr || v->db_data == nullptr || v->db_length < ADF_PERIPHERAL_SIZE || !adu_is_long(v->db_datatype))
            return refuse(pop, "515 into something not a long value");
        if (seg == nullptr || seg->db_data == nullptr) return refuse(pop, "515 without a segment");
        u_i2 count;
        std::memcpy(&count, seg->db_data, 2);
        const i4 bytes = count * unit_of(v->db_datatype);
        if (bytes + 2 > seglen_) return refuse(pop, "515 of a segment longer than the segment length");
        Object* o;
        u_i4 n;
        if (pop->pop_flags & ADP_C_BEGIN_MASK) {
            if (pop->pop_continuation != 0) return refuse(pop, "515 starting with a continuation");
            Object fresh;
            fresh.type = abs_type(v->db_datatype);
            fresh.open_put = true;
            n = add(std::move(fresh));
            o = &objects_[n];
            const ADF_COUPON c = coupon(n);
            std::memcpy(static_cast<char*>(v->db_data) + offsetof(ADF_PERIPHERAL_VALUE, per_coupon), &c, sizeof c);
            pop->pop_continuation = n;
        } else {
            n = static_cast<u_i4>(pop->pop_continuation);
            auto it = objects_.find(n);
            if (pop->pop_continuation == 0 || it == objects_.end() || !it->second.open_put)
                return refuse(pop, "515 outside a put sequence");
            if (object_of(in_row(*v).per_coupon) != n) return refuse(pop, "515 continuing another value");
            o = &it->second;
        }
        o->segs.emplace_back(static_cast<const char*>(seg->db_data) + 2, static_cast<size_t>(bytes));
        if (pop->pop_flags & ADP_C_END_MASK) o->open_put = false;
        return E_DB_OK;
    }

    ADF_SERVER_BLOCK* srv_;
    i4 seglen_;
    ADF_FEXI_SLOT saved_{};
    std::map<u_i4, Object> objects_;
    std::map<u_i4, ADF_PERIPHERAL_VALUE> locators_;
    std::set<const ADF_PERIPH_OP_BLOCK*> open_gets_;
    std::map<i4, i4> calls_;
    u_i4 next_ = 1;
    u_i4 next_locator_ = 1;
    i4 delivered_ = 0;
    i4 fail_op_ = 0;
    u_i4 fail_error_ = 0;
    i4 fail_skip_ = 0;
    DB_STATUS fail_status_ = E_DB_ERROR;
};

}  // namespace lostore
