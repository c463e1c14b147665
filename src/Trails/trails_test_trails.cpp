// "add-test-trails": one trail per E1/T1 port for every selected slot of a shelf, for the
// laboratory. A mode word chooses the activation, protection, priority and direction, and
// whether the far end lies in the next selected slot; every trail goes through add-trail.
#define DM_LOG_FILE "Trails/trails_test_trails"
#include "Trails/trails_internal.h"

#include "Modem/Modem.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t E1T1_DBG = TRAILS_E1T1_INTERACTION_DEBUG_FLAG;
constexpr int SHELF_SLOTS = 6;
constexpr int REMOTE_TIMEOUT_MS = 5000;

// None means that no usable source letter was read. Its trails still run from line to radio, as
// Normal does, but it also tells add_test_trails that slot numbers may begin at the first
// argument.
enum class SourceMode { None, Normal, LineToRadio, RadioToLine };
enum class PrioMode { High, Low, Rotate };

struct TestMode {
    uint32_t activation = TRAILS_ACTIVATION_OPERATIONAL;
    uint32_t protection = TRAILS_PROTECTION_BARE;
    PrioMode prio = PrioMode::Rotate;
    SourceMode source = SourceMode::None;
    bool next_slot = false;
};

void usage()
{
    CMD_printf("usage: add-test-trails [mode] [shelf] [shelf] [shelf] [shelf] [shelf] [shelf]\r\n");
    CMD_printf("\tadds one trail for each E1/T1 port of every selected shelf slot (all alive slots when none is "
               "given)\r\n");
    CMD_printf("\tmode has four or five letters:\r\n");
    CMD_printf("\t  1: a - operational, r - reserved\r\n");
    CMD_printf("\t  2: p - protected, t - protected-abr, u - unprotected\r\n");
    CMD_printf("\t  3: h - high, l - low, r - rotate (odd trails high, even trails low)\r\n");
    CMD_printf("\t  4: n - normal, l - line to radio, r - radio to line\r\n");
    CMD_printf("\t  5: + - the far end is in the next selected slot (with l or r)\r\n");
    CMD_printf("\texamples:\r\n");
    CMD_printf("\t  add-test-trails rurr+\r\n");
    CMD_printf("\t  add-test-trails rurr+ 2 5 6\r\n");
    CMD_printf("\t  add-test-trails auhl+\r\n");
    CMD_printf("\t  add-test-trails aull\r\n");
}

// The mode letters by position; a letter a position does not know leaves its default.
TestMode parse_mode(uint32_t id, const char *p)
{
    // The caller passes a word of at least four letters, so p[0] to p[3] exist. As an example,
    // rurr+ gives reserved, unprotected, rotating priority, radio to line and a far end in the
    // next slot.
    TestMode m;
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #1 p[0] = %c, p[1] = %c ( p = %p )\n", p[0], p[1],
              static_cast<const void *>(p));
    if (p[0] == 'a' || p[0] == 'r')
        m.activation = p[0] == 'a' ? TRAILS_ACTIVATION_OPERATIONAL : TRAILS_ACTIVATION_RESERVED;
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #2 tt_mode = %d\n", int(m.activation));
    if (p[1] == 'p')
        m.protection = TRAILS_PROTECTION_PROTECTED;
    else if (p[1] == 't')
        m.protection = TRAILS_PROTECTION_PROTECTED_ABR;
    else if (p[1] == 'u')
        m.protection = TRAILS_PROTECTION_BARE;
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #3 tt_mode = %d\n", int(m.protection));
    if (p[2] == 'h')
        m.prio = PrioMode::High;
    else if (p[2] == 'l')
        m.prio = PrioMode::Low;
    else if (p[2] == 'r')
        m.prio = PrioMode::Rotate;
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #4 tt_mode = %d\n", int(m.prio));
    if (p[3] == 'n')
        m.source = SourceMode::Normal;
    else if (p[3] == 'l')
        m.source = SourceMode::LineToRadio;
    else if (p[3] == 'r')
        m.source = SourceMode::RadioToLine;
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #5 tt_mode = %d\n", int(m.source));
    // p[4] is either the fifth letter or the terminating zero of a four-letter word. The plus sign
    // counts only with l or r as the fourth letter, so auhn+ keeps both ends in one slot.
    m.next_slot = p[4] == '+' && (m.source == SourceMode::LineToRadio || m.source == SourceMode::RadioToLine);
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #6 tt_mode = %d\n", int(m.next_slot));
    return m;
}

// The first selected slot after s (6 wraps to 1) that no earlier slot took as its far end,
// marked taken; s itself when there is none.
int far_slot(int s, const bool selected[], bool taken[])
{
    // k stops at 5, so s is not offered to itself. With slots 2, 5 and 6 selected, slot 2 gets 5,
    // slot 5 gets 6, and slot 6 tries (6 - 1 + 1) % 6 + 1 = 1, which is not selected, then 2. The
    // taken marks keep two source slots from sharing one far slot.
    for (int k = 1; k < SHELF_SLOTS; k++) {
        int d = (s - 1 + k) % SHELF_SLOTS + 1;
        if (selected[d] && !taken[d]) {
            taken[d] = true;
            return d;
        }
    }
    return s;
}

int ports_of(int slot, uint32_t *ports)
{
    if (RM_IntGet(slot, "/platform/max-physical-ports", ports, 0, REMOTE_TIMEOUT_MS) != OK)
        return TRAILS_Unexpected("RM_IntGet(/platform/max-physical-ports)", __LINE__);
    return OK;
}

// Reads the mode word, marks the slots that are alive, then runs one add-trail line per port. A
// failed lookup ends the command with ERROR, and trails added up to then stay.
int add_test_trails(uint32_t id, int argc, char **argv)
{
    argc = TRAILS_CountArgs(argc, argv);
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: Command Start...\n");
    if (argc >= 2 && std::strcmp(argv[argc - 1], "--help") == 0) {
        usage();
        return OK;
    }
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: argc = %d\n", argc);
    for (int i = 0; i < argc; i++)
        DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: argv[%d] = %s (%d)\n", i, argv[i], int(std::strlen(argv[i])));
    TestMode mode;
    // Decimal numbers and words of up to three characters are not modes, so add-test-trails 2 5
    // goes straight to the slots. The length test must pass before parse_mode indexes the letters.
    if (argc >= 2 && argv[1][0] != '\0' && !MODEM_is_decimal_string(argv[1]) && std::strlen(argv[1]) > 3)
        mode = parse_mode(id, argv[1]);
    int first_slot_arg = mode.source == SourceMode::None ? 1 : 2;

    bool selected[SHELF_SLOTS + 1] = {}, taken[SHELF_SLOTS + 1] = {};
    // A slot that is not alive stays unselected without an error, even when the operator named it,
    // while a failed query ends the command. Naming a slot twice only repeats the query.
    auto select = [&](int slot) {
        int alive = 0;
        if (SHELF_MANAGER_GetAliveSlotPopulation(slot, 0, &alive) != 0)
            return TRAILS_Unexpected("SHELF_MANAGER_GetAliveSlotPopulation", __LINE__);
        selected[slot] = alive == 1;
        return OK;
    };
    if (argc <= first_slot_arg) {
        for (int s = 1; s <= SHELF_SLOTS; s++)
            if (select(s) != OK)
                return ERROR;
    } else {
        for (int i = first_slot_arg; i < argc; i++) {
            if (!MODEM_is_decimal_string(argv[i]))
                continue;
            long s = std::strtol(argv[i], nullptr, 10);
            if (s >= 1 && s <= SHELF_SLOTS && select(int(s)) != OK)
                return ERROR;
        }
    }

    bool radio_source = mode.source == SourceMode::RadioToLine;
    const char *src_type = radio_source ? "radio" : "line", *far_type = radio_source ? "line" : "radio";
    char src_letter = src_type[0], far_letter = far_type[0];
    // c runs on across slots, and also past a trail that add-trail refuses. It makes the ids
    // unique, drives the rotating priority and holds the number of attempts to the table's size.
    int c = 1;
    for (int s = 1; s <= SHELF_SLOTS; s++) {
        if (!selected[s])
            continue;
        DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #5 SlotId = %d\n", s);
        CMD_printf("Adding Test Trail to Slot %d\n", s);
        uint32_t ports = 0;
        if (ports_of(s, &ports) != OK)
            return ERROR;
        int d = mode.next_slot ? far_slot(s, selected, taken) : s;
        DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #7 SlotId = %d\n", d);
        // With a radio source the E1/T1 ports are at the far end, so the loop limit must come from
        // the far slot. A line source keeps the count of slot s.
        if (mode.next_slot && radio_source && ports_of(d, &ports) != OK)
            return ERROR;
        for (int p = 1; p <= int(ports) && c <= TRAILS_MAX_NUMBER_OF_TRAILS; p++, c++) {
            const char *prio = mode.prio == PrioMode::High  ? "high"
                               : mode.prio == PrioMode::Low ? "low"
                               : c % 2 == 1                 ? "high"
                                                            : "low";
            char line[256];
            std::snprintf(line, sizeof line,
                          "%s %03d%d%c%02d%d%c%02d TT%03d-%d%c%02d.%d%c%02d %s %s %s %d %s %d %d %s %d", "add-trail", c,
                          s, src_letter, p, d, far_letter, p, c, s, src_letter, p, d, far_letter, p, prio,
                          TRAILS_ActivationStrList[mode.activation], TRAILS_ProtectedTrailStrList[mode.protection], s,
                          src_type, p, d, far_type, p);
            // A refused trail is printed and the loop goes on, so the final OK does not mean that
            // every trail was added.
            int rc = CMD_ExecCommand(id, "add-trail", line);
            DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: #8 CMD: <%s> - %s\n", line, rc == OK ? "OK" : "ERROR");
            CMD_printf("Adding Test Trail: CMD: <%s> - %s\n", line, rc == OK ? "OK" : "ERROR");
        }
    }
    DM_LogMsg(id, E1T1_DBG, "TRAILS_AddTestTrails: Command Complete...\n");
    return OK;
}

}  // namespace

const TRAILS_CMD_HANDLER TRAILS_AddTestTrails = add_test_trails;
