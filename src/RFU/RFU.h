// What other modules may ask of the outdoor unit module ("/radio/rfu"): its entity, the
// model predicates, the connection's ready flag and the senders that reach the unit.
// Results are 0 (OK) / -1 (ERROR) unless stated.
#pragma once

#include <cstdint>
#include <string>

typedef uint32_t ENTITY_ID;

// Type code of the outdoor unit (the decided value of "rfu-type").
typedef uint32_t RFU_TYPE_E;
enum : uint32_t { RFU_TYPE_UNKNOWN = 2, RFU_TYPE_OEM_OFFSET = 29 };

// Entity life cycle, called by the tree builder.
int RFU_create_entity();
int RFU_create_instance(ENTITY_ID parent);  // the instance id or -1
// The firmware and software uploads, instances under "/radio/rfu".
int RFU_FW_UPLOAD_create_entity();
int RFU_FW_UPLOAD_create_instance(ENTITY_ID rfu);  // the instance id or -1
int RFU_SW_UPLOAD_create_entity();
int RFU_SW_UPLOAD_create_instance(ENTITY_ID rfu);

// The decided code from the unit's raw answer, its part number and whether the unit's
// inventory names another company (oem 1). Pure: the get hook of "rfu-type" feeds it.
RFU_TYPE_E RFU_decide_type(uint32_t raw, const std::string &part_number, int oem);
int RFU_TYPE_get(ENTITY_ID id, int instance, uint32_t *value);

// Model families of the attached unit; each finds "/radio/rfu" itself and may be called
// from any thread. *result 1 or 0; -1 (result 0) when "rfu-type" cannot be read.
int RFU_IsWend(uint32_t *result);
int RFU_IsCorvane(uint32_t *result);
int RFU_IsPellite(uint32_t *result);
int RFU_IsTobrin(uint32_t *result);
int RFU_IsTobrinSP(uint32_t *result);
int RFU_IsDunmoor(uint32_t *result);
int RFU_IsRalvek(uint32_t *result);
int RFU_IsOster(uint32_t *result);
int RFU_IsRfuQ(uint32_t *result);
int RFU_IsUnknown(uint32_t *result);
int RFU_IsRfLoopbackCommandSupported(ENTITY_ID id, uint32_t *result);
// The family's row 0..8 with its short or long name (name holds at least 23 bytes), or -1.
int RFU_GetTypeDisplayName(char *name);
int RFU_IsOdu6G7G(ENTITY_ID id, uint32_t *result);

// 1 once the connection process has configured the unit for the current connection.
int RFU_COMM_is_connection_ready();
ENTITY_ID RFU_GetEntityId();

// Senders (see rfu_comm.cpp). Names are the rfu instance's parameter names; unused name
// positions are none. A send while the unit cannot be reached returns 0 where stated.
int RFU_COMM_send_multi_set_int_to_RFU(ENTITY_ID id, const char *name1, const char *name2, const char *name3,
                                       const char *name4, int32_t value1, int32_t value2, int32_t value3,
                                       int32_t value4);
int RFU_COMM_send_multi_get_int_to_RFU(ENTITY_ID id, const char *name1, const char *name2, const char *name3,
                                       const char *name4);
int RFU_COMM_send_get_str_to_RFU(ENTITY_ID id, const char *name, int max_len);
int RFU_COMM_send_GFM_message_to_RFU(ENTITY_ID id, int opcode, const void *data, int length);
int RFU_COMM_SendWordDataGfmMessageToRfu(ENTITY_ID id, const uint16_t *words, int opcode, int count);
int RFU_COMM_send_ATPC_frame_to_RFU(ENTITY_ID id, const void *data, int length);
int RFU_COMM_send_fast_QAM_message_to_RFU(uint32_t qam);
// Protection mute (mute 1) or unmute on the connectionless link at urgent priority, from a
// frame built in advance; 0 without sending while the link is down, the radio is off or
// the radio-features flag is set. Callers may run at the same time.
int RFU_COMM_send_protection_mute_unmute_message_to_RFU(ENTITY_ID id, int mute);
int RFU_COMM_restart_connection_process(ENTITY_ID id);
// A change of "tx-freq" (tx 1) or "rx-freq" (tx 0) that the far-end unit asked for: the unit
// is retuned 1 s later, and after 40 s the frequency stands (written to the file) only when
// the far end is reachable again, else the old one returns. 0 when taken over, or dropped
// (one of that frequency is pending, or no timer could be had); -1 when the caller is to set
// the value itself (no outdoor-unit record, or the current frequency cannot be read).
int RFU_remote_freq_change(int tx, uint32_t freq);

// The QAM code the unit takes for a modem constellation size (4 for a size it does not know).
uint32_t RFU_PARAM_qam_to_rfu_code(uint32_t qam);
// The largest "tx-variance" since start or since "quillet-debug-mode" was last set; no effect.
uint32_t RFU_get_debugMaxTxVar();
// Marks the current interval of the six outdoor-unit PM parameters invalid (the unit went
// away); -1 at the first that cannot be marked.
int RFU_set_all_current_pm_invalid();
