// What other modules ask of the radio script entity ("/radio/mrmc") and of the
// "mux" container under "/interfaces".
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t ENTITY_ID;

int MRMC_create_entity();
// The instance under the radio: 0, or -1.
int MRMC_create_instance(ENTITY_ID parent);
int MUX_create_entity();
int MUX_create_instance(ENTITY_ID parent);

// The script-type bits of a script header: bit 0 ACM, bit 1 XPIC, bit 2
// asymmetric. Each predicate gives 0 or 1.
int MRMC_IsRegularScript(uint32_t type);
int MRMC_IsAcmScript(uint32_t type);
int MRMC_IsXpicScript(uint32_t type);
int MRMC_IsXpicRegularScript(uint32_t type);
int MRMC_IsAsymmetricScript(uint32_t type);
int MRMC_IsAsymmetricXpicScript(uint32_t type);
// The type's name ("Regular script" .. "Asymmetric XPIC ACM Script", "UNK"
// above 6), cut to size.
void MRMC_ScriptTypeToStr(uint32_t type, char *buf, size_t size);
// Sets "script-type" of the instance; -1 when the set fails.
int MRMC_SetScriptType(ENTITY_ID id, uint32_t type);
// The script type of "/radio/mrmc" (descriptor word 1 the instance, word 0 the
// index) through get_func (a local or a remote get); 0 in *type and 0 without a
// get function.
typedef int (*MRMC_GET_FUNC)(const char *path, uint32_t *value, uint32_t flags);
int MRMC_GetScriptType(MRMC_GET_FUNC get_func, const uint32_t *instance_desc, uint32_t *type);

// "mrmc-script" names: direction 0 text to value (a selection's name or its
// number), 1 value to text; -1 when there is no such selection.
int MRMC_SCRIPT_viewer(int direction, char *text, uint32_t *value, int size);
// Copies the VC counts of a LUT file (16 signed 16-bit words) into
// "num-of-vc-in-radio-name".
int MRMC_store_num_of_vc(const void *data, size_t length);
// 1 in *offset when the wayside channel takes a VC, else 0.
int MRMC_get_ws_vc_offset(uint32_t *offset);
void MRMC_vc_num_patch(uint32_t *count);

// The modem's test command: reloads the modem data of the selection last named
// (at start-up, or by the script-change command), or runs the set hook of
// "mrmc-script" again on its value. 0, or -1.
int MRMC_ReloadScript();
int MRMC_reapply_script();

// ACM toward the outdoor unit. On an ACM profile change (the interrupt queue's
// profile cause): the new modulation to a Tobrin-family unit with adaptive TX
// power, and the timing of the profile-degrade alarm; 0, or -1 (the caller
// logs it).
int MRMC_send_new_qam_to_odu();
// A Corvane unit's FPGA command for the stored operation mode; 0 for another
// unit, -1 when the type or the mode cannot be told or the write fails.
int MRMC_set_rfu_fpga_op_mode(ENTITY_ID id);
// Rows of the outdoor unit's QAM table: 4..256 QAM give 0..6, anything else -1;
// delta -2..2 gives 0..4, else -1.
int MRMC_qam_to_index(uint32_t qam);
int MRMC_delta_qam_to_index(int32_t delta);
// The constellation to send for the current one, "adaptive-pmax-delta-qam" and
// "adaptive-tx-power-reference-class": 0 in *qam when it is below the class's
// floor (nothing is sent); -1 with the log line when a value has no row.
int MRMC_odu_qam(uint32_t current_qam, int32_t delta, uint32_t ref_class, uint32_t *qam);
