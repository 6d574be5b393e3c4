// The session block the client tests connect with: the settings a front
// end passes for money, decimals, the print widths and dates.
#pragma once

#include "common/hdr/adf.h"

inline ADF_SESSION_BLOCK session() {
    ADF_SESSION_BLOCK adf{};
    adf.scb_money_prec = 2;
    adf.scb_decimal_char = '.';
    adf.scb_currency[0] = '$';
    adf.scb_message_language = 1;
    adf.scb_c_width = 6;
    adf.scb_t_width = 6;
    adf.scb_i1_width = 6;
    adf.scb_i2_width = 6;
    adf.scb_i4_width = 13;
    adf.scb_f4_width = 11;
    adf.scb_f8_width = 11;
    adf.scb_f4_prec = 3;
    adf.scb_f8_prec = 3;
    adf.scb_f4_style = 'n';
    adf.scb_f8_style = 'n';
    adf.scb_date_alias = 1;
    return adf;
}
