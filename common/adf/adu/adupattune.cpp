// Tunables of the pattern-matching engine. Process-wide, read and written
// without a lock (a monitor may read and set them as managed objects).
#include "common/hdr/adu.h"

i4 ADU_pat_debug = 0;       // debug bits and directives of the compilers and executors
i4 ADU_pat_legacy = 0;      // -1/-2 force case handling; above 0 cross-check the older matcher
i4 ADU_pat_cmplx_max = 0;   // high-water mark of the complexity count
i4 ADU_pat_cmplx_lim = ADU_PAT_CMPLX_LIM_DEFAULT;  // complexity limit of one evaluation
i4 ADU_pat_seg_sz = 0;      // segment size of long values; 0: the datatype's own
