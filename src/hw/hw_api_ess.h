// The Ethernet sub-system (ESS) behind the radio port's traffic manager: the window onto
// its 32-bit register space (the cbus) in page 3 of the traffic manager's page device, and
// the ESS counters and FIFO monitors of that page. Conventions in hw/hw_api.h, except that
// the window's operations return the ESS result codes below.
#pragma once

#include <cstdint>

// Results of the window's operations (texts: HW_API_ESS_get_error_in_string).
enum HW_API_ESS_RESULT {
    ESS_OK = 0,
    ESS_ERR_MUTEX_INIT = 1,
    ESS_ERR_ACTION_READ = 2,
    ESS_ERR_ACTION_WRITE = 3,
    ESS_ERR_ADDRESS_READ = 4,
    ESS_ERR_ADDRESS_WRITE = 5,
    ESS_ERR_READ_DATA = 6,
    ESS_ERR_WRITE_DATA = 7,
    ESS_ERR_LOCK = 8,
    ESS_ERR_UNLOCK = 9,
    ESS_ERR_NOT_CLEARED = 10,   // the cycle did not end within five polls
    ESS_ERR_BUSY_BEFORE = 11,   // the previous cycle had not ended: nothing was written
    ESS_ERR_GENERAL = 12,
};

// Makes cbus_write_read_mutex ready, which serialises every window cycle; the ESS module
// calls it once at its start. 0, or 1 when the mutex cannot be made.
int HW_API_ESS_init_cbus_mutex();
// One window cycle under cbus_write_read_mutex: waits (at most five polls, 10 ms apart)
// for the previous cycle to end, writes the address (and data), starts the cycle and
// waits for it the same way; a read then takes the read-data registers, most significant
// first. The code of the first step that failed, or ESS_OK.
int HW_API_ESS_Write_Data_To_ESS_Register(uint32_t address, uint32_t data);
int HW_API_ESS_Read_Data_From_ESS_Register(uint32_t address, uint32_t *value);
// The text of a result code; codes outside 0..11 give that of ESS_ERR_GENERAL.
const char *HW_API_ESS_get_error_in_string(int code);

// The far-end radio's version: bits 0-3 of common register 189; -1 when the read fails.
int HW_API_ESS_get_remote_radio_version(uint8_t *version);

// Counters and FIFO monitors (page 3; 0 or -1). The clears pulse their bit of the
// ingress (97) or egress (117) pulse register: read, write with the bit set, write with
// it cleared. The counter reads latch the counter the same way, then read its 8 bytes,
// most significant first.
int HW_API_ESS_clear_ingress_slave_fifo_fill_level();
int HW_API_ESS_clear_ingress_slave_counter();
int HW_API_ESS_clear_ingress_master_fifo_fill_level();
int HW_API_ESS_clear_ingress_master_counter();
int HW_API_ESS_clear_egress_slave_fifo_fill_level();
int HW_API_ESS_clear_egress_slave_counter();
int HW_API_ESS_clear_egress_master_fifo_fill_level();
int HW_API_ESS_clear_egress_master_counter();
int HW_API_ESS_read_ingress_fifo_stat(uint8_t *value);
int HW_API_ESS_read_ingress_slave_max_fill_level(uint8_t *value);
int HW_API_ESS_read_ingress_master_max_fill_level(uint8_t *value);
int HW_API_ESS_read_egress_fifo_stat(uint8_t *value);
int HW_API_ESS_read_egress_slave_max_fill_level(uint8_t *value);
int HW_API_ESS_read_egress_master_max_fill_level(uint8_t *value);
int HW_API_ESS_read_ingress_slave_counter(uint8_t counter[8]);
int HW_API_ESS_read_ingress_master_counter(uint8_t counter[8]);
int HW_API_ESS_read_egress_slave_counter(uint8_t counter[8]);
int HW_API_ESS_read_egress_master_counter(uint8_t counter[8]);
// Register 96 bit 0 cleared, then set: applies the flow classification table.
int HW_API_ESS_strobe_queue_config();
// The scheduler's queue-to-priority registers of page 0 (227..230), and their reset:
// 227..229 = 0, 230 = 0xFF.
int HW_API_ESS_Read_SCHEDULER_QUEUE_TO_PRIORITY_Register(uint8_t value[4]);
int HW_API_ESS_reset_scheduler_priorities();
