// The radio link, outdoor unit and auxiliary channel row families.
#include "xml_app/xml_radio_tables.h"

#include "engine/command.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "util/text_util.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"
#include "xml_app/xml_tdm_tables.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Serves the radio link, outdoor unit and auxiliary channel tables by mapping XML row requests
// onto engine parameters. In each family a NextIndex step rewrites the request's index and a
// GetRow step reads one row; GetNextRow and GetTable hand that pair to shared walkers, and SetRow
// writes cells or refuses. Static column arrays tie cell names to engine paths, and rows are
// collected in Cells before a reply is built. Apart from the flag recording that the script
// permutations were generated, no state lasts between requests. Script requests must pass through
// prepare_scripts first, because it fills the list they read.
constexpr int TEXT_SIZE = 3944;
// The highest radio id the tables accept. Ids count from 1, so valid ids run from 1 to RADIOS
// inclusive.
constexpr int32_t RADIOS = 1;

// One cell of a table row. The row functions and the column enums address these arrays by
// position, so inserting or reordering an entry means updating the matching constants and any
// hand-filled cells.
struct Column {
    const char *name;
    const char *path;   // instance path pattern ("%d": radio id - 1), "" for the index
    const char *param;  // "" for a column the family fills itself
    // Consulted only by the outdoor unit status row, which picks add_text or add_int from it. The
    // script row fills its name cell by hand.
    bool text;
};

// Turns a one-based radio id into a zero-based engine instance: radio 1 with "/radio/mrmc[%d]/"
// gives "/radio/mrmc[0]/". Ids below 1 also give instance 0, so a successful lookup does not prove
// the id valid and callers must check its range themselves. A pattern without %d comes back
// unchanged.
std::string instance_path(const char *pattern, int32_t radio)
{
    char path[128];
    std::snprintf(path, sizeof path, pattern, radio < 1 ? 0 : radio - 1);
    return path;
}

// Reduces any engine failure to -1, so the engine's own code is lost. Callers that must pass that
// code on call DM_EntityFind directly.
int find(const std::string &path, ENTITY_ID *id) { return DM_EntityFind(path.c_str(), id) == OK ? 0 : -1; }

// Collects a row before any XML is allocated, so a read that fails halfway leaves nothing to free.
// The three vectors run in parallel and grow together in add; entry i of each describes the same
// cell.
struct Cells {
    std::vector<std::string> names, values;
    std::vector<bool> null;
    void add(const char *name, const std::string &value, bool is_null = false)
    {
        names.push_back(name);
        values.push_back(value);
        null.push_back(is_null);
    }
    // A failed read becomes a null cell and the row goes on. A caller that must reject the whole
    // row passes failed, which is set on an error and never cleared, so one flag can cover a whole
    // loop.
    void add_int(const char *name, ENTITY_ID id, const char *param, int index, bool *failed = nullptr)
    {
        uint32_t v = 0;
        bool ok = DM_IntGetByName(id, param, index, &v, 0) == OK;
        if (!ok && failed != nullptr)
            *failed = true;
        // The engine's unsigned word is shown as signed, so negative levels come out right:
        // 4294967246 is written as "-50".
        add(name, std::to_string(int32_t(v)), !ok);
    }
    void add_text(const char *name, ENTITY_ID id, const char *param, int index)
    {
        // The extra byte stays zero, because the engine is told only TEXT_SIZE bytes are
        // available. Together with strnlen this bounds the copy even when the text fills the
        // buffer.
        std::vector<char> text(TEXT_SIZE + 1, '\0');
        bool ok = DM_BufferGetByName(id, param, index, TEXT_SIZE, text.data(), 0) == OK;
        add(name, ok ? std::string(text.data(), strnlen(text.data(), TEXT_SIZE)) : "", !ok);
    }
    // Builds the XML row in the order the cells were added. On success the caller receives the row
    // through out; on failure out is null and the result is -1.
    int reply(XML_ROW **out) const
    {
        XML_ROW *row = XML_FAMILY_NewRow();
        for (size_t i = 0; row != nullptr && i < names.size(); i++)
            if (XML_FAMILY_AddCell(row, names[i].c_str(), null[i] ? nullptr : values[i].c_str()) != 0) {
                // Dropping the partial row here also ends the loop, since its condition tests row.
                // The caller therefore gets a complete row or none.
                XML_ROW_FreeList(row);
                row = nullptr;
            }
        *out = row;
        return row != nullptr ? 0 : -1;
    }
};

XML_TABLE_COLUMN index_column(const char *name) { return {0, 0, 0, name, "", ""}; }

// Keeps the low 32 bits of the parsed number, the form the engine setters take. "-50" becomes
// 4294967246, which add_int turns back into -50 on reading. On failure *value is left untouched.
int parse(const char *text, int base, uint32_t *value)
{
    int64_t v = 0;
    if (safe_parse_number(text, &v, base) != 0)
        return -1;
    *value = uint32_t(uint64_t(v));
    return 0;
}

// next-index of a one-row table: its index for a null index or any that parses.
int fixed_next(XML_ROW *request, const XML_TABLE_COLUMN *index_columns, int32_t fixed)
{
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, index_columns, &index);
    // -3 is the null index that starts a walk, so it is not an error here. Other failures go back
    // to the caller and leave the index unset.
    if (rc != 0 && rc != -3)
        return rc;
    // A request already at the fixed index gets the same index again, so this step never reports
    // the end of the table itself.
    return XML_FAMILY_SetIndex(request, fixed);
}

// A failed read counts as disabled, so callers refuse the request rather than go on with an
// unknown state.
bool radio_enabled()
{
    uint32_t v = 0;
    return DM_IntGet("/radio/radio-if-interface", &v, 0) == OK && v == 2;
}

// ---------------------------------------------------------------------------------------
// Scripts

const char *const MRMC = "/radio/mrmc[%d]/";
const char *const FULL_LIST = "scripts-full-details-permutation-list";
// The row function fills these by position from fixed record offsets, so the order here must stay
// in step with it.
const Column script_columns[] = {
    {"genEquipRadioMRMCScriptRadioId", MRMC, FULL_LIST, false},
    {"genEquipRadioMRMCScriptIndex", MRMC, FULL_LIST, false},
    {"genEquipRadioMRMCScriptName", MRMC, FULL_LIST, true},
    {"genEquipRadioMRMCScriptOperMode", MRMC, FULL_LIST, false},
    {"genEquipRadioMRMCScriptProfile", MRMC, FULL_LIST, false},
    {"genEquipRadioMRMCScriptProfileBitrate", MRMC, FULL_LIST, false},
    {"genEquipRadioMRMCScriptAdaptivePower", MRMC, FULL_LIST, false},
    {"genEquipRadioMRMCScriptReference", MRMC, FULL_LIST, false},
    {"genEquipRadioMRMCScriptMinProfile", MRMC, FULL_LIST, false},
};
const XML_TABLE_COLUMN script_index[] = {index_column("genEquipRadioMRMCScriptRadioId"),
                                         index_column("genEquipRadioMRMCScriptIndex")};
// Size of the buffer the engine copies a permutation into. It must match the record the list
// holds, and the offsets read from it must stay inside it.
constexpr size_t RECORD = 292;
std::mutex script_mutex;  // the permutations' flag, held across the one command that sets it
bool generated = false;

// What the preparation hands to the index and row steps: the mrmc instance, the requested radio
// and zero-based list position, and the number of permutations in the list.
struct Script {
    ENTITY_ID id = 0;
    int32_t radio = 0, position = 0;
    int count = 0;
};

// The preparation of every script operation: 0, -1 while the radio interface is disabled, the
// command's, index check's or engine's failure.
int prepare_scripts(XML_ROW *request, Script *s)
{
    if (!radio_enabled())
        return -1;
    {
        // The lock covers the test, the command and the flag. A second request arriving meanwhile
        // waits and then finds the list generated, instead of running the command again.
        std::lock_guard<std::mutex> hold(script_mutex);
        if (!generated) {
            const char *path = "/radio/mrmc/generate_scripts_permutation_cmd";
            // The command runs at privilege 4, and the previous level is put back before the
            // result is examined, so a failure cannot leave the thread's caller running at the
            // raised level.
            int old = DM_SetPrivilege(4);
            int rc = CMD_ExecCommand(0, path, "generate_scripts_permutation_cmd");
            DM_SetPrivilege(old);
            if (rc != OK) {
                log_debug("error on command %s\n", path);
                return rc;
            }
            // Set only after success, so a failed generation is tried again by the next script
            // request. Once set, it is not cleared here.
            generated = true;
        }
    }
    // The check comes after generation, so even a request with a null index, which starts a walk,
    // leaves the list filled for the steps that follow.
    int rc = XML_TABLE_CheckRowCells(request, script_index, 2);
    if (rc != 0)
        return rc;
    int64_t radio = 0, position = 0;
    const XML_PARAM *first = XML_TABLE_IndexParam(request, 0), *second = XML_TABLE_IndexParam(request, 1);
    if (first == nullptr || second == nullptr || safe_parse_number(first->value, &radio, 10) != 0 ||
        safe_parse_number(second->value, &position, 10) != 0)
        return -1;
    // The range is not checked here: the index step treats a low value as a restart, while the row
    // step answers it with no row.
    s->radio = int32_t(radio);
    s->position = int32_t(position);
    if ((rc = find(instance_path(MRMC, s->radio), &s->id)) != 0)
        return rc;
    // The count is what lets the index step wrap and the row step reject a position past the end.
    // Callers compare this result with 0, so it relies on OK being 0.
    return DM_GetNumOfInstnaces(s->id, FULL_LIST, &s->count);
}

// Writes both parts of the script key, the radio in the first index cell and the position in the
// second. If the first write fails, the second is not tried.
int set_two(XML_ROW *request, int32_t radio, int32_t position)
{
    if (XML_FAMILY_SetIndex(request, radio) != 0)
        return -1;
    return XML_FAMILY_SetIndexCell(request, 1, int64_t(position));
}

// Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing trouble
// in a plain byte buffer. The value is taken in the host's byte order, and offset plus the size of
// T must stay within the record.
template <class T> T at(const uint8_t *rec, size_t offset)
{
    T v{};
    std::memcpy(&v, rec + offset, sizeof v);
    return v;
}

// ---------------------------------------------------------------------------------------
// MRMC

const Column mrmc_columns[] = {
    {"genEquipRadioMRMCRadioId", MRMC, "", false},
    {"genEquipRadioMRMCSelectedScriptIndex", MRMC, "mrmc-script-index", false},
    {"genEquipRadioMRMCOccupidBandwidth", MRMC, "occupied-bandwidth", false},
    {"genEquipRadioMRMCOperMode", MRMC, "operation-mode", false},
    {"genEquipRadioMRMCCurrTxProfile", MRMC, "current-tx-profile", false},
    {"genEquipRadioMRMCCurrTxQAM", MRMC, "current-tx-qam", false},
    {"genEquipRadioMRMCCurrTxBitrate", MRMC, "current-tx-bitrate", false},
    {"genEquipRadioMRMCCurrTxVc", MRMC, "current-tx-vc", false},
    {"genEquipRadioMRMCCurrRxProfile", MRMC, "current-rx-profile", false},
    {"genEquipRadioMRMCCurrRxQAM", MRMC, "current-rx-qam", false},
    {"genEquipRadioMRMCCurrRxBitrate", MRMC, "current-rx-bitrate", false},
    {"genEquipRadioMRMCCurrRxVc", MRMC, "current-rx-vc", false},
    {"genEquipRadioMRMCCurrGrade", MRMC, "rfu-chosen-grade", false},
    {"genEquipRadioMRMCEnAlarmOnAcmProfileDegrade", MRMC, "en-alarm-on-acm-profile-degrade", false},
    {"genEquipRadioMRMCAlarmOnAcmProfileDegradeThreshold", MRMC, "acm-profile-degrade-threshold", false},
};
const XML_TABLE_COLUMN mrmc_index[] = {index_column("genEquipRadioMRMCRadioId")};
// Positions in mrmc_columns of the cells that need special handling. They must be renumbered if a
// column is inserted before them.
enum { MRMC_SCRIPT = 1, MRMC_TX_PROFILE = 4, MRMC_RX_PROFILE = 8, MRMC_ALARM = 13, MRMC_THRESHOLD = 14 };

// 0 and the radio id, instance and ACM state, the index check's result, or -1.
int prepare_mrmc(XML_ROW *request, int32_t *radio, ENTITY_ID *id, bool *acm)
{
    int rc = XML_FAMILY_Index(request, mrmc_index, radio);
    if (rc != 0)
        return rc;
    // An id below 1 resolves to instance 0 here, so success still leaves the range check to the
    // caller.
    if (find(instance_path(MRMC, *radio), id) != 0)
        return -1;
    // Mode 2 is reported as ACM active, which makes the row step read the adaptive profile
    // parameters. If the mode cannot be read the request fails, since the right source for those
    // cells would be unknown.
    uint32_t mode = 0;
    if (DM_IntGetByName(*id, "current-acm-mode", 0, &mode, 0) != OK)
        return -1;
    *acm = mode == 2;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Modem status and the far-end unit

const Column status_columns[] = {
    {"genEquipRadioStatusRadioId", "", "", false},
    {"genEquipRadioStatusMSE", "/radio/modem[%d]/", "mse", false},
    {"genEquipRadioStatusDefectedBlocks", "/radio/modem[%d]/", "defected-blocks", false},
    {"genEquipRadioStatusBER", "/radio/framer[%d]/", "radio-ber", false},
    {"genEquipRadioStatusXPI", "/radio/modem[%d]/", "xpi", false},
    {"genEquipRadioStatusXPICEnabled", "/radio/xpic[%d]/", "xpic-status", false},
};
const XML_TABLE_COLUMN status_index[] = {index_column("genEquipRadioStatusRadioId")};

const char *const REMOTE = "/platform/remote-idu[%d]";
const char *const RFU_N = "/radio/rfu[%d]";
const Column remote_columns[] = {
    {"genEquipRemoteRadioRadioId", "", "radioid", false},
    {"genEquipRemoteRadioRemoteCommunication", REMOTE, "remote-communication", false},
    {"genEquipRemoteRadioRemoteIPAddr", REMOTE, "remote-ip-address", false},
    {"genEquipRemoteRadioRemoteRxLevel", REMOTE, "remote-rx-level", false},
    {"genEquipRemoteRadioRemoteForceMaxTxLevel", REMOTE, "remote-force-max-tx-level", false},
    {"genEquipRemoteRadioRemoteTxFreq", RFU_N, "tx-freq-local-remote", false},
    {"genEquipRemoteRadioRemoteRxFreq", RFU_N, "rx-freq-local-remote", false},
    {"genEquipRemoteRadioRemoteATPCReferenceRxLevel", RFU_N, "atpc-ref-rx-level", false},
    {"genEquipRemoteRadioRemoteFloatingIPAddr", REMOTE, "remote-floating-ip-address", false},
    {"genEquipRemoteRadioRemoteDefaultGateway", REMOTE, "remote-default-gateway", false},
    {"genEquipRemoteRadioRemoteMostSevereAlarm", REMOTE, "remote-most-severe-alarm", false},
    {"genEquipRemoteRadioRemoteSubnetMask", REMOTE, "remote-subnet-mask", false},
    {"genEquipRemoteRadioRemoteSlotID", REMOTE, "remote-slot-id", false},
};
const XML_TABLE_COLUMN remote_index[] = {index_column("genEquipRemoteRadioRadioId")};
// Positions in remote_columns that a set skips: the radio id, the communication state and the
// receive level. Other columns are passed to the engine, which may still refuse them.
constexpr int REMOTE_READ_ONLY[] = {0, 1, 3};

// ---------------------------------------------------------------------------------------
// The outdoor unit

const char *const RFU_I = "/radio/rfu[%d]/";
const char *const RFU = "/radio/rfu/";
const Column cfg_columns[] = {
    {"genEquipRfuCfgId", RFU_I, "max-tx-level", false},
    {"genEquipRfuCfgMaxTxLevel", RFU_I, "max-tx-level", false},
    {"genEquipRfuCfgTxFreq", RFU_I, "tx-freq", false},
    {"genEquipRfuCfgRxFreq", RFU_I, "rx-freq", false},
    {"genEquipRfuCfgATPCAdmin", RFU_I, "atpc-admin", false},
    {"genEquipRfuCfgATPCRefRSL", RFU_I, "atpc-ref-rx-level", false},
    {"genEquipRfuCfgMuteTx", RFU_I, "mute-tx", false},
    {"genEquipRfuCfgRSLConnSrc", RFU_I, "rsl-connector-source", false},
    {"genEquipRfuCfgDelayCal", RFU_I, "delay-calibration", false},
    {"genEquipRfuCfgLoopback", RFU_I, "rfu-rf-loopback", false},
    {"genEquipRfuCfgLogAdmin", RFU_I, "log-admin", false},
    {"genEquipRfuCfgClearComDeviceError", RFU, "clear-com-device-error", false},
    {"genEquipRfuCfgGreenModeAdmin", RFU, "green-mode-admin", false},
    {"genEquipRfuCfgGreenModeReferenceLevel", RFU, "green-mode-ref-rx-level", false},
    {"genEquipRfuCfgATPCOverrideTxLevel", RFU, "atpc-override-tx-level", false},
    {"genEquipRfuCfgATPCOverrideTimeout", RFU, "atpc-timeout", false},
    {"genEquipRfuCfgATPCOverrideTimerCounter", RFU, "atpc-timer-counter", false},
    {"genEquipRfuCfgATPCOverrideTimerCancel", RFU, "atpc-timer-override-cancel", false},
};
const XML_TABLE_COLUMN cfg_index[] = {index_column("genEquipRfuCfgId")};
// Positions of the two columns that are commands rather than stored values: a read answers "0" for
// them and a set runs them. They must follow any change in cfg_columns.
constexpr int CFG_CLEAR = 11, CFG_CANCEL = 17;

const Column rfu_status_columns[] = {
    {"genEquipRfuStatusId", "", "", false},
    {"genEquipRfuStatusRxLevel", RFU, "rx-level", false},
    {"genEquipRfuStatusTxLevel", RFU, "tx-level-status", false},
    {"genEquipRfuStatusTemperature", RFU, "temp-in-celsius", false},
    {"genEquipRfuStatusRunningVersion", RFU, "software-version-number", true},
    {"genEquipRfuStatusRFUType", RFU, "rfu-type", false},
    {"genEquipRfuStatusRFUGrade", MRMC, "connected-rfu-grade", false},
    {"genEquipRfuStatusTxRxFreqSeparation", RFU, "tx-rx-freq-separation", false},
    {"genEquipRfuStatusRFUMode", RFU, "rfu-mode", false},
    {"genEquipRfuStatusRxLevelDiversity", RFU, "rx-level-diversity", false},
    {"genEquipRfuStatusRxLevelCombined", RFU, "rx-level-combined", false},
    {"genEquipRfuStatusAutoDelayCalStatus", RFU, "automatic-delay-calibration-status", false},
    {"genEquipRfuStatusRFUSerialNumber", RFU, "serial-number", true},
    {"genEquipRfuStatusRFUPartNumber", RFU, "part-number", true},
    {"genEquipRfuStatusRFUmateCarrier", RFU, "rfu-q-copartner-carrier", false},
    {"genEquipRfuStatusRFUMaxTxFreq", RFU, "max-tx-freq", false},
    {"genEquipRfuStatusRFUMinTxFreq", RFU, "min-tx-freq", false},
    {"genEquipRfuStatusRFUMaxRxFreq", RFU, "max-rx-freq", false},
    {"genEquipRfuStatusRFUMinRxFreq", RFU, "min-rx-freq", false},
    {"genEquipRfuStatusInstallation", RFU, "rfu-installation", false},
    {"genEquipRfuStatusDataSciErrors", RFU, "data-sci-errors", false},
    {"genEquipRfuStatusDeviceError", "/radio/rfu/rfu-co/", "device-error", false},
};
const XML_TABLE_COLUMN rfu_status_index[] = {index_column("genEquipRfuStatusId")};
// Position in rfu_status_columns of the one cell whose unit depends on the measurement system.
constexpr int TEMPERATURE = 3;

const char *const UPLOAD = "/radio/rfu[%d]/rfu-sw-upload/";
const Column upload_columns[] = {
    {"genEquipRfuUploadId", UPLOAD, "", false},
    {"genEquipRfuUploadSwCommand", UPLOAD, "", false},
    {"genEquipRfuUploadSwStatus", UPLOAD, "internal-download-status", false},
    {"genEquipRfuUploadCounter", UPLOAD, "internal-download-counter", false},
};
const XML_TABLE_COLUMN upload_index[] = {index_column("genEquipRfuUploadId")};

// ---------------------------------------------------------------------------------------
// Auxiliary channels

const Column user_channel_columns[] = {
    {"ifIndex", "", "", false},
    {"genEquipInterfacesAuxUserChanType", "/interfaces/auxiliary/user-channel/", "type", false},
};
const Column wayside_columns[] = {
    {"ifIndex", "", "", false},
    {"genEquipInterfacesAuxWaySideAdmin", "/interfaces/wayside/", "admin", false},
    {"genEquipInterfacesAuxWaySideCapacity", "/interfaces/wayside/", "capacity", false},
    {"genEquipInterfacesAuxWaySideAutoNegotiation", "/interfaces/wayside/", "auto-negotiation", false},
    {"genEquipInterfacesAuxWaySideDuplex", "/interfaces/wayside/", "duplex", false},
    {"genEquipInterfacesAuxWaySideRate", "/interfaces/wayside/", "ethernet-rate", false},
};
const XML_TABLE_COLUMN aux_index[] = {index_column("ifIndex")};

// Accepts only a request for the table's single row. Any failed cell check becomes -1, whatever
// code the check gave, and an index other than fixed is also refused.
int aux_index_of(const XML_ROW *request, int32_t fixed)
{
    int rc = XML_TABLE_CheckRowCells(request, aux_index, 1);
    if (rc != 0)
        return -1;
    int32_t index = 0;
    if ((rc = XML_FAMILY_Index(request, aux_index, &index)) != 0)
        return rc;
    return index == fixed ? 0 : -1;
}

int aux_next(XML_ROW *request, int32_t fixed) { return fixed_next(request, aux_index, fixed); }

// N is deduced from the column array, so one body serves both auxiliary tables. The array needs at
// least two entries, and its columns after the index must share one path, because only
// columns[1].path is looked up.
template <size_t N> int aux_get(XML_ROW *request, XML_ROW **out, const Column (&columns)[N], int32_t fixed)
{
    *out = nullptr;
    int rc = aux_index_of(request, fixed);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    // A missing entity is answered with 1, which keeps it distinct from the -1 of a bad index or a
    // failed read.
    if (find(columns[1].path, &id) != 0)
        return 1;
    if (XML_IsBranchEmpty(id) == 1)
        return -1;
    Cells cells;
    cells.add(columns[0].name, std::to_string(fixed));
    bool failed = false;
    for (size_t c = 1; c < N; c++)
        cells.add_int(columns[c].name, id, columns[c].param, 0, &failed);
    // Unlike the radio rows, which show an unreadable parameter as a null cell, one failed read
    // here rejects the whole row.
    return failed ? -1 : cells.reply(out);
}

// Applies cells in request order and stops at the first failure. Cells written before it stay
// written, as there is no rollback.
template <size_t N> int aux_set(XML_ROW *request, const Column (&columns)[N], int32_t fixed)
{
    int rc = aux_index_of(request, fixed);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    if (find(columns[1].path, &id) != 0)
        return 1;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        for (size_t c = 1; c < N; c++) {
            // Compares only the length of the column name, so a cell name that continues after it
            // still matches. Column 0, the index, is not offered for writing.
            if (std::strncmp(param->name, columns[c].name, std::strlen(columns[c].name)) != 0)
                continue;
            uint32_t v = 0;
            if (parse(param->value, 10, &v) != 0)
                return -1;
            if ((rc = DM_IntSetByName(id, columns[c].param, 0, v, 0)) != OK)
                return rc;
        }
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Scripts

int XML_RADIO_SCRIPT_NextIndex(XML_ROW *request)
{
    Script s;
    int rc = prepare_scripts(request, &s);
    // A null index, or one before the first valid pair, starts the walk at radio 1, position 0.
    if (rc == -3 || (rc == 0 && (s.radio < 1 || s.position < 0)))
        return set_two(request, 1, 0);
    if (rc != 0)
        return rc;
    int32_t radio = s.radio, position = s.position + 1;
    // Positions are zero-based, so the last one is count - 1. With 10 permutations, (1,3) leads to
    // (1,4), while (1,9) gives position 10, which becomes 0 on radio 2.
    if (position >= s.count) {
        position = 0;
        radio++;
    }
    // Past the last radio the walk wraps to the first, so with one radio (1,9) ends up as (1,0).
    // The end of the table shows as an index that went back, not as an error.
    if (radio > RADIOS)
        radio = 1;
    return set_two(request, radio, position);
}

int XML_RADIO_SCRIPT_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    Script s;
    int rc = prepare_scripts(request, &s);
    if (rc != 0)
        return rc;
    // A well-formed key outside the list returns 0 with *out null, meaning no row rather than a
    // failure. An empty list ends here as well, since position 0 is not below a count of 0.
    if (s.radio < 1 || s.radio > RADIOS || s.position < 0 || s.position >= s.count)
        return 0;
    uint8_t rec[RECORD] = {};
    int found = 0;
    if ((rc = DM_ListGetByName(s.id, FULL_LIST, s.position, rec)) != OK ||
        (rc = DM_ListFindByName(s.id, FULL_LIST, rec, &found)) != OK)
        return rc;
    Cells cells;
    cells.add(script_columns[0].name, std::to_string(s.radio));
    cells.add(script_columns[1].name, std::to_string(s.position));
    const char *name = reinterpret_cast<const char *>(rec);
    // The name occupies the first 255 bytes and may fill them without a terminator; the limit
    // keeps the next byte, the operating mode, out of the text.
    cells.add(script_columns[2].name, std::string(name, strnlen(name, 255)));
    cells.add(script_columns[3].name, std::to_string(rec[255]));
    cells.add(script_columns[4].name, std::to_string(at<int16_t>(rec, 256)));
    // The 32-bit fields are shown as signed, as add_int does for engine values. The bytes between
    // offsets 272 and 287 are not reported.
    cells.add(script_columns[5].name, std::to_string(int32_t(at<uint32_t>(rec, 260))));
    cells.add(script_columns[6].name, std::to_string(int32_t(at<uint32_t>(rec, 264))));
    cells.add(script_columns[7].name, std::to_string(int32_t(at<uint32_t>(rec, 268))));
    cells.add(script_columns[8].name, std::to_string(at<int16_t>(rec, 288)));
    return cells.reply(out);
}

int XML_RADIO_SCRIPT_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_RADIO_SCRIPT_NextIndex, XML_RADIO_SCRIPT_GetRow, script_index}, request, out);
}

int XML_RADIO_SCRIPT_GetTable(XML_ROW *request, XML_ROW **out)
{
    // The row key has two parts, radio and position, hence the 2 and the two-part walker in place
    // of the family one used by the other tables.
    return XML_TDM_WalkTable(XML_RADIO_SCRIPT_NextIndex, XML_RADIO_SCRIPT_GetRow, 2, request, out);
}

// The list is read-only, so a set is refused without looking at the request.
int XML_RADIO_SCRIPT_SetRow(XML_ROW *) { return -1; }

// ---------------------------------------------------------------------------------------
// MRMC

int XML_RADIO_MRMC_NextIndex(XML_ROW *request)
{
    int32_t radio = 0;
    ENTITY_ID id = 0;
    bool acm = false;
    int rc = prepare_mrmc(request, &radio, &id, &acm);
    if (rc != 0 && rc != -3)
        return rc;
    // Moves on only while a higher radio id exists; otherwise the index returns to 1. With RADIOS
    // at 1, a valid request always gets 1, and index 0 gets 1 too.
    return XML_FAMILY_SetIndex(request, rc == 0 && radio >= 1 && radio < RADIOS ? radio + 1 : 1);
}

int XML_RADIO_MRMC_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t radio = 0;
    ENTITY_ID id = 0;
    bool acm = false;
    // A null index is refused here along with real errors, because it names no row; only the index
    // step accepts it.
    if (prepare_mrmc(request, &radio, &id, &acm) != 0)
        return -1;
    if (radio < 1 || radio > RADIOS)
        return 0;
    Cells cells;
    cells.add(mrmc_columns[0].name, std::to_string(radio));
    for (int c = 1; c < int(std::size(mrmc_columns)); c++) {
        // With ACM active the current profiles come from the adaptive parameters, under the same
        // cell names. The table itself is not altered, so the choice is made anew for each
        // request.
        const char *param = mrmc_columns[c].param;
        if (acm && c == MRMC_TX_PROFILE)
            param = "current-acm-adaptive-tx-profile";
        if (acm && c == MRMC_RX_PROFILE)
            param = "current-acm-adaptive-rx-profile";
        // Only the script index is read at the raised privilege. The level is restored before the
        // next column, so the others are read with the session's own rights.
        if (c == MRMC_SCRIPT)
            DM_SetPrivilege(4);
        // The parameter index is the radio id itself, 1 for radio 1, although the instance in the
        // path counts from 0. The set below uses the same index.
        cells.add_int(mrmc_columns[c].name, id, param, radio);
        if (c == MRMC_SCRIPT)
            DM_RestorePrivilege();
    }
    return cells.reply(out);
}

int XML_RADIO_MRMC_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_RADIO_MRMC_NextIndex, XML_RADIO_MRMC_GetRow, mrmc_index}, request, out);
}

int XML_RADIO_MRMC_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_RADIO_MRMC_NextIndex, XML_RADIO_MRMC_GetRow, mrmc_index}, request, out);
}

int XML_RADIO_MRMC_SetRow(XML_ROW *request)
{
    int32_t radio = 0;
    ENTITY_ID id = 0;
    bool acm = false;
    int rc = prepare_mrmc(request, &radio, &id, &acm);
    if (rc != 0)
        return rc;
    if (radio < 1 || radio > RADIOS)
        return -1;
    // Every cell is tried, so a refused script change leaves the alarm settings after it
    // applied; the first failure is the result.
    int first_failure = 0;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        int column = -1;
        for (int c = 0; c < int(std::size(mrmc_columns)) && column < 0; c++)
            if (std::strncmp(param->name, mrmc_columns[c].name, std::strlen(mrmc_columns[c].name)) == 0)
                column = c;
        // Only these three columns can be written. Other cells, unknown names included (column
        // stays -1), are skipped without failing the set, so a client may send back a whole row.
        if (column != MRMC_SCRIPT && column != MRMC_ALARM && column != MRMC_THRESHOLD)
            continue;
        uint32_t v = 0;
        if (parse(param->value, 0, &v) != 0) {
            rc = -1;
        } else if (column != MRMC_SCRIPT) {
            rc = DM_IntSetByName(id, mrmc_columns[column].param, radio, v, 0);
        } else if (XML_CanSet(id, "change-script-cmd") == 0) {
            // The session's right to change the script is tested before the privilege is raised;
            // afterwards the write would no longer run under the session's own level.
            rc = -1;
        } else {
            // Kept to the single write and restored whatever its result, so later cells in the
            // same request do not inherit the privilege.
            DM_SetPrivilege(4);
            rc = DM_IntSetByName(id, mrmc_columns[column].param, radio, v, 0);
            DM_RestorePrivilege();
        }
        if (rc != 0 && first_failure == 0)
            first_failure = rc;
    }
    return first_failure;
}

// ---------------------------------------------------------------------------------------
// Modem status

int XML_RADIO_STATUS_NextIndex(XML_ROW *request) { return fixed_next(request, status_index, 1); }

int XML_RADIO_STATUS_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t radio = 0;
    int rc = XML_FAMILY_Index(request, status_index, &radio);
    if (rc != 0)
        return rc;
    if (radio < 1 || radio > RADIOS)
        return 0;
    Cells cells;
    cells.add(status_columns[0].name, std::to_string(radio));
    // The columns come from the modem, framer and xpic instances, so each is looked up separately.
    // A missing instance fails the row, while a parameter that cannot be read only leaves its cell
    // null.
    for (size_t c = 1; c < std::size(status_columns); c++) {
        ENTITY_ID id = 0;
        if (find(instance_path(status_columns[c].path, radio), &id) != 0)
            return -1;
        cells.add_int(status_columns[c].name, id, status_columns[c].param, 0);
    }
    return cells.reply(out);
}

int XML_RADIO_STATUS_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_RADIO_STATUS_NextIndex, XML_RADIO_STATUS_GetRow, status_index}, request, out);
}

int XML_RADIO_STATUS_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_RADIO_STATUS_NextIndex, XML_RADIO_STATUS_GetRow, status_index}, request, out);
}

int XML_RADIO_STATUS_SetRow(XML_ROW *) { return -1; }

// ---------------------------------------------------------------------------------------
// The far-end unit

int XML_REMOTE_RADIO_NextIndex(XML_ROW *request)
{
    // The radio interface is tested only on this step, so a walk fails at once when it is
    // disabled, whereas a direct row request does not consult it.
    return radio_enabled() ? fixed_next(request, remote_index, 1) : -1;
}

int XML_REMOTE_RADIO_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t radio = 0;
    // Radio 1 is the only far-end row. Another id is an error here, not the empty answer the modem
    // status row gives.
    if (XML_FAMILY_Index(request, remote_index, &radio) != 0 || radio != 1)
        return -1;
    Cells cells;
    cells.add(remote_columns[0].name, std::to_string(radio));
    for (size_t c = 1; c < std::size(remote_columns); c++) {
        ENTITY_ID id = 0;
        if (find(instance_path(remote_columns[c].path, radio), &id) != 0)
            return -1;
        cells.add_int(remote_columns[c].name, id, remote_columns[c].param, 0);
    }
    return cells.reply(out);
}

int XML_REMOTE_RADIO_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_REMOTE_RADIO_NextIndex, XML_REMOTE_RADIO_GetRow, remote_index}, request, out);
}

int XML_REMOTE_RADIO_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_REMOTE_RADIO_NextIndex, XML_REMOTE_RADIO_GetRow, remote_index}, request, out);
}

int XML_REMOTE_RADIO_SetRow(XML_ROW *request)
{
    int32_t radio = 0;
    if (XML_FAMILY_Index(request, remote_index, &radio) != 0 || radio != 1)
        return -1;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        for (int c = 0; c < int(std::size(remote_columns)); c++) {
            const Column &col = remote_columns[c];
            if (std::strncmp(param->name, col.name, std::strlen(col.name)) != 0)
                continue;
            // Skipped before the value is parsed, so a read-only cell sent back with the row is
            // ignored even if its text is not a number.
            if (std::find(std::begin(REMOTE_READ_ONLY), std::end(REMOTE_READ_ONLY), c) != std::end(REMOTE_READ_ONLY))
                continue;
            uint32_t v = 0;
            if (parse(param->value, 10, &v) != 0)
                return -1;
            // Looked up for each cell because the columns are spread over the remote-idu and rfu
            // instances. A failure here or in the write ends the set, with earlier cells already
            // applied.
            ENTITY_ID id = 0;
            if (find(instance_path(col.path, radio), &id) != 0)
                return 1;
            int rc = DM_IntSetByName(id, col.param, 0, v, 0);
            if (rc != OK)
                return rc;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Outdoor unit configuration

int XML_RFU_CFG_NextIndex(XML_ROW *request) { return fixed_next(request, cfg_index, 1); }

int XML_RFU_CFG_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t radio = 0;
    int rc = XML_FAMILY_Index(request, cfg_index, &radio);
    if (rc != 0)
        return rc;
    if (radio < 1 || radio > RADIOS)
        return 0;
    ENTITY_ID id = 0;
    if (find(instance_path(RFU_I, radio), &id) != 0)
        return -1;
    Cells cells;
    cells.add(cfg_columns[0].name, std::to_string(radio));
    for (int c = 1; c < int(std::size(cfg_columns)); c++) {
        // Commands have no stored value to read, so they are reported as "0", which is also the
        // value a set treats as doing nothing. A row can thus be read and sent back without
        // starting either one.
        if (c == CFG_CLEAR || c == CFG_CANCEL)
            cells.add(cfg_columns[c].name, "0");
        else
            cells.add_int(cfg_columns[c].name, id, cfg_columns[c].param, 0);
    }
    return cells.reply(out);
}

int XML_RFU_CFG_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_RFU_CFG_NextIndex, XML_RFU_CFG_GetRow, cfg_index}, request, out);
}

int XML_RFU_CFG_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_RFU_CFG_NextIndex, XML_RFU_CFG_GetRow, cfg_index}, request, out);
}

int XML_RFU_CFG_SetRow(XML_ROW *request)
{
    int32_t radio = 0;
    int rc = XML_FAMILY_Index(request, cfg_index, &radio);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    // Calls the engine directly, so a failed lookup returns the engine's code where the row step
    // returns -1.
    if ((rc = DM_EntityFind(instance_path(RFU_I, radio).c_str(), &id)) != OK)
        return rc;
    int rows = 0;
    if ((rc = DM_GetNumOfInstnaces(id, "max-tx-level", &rows)) != OK)
        return rc;
    // The limit is the instance count of max-tx-level, not RADIOS. An id outside it succeeds with
    // nothing written; this also catches ids below 1, which the path lookup resolved to instance
    // 0.
    if (radio < 1 || radio > rows)
        return 0;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        for (int c = 1; c < int(std::size(cfg_columns)); c++) {
            // The full name must match here, unlike the prefix comparison of the MRMC and far-end
            // sets, so at most one column fits and the loop can stop after it.
            if (std::strcmp(param->name, cfg_columns[c].name) != 0)
                continue;
            uint32_t v = 0;
            if (parse(param->value, 0, &v) != 0)
                return -1;
            if (c == CFG_CLEAR || c == CFG_CANCEL) {
                // An action ends the set: the cells after it are not applied.
                if (v == 0)
                    return 0;
                // The command is addressed by full path with entity 0, for example
                // "/radio/rfu/clear-com-device-error", not through the instance found above.
                // Settings placed before the action in the request have already been written.
                std::string path = std::string(RFU) + cfg_columns[c].param;
                return CMD_ExecCommand(0, path.c_str(), cfg_columns[c].param);
            }
            if ((rc = DM_IntSetByName(id, cfg_columns[c].param, 0, v, 0)) != OK)
                return rc;
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Outdoor unit status

int XML_RFU_STATUS_NextIndex(XML_ROW *request) { return fixed_next(request, rfu_status_index, 1); }

int XML_RFU_STATUS_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t radio = 0;
    int rc = XML_FAMILY_Index(request, rfu_status_index, &radio);
    if (rc != 0)
        return rc;
    if (radio < 1 || radio > RADIOS)
        return 0;
    // The three entities are resolved once and shared by the columns. If one is missing, or the
    // measurement system cannot be read, there is no row at all.
    ENTITY_ID rfu = 0, mrmc = 0, co = 0;
    uint32_t system = 0;
    if (find(RFU, &rfu) != 0 || find(instance_path(MRMC, radio), &mrmc) != 0 || find("/radio/rfu/rfu-co/", &co) != 0 ||
        DM_IntGet("/platform/idc-board/measurement-system", &system, 0) != OK)
        return -1;
    Cells cells;
    cells.add(rfu_status_columns[0].name, std::to_string(radio));
    for (size_t c = 1; c < std::size(rfu_status_columns); c++) {
        const Column &col = rfu_status_columns[c];
        // The MRMC test compares pointers, which works because the table stores that same
        // constant. A path that is neither MRMC nor RFU falls to the rfu-co entity, so a column
        // from another place needs its own branch.
        ENTITY_ID id = col.path == MRMC ? mrmc : std::strcmp(col.path, RFU) == 0 ? rfu : co;
        if (col.text) {
            cells.add_text(col.name, id, col.param, 0);
            continue;
        }
        cells.add_int(col.name, id, col.param, 0);
        // back() is the cell just added, so this must directly follow add_int. A failed read is
        // left alone because its placeholder 0 is not a temperature.
        if (int(c) == TEMPERATURE && system == 1 && !cells.null.back()) {
            int32_t celsius = int32_t(std::stol(cells.values.back()));
            // Celsius to Fahrenheit in integers, with one division at the end to keep precision:
            // 25 gives (225 + 160) / 5 = 77. The division truncates toward zero, so -19 gives -11
            // / 5 = -2.
            cells.values.back() = std::to_string((9 * celsius + 160) / 5);
        }
    }
    return cells.reply(out);
}

int XML_RFU_STATUS_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_RFU_STATUS_NextIndex, XML_RFU_STATUS_GetRow, rfu_status_index}, request, out);
}

int XML_RFU_STATUS_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_RFU_STATUS_NextIndex, XML_RFU_STATUS_GetRow, rfu_status_index}, request, out);
}

int XML_RFU_STATUS_SetRow(XML_ROW *) { return -1; }

// ---------------------------------------------------------------------------------------
// Outdoor unit software download

int XML_RFU_UPLOAD_NextIndex(XML_ROW *request)
{
    int32_t radio = 0;
    int rc = XML_FAMILY_Index(request, upload_index, &radio);
    // More lenient than fixed_next: an index whose cell check reports -1 also leads to row 1
    // instead of ending the walk with an error.
    if (rc == 0 || rc == -3 || XML_TABLE_CheckRowCells(request, upload_index, 1) == -1)
        return XML_FAMILY_SetIndex(request, 1);
    return rc;
}

int XML_RFU_UPLOAD_GetRow(XML_ROW *request, XML_ROW **out)
{
    *out = nullptr;
    int32_t radio = 0;
    if (XML_FAMILY_Index(request, upload_index, &radio) != 0 || radio != 1)
        return -1;
    ENTITY_ID id = 0;
    if (find(instance_path(UPLOAD, radio), &id) != 0)
        return 1;
    // Both values are read before any cell is added, and either failure rejects the row, so the
    // status is not reported without its counter.
    uint32_t status = 0, counter = 0;
    if (DM_IntGetByName(id, "internal-download-status", 0, &status, 0) != OK ||
        DM_IntGetByName(id, "internal-download-counter", 0, &counter, 0) != OK)
        return -1;
    Cells cells;
    cells.add(upload_columns[0].name, "1");
    // The command cell has no engine value behind it and reads as this constant.
    cells.add(upload_columns[1].name, "2");
    cells.add(upload_columns[2].name, std::to_string(int32_t(status)));
    cells.add(upload_columns[3].name, std::to_string(int32_t(counter)));
    return cells.reply(out);
}

int XML_RFU_UPLOAD_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_RFU_UPLOAD_NextIndex, XML_RFU_UPLOAD_GetRow, upload_index}, request, out);
}

int XML_RFU_UPLOAD_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_RFU_UPLOAD_NextIndex, XML_RFU_UPLOAD_GetRow, upload_index}, request, out);
}

int XML_RFU_UPLOAD_SetRow(XML_ROW *request)
{
    int32_t radio = 0;
    int rc = XML_FAMILY_Index(request, upload_index, &radio);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    // The lookup comes before the id check, and an id below 1 resolves to instance 0, so the test
    // for radio 1 below is still needed.
    if (find(instance_path(UPLOAD, radio), &id) != 0)
        return 1;
    if (radio != 1)
        return -1;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        // Only the command cell matters. Its value must be present but is not interpreted, so any
        // text in it requests a download.
        if (param == nullptr || param->name == nullptr || param->value == nullptr ||
            std::strncmp(param->name, upload_columns[1].name, std::strlen(upload_columns[1].name)) != 0)
            continue;
        // Read again for each command cell, so a second one in the same request sees the state the
        // first one left.
        uint32_t status = 0;
        if (DM_IntGetByName(id, "internal-download-status", 0, &status, 0) != OK)
            return -1;
        // A download in progress (clearing, sending, waiting, timed out) is left to finish.
        if (status != 0 && status != 1 && status != 5)
            continue;
        // Run on the entity of this radio's upload instance, with the action name relative to it,
        // where the configuration actions use entity 0 and a full path.
        if ((rc = CMD_ExecCommand(id, "internal-sw-download-action", "internal-sw-download-action")) != OK)
            return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Auxiliary channels

int XML_AUX_USER_CHANNEL_NextIndex(XML_ROW *request) { return aux_next(request, 21); }
int XML_AUX_USER_CHANNEL_GetRow(XML_ROW *request, XML_ROW **out) { return aux_get(request, out, user_channel_columns, 21); }
int XML_AUX_USER_CHANNEL_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_AUX_USER_CHANNEL_NextIndex, XML_AUX_USER_CHANNEL_GetRow, aux_index}, request, out);
}
int XML_AUX_USER_CHANNEL_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_AUX_USER_CHANNEL_NextIndex, XML_AUX_USER_CHANNEL_GetRow, aux_index}, request, out);
}
int XML_AUX_USER_CHANNEL_SetRow(XML_ROW *request) { return aux_set(request, user_channel_columns, 21); }

// Same scheme as the user channel, with interface index 31 and the wayside columns. The number has
// to agree in the next, get and set steps.
int XML_AUX_WAYSIDE_NextIndex(XML_ROW *request) { return aux_next(request, 31); }
int XML_AUX_WAYSIDE_GetRow(XML_ROW *request, XML_ROW **out) { return aux_get(request, out, wayside_columns, 31); }
int XML_AUX_WAYSIDE_GetNextRow(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetNextRow({XML_AUX_WAYSIDE_NextIndex, XML_AUX_WAYSIDE_GetRow, aux_index}, request, out);
}
int XML_AUX_WAYSIDE_GetTable(XML_ROW *request, XML_ROW **out)
{
    return XML_FAMILY_GetTable({XML_AUX_WAYSIDE_NextIndex, XML_AUX_WAYSIDE_GetRow, aux_index}, request, out);
}
int XML_AUX_WAYSIDE_SetRow(XML_ROW *request) { return aux_set(request, wayside_columns, 31); }
