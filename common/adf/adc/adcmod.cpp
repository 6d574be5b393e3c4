// Integer remainder for mod(integer, integer).

#include "cl/hdr/ex.h"
#include "common/hdr/adc.h"

i8 ad0_i8mod(i8 dividend, i8 divisor) {
    if (divisor == 0) {
        // The machine's division would trap; raise the facility's exception instead.
        EXsignal(EX_INT_DIVIDE, 0);
        return 0;
    }
    // The quotient of INT64_MIN / -1 does not exist, but the remainder is 0.
    if (divisor == -1) return 0;
    return dividend % divisor;
}
