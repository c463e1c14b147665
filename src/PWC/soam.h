// The card's service OAM "/interfaces/pwc/soam": up to 8 maintenance domains (MD) and 128
// maintenance associations (MA) kept on the host, every MD and every enabled MA mirrored
// into the card, the status of an MA's MEPs read from the card, and the records other
// modules read. Results are 0 (OK) / -1 (ERROR).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define SOAM_PATH "/interfaces/pwc/soam"
#define SOAM_MD_ID_MAX 8
#define SOAM_MA_ID_MAX 128
#define SOAM_NAME_MAX 21  // a name's buffer, its terminator included

// An MD as the host keeps it.
struct md_params {
    uint32_t md_id;
    uint32_t level;
    char md_name[SOAM_NAME_MAX];
};

// An MA as the host keeps it (also the parsed arguments of the MA commands).
struct ma_params {
    uint32_t ma_id;
    uint32_t ma_admin;  // 2 enable, 3 disable
    uint32_t md_id;
    char ma_name[SOAM_NAME_MAX];
    uint32_t vlan_type;  // 0 none, 1 c-type
    uint32_t vlan_id;
    uint32_t local_mep_id;
    uint32_t rmep_id;
    uint32_t ccm_interval;  // 1 "3.3ms" .. 7 "10min"
    uint32_t ccm_admin;     // 2 enable, 3 disable
    uint32_t ccm_ltm_prio;  // 0..7
};

int SOAM_create_entity();
// The instance under the pwc instance, or -1.
int SOAM_create_instance(ENTITY_ID parent);

// An existing MD's or MA's record and its row instance; -1 (logged) for an id out of range or
// a row that holds another id, -1 without a log for an empty MA row.
int SOAM_DOMAIN_get_record(ENTITY_ID id, uint32_t md_id, md_params *record, int *instance);
int SOAM_ASSOCIATION_get_record(ENTITY_ID id, uint32_t ma_id, ma_params *record, int *instance);
// Whether the MA exists (*exists 1 or 0; the other outputs only set when it does): its VLAN
// type, VLAN id and admin; its local MEP id.
int SOAM_association_exists_get_vlan_type(uint32_t ma_id, uint32_t *vlan_type, uint32_t *vlan_id, uint32_t *exists,
                                          uint32_t *admin);
int SOAM_get_local_mep_by_maid(uint32_t ma_id, uint32_t *local_mep, uint32_t *exists);
