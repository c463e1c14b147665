// The VCs of the STM-1 interface: how a VC number ties to a mapper block and link, to a bit
// of the board FPGA and to a framer port behind the mapper's cross-connect; the per-VC
// mapping state; and the hooks the TDM trails and synchronisation call.
#define DM_LOG_FILE "STM1/stm1_vc"
#include "STM1/STM1.h"
#include "STM1/stm1_internal.h"

#include "hw/hw_api_stm.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

using namespace stm1;

namespace {

// The KLM numbering counts only for T1 with the parameter set to ENABLE. Any other TDM type, or a
// failed read of the parameter, gives false and so the interleaved port order in
// STM1_MRXC_Connections_Init.
bool standard_klm()
{
    uint32_t klm = DISABLE;
    if (st.tdm_type != TDM_T1)
        return false;
    if (get_int("ds1-standard-klm-mapping", &klm) != OK)
        return false;
    return klm == ENABLE;
}

// Cross-connect endpoints of the mapper.
constexpr uint32_t EP_FRAMER_TX = 0x2000, EP_BUFFER1 = 0xC000, EP_VTMPR = 0x4000, EP_BUFFER2 = 0xD000,
                   EP_DJA = 0x6000, EP_FRAMER_RX = 0x5000;
// Packs a cross-connect endpoint into one word: the unit in the top digit, the group counted from
// one in bits 8 and up, the link in the low byte. For example, Buffer1 with group 1 and link 10
// gives 0xC000 | 0x200 | 0x0A = 0xC20A.
uint32_t endpoint(uint32_t tag, int group, int link) { return tag | uint32_t(group + 1) << 8 | uint32_t(link); }

}  // namespace

namespace stm1 {

// Takes an interface number, which is the VC number plus one, so callers holding a VC pass vc + 1
// and anything below 2 is refused. The block comes back counted from zero and the link from one.
int STM1_convert_ifnum_to_block_ind(int ifnum, int *block, int *link)
{
    if (ifnum < 2)
        return ERROR;
    int n = ifnum - 2;
    uint32_t klm = DISABLE;
    if (st.tdm_type == TDM_T1 && get_int("ds1-standard-klm-mapping", &klm) != OK)
        log_err("STM1_convert_ifnum_to_block_ind - failed to get DS1_STANDARD_KLM_MAPPING\n");
    // The two numberings place the same VC differently. For ifnum 30, n is 28: with the KLM
    // mapping that is block 1, link 1, as each block fills up before the next starts; otherwise it
    // is block 1, link 10, as successive VCs rotate over the three blocks.
    if (st.tdm_type == TDM_T1 && klm == ENABLE) {
        *block = n / 28;
        *link = n % 28 + 1;
    } else {
        *block = n % 3;
        *link = n / 3 + 1;
    }
    // The outputs are already written when the range check fails, so a caller must not use them
    // after ERROR.
    return *block < UM_BLOCKS ? OK : ERROR;
}

// Programs one link of the mapper and leaves st.mapping_status alone. Any en_dis other than
// MAPPING_ENABLED disables the link; an enabled one becomes VC12 for E1 and VT1.5 for every other
// TDM type.
int STM1_set_um_mapping_type(int block, int link, int en_dis)
{
    uint32_t type = UM_MAP_DISABLED;
    if (en_dis == MAPPING_ENABLED)
        type = st.tdm_type == TDM_E1 ? UM_MAP_VC12 : UM_MAP_VT15;
    dbg(DEBUG_STM1_MAPPER_EXTRA, "STM1_set_um_mapping_type: BlockNum=%d, LinkNum=%d, EnDis=0x%x, mapping type=%d\n",
        block, link, en_dis, int(type));
    UM_RESULT r = umVT_Init(MAPPER_BASE, block, link, type, UM_NONE);
    if (r != UM_SUCCESS) {
        log_err("STM1_set_um_mapping_type: Error in umVT_Init, map_type=%d, Block=%d, link=%d (%s)\n", int(type),
                block, link, STM1_um_return_code_text(r));
        return ERROR;
    }
    // The masks confine these writes to bit 5 of the first register and bits 5 to 7 of the second.
    // The low four bits of the first must survive, because STM1_get_um_mapping_type reads the
    // mapping type back from them.
    if (vtmpr_modify(block, uint32_t(link) + 219, 1u << 5, 1u << 5) != OK ||
        vtmpr_modify(block, uint32_t(link) + 807, 0xE0, 0) != OK)
        return ERROR;
    return OK;
}

// Disables the links in the mapper only; st.mapping_status keeps what was asked for each VC. The
// first failure ends the walk, with the links before it already disabled.
int STM1_RX_disable()
{
    for (int block = 0; block < UM_BLOCKS; block++)
        for (int link = 1; link <= int(st.links); link++)
            if (STM1_set_um_mapping_type(block, link, MAPPING_DISABLED) != OK) {
                log_err("STM1_RX_disable: Error in STM1_set_um_mapping_type, Block=%d, link=%d\n", block, link);
                return ERROR;
            }
    return OK;
}

// Numbers links by port, filling one group of st.links before the next, and not through
// STM1_convert_ifnum_to_block_ind: the cross-connect has already put the receive path back into
// port order when it reaches the DJA. With 28 links, VC 50 is group 1, link 22.
int STM1_DJA_InitLinkWonder(int vc, int en_dis)
{
    // The zero check protects the division below while st.links has not been set.
    int links = int(st.links);
    if (links == 0 || vc < 1)
        return ERROR;
    int group = (vc - 1) / links, link = vc - group * links;
    // The sense of the bit depends on the TDM type: for E1 an enabled link has it clear, for other
    // types an enabled link has it set.
    bool bit = (en_dis == MAPPING_ENABLED) != (st.tdm_type == TDM_E1);
    uint32_t reg = 0, shift = 0;
    // One bit per link, split over two registers: links 1 to 16 are bits 0 to 15 of register 22,
    // links 17 to 28 are bits 0 to 11 of register 21. Link 22 is therefore bit 5 of register 21.
    if (link >= 1 && link <= 16) {
        reg = 22;
        shift = uint32_t(link - 1);
        dbg(DEBUG_STM1_MAPPER, "STM1_DJA_InitLinkWonder SEL_L EnDis=%d IfNum=%d, blk=%d, linkNum=%d \r\n", en_dis, vc,
            group, link);
    } else if (link >= 17 && link <= 28) {
        reg = 21;
        shift = uint32_t(link - 17);
        dbg(DEBUG_STM1_MAPPER, "STM1_DJA_InitLinkWonder SEL_H EnDis=%d IfNum=%d, blk=%d, linkNum=%d \r\n", en_dis, vc,
            group, link);
    } else {
        log_err("STM1_DJA_InitLinkWonder: Error in linkNum=%d\n", link);
        return ERROR;
    }
    return um_reg_modify(MAPPER_BASE, um_dja(group) + reg, 1u << shift, bit ? 1u << shift : 0);
}

// Builds both directions through the mapper: framer to Buffer1 to VTMPR for transmit, and VTMPR to
// Buffer2 to DJA to framer for receive. Only the framer to Buffer1 and VTMPR to Buffer2 hops
// reorder links; the others keep group and link. It needs st.links and st.tdm_type set beforehand,
// and a failure returns at once with the earlier connections left in place.
int STM1_MRXC_Connections_Init()
{
    const int links = int(st.links);
    const bool klm = standard_klm();
    auto connect = [](uint32_t from, uint32_t to, const char *what, int a, int b, int c, int d) {
        UM_RESULT r = umXC1_Connect(MAPPER_BASE, 0, from, to);
        if (r == UM_SUCCESS)
            return true;
        log_err("STM1_MRXC_Connections_Init %s: Error in umXC1_Connect, (group=%d, link=%d)-->(group=%d,link=%d) (%s)\n",
                what, a, b, c, d, STM1_um_return_code_text(r));
        return false;
    };
    for (uint32_t i = 0; i < 3; i++)
        if (um_reg_write(MAPPER_BASE, UM_MRXC + 2832 + i, 17 + i) != OK)
            return ERROR;
    // The link number selects a stretch of 512 registers within the framer block, so link 3 gives
    // offset 0x600 | 0x1F2 = 0x7F2.
    for (int block = 0; block < UM_BLOCKS; block++)
        for (int link = 1; link <= links; link++)
            if (um_reg_write(MAPPER_BASE, um_framer(block) + (uint32_t(link) << 9 | 0x1F2), 0xA000) != OK)
                return ERROR;
    for (uint32_t r = 1056; r <= 1076; r++)
        if (um_reg_write(MAPPER_BASE, UM_MRXC + r, 0x1111) != OK)
            return ERROR;
    // Transmit: framer port p reaches Buffer1 at the VTMPR position of VC p.
    int pg = 0, pl = 1;
    // The block is the inner loop, so VTMPR positions are visited in interleaved order while pg
    // and pl count ports straight through. With three blocks of 28 links, the 29th step joins
    // framer group 1, link 1 to Buffer1 group 1, link 10. With the KLM mapping both sides already
    // use the same numbering and the counters are ignored.
    for (int link = 1; link <= links; link++)
        for (int g = 0; g < UM_BLOCKS; g++) {
            int fg = klm ? g : pg, fl = klm ? link : pl;
            if (!connect(endpoint(EP_FRAMER_TX, fg, fl), endpoint(EP_BUFFER1, g, link), "framer to Buffer1", fg, fl, g,
                         link))
                return ERROR;
            if (++pl > links) {
                pl = 1;
                pg++;
            }
        }
    for (int g = 0; g < UM_BLOCKS; g++)
        for (int link = 1; link <= links; link++)
            if (!connect(endpoint(EP_BUFFER1, g, link), endpoint(EP_VTMPR, g, link), "Tx Path: Buffer1 to VTMPR", g,
                         link, g, link))
                return ERROR;
    // The transmit loop leaves pg one past the last group, so the port count must restart before
    // the receive path, which applies the same permutation in the other direction.
    pg = 0;
    pl = 1;
    for (int link = 1; link <= links; link++)
        for (int g = 0; g < UM_BLOCKS; g++) {
            int bg = klm ? g : pg, bl = klm ? link : pl;
            if (!connect(endpoint(EP_VTMPR, g, link), endpoint(EP_BUFFER2, bg, bl), "Rx Path: VTMPR to Buffer2", g,
                         link, bg, bl))
                return ERROR;
            if (++pl > links) {
                pl = 1;
                pg++;
            }
        }
    for (int g = 0; g < UM_BLOCKS; g++)
        for (int link = 1; link <= links; link++) {
            if (!connect(endpoint(EP_BUFFER2, g, link), endpoint(EP_DJA, g, link), "Rx Path: VTMPR to DJA", g, link, g,
                         link))
                return ERROR;
            if (!connect(endpoint(EP_DJA, g, link), endpoint(EP_FRAMER_RX, g, link), "Rx Path: DJA to framer", g, link,
                         g, link))
                return ERROR;
        }
    for (uint32_t i = 0; i < 3; i++)
        if (um_reg_write(MAPPER_BASE, UM_MRXC + 2992 + i, 241 + i) != OK)
            return ERROR;
    return OK;
}

}  // namespace stm1

// Records the wanted state of a VC and applies it to the mapper only while "admin" is ENABLE; the
// DJA bit is written in either case.
int STM1_set_trail_mapping_type(int vc, int en_dis)
{
    dbg(DEBUG_STM1_MAPPER_EXTRA, "STM1_set_trail_mapping_type: IfNum (%d) EnDis(%d)\n", vc, en_dis);
    int block = 0, link = 0;
    // The range check comes first because vc - 1 indexes st.mapping_status below.
    if (vc < 1 || vc > MAX_VC || STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
        log_err("STM1_set_trail_mapping_type: Failed to convert ifNum=%d to blk \n", vc);
        return ERROR;
    }
    // Stored before the hardware is touched, so the request is kept while the interface is
    // disabled, and also when programming the mapper fails.
    st.mapping_status[size_t(vc - 1)] = en_dis;
    uint32_t admin = 0;
    if (get_int("admin", &admin) != OK)
        log_err("STM1_compute - failed to Read ADMIN \n");
    else if (admin == ENABLE && STM1_set_um_mapping_type(block, link, en_dis) != OK) {
        log_err("STM1_set_trail_mapping_type: Failed to set um mapping type: IfNum=%d,  EnDis=%d\n", vc, en_dis);
        return ERROR;
    }
    STM1_DJA_InitLinkWonder(vc, en_dis);
    return OK;
}

// Reads the mapper itself and not st.mapping_status, so the two can differ, for instance after a
// change made while "admin" was not ENABLE. The output is written only on success.
int STM1_get_um_mapping_type(int vc, int *en_dis)
{
    int block = 0, link = 0;
    if (STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
        log_err("STM1_get_um_mapping_type: Failed to convert ifNum=%d to blk \n", vc);
        return ERROR;
    }
    uint32_t value = 0;
    if (vtmpr_read(block, uint32_t(link) + 219, &value) != OK)
        return unexpected("vtmpr_read(block, link + 219, &value)", __LINE__);
    *en_dis = (value & 0xF) < 15 ? MAPPING_ENABLED : MAPPING_DISABLED;
    dbg(DEBUG_STM1_MAPPER_EXTRA, "STM1_get_um_mapping_type: VC=%s BlockNum=%d, LinkNum=%d,  mapping type=%d\n",
        *en_dis == MAPPING_ENABLED ? "EN" : "DIS", block, link, int(value & 0xF));
    return OK;
}

// Without hardware activation this is a successful no-op, ahead of even the database check.
int STM1_SetStmToLvds(int time_slot, int if_num, int en_dis, int hw_activation, int multicast, int path,
                      int sncp_abr)
{
    if (hw_activation == 0)
        return OK;
    dbg(DEBUG_STM1_TRAILS, "STM1_SetStmToLvds:LineInTable=%d, ValueInLine=%d, EnDis=%d, HwAct=%d, HWMulti=%d\n",
        time_slot, if_num, en_dis, hw_activation, multicast);
    if (STM1_checkDB() != OK) {
        log_err("STM1_SetStmToLvds: no STM1 DB found\n");
        return ERROR;
    }
    int err = HW_API_STM_SetStmToLvds(time_slot, if_num, en_dis, hw_activation, multicast, path, sncp_abr);
    if (err != 0) {
        log_err("STM1_SetStmToLvds: Failed to HW_API_STM_SetStmToLvds:Err=%d\n", err);
        return ERROR;
    }
    return OK;
}

int STM1_SetLvdsToStm(int time_slot, int if_num, int en_dis, int hw_activation, int force_active, int sncp,
                      int path)
{
    if (hw_activation == 0)
        return OK;
    dbg(DEBUG_STM1_TRAILS, "STM1_SetLvdsToStm:LineInTable=%d, ValueInLine=%d, EnDis=%d, HwAct=%d, FActMask=%d, "
                           "SNCPMask=%d\n",
        time_slot, if_num, en_dis, hw_activation, force_active, sncp);
    if (STM1_checkDB() != OK) {
        log_err("STM1_SetLvdsToStm: no STM1 DB found\n");
        return ERROR;
    }
    int err = HW_API_Stm_SetLvdsToStm(time_slot, if_num, en_dis, hw_activation, force_active, sncp, path);
    if (err != 0) {
        log_err("STM1_SetLvdsToStm: Failed to HW_API_Stm_SetLvdsToStm:Err=%d\n", err);
        return ERROR;
    }
    // The mapping follows the board connection, and only for numbers that are VCs; any other
    // if_num succeeds without it. If the mapping fails, the connection made above is not undone.
    if (if_num >= 1 && if_num <= MAX_VC && STM1_set_trail_mapping_type(if_num, en_dis) != OK) {
        log_err("STM1_SetLvdsToStm: Failed to set trail mapping type\n");
        return ERROR;
    }
    return OK;
}

// Writes the 16-byte trace block for one VC into the mapper, one byte per register. A failed write
// stops the loop, leaving the new bytes before it in place.
int STM1_set_um_trail_id(int vc, const char *text)
{
    uint8_t block16[16];
    trace_block(text, block16);
    dbg(DEBUG_STM1_TRAILS, "STM1_set_um_trail_id: TrailIdStr for trail#%d=%s, crc=%x\n", vc, text, block16[0] & 0x7F);
    int block = 0, link = 0;
    int rc = STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link);
    if (rc != OK) {
        log_err("STM1_set_um_trail_id: Failed to convert ifNum=%d to blk \n", vc);
        return rc;
    }
    dbg(DEBUG_STM1_TRAILS, "STM1_set_um_trail_id=%s, vtmpr_blk=%d, trail_ind=%d\n", text, block, link);
    // Each link owns 16 consecutive registers, and links start at one: link 1 uses 360 to 375,
    // link 2 uses 376 to 391.
    for (uint32_t i = 0; i < 16; i++)
        if (vtmpr_modify(block, 344 + 16 * uint32_t(link) + i, 0xFF, block16[i]) != OK)
            return ERROR;
    return OK;
}

int STM1_set_trail_id(int vc, const char *text, int hw_activation)
{
    if (hw_activation == 0)
        return OK;
    if (STM1_checkDB() != OK) {
        log_err("Condition Occured in file:%s, line:%d - STM1_checkDB()!=OK\n", __FILE__, __LINE__);
        return ERROR;
    }
    // Bounds the text to 16 characters plus the terminator and turns null into an empty string, so
    // the mapper and the board API build their blocks from the same text.
    char id[17] = "";
    std::snprintf(id, sizeof id, "%s", text != nullptr ? text : "");
    uint8_t bytes[16];
    trace_block(id, bytes);
    int rc = STM1_set_um_trail_id(vc, id);
    // The board call is made even if the mapper write failed; combining the codes makes a failure
    // of either one return ERROR.
    rc |= HW_API_STM_SetTrailId(vc, bytes);
    return rc != 0 ? ERROR : OK;
}

// Source 1 handles the interrupt mask in the board FPGA, any other source the one in the mapper.
// In both branches st.vc_to_ts changes only after the mask call succeeds, and -1 there means that
// no time slot is tied to the VC.
int STM1_Handle_RDI_interrupts(int vc, int source, int en_dis, int time_slot)
{
    dbg(DEBUG_STM1_RDI, en_dis ? ">>>>>>>>>STM1_unmask_RDI_interrupts\n" : ">>>>>>>>>STM1_mask_RDI_interrupts\n");
    if (vc < 1 || vc > MAX_VC) {
        log_err(source == 1 ? "STM1_Handle_RDI_interrupts - STM1_convert_ifnum_to_block_ind failed"
                              "\t\t\t\t\t\t\t\t\t\t\t\t\tfor vc = %d"
                            : "STM1_Handle_RDI_interrupts - STM1_convert_ifnum_to_block_ind failed"
                              "\t\t\t\t\t\t\t\t\t\t\t\tfor vc = %d",
                vc);
        return ERROR;
    }
    if (source == 1) {
        // The FPGA groups VCs by sixteen whatever the TDM type or mapping: VC 20 is block 1, bit
        // 3.
        int block = (vc - 1) / 16, bit = (vc - 1) % 16;
        dbg(DEBUG_STM1_RDI, "STM1_convert_ifnum_to_block_ind_for_fpga, IfNum=%d,fpga_blk=%d, link_ind=%d\n", vc, block,
            bit);
        if (HW_API_STM_set_rdi_irq_mask(1, block, bit, en_dis) != OK) {
            log_err("STM1_Handle_RDI_interrupts: failed to unmask/mask fpga irq's\n");
            return ERROR;
        }
        st.vc_to_ts[size_t(vc - 1)] = en_dis == 1 ? time_slot : -1;
        return OK;
    }
    int block = 0, link = 0;
    if (STM1_convert_ifnum_to_block_ind(vc + 1, &block, &link) != OK) {
        log_err("STM1_Handle_RDI_interrupts - STM1_convert_ifnum_to_block_ind failed\t\t\t\t\t\t\t\t\t\t\t\tfor vc = %d",
                vc);
        return ERROR;
    }
    if (HW_API_STM_set_mapper_rdi_mask(0, block, link, en_dis, int(MAPPER_BASE)) != OK) {
        log_err("STM1_Handle_RDI_interrupts: failed to unmask/mask UM irq's\n");
        return ERROR;
    }
    st.vc_to_ts[size_t(vc - 1)] = en_dis == 0 ? time_slot : -1;
    return OK;
}
