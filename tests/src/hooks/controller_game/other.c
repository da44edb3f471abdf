/* Another overlay the game loads at the controller screen's address: functions
 * at the same addresses that are not the screen's. */
#include "guest_log.h"

AT(802C48F4) void other_update(void) { log_call(0xA8F4u); }
AT(802C49B8) void other_confirm(void) { log_call(0xA9B8u); }
AT(802C4C40) void other_previous(void) { log_call(0xAC40u); }
AT(802C4D88) void other_next(void) { log_call(0xAD88u); }
AT(802C53A4) void other_ready(void) { log_call(0xB3A4u); }
