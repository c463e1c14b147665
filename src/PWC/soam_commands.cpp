// The commands of the service OAM entity: the MDs added and removed (on the card first, the
// row written after it accepted), and the shows of the MDs, the MAs and an MA's MEP status.
#include "PWC/soam_internal.h"

#include "PWC/PWC.h"
#include "PWC/pwc_table.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"

#include <cstring>
#include <iterator>
#include <string>

namespace {

const char *const FILE_NAME = "../PWC/SoamCmd.c";
constexpr uint32_t ENABLE = PWC_PARAM_ENABLE;
constexpr uint32_t ERR_NO_MA = 9846, ERR_NO_MD = 9849, ERR_MD_HAS_MA = 9850, ERR_MA_DISABLED = 9855;
constexpr int NAME_LEN = SOAM_NAME_MAX - 1;

int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }

int write_int(ENTITY_ID id, const char *column, int instance, uint32_t value)
{
    if (DM_IntSetByName(id, column, instance, value, PWC_PARAM_COMMAND_FLAGS) != OK)
        return unexpected((std::string("DM_IntSetByName(id, ") + column + ", instance, value, PWC_PARAM_COMMAND_FLAGS)")
                              .c_str(),
                          __LINE__);
    return OK;
}

int write_name(ENTITY_ID id, const char *column, int instance, const char *name)
{
    char buffer[SOAM_NAME_MAX] = {};
    std::strncpy(buffer, name, NAME_LEN);
    if (DM_BufferSetByName(id, column, instance, sizeof buffer, buffer, PWC_PARAM_COMMAND_FLAGS) != OK)
        return unexpected((std::string("DM_BufferSetByName(id, ") + column + ", instance, NAME_MAX, name, "
                                                                              "PWC_PARAM_COMMAND_FLAGS)")
                              .c_str(),
                          __LINE__);
    return OK;
}

// The existing MD rows' records, in instance order.
int existing_mds(ENTITY_ID id, md_params mds[SOAM_MD_ID_MAX], int *count)
{
    *count = 0;
    for (int row = 1; row <= SOAM_MD_ID_MAX; row++) {
        uint32_t md_id = 0;
        if (DM_IntGetByName(id, "domain.id", row, &md_id, DO_MEM) != OK)
            return unexpected("DM_IntGetByName(id, MD_ID, instance, &mdId, DO_MEM)", __LINE__);
        if (md_id == 0)
            continue;
        int instance = 0;
        if (SOAM_DOMAIN_get_record(id, md_id, &mds[*count], &instance) != OK)
            return unexpected("SOAM_DOMAIN_get_record(id, mdId, &md_params, &instance)", __LINE__);
        (*count)++;
    }
    return OK;
}

// One request of the SET pool: the command's failure (printed, or analysed) when it is not
// accepted.
int send_set(ENTITY_ID id, const uint8_t *record, uint32_t size, uint32_t type, int instance)
{
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, record, size, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) != OK) {
        CMD_printf("Request sending to PWC card failed\n");
        return ERROR;
    }
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_set_reply_status(id, instance, status, type);
        return ERROR;
    }
    return OK;
}

int md_id_argument(const char *word, int *md_id)
{
    if (PWC_TABLE_parse_int(word, 1, SOAM_MD_ID_MAX, md_id))
        return OK;
    CMD_printf("Wrong Domain Id[%d-%d]\n", 1, SOAM_MD_ID_MAX);
    return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
}

// The work of domain-add under the entity mutex.
int domain_add_locked(ENTITY_ID id, int md_id, const char *name, int level)
{
    md_params mds[SOAM_MD_ID_MAX];
    int count = 0;
    if (existing_mds(id, mds, &count) != OK)
        return ERROR;
    for (int i = 0; i < count; i++) {
        if (mds[i].md_id == uint32_t(md_id)) {
            CMD_printf("Domain with ID %d already exists.\n", md_id);
            return ERROR;
        }
        if (mds[i].level == uint32_t(level)) {
            CMD_printf("Domain with level %d already exists.\n", level);
            return ERROR;
        }
        if (name[0] != '\0' && std::strcmp(mds[i].md_name, name) == 0) {
            CMD_printf("Domain with this name already exists.\n");
            return ERROR;
        }
    }
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_card_not_ready();
    md_params md = {uint32_t(md_id), uint32_t(level), {}};
    std::strncpy(md.md_name, name, NAME_LEN);
    uint8_t record[SOAM_MD_RECORD_SIZE];
    sSOAM_build_md_record(md, record);
    if (send_set(id, record, sizeof record, PWC_MSG_TYPE_CREATE_SOAM_MD, md_id) != OK)
        return ERROR;
    // The row enters the table with its id, written last.
    if (write_int(id, "domain.level", md_id, uint32_t(level)) != OK || write_name(id, "domain.name", md_id, name) != OK ||
        write_int(id, "domain.id", md_id, uint32_t(md_id)) != OK)
        return ERROR;
    return OK;
}

int DOMAIN_ADD_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        switch (position) {
        case 1: return CMD_printf("Domain Id[%d-%d]\n", 1, SOAM_MD_ID_MAX);
        case 2: return CMD_printf("Domain name\n");
        case 3: return CMD_printf("Domain level[%d-%d]\n", 0, 7);
        default: return CMD_printf("<cr>\n");
        }
    }
    if (argc != 4)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int md_id = 0, level = 0;
    if (md_id_argument(argv[1], &md_id) != OK)
        return ERROR;
    if (std::strlen(argv[2]) > size_t(NAME_LEN)) {
        CMD_printf("Domain Name is longer than %d symbols\n", NAME_LEN);
        return ERROR;
    }
    if (!PWC_TABLE_parse_int(argv[3], 0, 7, &level)) {
        CMD_printf("Wrong Domain level[%d-%d]\n", 0, 7);
        return ERROR;
    }
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    if (recovery == 1)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_DOMAIN_ADD_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = domain_add_locked(id, md_id, argv[2], level);
    PWC_TABLE_unlock(user_data, "SOAM_DOMAIN_ADD_cmd", __LINE__);
    return rc;
}

// The first MA of the MD, in instance order; 0 when none.
int ma_of_domain(ENTITY_ID id, uint32_t md_id, uint32_t *ma_id)
{
    *ma_id = 0;
    for (int row = 1; row <= SOAM_MA_ID_MAX; row++) {
        uint32_t stored = 0, md = 0;
        if (DM_IntGetByName(id, "association.id", row, &stored, DO_MEM) != OK ||
            DM_IntGetByName(id, "association.md-id", row, &md, DO_MEM) != OK)
            return unexpected("DM_IntGetByName(id, MA_ID/MA_MD_ID, instance, &value, DO_MEM)", __LINE__);
        if (stored != 0 && md == md_id) {
            *ma_id = stored;
            return OK;
        }
    }
    return OK;
}

int domain_remove_locked(ENTITY_ID id, int md_id)
{
    md_params md;
    int instance = 0;
    uint32_t stored = 0;
    if (DM_IntGetByName(id, "domain.id", md_id, &stored, DO_MEM) != OK || stored != uint32_t(md_id) ||
        SOAM_DOMAIN_get_record(id, uint32_t(md_id), &md, &instance) != OK) {
        CMD_printf("Domain with ID %d does not exist.\n", md_id);
        return PWC_TABLE_refuse(ERR_NO_MD);
    }
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    if (recovery == 0) {
        // An MD with an MA stays: the card would lose the MA's domain.
        uint32_t ma_id = 0;
        if (ma_of_domain(id, uint32_t(md_id), &ma_id) != OK)
            return ERROR;
        if (ma_id != 0) {
            CMD_printf("Maintenance Association (ma-id=%d) exists on this domain.\n", int(ma_id));
            return PWC_TABLE_refuse(ERR_MD_HAS_MA);
        }
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_card_not_ready();
        md_params only_id = {uint32_t(md_id), 0, {}};
        uint8_t record[SOAM_MD_RECORD_SIZE];
        sSOAM_build_md_record(only_id, record);
        if (send_set(id, record, sizeof record, PWC_MSG_TYPE_DELETE_SOAM_MD, md_id) != OK)
            return ERROR;
    }
    // The row leaves the table with its id, written first.
    if (write_int(id, "domain.id", md_id, 0) != OK || write_int(id, "domain.level", md_id, 0) != OK ||
        write_name(id, "domain.name", md_id, "") != OK)
        return ERROR;
    return OK;
}

int DOMAIN_REMOVE_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Domain Id[%d-%d]\n", 1, SOAM_MD_ID_MAX) : CMD_printf("<cr>\n");
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int md_id = 0;
    if (md_id_argument(argv[1], &md_id) != OK)
        return ERROR;
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, "SOAM_DOMAIN_REMOVE_cmd", __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = domain_remove_locked(id, md_id);
    PWC_TABLE_unlock(user_data, "SOAM_DOMAIN_REMOVE_cmd", __LINE__);
    return rc;
}

int SHOW_DOMAIN_LIST_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    md_params mds[SOAM_MD_ID_MAX];
    int count = 0;
    if (existing_mds(id, mds, &count) != OK)
        return ERROR;
    if (count == 0)
        return CMD_printf("No Maintenace Domain exists\n");
    static const int widths[] = {12, 20, 10};
    CMD_PrintFormatArray(3, "Domain Id|Domain Name|Level", '|', 1, widths);
    PWC_COMMON_print_table_header_separator(3, widths);
    for (int i = 0; i < count; i++) {
        std::string row = std::to_string(mds[i].md_id) + "|" + mds[i].md_name + "|" + std::to_string(mds[i].level) + "|";
        CMD_PrintFormatArray(3, row.c_str(), '|', 1, widths);
    }
    CMD_printf("\nTotal: %d domains configured\n", count);
    return OK;
}

const char *const interval_words[] = {"invalid", "3.3ms", "10ms", "100ms", "1s", "10s", "1min", "10min"};

int SHOW_MAID_LIST_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    static const int widths[] = {6, 7, 6, 12, 9, 9, 9, 9, 9, 9, 7};
    constexpr int COLUMNS = int(std::size(widths));
    int shown = 0;
    for (int row = 1; row <= SOAM_MA_ID_MAX; row++) {
        uint32_t ma_id = 0;
        if (DM_IntGetByName(id, "association.id", row, &ma_id, DO_MEM) != OK)
            return unexpected("DM_IntGetByName(id, MA_ID, instance, &maId, DO_MEM)", __LINE__);
        if (ma_id == 0)
            continue;
        ma_params ma;
        md_params md;
        int instance = 0;
        if (SOAM_ASSOCIATION_get_record(id, ma_id, &ma, &instance) != OK)
            return unexpected("SOAM_ASSOCIATION_get_record(id, maId, &ma_params, &instance)", __LINE__);
        if (SOAM_DOMAIN_get_record(id, ma.md_id, &md, &instance) != OK)
            return unexpected("SOAM_DOMAIN_get_record(id, ma_params.md_id, &md_params, &instance)", __LINE__);
        if (shown++ == 0) {
            CMD_PrintFormatArray(COLUMNS,
                                 "MA ID|Admin|Level|Association Name|VLAN Type|VLAN ID|Local MEP|Remote MEP|CCM "
                                 "enabled|CCM interval|CCM/LTM Priority",
                                 '|', 1, widths);
            PWC_COMMON_print_table_header_separator(COLUMNS, widths);
        }
        const char *vlan = ma.vlan_type == 0 ? "none" : ma.vlan_type == 1 ? "c-type" : "Invalid";
        const char *interval = ma.ccm_interval < std::size(interval_words) ? interval_words[ma.ccm_interval] : "invalid";
        char line[500];
        std::snprintf(line, sizeof line, "%d|%s|%d|%s|%s|%d|%d|%d|%s|%s|%d", int(ma.ma_id),
                      ma.ma_admin == ENABLE ? "enable" : "disable", int(md.level), ma.ma_name, vlan, int(ma.vlan_id),
                      int(ma.local_mep_id), int(ma.rmep_id), ma.ccm_admin == ENABLE ? "enable" : "disable", interval,
                      int(ma.ccm_ltm_prio));
        CMD_PrintFormatArray(COLUMNS, line, '|', 1, widths);
    }
    if (shown == 0)
        return CMD_printf("No Maintenace Association exists\n");
    CMD_printf("\nTotal: %d Maintenance Associations configured\n", shown);
    return OK;
}

int SHOW_MEP_STATUS_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX)
                             : CMD_printf("<cr>\n");
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    int ma_id = 0;
    if (!PWC_TABLE_parse_int(argv[1], 1, SOAM_MA_ID_MAX, &ma_id)) {
        CMD_printf("Wrong Maintenance Association Id[%d-%d]\n", 1, SOAM_MA_ID_MAX);
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    ma_params ma;
    int instance = 0;
    if (SOAM_ASSOCIATION_get_record(id, uint32_t(ma_id), &ma, &instance) != OK)
        return PWC_TABLE_refuse(ERR_NO_MA);
    if (ma.ma_admin != ENABLE)
        return PWC_TABLE_refuse(ERR_MA_DISABLED);
    char defects[61] = "", mac[21] = "";
    if (DM_GetParamByName(id, "association.mep-defects", instance, sizeof defects, defects, DO_DEF) != OK)
        return unexpected("DM_GetParamByName(id, MEP_DEFECTS, instance, sizeof(defects), defects, DO_DEF)", __LINE__);
    if (DM_GetParamByName(id, "association.rmep-actual-mac-addr", instance, sizeof mac, mac, DO_DEF) != OK)
        return unexpected("DM_GetParamByName(id, RMEP_ACTUAL_MAC_ADDR, instance, sizeof(mac), mac, DO_DEF)", __LINE__);
    CMD_printf("Association Id      : %d\n", int(ma.ma_id));
    CMD_printf("Local MEP Id        : %d\n", int(ma.local_mep_id));
    CMD_printf("Remote MEP Id       : %d\n", int(ma.rmep_id));
    CMD_printf("CCM                 : %s\n", ma.ccm_admin == ENABLE ? "enabled" : "disabled");
    CMD_printf("RMEP actual MAC Addr: %s\n", mac);
    CMD_printf("Local MEP Defects   : %s\n", defects);
    return OK;
}

int DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    PWC_COMMON_print_user_data(id);
    auto *u = static_cast<SOAM_USER_DATA *>(DM_GetUserData(id));
    if (u == nullptr)
        return ERROR;
    CMD_printf("get_mep_status_remaining_time    : %d\n", int(u->get_mep_status_remaining_time));
    CMD_printf("last_instance_mep_status_reported: %d\n", int(u->last_instance_mep_status_reported));
    return OK;
}

const MK_COMMAND command_rows[] = {
    {"domain-add", "Add a Maintenance Domain: domain-add <id> <name> <level>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS,
     DOMAIN_ADD_cmd, nullptr},
    {"domain-remove", "Remove a Maintenance Domain: domain-remove <id>", OPERATOR_LVL, PWC_CMD_CHANGE_FLAGS,
     DOMAIN_REMOVE_cmd, nullptr},
    {"show-domain-list", "Show Maintenance Domains", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, SHOW_DOMAIN_LIST_cmd, nullptr},
    {"show-maid-list", "Show Maintenance Associations", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, SHOW_MAID_LIST_cmd, nullptr},
    {"show-mep-status", "Show Status of MEPs assigned to Association", OPERATOR_LVL, PWC_CMD_SHOW_FLAGS,
     SHOW_MEP_STATUS_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, DUMP_USER_DATA_cmd, nullptr},
};

}  // namespace

std::span<const MK_COMMAND> SOAM_command_rows() { return command_rows; }
