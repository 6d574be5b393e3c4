// Relative-queue insertion and removal with the segment base given, so they
// can be used (and tested) apart from the attached-segment table.
#pragma once

#include <cassert>

#include "cl/hdr/qu.h"

QUR_LINK* QUr_insert_base(char* base, QUR_LINK* record, QUR_HEAD* head);
QUR_LINK* QUr_remove_base(QUR_LINK* record, QUR_HEAD* head);
