// QU: circular doubly linked queues.
//
// A queued record starts with a QU_LINK. A queue is a head QU_LINK that is
// not itself a record; an empty queue's head points to itself both ways.
// Queues take no locks: whoever owns a queue guards it.
//
// The relative variant (QUR_*) is for records inside a shared-memory segment
// that processes attach at different addresses: the head holds offsets from
// the segment's base, each record the signed distance to its neighbours, and
// 0 means "none" in both.
#pragma once

#include "cl/hdr/compat.h"

struct QU_LINK {
    QU_LINK* next;
    QU_LINK* prev;
};
static_assert(sizeof(QU_LINK) == 16);

struct QUR_HEAD {
    i8 first;  // offset of the first record from the segment base, 0 = none
    i8 last;   // offset of the last record, 0 = none
};
static_assert(sizeof(QUR_HEAD) == 16);

struct QUR_LINK {
    i8 next;  // distance in bytes from this record to the next, 0 = none
    i8 prev;  // distance to the previous record, 0 = none
};
static_assert(sizeof(QUR_LINK) == 16);

// Make `head` an empty queue.
void QUinit(QU_LINK* head);

// Link `record` right after `after` (a head or a queued record) and return
// it. After the head puts it first; after head->prev puts it last.
QU_LINK* QUinsert(QU_LINK* record, QU_LINK* after);

// Unlink `record` and return it; its own links are left as they were.
// Given a self-linked element (an empty queue's head) nothing is unlinked
// and null is returned, so QUremove(head->next) takes the first record or
// yields null.
QU_LINK* QUremove(QU_LINK* record);

// Relative queues. The record must lie inside a shared-memory segment that
// this process has attached (the base comes from MEget_seg, cl/hdr/me.h).
void QUr_init(QUR_HEAD* head);
// Link `record` at the front of the queue; returns the record.
QUR_LINK* QUr_insert(QUR_LINK* record, QUR_HEAD* head);
// Unlink `record`; returns it, or null when the queue is empty afterwards.
QUR_LINK* QUr_remove(QUR_LINK* record, QUR_HEAD* head);
