// The version-management check of downloaded configuration archives: an archive carries
// the board types and sub-types it was made for, and an archive whose slot holds another
// kind of board is deleted before anyone can install it. The real tar opens the archives;
// the list file is extracted into a private folder of its own, so two checks never read
// each other's file.
#include "IDC_Board/IDC_Board.h"
#include "IDC_Board/idc_board_internal.h"

#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "util/text_util.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const VERSION_ADMIN = "version-management-admin";
const char *const BOARD_TYPE = "platform/inventory/board-type";
const char *const BOARD_SUB_TYPE = "platform/inventory/board-sub-type";
const char *const MEMBER = "usr/local/etc/software_installation_management.xml";
const char *const EXTRACTED = "software_installation_management.xml";
const char *const DOWNLOAD_LOG = "/tmp/download.log";

constexpr uint32_t ADMIN_ENABLE = 2;
constexpr int REMOTE_TIMEOUT_MS = 5000;
// Boards from this type on always carry the list; older ones may come without it.
constexpr int FIRST_TYPE_WITH_LIST = 8;
constexpr int ERR_EXTRACT = 9510;
constexpr int ERR_NOT_APPROVED = 9511;
constexpr int ERR_PARSE = 9512;
constexpr uint32_t TECH_INFO_DEBUG = 0x80000000u;


void TECH_INFO_download_error_log(int code)
{
    DM_ErrnoSet(code);
    std::string path = unit_path(DOWNLOAD_LOG);
    // The log lies in the unit's tmp, which every account may write.
    int fd = util_open_shared_dir_file(path.c_str(), O_WRONLY | O_TRUNC, 0644);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            close(fd);
        MK_LogUnexpected("tech_info_version", "fopen(DOWNLOAD_LOG_FILE)", __LINE__);
        return;
    }
    const char *text = DM_StrErr(code);
    if (text != nullptr)
        fprintf(f, "%s\n", text);
    else
        fprintf(f, "DOWNLOAD ERROR: error number = %d (error string not found)\n", code);
    fclose(f);
}

int TECH_INFO_download_control_record_process(EXPAT_PARSE_STATE *state, void *arg)
{
    auto *list = static_cast<std::vector<TECH_INFO_SUPPORTED_BOARD> *>(arg);
    const char *type = state->values[0], *sub_type = state->values[1];
    if (type == nullptr) {
        log_err("Tech Info warning: TECH_INFO_download_control_record_process - field 'supported'/'board type' is "
                "missing.\n");
        return ERROR;
    }
    if (sub_type == nullptr) {
        log_err("Tech Info warning: TECH_INFO_download_control_record_process - field 'supported'/'board sub-type' "
                "is missing.\n");
        return ERROR;
    }
    list->push_back({int32_t(strtol(type, nullptr, 10)), int32_t(strtol(sub_type, nullptr, 10))});
    return OK;
}

int TECH_INFO_version_control_list_check_and_empty(std::vector<TECH_INFO_SUPPORTED_BOARD> *list, int compare,
                                                   int board_type, int board_sub_type, ENTITY_ID id)
{
    int match = 0;
    for (const TECH_INFO_SUPPORTED_BOARD &b : *list) {
        DM_LogMsg(id, TECH_INFO_DEBUG,
                  "DEBUG: TECH_INFO_version_control_list_check_and_empty - \n Parsing list: board=%d | sub=%d. \n",
                  b.board_type, b.board_sub_type);
        if (compare != 0 && b.board_type == board_type && b.board_sub_type == board_sub_type)
            match = 1;
    }
    list->clear();
    return match;
}

std::string archive_of(int slot)
{
    if (slot == 0)
        return unit_path("/var/lib/qomd/qomd_cfg.tar.gz");
    char name[64];
    snprintf(name, sizeof name, "/var/lib/qomd/qomd_cfg_unit%d.tar.gz", slot);
    return unit_path(name);
}

void remove_archive(const std::string &path)
{
    if (unlink(path.c_str()) != 0)
        MK_LogUnexpected("tech_info_version", "unlink(file_name)", __LINE__);
}

// tar with its arguments, quietly; true when it exited with 0.
bool run_tar(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv = {"tar"};
    argv.insert(argv.end(), args);
    argv.push_back(nullptr);
    int status = util_run_argv(argv.data(), 1);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The board type and sub-type of the board in the slot: this board's own, or those the
// engine of that slot gives; -1 for what could not be read.
void board_of(int slot, int own_slot, int *type, int *sub_type)
{
    *type = *sub_type = -1;
    uint32_t t = 0, s = 0;
    if (slot == own_slot) {
        if (DM_IntGet(BOARD_TYPE, &t, DO_DEF) == OK)
            *type = int(t);
        else
            log_err("Error getting INVENTORY/BOARD_TYPE parameter from unit %d.", slot);
        if (DM_IntGet(BOARD_SUB_TYPE, &s, DO_DEF) == OK)
            *sub_type = int(s);
        else
            log_err("Error getting INVENTORY/BOARD_SUB_TYPE parameter from unit %d.", slot);
        return;
    }
    if (RM_IsConnected(slot) != 1)
        return;
    if (RM_IntGet(slot, BOARD_TYPE, &t, DO_DEF, REMOTE_TIMEOUT_MS) == OK)
        *type = int(t);
    else
        log_err("Error getting INVENTORY/BOARD_TYPE parameter from unit %d.", slot);
    if (RM_IntGet(slot, BOARD_SUB_TYPE, &s, DO_DEF, REMOTE_TIMEOUT_MS) == OK)
        *sub_type = int(s);
    else
        log_err("Error getting INVENTORY/BOARD_SUB_TYPE parameter from unit %d.", slot);
}

// A private folder under the unit's "/tmp" that goes away with this object.
struct PrivateDir {
    std::string path;
    PrivateDir()
    {
        std::string tmpl = unit_path("/tmp/version_check.XXXXXX");
        unit_mkdirs(unit_path("/tmp"));
        if (mkdtemp(tmpl.data()) != nullptr)
            path = tmpl;
    }
    ~PrivateDir()
    {
        if (path.empty())
            return;
        unlink((path + "/" + EXTRACTED).c_str());
        rmdir(path.c_str());
    }
};

// The pairs the archive's list names, or -1 when it cannot be extracted (9510) or read
// (9512), with the error written.
int read_supported(const std::string &archive, int slot, std::vector<TECH_INFO_SUPPORTED_BOARD> *list)
{
    PrivateDir dir;
    if (dir.path.empty() || !run_tar({"-xzf", archive.c_str(), "-C", dir.path.c_str(), "--no-same-owner",
                                      "--strip-components=3", MEMBER})) {
        log_err("DEBUG: TECH_INFO_verify_downgrade - failed to extract the version mngmt xml of unit %d.\n", slot);
        TECH_INFO_download_error_log(ERR_EXTRACT);
        return ERROR;
    }
    std::string file = dir.path + "/" + EXTRACTED;
    struct stat st;
    // Only a plain file is read: a link in a downloaded archive could point anywhere.
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || TECH_INFO_read_version_list(file.c_str(), list) != OK) {
        TECH_INFO_version_control_list_check_and_empty(list, 0, 0, 0, 0);
        TECH_INFO_download_error_log(ERR_PARSE);
        return ERROR;
    }
    return OK;
}

}  // namespace

int TECH_INFO_read_version_list(const char *file, std::vector<TECH_INFO_SUPPORTED_BOARD> *list)
{
    static const char *const fields[] = {"board_type", "board_sub_type"};
    if (expat_XMLParse(file, fields, 2, "supported", TECH_INFO_download_control_record_process, list) == OK)
        return OK;
    list->clear();
    return ERROR;
}

int TECH_INFO_verify_downgrade(ENTITY_ID id)
{
    uint32_t admin = 0;
    if (DM_IntGetByName(id, VERSION_ADMIN, 0, &admin, DO_DEF) != OK) {
        MK_LogUnexpected("tech_info_version", "DM_IntGet(VERSION_MANAGEMENT_ADMIN_PATH, &admin, DO_DEF)", __LINE__);
        return ERROR;
    }
    if (admin != ADMIN_ENABLE) {
        DM_LogMsg(id, TECH_INFO_DEBUG, "  VERSION MANAGEMENT FEATURE is DISABLED! \n");
        return OK;
    }
    int first = 0, last = 0;
    if (IDC_BOARD_IsXc() == 1) {
        first = 1;
        last = 6;
    }
    int own_slot = IDC_BOARD_SlotId();
    int result = OK;
    for (int slot = first; slot <= last; slot++) {
        int type = -1, sub_type = -1;
        board_of(slot, own_slot, &type, &sub_type);
        std::string archive = archive_of(slot);
        if (access(archive.c_str(), F_OK) != 0) {
            DM_LogMsg(id, TECH_INFO_DEBUG, "DEBUG: TECH_INFO_verify_downgrade - no conf. tar for unit %d.\n", slot);
            continue;
        }
        if (type == -1 || sub_type == -1) {
            log_err("Could not get Board type or sub type from slot %d- preventing configuration download to the "
                    "slot.",
                    slot);
            remove_archive(archive);
            continue;
        }
        if (!run_tar({"-tzf", archive.c_str(), MEMBER})) {
            if (type >= FIRST_TYPE_WITH_LIST) {
                TECH_INFO_download_error_log(ERR_NOT_APPROVED);
                remove_archive(archive);
                result = ERROR;
                DM_LogMsg(id, TECH_INFO_DEBUG,
                          "DEBUG: TECH_INFO_verify_downgrade-conf. tar for unit %d w/o version mngmt xml. "
                          "\n\tIllegal for this board type- removed it.\n",
                          slot);
            } else {
                // Older boards made their archives without the list; the later slots are
                // still checked.
                DM_LogMsg(id, TECH_INFO_DEBUG,
                          "DEBUG: TECH_INFO_verify_downgrade - conf. tar for unit %d w/o version mngmt xml file. "
                          "\n\tOK for this board type - ignoring.\n",
                          slot);
            }
            continue;
        }
        std::vector<TECH_INFO_SUPPORTED_BOARD> list;
        if (read_supported(archive, slot, &list) != OK) {
            remove_archive(archive);
            result = ERROR;
            continue;
        }
        if (TECH_INFO_version_control_list_check_and_empty(&list, 1, type, sub_type, id) != 1) {
            TECH_INFO_download_error_log(ERR_NOT_APPROVED);
            remove_archive(archive);
            result = ERROR;
            continue;
        }
        DM_LogMsg(id, TECH_INFO_DEBUG, "DEBUG: TECH_INFO_verify_downgrade - download conf. approved for unit %d. \n",
                  slot);
    }
    return result;
}
