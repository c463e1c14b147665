// The radio script and outdoor unit pages.
#include "xml_app/xml_radio_pages.h"

#include "engine/param_int.h"
#include "engine/param_list.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "xml/module_index.h"
#include "xml/xml.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_rights.h"
#include "xml_app/xml_view_engine.h"
#include "xml_entity/nms_db.h"
#include "xml_entity/xml_table_views.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const MRMC = "/radio/mrmc";
const char *const LIST = "scripts-permutation-list";
const char *const RFU = "/radio/rfu";

// The permutation record's fields (host order, as the engine keeps list values).
constexpr size_t RECORD = 292, NAME = 255, MODE = 255, PROFILE = 256, BITRATE = 260, TX_BW = 272, ASYM = 276,
                 RX_BW = 280, RX_BITRATE = 284, LOW_PROFILE = 288;
// Also the highest index in the modes table of XML_MRMC_PrintScriptRow, which checks against it
// before indexing, so a new mode has to extend both.
constexpr uint8_t ADAPTIVE = 2;

// Copies the bytes out instead of casting the pointer, so a field can be read at any offset
// without alignment or aliasing trouble. The caller must pick a T that matches the stored width,
// and at + sizeof(T) must stay within RECORD.
template <class T> T field(const uint8_t *rec, size_t at)
{
    T v{};
    std::memcpy(&v, rec + at, sizeof v);
    return v;
}

void text_cell(int32_t num, const char *text, const char *value)
{
    XML_start_print_cell(num);
    XML_print_text_param(nullptr, text, value);
    XML_end_print_cell();
}

void int_cell(int32_t num, const char *text, int32_t value)
{
    XML_start_print_cell(num);
    XML_print_int_param(nullptr, text, value);
    XML_end_print_cell();
}

std::string profile_name(int profile)
{
    // The longest result is 8 characters of prefix, 11 for a negative ten-digit int and the
    // terminator, 20 in all, so it is never cut.
    char text[32];
    std::snprintf(text, sizeof text, "Profile-%d", profile);
    return text;
}

// The module-column table of the outdoor unit: column c's parameter of instance paths[c].
int rfu_columns(const char *caption, const char *type, const char *count_param, const std::vector<const char *> &paths,
                const std::vector<const char *> &params, const std::vector<const char *> &texts)
{
    // paths and texts hold one entry per column, while params holds one fewer because the leading
    // interface index column has no parameter. Only the column count goes to the table view, so
    // the three lists must be kept in step. At least two paths are needed, since entities[1] is
    // read below.
    std::vector<ENTITY_ID> entities(paths.size());
    for (size_t c = 0; c < paths.size(); c++)
        if (DM_EntityFind(paths[c], &entities[c]) != OK)
            return -1;
    // The outdoor unit is numbered as the radio module it serves.
    int ifindex = -1;
    ENTITY_ID radio = 0;
    // Only column 0 moves to /radio, and only when its own instance yields no interface index. If
    // /radio is not found either, the original entity stays.
    if (MODULE_INDEX_GetIfIndex(entities[0], &ifindex) != 0 && DM_EntityFind("/radio", &radio) == OK)
        entities[0] = radio;
    int rows = 0;
    // Rows are counted on the first data column, because entities[0] may have just been replaced
    // by /radio. count_param must therefore be a parameter of paths[1].
    if (DM_GetNumOfInstnaces(entities[1], count_param, &rows) != OK) {
        log_err("Failed to get number of instances for param %s.", count_param);
        return -1;
    }
    std::vector<XML_COL> columns(texts.size());
    // The columns keep pointers to the caller's texts, not copies, so those strings must outlive
    // the table call.
    for (size_t c = 0; c < texts.size(); c++)
        columns[c] = {const_cast<char *>(texts[c]), nullptr, int32_t(c), nullptr};
    XML_TABLE_ViewModuleColumns(caption, type, rows, params.data(), entities.data(), columns.data(),
                                int(columns.size()), 1);
    return 0;
}

}  // namespace

void XML_MRMC_PrintScriptRow(int *row, const uint8_t *rec)
{
    static const char *const modes[] = {"regular-mode", "acm-fixed-mode", "acm-adaptive-mode"};
    // The name may fill all 255 bytes with no terminator, as the mode byte follows directly at
    // offset 255, so the length is bounded here.
    std::string name(reinterpret_cast<const char *>(rec), strnlen(reinterpret_cast<const char *>(rec), NAME));
    uint8_t mode = rec[MODE];
    int16_t profile = field<int16_t>(rec, PROFILE);
    uint32_t asym = field<uint32_t>(rec, ASYM);
    const char *mode_name = mode <= ADAPTIVE ? modes[mode] : "";
    // The looked-up text is what is displayed, with the raw mode name as fallback. The cell's
    // value is always the raw name.
    const char *shown = NMS_DB_GetValue(mode_name);
    XML_start_row((*row)++);
    text_cell(0, nullptr, name.c_str());
    text_cell(1, shown != nullptr ? shown : mode_name, mode_name);
    // An adaptive script has a profile range, so it fills the minimum and maximum cells and leaves
    // the current one empty. Modes 0 and 1 do the reverse: mode 1 with profile 7 shows "Profile-7"
    // in cell 4 only. A mode above 2 leaves all three empty.
    if (mode == ADAPTIVE) {
        int_cell(2, "Profile-0", field<int16_t>(rec, LOW_PROFILE));
        int_cell(3, profile_name(profile).c_str(), profile);
        text_cell(4, nullptr, "");
    } else {
        text_cell(2, nullptr, "");
        text_cell(3, nullptr, "");
        if (mode < ADAPTIVE)
            int_cell(4, profile_name(profile).c_str(), profile);
        else
            text_cell(4, nullptr, "");
    }
    int_cell(5, nullptr, int32_t(field<uint32_t>(rec, BITRATE)));
    // With asym equal to 1 the two directions are added: 56 transmit and 28 receive give 84. With
    // any other value the receive width is ignored and the result is 56.
    uint32_t spacing = field<uint32_t>(rec, TX_BW) + (asym == 1 ? field<uint32_t>(rec, RX_BW) : 0);
    int_cell(6, nullptr, int32_t(spacing));
    int_cell(7, nullptr, int32_t(asym));
    if (asym == 1) {
        int_cell(8, nullptr, int32_t(field<uint32_t>(rec, RX_BITRATE)));
        int_cell(9, nullptr, int32_t(field<uint32_t>(rec, RX_BW)));
    }
    XML_end_row();
}

void XML_MRMC_ViewScripts(const XML_TABLE_REQUEST *)
{
    ENTITY_ID mrmc = 0;
    // Nothing has been printed up to the end of these checks, so an early return leaves no
    // half-open table.
    if (DM_EntityFind(MRMC, &mrmc) != OK || XML_CanGet(mrmc, LIST) == 0)
        return;
    // The regeneration is a command of the module's own level; the session's right to read
    // the list it makes admits it.
    if (XML_HANDLER_ExecCmd("/radio/mrmc/generate_scripts_permutation_cmd", "generate_scripts_permutation_cmd", 0) !=
        OK)
        return;
    // The third value is the cell number and must match the numbers XML_MRMC_PrintScriptRow passes
    // for its cells.
    static const XML_VIEW_COLUMN columns[] = {
        {"Script Name", nullptr, 0, 0},           {"Operation Mode", nullptr, 1, 0},
        {"Minimum Profile", nullptr, 2, 0},       {"Maximum Profile", nullptr, 3, 0},
        {"Current Profile", nullptr, 4, 0},       {"Profile Bitrate", nullptr, 5, 0},
        {"Channel Spacing (MHz)", nullptr, 6, 0}, {"Asym", nullptr, 7, 0},
        {"Rx Profile Bitrate", nullptr, 8, 0},    {"Rx Channel Spacing (MHz)", nullptr, 9, 0},
    };
    XML_VIEW_StartTable("MRMC Table", "MRMC_TABLE", columns, int(std::size(columns)));
    XML_start_print_body();
    uint8_t rec[RECORD] = {};
    DM_LIST_CURSOR *cursor = nullptr;
    int row = 0;
    // The list is read only after the command above has succeeded, so the rows come from the
    // regenerated list. One buffer is refilled for every record, and any result other than 1 ends
    // the loop.
    for (int more = DM_ListFirstByName(mrmc, LIST, rec, &cursor); more == 1; more = DM_ListNext(cursor, rec))
        XML_MRMC_PrintScriptRow(&row, rec);
    XML_end_print_body();
    XML_end_print_table();
}

int VIEW_rfu_configuration_table(const XML_TABLE_REQUEST *)
{
    return rfu_columns("RFU Configuration", "RFU_CONFIGURATION_TABLE", "max-tx-level", {RFU, RFU}, {"max-tx-level"},
                       {"Interface Index", "Maximal Tx Level"});
}

int VIEW_rfu_upload_table(const XML_TABLE_REQUEST *)
{
    const char *const upload = "/radio/rfu/rfu-sw-upload";
    // The command parameter belongs to the upload instance, so the rows are counted there, while
    // the interface index still comes from the outdoor unit.
    return rfu_columns("RFU Upload", "RFU_UPLOAD_TABLE", "sw-load-command", {RFU, upload, upload},
                       {"sw-load-command", "internal-download-status"},
                       {"Interface Index", "SW Upload command", "SW Upload command status"});
}

int VIEW_rfu_status_table(const XML_TABLE_REQUEST *)
{
    ENTITY_ID idc = 0, framer = 0;
    if (DM_EntityFind("/platform/idc-board", &idc) != OK || DM_EntityFind("/radio/framer", &framer) != OK)
        return -1;
    uint32_t system = 0;
    // The unit setting is read before the table is built because it decides which parameter feeds
    // the Temperature column: 1 selects Fahrenheit, anything else Celsius. If it can't be read,
    // the page fails with -1.
    if (DM_IntGetByName(idc, "measurement-system", 0, &system, 0) != OK)
        return -1;
    return rfu_columns("RFU Status", "RFU_STATUS_TABLE", "rx-level", {RFU, RFU, RFU, "/radio/framer", RFU, RFU},
                       {"rx-level", "tx-level-status", "radio-ber", system == 1 ? "temp-in-fahrenheit" : "temp-in-celsius",
                        "software-version-number"},
                       {"Interface Index", "Rx Level", "Tx Level", "Radio BER", "Temperature", "SW Running Version"});
}
