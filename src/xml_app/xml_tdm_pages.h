// The TDM pages of the view table: the E1/T1 ports' configuration, the STM-1 VCs' AIS
// status, the line and radio loopbacks, the unit's sync sources and clock-source parameters,
// the E1 and T1 sync code tables, and the shelf's TDM trails for configuration and for PM.
#pragma once

#include "engine/vrex.h"
#include "xml_entity/xml_dispatch.h"

// "CONFIG_E1_TABLE", "CONFIG_T1_TABLE": one row per E1/T1 module. 0.
int VIEW_config_e1_table(const XML_TABLE_REQUEST *request);
int VIEW_config_t1_table(const XML_TABLE_REQUEST *request);
// "AIS_STATUS_ON_VC_TABLE": one row per VC of the STM-1 interface. -1 (nothing written)
// without the interface or a readable "interface-type".
int VIEW_ais_status_on_vc_table(const XML_TABLE_REQUEST *request);

// The loopback table of a loopback entity (0: none, an empty body): a row per instance of
// each parameter with an ".id" sub-parameter the session may read. 0.
int VIEW_loopback_table(ENTITY_ID id, const char *caption, const char *name);
// 1 when the parameter has the sub-parameter "<name>.id" and the session may read the
// parameter, else 0.
int VIEW_has_id_param(ENTITY_ID id, const char *name);
int VIEW_can_get(ENTITY_ID id, const char *name);
// "LOOPBACK_LINE_TABLE", "LOOPBACK_PW_TDM_TABLE", "LOOPBACK_STM1_TABLE", "LOOPBACK_RADIO_TABLE". 0.
int VIEW_loopback_line_table(const XML_TABLE_REQUEST *request);
int VIEW_loopback_pw_tdm_table(const XML_TABLE_REQUEST *request);
int VIEW_loopback_stm1_table(const XML_TABLE_REQUEST *request);
int VIEW_loopback_radio_table(const XML_TABLE_REQUEST *request);

// "SYNC_SOURCE_TABLE": the four sync sources. -1 (nothing written) without the sync module.
int VIEW_sync_source_table(const XML_TABLE_REQUEST *request);
// "CLOCK_SOURCE_TABLE": a row per clock-source parameter whose instance exists. 0.
int VIEW_clock_source_table(const XML_TABLE_REQUEST *request);
// "SYNC_E1", "T1SYNCT1": the 17 codes of each quality. 0.
int VIEW_sync_e1_table(const XML_TABLE_REQUEST *request);
int VIEW_t1_sync_t1_table(const XML_TABLE_REQUEST *request);
// "TRAILS_TABLE": the active trails in the request's window, with their count. "TRAILS_PM_TABLE":
// every active trail with its index in cell 1000. -1 (nothing written) without the trails.
int VIEW_trails_table(const XML_TABLE_REQUEST *request);
int VIEW_trails_pm_table(const XML_TABLE_REQUEST *request);

// flag 1 when the trail at index has "trail.record-state" 2 (valid). 0, or -1 (flag 0)
// when it cannot be read.
int XML_TRAIL_filter_active(ENTITY_ID trails, int index, int *flag);
