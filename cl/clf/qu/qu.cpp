// Circular doubly linked queues, and the relative form for shared memory.
//
// Absolute queue:  head <-> r1 <-> r2 <-> ... <-> rn <-> head
//   Each record begins with {next, prev}. An empty head points to itself.
//
// Relative queue (records inside one shared segment, base b):
//   QUR_HEAD { i64 first, last }  offsets of the first/last record from b
//   QUR_LINK { i64 next, prev }   signed distance from this record to its
//                                 neighbour; 0 = none (an end of the queue)
#include "cl/hdr/me.h"
#include "cl/hdr/qu.h"
#include "cl/clf/qu/quint.h"

void QUinit(QU_LINK* head) {
    head->next = head;
    head->prev = head;
}

QU_LINK* QUinsert(QU_LINK* record, QU_LINK* after) {
    record->next = after->next;
    record->prev = after;
    after->next->prev = record;
    after->next = record;
    return record;
}

QU_LINK* QUremove(QU_LINK* record) {
    if (record->next == record)  // an empty queue's head
        return nullptr;
    record->prev->next = record->next;
    record->next->prev = record->prev;
    return record;
}

void QUr_init(QUR_HEAD* head) {
    head->first = 0;
    head->last = 0;
}

namespace {
inline i8 dist(const void* from, const void* to) {
    return static_cast<const char*>(to) - static_cast<const char*>(from);
}
inline QUR_LINK* at(const void* p, i8 off) {
    return reinterpret_cast<QUR_LINK*>(const_cast<char*>(static_cast<const char*>(p)) + off);
}
}  // namespace

QUR_LINK* QUr_insert_base(char* base, QUR_LINK* record, QUR_HEAD* head) {
    if (head->first != 0) {
        QUR_LINK* first = at(base, head->first);
        record->next = dist(record, first);
        first->prev = dist(first, record);
    } else {
        record->next = 0;
        head->last = dist(base, record);
    }
    record->prev = 0;
    head->first = dist(base, record);
    return record;
}

QUR_LINK* QUr_remove_base(QUR_LINK* record, QUR_HEAD* head) {
    if (record->next == 0 && record->prev == 0) {  // last and only
        head->first = 0;
        head->last = 0;
        return nullptr;
    }
    if (record->next == 0) {  // last of several
        head->last += record->prev;
        at(record, record->prev)->next = 0;
    } else if (record->prev == 0) {  // first of several
        head->first += record->next;
        at(record, record->next)->prev = 0;
    } else {  // in the middle
        at(record, record->prev)->next += record->next;
        at(record, record->next)->prev += record->prev;
    }
    return record;
}

QUR_LINK* QUr_insert(QUR_LINK* record, QUR_HEAD* head) {
    char* base = MEget_seg(record);
    assert(base != nullptr);  // callers keep their records in attached segments
    return QUr_insert_base(base, record, head);
}

QUR_LINK* QUr_remove(QUR_LINK* record, QUR_HEAD* head) {
    return QUr_remove_base(record, head);
}
