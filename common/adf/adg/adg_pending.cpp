// Routines of the datatype facility itself that the catalogs (or start-up)
// name and that are not built yet. Each would report 0x29998 with "<name>
// not built" through adu_not_built; building one means deleting its line
// here. None is left: the list stays so the placeholder report keeps its
// shape.
#include "common/hdr/adi.h"

const char* const adf_pending_routines[] = {nullptr};
const i4 adf_pending_count = 0;
