// Inside the service OAM entity: its user data, the card records of an MD and an MA, the
// MEP status query and the command table. Included by the entity's own files only.
#pragma once

#include "PWC/pwc_common.h"
#include "PWC/soam.h"

#include <cstdint>
#include <span>

struct MK_COMMAND;

#define SOAM_MD_RECORD_SIZE 47
#define SOAM_MA_RECORD_SIZE 74
#define SOAM_LINKTRACE_STATUS_SIZE 180
#define SOAM_LOOPBACK_STATUS_SIZE 28

struct SOAM_USER_DATA {
    PWC_COMMON_USER_DATA common;
    uint32_t get_mep_status_remaining_time;      // the MEP status in memory is fresh while non-zero
    int32_t last_instance_mep_status_reported;   // the MA whose status that is, -1 at start
};

// The card's records (all fields big-endian, names zero-filled).
void sSOAM_build_md_record(const md_params &md, uint8_t record[SOAM_MD_RECORD_SIZE]);
void sSOAM_build_ma_record(const ma_params &ma, uint8_t record[SOAM_MA_RECORD_SIZE]);
// The MA's MEP status fresh from the card, unless read within two ticks; 9800 while the card
// is not ready, -1 (logged) when the card names other MEPs than the MA's.
int sSOAM_get_mep_statuses(ENTITY_ID id, int instance);
// The commands, in their order of creation.
std::span<const MK_COMMAND> SOAM_command_rows();
