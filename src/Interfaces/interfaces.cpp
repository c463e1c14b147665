// The interfaces entity: the AIS settings it passes on and the interface bitmaps it keeps.
#include "Interfaces/Interfaces.h"

#include "Daughter_Board/Daughter_Board.h"
#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "Radio/Radio.h"
#include "STM1/STM1.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

// Fans two AIS settings out to the entities that own the ports, and renders interface bitmaps as
// text. A set hook hands its static table of targets to forward, which asks whether a target is
// fitted before it writes the value to that target's path. A viewer hands its Family record to
// view, which reads the present number of interfaces and prints one line for each bit up to that
// number. The parameter table ties hooks and viewers to names. Nothing changes in here at run
// time: the tables are constant and the values live in the data model. INTERFACES_create_instance
// names the type that INTERFACES_create_entity registers, so the type has to come first.
const char *const INTERFACES = "interfaces";
// The smallest text buffer view accepts. A shorter one is an error even when the bitmap would have
// fitted.
constexpr int MIN_VIEW_LEN = 255;

void log_unexpected(const char *call, int line) { MK_LogUnexpected("interfaces", call, line); }

// ---------------------------------------------------------------------------------------
// AIS settings: passed on to each TDM interface entity the board has. Every target is
// tried; the set fails when any of them refused.

struct AisTarget {
    // Asked again at each set and not remembered; 0 skips the target without making the set fail.
    int (*fitted)();
    const char *path;
    const char *failure;
};

// Turns a status into the 1 or 0 that forward tests, so that it can stand in the same table as the
// inventory predicates.
int stm1_fitted() { return STM1_checkDB() == OK ? 1 : 0; }

// With no target fitted the result is OK. Nothing is undone after a refusal: the targets that took
// the value keep it.
int forward(ENTITY_ID id, uint32_t value, const AisTarget *targets, size_t count)
{
    // Values restored while the unit starts reach memory only; the targets take their own.
    if (GLOBAL_IsEntityReady(id) == 0)
        return OK;
    int result = OK;
    for (size_t i = 0; i < count; i++) {
        const AisTarget &t = targets[i];
        if (t.fitted() == 0)
            continue;
        if (DM_IntSet(t.path, value, DO_DEF) != OK) {
            log_err("%s", t.failure);
            // The refusal is remembered and not returned at once. With the port group refusing and
            // STM1 fitted, STM1 is still written and the set ends in ERROR.
            result = ERROR;
        }
    }
    return result;
}

// The PW TDM path is not among these targets; it is given the detection criterion below but no
// admin value.
int AIS_LINE_DETECTION_ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    static const AisTarget targets[] = {
        {INVENTORY_is_pdh_assembles, "/interfaces/pdh/port-group/ais-detection-admin",
         "AIS_LINE_DETECTION_ADMIN_set - failed to set PORT GROUP AIS_DETECTION_ADMIN\n"},
        {stm1_fitted, "/interfaces/sdh/stm1/ais-detection-admin",
         "AIS_LINE_DETECTION_ADMIN_set - failed to set STM1 AIS_DETECTION_ADMIN\n"},
    };
    // The count comes from the array itself, so adding a row to the table is enough to add a
    // target.
    return forward(id, value, targets, sizeof targets / sizeof targets[0]);
}

// The predicates are asked one by one and do not exclude each other, so a single set may write to
// none, some or all three of the paths.
int AIS_DETECTION_CRITERION_set(ENTITY_ID id, int, uint32_t value)
{
    static const AisTarget targets[] = {
        {INVENTORY_is_pdh_assembles, "/interfaces/pdh/port-group/ais-detection-criterion",
         "Interfaces: AIS_DETECTION_CRITERION_set - failed to set PORT_GROUP AIS_DETECTION_CRITERION\n"},
        {DAUGHTER_BOARD_is_pw_card, "/interfaces/pw-tdm/ais-detection-criterion",
         "Interfaces: AIS_DETECTION_CRITERION_set - failed to set PW_TDM AIS_DETECTION_CRITERION\n"},
        {stm1_fitted, "/interfaces/sdh/stm1/ais-detection-criterion",
         "Interfaces: AIS_DETECTION_CRITERION_set - failed to set STM1 AIS_DETECTION_CRITERION\n"},
    };
    return forward(id, value, targets, sizeof targets / sizeof targets[0]);
}

// ---------------------------------------------------------------------------------------
// Bitmaps

int read_count(const char *path, uint32_t *count)
{
    if (DM_IntGet(path, count, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(count)", __LINE__);
        return ERROR;
    }
    return OK;
}

int tdm_count(uint32_t *count) { return read_count("/platform/max-physical-ports", count); }

// The port count only decides whether there is anything to show. With no SDH ports the answer is 0
// and the STM1 path is not read; otherwise the limit is the STM1 entity's max-num-of-vc and not
// the number of ports.
int sdh_count(uint32_t *count)
{
    uint32_t ports = 0;
    if (read_count("/platform/max-physical-sdh-ports", &ports) != OK)
        return ERROR;
    if (ports == 0) {
        *count = 0;
        return OK;
    }
    return read_count("/interfaces/sdh/stm1/max-num-of-vc", count);
}

int radio_count(uint32_t *count)
{
    // Any answer but 1 counts as no radio. The viewer then gives an empty text and succeeds.
    if (RADIO_is_enabled() != 1) {
        *count = 0;
        return OK;
    }
    return read_count("/radio/max-available-tdm-cap", count);
}

int pw_count(uint32_t *count) { return read_count("/platform/max-pw-tdm-ports", count); }

// What view needs to know about one kind of bitmap. It is not told how large the value is and
// relies on bytes, which must not exceed the size of the buffer behind the parameter.
struct Family {
    int bytes;
    // Called at each view, so the number of lines follows the limits the platform reports at that
    // moment.
    int (*count)(uint32_t *count);
    const char *no_value;  // logged for a missing value
};

// The sizes cap the lines shown whatever the platform reports: 4 bytes allow 32 interfaces, 12
// allow 96 and 2 allow 16.
const Family TDM = {4, tdm_count, "INTERFACES_AVAILABLE_TDM_INTERFACES_viewer val == NULL"};
const Family SDH = {12, sdh_count, "INTERFACES_AVAILABLE_SDH_INTERFACES_viewer val == NULL"};
const Family RADIO = {12, radio_count, "INTERFACES_AVAILABLE_RADIO_INTERFACES_viewer val == NULL"};
const Family PW = {2, pw_count, "TRAILS_AVAILABLE_PW_INTERFACES_viewer val == NULL"};

// Numbers past the bitmap are not shown, nor lines past the text's room.
int view(const Family &f, int dir, char *text, const void *value, int len)
{
    if (dir != TO_STR)
        return OK;  // the bitmaps are the trails module's to write
    if (value == nullptr) {
        log_err("%s", f.no_value);
        return ERROR;
    }
    uint32_t count = 0;
    if (f.count(&count) != OK)
        return ERROR;
    // Nothing has been written to the text yet, so after an ERROR the caller's buffer is as it
    // was.
    if (text == nullptr || len < MIN_VIEW_LEN)
        return ERROR;
    // Ends the text before the loop, so that a count of 0 leaves an empty string and not the
    // buffer's old contents.
    text[0] = '\0';
    const auto *bits = static_cast<const uint8_t *>(value);
    // The smaller limit keeps the reads inside the value: a PW count of 20 is cut to 16, and
    // bits[1] is the last byte touched.
    uint32_t shown = count < uint32_t(f.bytes * 8) ? count : uint32_t(f.bytes * 8);
    size_t used = 0;
    for (uint32_t n = 1; n <= shown; n++) {
        // Even a ten-digit number with its newline and terminator takes 12 bytes, so snprintf
        // cannot cut the line and w is its true length.
        char line[16];
        // Interfaces count from 1 and bits from 0, lowest bit first. Interface 10 is bit 1 of byte
        // 1, so a bits[1] of 0x02 prints "10" on the tenth line and "No" on the lines around it.
        bool set = (bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
        int w = set ? snprintf(line, sizeof line, "%u\n", n) : snprintf(line, sizeof line, "No\n");
        // Equality also stops, to leave a byte for the terminator: with len 255 and 252 bytes
        // used, a line of three is left out. The text then ends on a whole line and the call still
        // returns OK.
        if (used + size_t(w) >= size_t(len))
            break;
        // The extra byte brings the terminator along; the next line overwrites it, so the text is
        // a proper string after each round.
        memcpy(text + used, line, size_t(w) + 1);
        used += size_t(w);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Parameters

const char *const admin_names[] = {"enable", "disable"};
// The 2 just before admin_names counts its entries and has to change with them.
const DM_INT_DESC ais_admin_desc = {AIS_LINE_DETECTION_ADMIN_set, nullptr, nullptr, 3, 2, 0, 0, 2, admin_names, 0,
                                    nullptr};
const char *const criterion_names[] = {"single-frame", "two-frames"};
const DM_INT_DESC ais_criterion_desc = {AIS_DETECTION_CRITERION_set, nullptr, nullptr, 1, 0, 0, 0, 2,
                                        criterion_names, 0, nullptr};

// The size must match the viewer a parameter is paired with: 4 for TDM, 12 for SDH and radio, 2
// for PW.
const DM_BUFFER_DESC bitmap4_desc = {4, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC bitmap12_desc = {12, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC bitmap2_desc = {2, nullptr, nullptr, nullptr, nullptr, 0, nullptr};

// A bitmap of interfaces, shown through its kind's viewer; info none: its own name.
constexpr MK_PARAM bitmap(const char *name, const char *info, const DM_BUFFER_DESC *desc, MK_VIEWER viewer)
{
    // The one place that sets flags and access level for the bitmaps, so the rows below cannot
    // differ in them.
    return MK_Viewer(MK_Buffer(name, info != nullptr ? info : name, PARAM_NO_CHANGE, RO_LVL, desc), viewer);
}

// The viewers do not look at which parameter they serve, so each is shared by four rows:
// available, sync source, sync trail and sync clock. Descriptor and viewer of a row must be of the
// same kind.
const MK_PARAM params[] = {
    MK_Int("ais-line-detection-admin",
           "Enabling or disabling detection of AIS on the interfaces. Upon enabling, "
           "\t\t\t\t\t\t\t\t\t\tmonitoring is done for all relevant interfaces, both on the main board "
           "and \t\t\t\t\t\t\t\t\t\tthe inserted daughter board.",
           PARAM_PERSISTANCE, OPERATOR_LVL, &ais_admin_desc),
    MK_Int("ais-detection-criterion",
           "Selection of AIS detection mode: 3 zeros in single frame "
           "\t\t\t\t\t\t\t\t\t\t\t\tor 2 consecutives frames",
           PARAM_PERSISTANCE, INTERNAL_LVL, &ais_criterion_desc),
    bitmap("available-tdm-interfaces", "Available TDM Interfaces", &bitmap4_desc,
           INTERFACES_AVAILABLE_TDM_INTERFACES_viewer),
    bitmap("available-sdh-interfaces", "Available SDH Interfaces", &bitmap12_desc,
           INTERFACES_AVAILABLE_SDH_INTERFACES_viewer),
    bitmap("available-radio-interfaces", "Available Radio Interfaces", &bitmap12_desc,
           INTERFACES_AVAILABLE_RADIO_INTERFACES_viewer),
    bitmap("available-pw-interfaces", "Available PW Interfaces", &bitmap2_desc,
           INTERFACES_AVAILABLE_PW_INTERFACES_viewer),
    bitmap("available-sync-src-tdm-interfaces", nullptr, &bitmap4_desc, INTERFACES_AVAILABLE_TDM_INTERFACES_viewer),
    bitmap("available-sync-src-sdh-interfaces", nullptr, &bitmap12_desc, INTERFACES_AVAILABLE_SDH_INTERFACES_viewer),
    bitmap("available-sync-src-radio-interfaces", nullptr, &bitmap12_desc,
           INTERFACES_AVAILABLE_RADIO_INTERFACES_viewer),
    bitmap("available-sync-src-pw-interfaces", nullptr, &bitmap2_desc, INTERFACES_AVAILABLE_PW_INTERFACES_viewer),
    bitmap("sync-trail-tdm-interfaces", nullptr, &bitmap4_desc, INTERFACES_AVAILABLE_TDM_INTERFACES_viewer),
    bitmap("sync-trail-sdh-interfaces", nullptr, &bitmap12_desc, INTERFACES_AVAILABLE_SDH_INTERFACES_viewer),
    bitmap("sync-trail-radio-interfaces", nullptr, &bitmap12_desc, INTERFACES_AVAILABLE_RADIO_INTERFACES_viewer),
    bitmap("sync-trail-pw-interfaces", nullptr, &bitmap2_desc, INTERFACES_AVAILABLE_PW_INTERFACES_viewer),
    bitmap("available-sync-clk-tdm-interfaces", nullptr, &bitmap4_desc, INTERFACES_AVAILABLE_TDM_INTERFACES_viewer),
    bitmap("available-sync-clk-sdh-interfaces", nullptr, &bitmap12_desc, INTERFACES_AVAILABLE_SDH_INTERFACES_viewer),
    bitmap("available-sync-clk-radio-interfaces", nullptr, &bitmap12_desc,
           INTERFACES_AVAILABLE_RADIO_INTERFACES_viewer),
    bitmap("available-sync-clk-pw-interfaces", nullptr, &bitmap2_desc, INTERFACES_AVAILABLE_PW_INTERFACES_viewer),
};

// A board without E1/T1 ports has no line AIS to detect.
int INTERFACES_init(ENTITY_ID id)
{
    // The result of the inhibit call is Init's own result, so a failure there is a failure of
    // Init. The criterion parameter stays in place.
    if (INVENTORY_is_pdh_assembles() == 0)
        return DM_InhibitParam(id, "ais-line-detection-admin");
    return OK;
}

}  // namespace

int INTERFACES_create_entity()
{
    return MK_CreateType({INTERFACES, "Interfaces", INTERFACES_init, nullptr, nullptr, nullptr}, {{params}});
}

int INTERFACES_create_instance(ENTITY_ID parent) { return DM_CreateInstance(INTERFACES, parent, 0); }

// The four viewers differ only in the Family they pass on. They stand outside the unnamed
// namespace, so other modules can attach them to bitmaps of their own.
int INTERFACES_AVAILABLE_TDM_INTERFACES_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    return view(TDM, dir, text, value, len);
}

int INTERFACES_AVAILABLE_SDH_INTERFACES_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    return view(SDH, dir, text, value, len);
}

int INTERFACES_AVAILABLE_RADIO_INTERFACES_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    return view(RADIO, dir, text, value, len);
}

int INTERFACES_AVAILABLE_PW_INTERFACES_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    return view(PW, dir, text, value, len);
}
