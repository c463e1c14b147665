// The two dispatch tables and their lookups.
#include "xml_entity/xml_dispatch.h"

#include "engine/dm_error.h"
#include "util/log.h"
#include "xml_app/xml_alarm_views.h"
#include "xml_app/xml_bridge_pages.h"
#include "xml_app/xml_counter_pages.h"
#include "xml_app/xml_eth_pages.h"
#include "xml_app/xml_bridge_tables.h"
#include "xml_app/xml_families.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_files_pages.h"
#include "xml_app/xml_forwarding_pages.h"
#include "xml_app/xml_pm_tables.h"
#include "xml_app/xml_pm_views.h"
#include "xml_app/xml_if_pages.h"
#include "xml_app/xml_lldp.h"
#include "xml_app/xml_oam_pages.h"
#include "xml_app/xml_pwc_pages.h"
#include "xml_app/xml_pwc_tables.h"
#include "xml_app/xml_pwc_tunnels.h"
#include "xml_app/xml_service_tables.h"
#include "xml_app/xml_shelf_table.h"
#include "xml_app/xml_radio_pages.h"
#include "xml_app/xml_radio_tables.h"
#include "xml_app/xml_software_tables.h"
#include "xml_app/xml_status_pages.h"
#include "xml_app/xml_tdm_pages.h"
#include "xml_app/xml_tdm_tables.h"
#include "xml_app/xml_tm_pages.h"
#include "xml_app/xml_users_table.h"

#include <cstring>

namespace {

// The tables hold a name when its family or view is on the unit; the last row ends them.
const XML_TABLE_ROW_FUNCS row_funcs[] = {
    {"genEquipEthernetSwitchCfgVIDTable", XML_VLAN_NextIndex, XML_VLAN_GetTable, XML_VLAN_GetRow, XML_VLAN_GetNextRow,
     XML_VLAN_SetRow, XML_VLAN_CreateRow, XML_VLAN_DeleteRow},
    {"genEquipCurrentAlarmTable", XML_CURRENT_ALARM_NextIndex, XML_CURRENT_ALARM_GetTable, XML_CURRENT_ALARM_GetRow,
     XML_CURRENT_ALARM_GetNextRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipEventLogTable", XML_EVENT_LOG_NextIndex, XML_EVENT_LOG_GetTable, XML_EVENT_LOG_GetRow,
     XML_EVENT_LOG_GetNextRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipTrapCfgMgrTable", XML_TRAP_MGR_NextIndex, XML_TRAP_MGR_GetTable, XML_TRAP_MGR_GetRow,
     XML_TRAP_MGR_GetNextRow, XML_TRAP_MGR_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipUnitAlarmInputTable", XML_ALARM_INPUT_NextIndex, XML_ALARM_INPUT_GetTable, XML_ALARM_INPUT_GetRow,
     XML_ALARM_INPUT_GetNextRow, XML_ALARM_INPUT_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipUnitAlarmOutputTable", XML_ALARM_OUTPUT_NextIndex, XML_ALARM_OUTPUT_GetTable, XML_ALARM_OUTPUT_GetRow,
     XML_ALARM_OUTPUT_GetNextRow, XML_ALARM_OUTPUT_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipMngSwIDUVersionsTable", XML_SW_VERSIONS_NextIndex, XML_SW_VERSIONS_GetTable, XML_SW_VERSIONS_GetRow,
     XML_SW_VERSIONS_GetNextRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipMngSwTimerTable", XML_SW_TIMER_NextIndex, XML_SW_TIMER_GetTable, XML_SW_TIMER_GetRow,
     XML_SW_TIMER_GetNextRow, XML_SW_TIMER_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipUnitShelfManagmentTable", XML_SHELF_SLOTS_NextIndex, XML_SHELF_SLOTS_GetTable, XML_SHELF_SLOTS_GetRow,
     XML_SHELF_SLOTS_GetNextRow, XML_SHELF_SLOTS_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesE1T1PortGroupTable", XML_E1T1_GROUP_NextIndex, XML_E1T1_GROUP_GetTable, XML_E1T1_GROUP_GetRow,
     XML_E1T1_GROUP_GetNextRow, XML_E1T1_GROUP_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesE1T1Table", XML_E1T1_PORT_NextIndex, XML_E1T1_PORT_GetTable, XML_E1T1_PORT_GetRow,
     XML_E1T1_PORT_GetNextRow, XML_E1T1_PORT_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesPWCardTable", XML_PW_CARD_NextIndex, XML_PW_CARD_GetTable, XML_PW_CARD_GetRow,
     XML_PW_CARD_GetNextRow, XML_PW_CARD_SetRow, XML_PW_CARD_CreateRow, XML_PW_CARD_DeleteRow},
    {"genEquipInterfacesSdhLpVcTable", XML_SDH_VC_NextIndex, XML_SDH_VC_GetTable, XML_SDH_VC_GetRow,
     XML_SDH_VC_GetNextRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesSdhTable", XML_SDH_NextIndex, XML_SDH_GetTable, XML_SDH_GetRow, XML_SDH_GetNextRow,
     XML_SDH_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesServicesPWTDMPortsTable", XML_PW_TDM_PORTS_NextIndex, XML_PW_TDM_PORTS_GetTable,
     XML_PW_TDM_PORTS_GetRow, XML_PW_TDM_PORTS_GetNextRow, XML_PW_TDM_PORTS_SetRow, XML_FAMILY_Refuse,
     XML_FAMILY_Refuse},
    {"genEquipSynchronizationEthernetClkSrcTable", XML_ETH_CLK_NextIndex, XML_ETH_CLK_GetTable, XML_ETH_CLK_GetRow,
     XML_ETH_CLK_GetNextRow, XML_ETH_CLK_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipSynchronizationPDHClkSrcTable", XML_PDH_CLK_NextIndex, XML_PDH_CLK_GetTable, XML_PDH_CLK_GetRow,
     XML_PDH_CLK_GetNextRow, XML_PDH_CLK_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipSynchronizationSrcTable", XML_SYNC_SRC_NextIndex, XML_SYNC_SRC_GetTable, XML_SYNC_SRC_GetRow,
     XML_SYNC_SRC_GetNextRow, XML_SYNC_SRC_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipTdmTrailsTable", XML_TRAILS_NextIndex, XML_TRAILS_GetTable, XML_TRAILS_GetRow, XML_TRAILS_GetNextRow,
     XML_TRAILS_SetRow, XML_TRAILS_CreateRow, XML_TRAILS_DeleteRow},
#define LLDP_ROW(TABLE, NAME, SET)                                                                               \
    {TABLE, XML_LLDP_##NAME##_NextIndex, XML_LLDP_##NAME##_GetTable, XML_LLDP_##NAME##_GetRow,                    \
     XML_LLDP_##NAME##_GetNextRow, SET, XML_FAMILY_Refuse, XML_FAMILY_Refuse}
    LLDP_ROW("lldpPortConfigTable", PortConfig, XML_LLDP_PortConfig_SetRow),
    LLDP_ROW("lldpRemManAddrTable", RemManAddr, XML_FAMILY_Refuse),
    LLDP_ROW("lldpRemTable", Rem, XML_LLDP_Rem_SetRow),
    LLDP_ROW("lldpStatsRxPortTable", StatsRx, XML_LLDP_StatsRx_SetRow),
    LLDP_ROW("lldpStatsTxPortTable", StatsTx, XML_LLDP_StatsTx_SetRow),
#undef LLDP_ROW
    {"genEquipEthernetSwitchQoSPolicerListTable", XML_QOS_POLICER_CLASS_NextIndex,
     XML_QOS_POLICER_CLASS_GetTable, XML_QOS_POLICER_CLASS_GetRow, XML_QOS_POLICER_CLASS_GetNextRow,
     XML_FAMILY_Refuse, XML_QOS_POLICER_CLASS_CreateRow, XML_QOS_POLICER_CLASS_DeleteRow},
    {"genEquipEthernetSwitchQoSPolicerNameTable", XML_QOS_POLICER_NextIndex,
     XML_QOS_POLICER_GetTable, XML_QOS_POLICER_GetRow, XML_QOS_POLICER_GetNextRow,
     XML_FAMILY_Refuse, XML_QOS_POLICER_CreateRow, XML_QOS_POLICER_DeleteRow},
    {"genEquipEthernetSwitchQoSStaticMacTable", XML_QOS_STATIC_MAC_NextIndex,
     XML_QOS_STATIC_MAC_GetTable, XML_QOS_STATIC_MAC_GetRow, XML_QOS_STATIC_MAC_GetNextRow,
     XML_FAMILY_Refuse, XML_QOS_STATIC_MAC_CreateRow, XML_QOS_STATIC_MAC_DeleteRow},
    {"genEquipEthernetSwitchQoSVLANIdToQueueTable", XML_QOS_VLAN_QUEUE_NextIndex,
     XML_QOS_VLAN_QUEUE_GetTable, XML_QOS_VLAN_QUEUE_GetRow, XML_QOS_VLAN_QUEUE_GetNextRow,
     XML_QOS_VLAN_QUEUE_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipEthernetSwitchQoSIPPbitsTable", XML_QOS_IP_PBITS_NextIndex,
     XML_QOS_IP_PBITS_GetTable, XML_QOS_IP_PBITS_GetRow, XML_QOS_IP_PBITS_GetNextRow,
     XML_QOS_IP_PBITS_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipEthernetSwitchQoSQueueWeightsTable", XML_QOS_QUEUE_WEIGHTS_NextIndex,
     XML_QOS_QUEUE_WEIGHTS_GetTable, XML_QOS_QUEUE_WEIGHTS_GetRow, XML_QOS_QUEUE_WEIGHTS_GetNextRow,
     XML_QOS_QUEUE_WEIGHTS_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipEthernetSwitchQoSVLANPbitsTable", XML_QOS_VLAN_PBITS_NextIndex,
     XML_QOS_VLAN_PBITS_GetTable, XML_QOS_VLAN_PBITS_GetRow, XML_QOS_VLAN_PBITS_GetNextRow,
     XML_QOS_VLAN_PBITS_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipEthernetSwitchQoSTable", XML_PORT_QOS_NextIndex,
     XML_PORT_QOS_GetTable, XML_PORT_QOS_GetRow, XML_PORT_QOS_GetNextRow,
     XML_PORT_QOS_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipEthernetSwitchXSTPParamsEthernetPortsTable", XML_PORT_XSTP_NextIndex,
     XML_PORT_XSTP_GetTable, XML_PORT_XSTP_GetRow, XML_PORT_XSTP_GetNextRow,
     XML_PORT_XSTP_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipEthernetSwitchVlanPbitRemapTable", XML_PORT_REMAP_NextIndex,
     XML_PORT_REMAP_GetTable, XML_PORT_REMAP_GetRow, XML_PORT_REMAP_GetNextRow,
     XML_PORT_REMAP_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesEtherTable", XML_PORT_ETHER_NextIndex,
     XML_PORT_ETHER_GetTable, XML_PORT_ETHER_GetRow, XML_PORT_ETHER_GetNextRow,
     XML_PORT_ETHER_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipNetworkIPTable", XML_NET_PEER_NextIndex,
     XML_NET_PEER_GetTable, XML_NET_PEER_GetRow, XML_NET_PEER_GetNextRow,
     XML_NET_PEER_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioEthernetThresholdTable", XML_RADIO_ETH_THRESHOLD_NextIndex,
     XML_RADIO_ETH_THRESHOLD_GetTable, XML_RADIO_ETH_THRESHOLD_GetRow, XML_RADIO_ETH_THRESHOLD_GetNextRow,
     XML_RADIO_ETH_THRESHOLD_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioThresholdTable", XML_RADIO_THRESHOLD_NextIndex,
     XML_RADIO_THRESHOLD_GetTable, XML_RADIO_THRESHOLD_GetRow, XML_RADIO_THRESHOLD_GetNextRow,
     XML_RADIO_THRESHOLD_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioMRMCScriptTable", XML_RADIO_SCRIPT_NextIndex, XML_RADIO_SCRIPT_GetTable, XML_RADIO_SCRIPT_GetRow, XML_RADIO_SCRIPT_GetNextRow, XML_RADIO_SCRIPT_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioMRMCTable", XML_RADIO_MRMC_NextIndex, XML_RADIO_MRMC_GetTable, XML_RADIO_MRMC_GetRow, XML_RADIO_MRMC_GetNextRow, XML_RADIO_MRMC_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioStatusTable", XML_RADIO_STATUS_NextIndex, XML_RADIO_STATUS_GetTable, XML_RADIO_STATUS_GetRow, XML_RADIO_STATUS_GetNextRow, XML_RADIO_STATUS_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRemoteRadioTable", XML_REMOTE_RADIO_NextIndex, XML_REMOTE_RADIO_GetTable, XML_REMOTE_RADIO_GetRow, XML_REMOTE_RADIO_GetNextRow, XML_REMOTE_RADIO_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRfuCfgTable", XML_RFU_CFG_NextIndex, XML_RFU_CFG_GetTable, XML_RFU_CFG_GetRow, XML_RFU_CFG_GetNextRow, XML_RFU_CFG_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRfuStatusTable", XML_RFU_STATUS_NextIndex, XML_RFU_STATUS_GetTable, XML_RFU_STATUS_GetRow, XML_RFU_STATUS_GetNextRow, XML_RFU_STATUS_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRfuUploadTable", XML_RFU_UPLOAD_NextIndex, XML_RFU_UPLOAD_GetTable, XML_RFU_UPLOAD_GetRow, XML_RFU_UPLOAD_GetNextRow, XML_RFU_UPLOAD_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesAuxUserChanTable", XML_AUX_USER_CHANNEL_NextIndex, XML_AUX_USER_CHANNEL_GetTable, XML_AUX_USER_CHANNEL_GetRow, XML_AUX_USER_CHANNEL_GetNextRow, XML_AUX_USER_CHANNEL_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipInterfacesAuxWaySideTable", XML_AUX_WAYSIDE_NextIndex, XML_AUX_WAYSIDE_GetTable, XML_AUX_WAYSIDE_GetRow, XML_AUX_WAYSIDE_GetNextRow, XML_AUX_WAYSIDE_SetRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioCompExclRulesTable", XML_RADIO_COMP_RULES_NextIndex, XML_RADIO_COMP_RULES_GetTable,
     XML_RADIO_COMP_RULES_GetRow, XML_RADIO_COMP_RULES_GetNextRow, XML_RADIO_COMP_RULES_SetRow,
     XML_RADIO_COMP_RULES_CreateRow, XML_RADIO_COMP_RULES_DeleteRow},
    {"genEquipRadioCompStatusTable", XML_RADIO_COMP_STATUS_NextIndex, XML_RADIO_COMP_STATUS_GetTable,
     XML_RADIO_COMP_STATUS_GetRow, XML_RADIO_COMP_STATUS_GetNextRow, XML_RADIO_SINGLE_SetRowIgnored,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioCutThroughCfgTable", XML_RADIO_CT_CFG_NextIndex, XML_RADIO_CT_CFG_GetTable,
     XML_RADIO_CT_CFG_GetRow, XML_RADIO_CT_CFG_GetNextRow, XML_RADIO_CT_CFG_SetRow, XML_FAMILY_Refuse,
     XML_FAMILY_Refuse},
    {"genEquipRadioCutThroughCountersTable", XML_RADIO_CT_COUNTERS_NextIndex, XML_RADIO_CT_COUNTERS_GetTable,
     XML_RADIO_CT_COUNTERS_GetRow, XML_RADIO_CT_COUNTERS_GetNextRow, XML_RADIO_SINGLE_SetRowIgnored,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioPtpTransportCfgTable", XML_RADIO_PTP_CFG_NextIndex, XML_RADIO_PTP_CFG_GetTable,
     XML_RADIO_PTP_CFG_GetRow, XML_RADIO_PTP_CFG_GetNextRow, XML_RADIO_PTP_CFG_SetRow, XML_FAMILY_Refuse,
     XML_FAMILY_Refuse},
    {"genEquipRadioPtpTransportCountersTable", XML_RADIO_PTP_COUNTERS_NextIndex, XML_RADIO_PTP_COUNTERS_GetTable,
     XML_RADIO_PTP_COUNTERS_GetRow, XML_RADIO_PTP_COUNTERS_GetNextRow, XML_RADIO_SINGLE_SetRowIgnored,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioCfgTable", XML_RADIO_CFG_NextIndex, XML_RADIO_CFG_GetTable, XML_RADIO_CFG_GetRow,
     XML_RADIO_CFG_GetNextRow, XML_RADIO_CFG_SetRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipRadioCompCfgTable", XML_RADIO_COMP_CFG_NextIndex, XML_RADIO_COMP_CFG_GetTable,
     XML_RADIO_COMP_CFG_GetRow, XML_RADIO_COMP_CFG_GetNextRow, XML_RADIO_COMP_CFG_SetRow, XML_FAMILY_Refuse,
     XML_FAMILY_Refuse},
#define TM_ROW(TABLE, P)                                                                              \
    {"genEquipEthernetSwitchEtm" TABLE, P##_NextIndex, P##_GetTable, P##_GetRow, P##_GetNextRow, P##_SetRow, \
     P##_CreateRow, P##_DeleteRow}
    TM_ROW("ClassifierByCosToQueueTable", XML_TM_COS_TO_QUEUE),
    TM_ROW("ClassifierByDscpTable", XML_TM_DSCP),
    TM_ROW("ClassifierByKnownPduMacTable", XML_TM_KNOWN_PDU),
    TM_ROW("ClassifierByMacTable", XML_TM_MAC),
    TM_ROW("ClassifierByMplsExpTable", XML_TM_MPLS),
    TM_ROW("ClassifierByVlanPbitsVlanTable", XML_TM_VLAN_PBITS),
    TM_ROW("ClassifierByServiceTable", XML_TM_SERVICE),
    TM_ROW("ClassifierByUdpPortTable", XML_TM_UDP),
    TM_ROW("ClassifierVlanidToServiceTable", XML_TM_VLAN_SERVICE),
    TM_ROW("MarkerTable", XML_TM_MARKER),
    TM_ROW("PolicerConfigTable", XML_TM_POLICER),
    TM_ROW("QueuesTable", XML_TM_QUEUES),
    TM_ROW("SchedulerConfigTable", XML_TM_SCHEDULER),
    TM_ROW("ServiceToPolicerTable", XML_TM_SERVICE_POLICER),
    TM_ROW("ShaperConfigTable", XML_TM_SHAPER),
    TM_ROW("WredThresholdsTable", XML_TM_WRED),
#undef TM_ROW
    {"genEquipServicesPWBundlesDescriptionTable", XML_PW_BUNDLES_NextIndex, XML_PW_BUNDLES_GetTable,
     XML_PW_BUNDLES_GetRow, XML_PW_BUNDLES_GetNextRow, XML_PW_BUNDLES_SetRow, XML_PW_BUNDLES_CreateRow,
     XML_PW_BUNDLES_DeleteRow},
    {"genEquipServicesPWBundlesTable", XML_PW_DS0_NextIndex, XML_PW_DS0_GetTable, XML_PW_DS0_GetRow,
     XML_PW_DS0_GetNextRow, XML_FAMILY_Refuse, XML_PW_DS0_CreateRow, XML_PW_DS0_DeleteRow},
    {"genEquipServicesPWPSNTunnelsTable", XML_PW_TUNNELS_NextIndex, XML_PW_TUNNELS_GetTable, XML_PW_TUNNELS_GetRow,
     XML_PW_TUNNELS_GetNextRow, XML_FAMILY_Refuse, XML_PW_TUNNELS_CreateRow, XML_PW_TUNNELS_DeleteRow},
    {"genEquipServicesPWServiceTable", XML_PW_SERVICES_NextIndex, XML_PW_SERVICES_GetTable, XML_PW_SERVICES_GetRow,
     XML_PW_SERVICES_GetNextRow, XML_PW_SERVICES_SetRow, XML_PW_SERVICES_CreateRow, XML_PW_SERVICES_DeleteRow},
    {"genEquipServicesPWPSNTunnelGroupStatusTable", XML_PW_GROUP_STATUS_NextIndex, XML_PW_GROUP_STATUS_GetTable,
     XML_PW_GROUP_STATUS_GetRow, XML_PW_GROUP_STATUS_GetNextRow, XML_FAMILY_Refuse, XML_FAMILY_Refuse,
     XML_FAMILY_Refuse},
    {"genEquipServicesPWPSNTunnelGroupsTable", XML_PW_GROUPS_NextIndex, XML_PW_GROUPS_GetTable, XML_PW_GROUPS_GetRow,
     XML_PW_GROUPS_GetNextRow, XML_PW_GROUPS_SetRow, XML_PW_GROUPS_CreateRow, XML_PW_GROUPS_DeleteRow},
    {"genEquipServicesPWProfilesTable", XML_PW_PROFILES_NextIndex, XML_PW_PROFILES_GetTable, XML_PW_PROFILES_GetRow,
     XML_PW_PROFILES_GetNextRow, XML_PW_PROFILES_SetRow, XML_PW_PROFILES_CreateRow, XML_PW_PROFILES_DeleteRow},
    {"genEquipSecurityUsersTable", XML_USERS_NextIndex, XML_USERS_GetTable, XML_USERS_GetRow, XML_USERS_GetNextRow,
     XML_FAMILY_Refuse, XML_USERS_CreateRow, XML_USERS_DeleteRow},
    {"genEquipPmUtilizationCPUTable", XML_PM_CPU_NextIndex,
     XML_PM_CPU_GetTable, XML_PM_CPU_GetRow, XML_PM_CPU_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmUtilizationMemTable", XML_PM_MEM_NextIndex,
     XML_PM_MEM_GetTable, XML_PM_MEM_GetRow, XML_PM_MEM_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioEthernetTable", XML_PM_RADIO_ETH_NextIndex,
     XML_PM_RADIO_ETH_GetTable, XML_PM_RADIO_ETH_GetRow, XML_PM_RADIO_ETH_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioMRMCTable", XML_PM_MRMC_NextIndex,
     XML_PM_MRMC_GetTable, XML_PM_MRMC_GetRow, XML_PM_MRMC_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioMSETable", XML_PM_MSE_NextIndex,
     XML_PM_MSE_GetTable, XML_PM_MSE_GetRow, XML_PM_MSE_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioXPITable", XML_PM_XPI_NextIndex,
     XML_PM_XPI_GetTable, XML_PM_XPI_GetRow, XML_PM_XPI_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmSdhTable", XML_PM_SDH_NextIndex,
     XML_PM_SDH_GetTable, XML_PM_SDH_GetRow, XML_PM_SDH_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmTrafficAggTable", XML_PM_TRAFFIC_AGG_NextIndex,
     XML_PM_TRAFFIC_AGG_GetTable, XML_PM_TRAFFIC_AGG_GetRow, XML_PM_TRAFFIC_AGG_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmTrafficSLTable", XML_PM_TRAFFIC_SL_NextIndex,
     XML_PM_TRAFFIC_SL_GetTable, XML_PM_TRAFFIC_SL_GetRow, XML_PM_TRAFFIC_SL_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmEthUtilizationTable", XML_PM_ETH_UTILIZATION_NextIndex,
     XML_PM_ETH_UTILIZATION_GetTable, XML_PM_ETH_UTILIZATION_GetRow, XML_PM_ETH_UTILIZATION_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioTDMTable", XML_PM_RADIO_TDM_NextIndex,
     XML_PM_RADIO_TDM_GetTable, XML_PM_RADIO_TDM_GetRow, XML_PM_RADIO_TDM_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmTdmTable", XML_PM_TDM_NextIndex,
     XML_PM_TDM_GetTable, XML_PM_TDM_GetRow, XML_PM_TDM_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmPWTable", XML_PM_PW_NextIndex,
     XML_PM_PW_GetTable, XML_PM_PW_GetRow, XML_PM_PW_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmRadioEthernetEtmTable", XML_PM_RADIO_ETM_NextIndex,
     XML_PM_RADIO_ETM_GetTable, XML_PM_RADIO_ETM_GetRow, XML_PM_RADIO_ETM_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipPmTrailsEndPointTable", XML_PM_TRAILS_EP_NextIndex,
     XML_PM_TRAILS_EP_GetTable, XML_PM_TRAILS_EP_GetRow, XML_PM_TRAILS_EP_GetNextRow,
     XML_FAMILY_Refuse, XML_FAMILY_Refuse, XML_FAMILY_Refuse},
    {"genEquipServicesPWSOAMMATable", XML_PW_SOAM_MA_NextIndex, XML_PW_SOAM_MA_GetTable, XML_PW_SOAM_MA_GetRow,
     XML_PW_SOAM_MA_GetNextRow, XML_PW_SOAM_MA_SetRow, XML_PW_SOAM_MA_CreateRow, XML_PW_SOAM_MA_DeleteRow},
    {"genEquipServicesPWSOAMMDTable", XML_PW_SOAM_MD_NextIndex, XML_PW_SOAM_MD_GetTable, XML_PW_SOAM_MD_GetRow,
     XML_PW_SOAM_MD_GetNextRow, XML_PW_SOAM_MD_SetRow, XML_PW_SOAM_MD_CreateRow, XML_PW_SOAM_MD_DeleteRow},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pairs a page name with the function that writes it. Lambdas without captures turn into plain
// function pointers and drop any result of the function they call. Several names may share one
// function: RSTP_TABLE and RING_RSTP_TABLE do, and so do the seven PWC_..._TBL names of
// VIEW_pwc_table, which receives the request and with it the name asked for. The
// VIEW_tm_instance_page rows ignore the request and pass a literal, so a renamed row needs both
// strings changed. New rows go before the empty one, where the search stops.
const XML_VIEW_TABLE views[] = {
    {"CURRENT_ALARM_TABLE", XML_VIEW_CurrentAlarms},
    {"EVENT_LOG_TABLE", XML_VIEW_EventLog},
    {"INTERFACES_TABLE", VIEW_interfaces_table},
    {"REDUCED_INTERFACES_TABLE", VIEW_reduced_interfaces_table},
    {"INTERFACES_X_TABLE", VIEW_interfaces_x_table},
    {"FILES_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_files_table(request); }},
    {"EXTERNAL_ALARMS_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_external_alarms_table(request); }},
    {"TRAP_MANAGERS_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_trap_managers_table(request); }},
    {"USERS_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_users_table(request); }},
    {"VERSIONS_IDU_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_versions_idu_table(request); }},
    {"VERSIONS_RFU_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_versions_rfu_table(request); }},
    {"CONFIGURATION_STATUS_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_configuration_status_table(request); }},
    {"SOFTWARE_STATUS_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_software_status_table(request); }},
    {"CONFIG_E1_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_config_e1_table(request); }},
    {"CONFIG_T1_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_config_t1_table(request); }},
    {"AIS_STATUS_ON_VC_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_ais_status_on_vc_table(request); }},
    {"LOOPBACK_LINE_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_loopback_line_table(request); }},
    {"LOOPBACK_PW_TDM_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_loopback_pw_tdm_table(request); }},
    {"LOOPBACK_STM1_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_loopback_stm1_table(request); }},
    {"LOOPBACK_RADIO_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_loopback_radio_table(request); }},
    {"SYNC_SOURCE_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_sync_source_table(request); }},
    {"CLOCK_SOURCE_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_clock_source_table(request); }},
    {"SYNC_E1", [](const XML_TABLE_REQUEST *request) { VIEW_sync_e1_table(request); }},
    {"T1SYNCT1", [](const XML_TABLE_REQUEST *request) { VIEW_t1_sync_t1_table(request); }},
    {"TRAILS_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_trails_table(request); }},
    {"TRAILS_PM_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_trails_pm_table(request); }},
#define VIEW_ROW(NAME, VIEW) {NAME, [](const XML_TABLE_REQUEST *request) { VIEW(request); }}
    VIEW_ROW("STP_TABLE", VIEW_stp_table),
    VIEW_ROW("ETH_TRAFFIC_TABLE", VIEW_eth_traffic_table),
    VIEW_ROW("RSTP_TABLE", VIEW_rstp_table),
    VIEW_ROW("RING_RSTP_TABLE", VIEW_rstp_table),
    VIEW_ROW("MSTP_TABLE", VIEW_mstp_table),
    VIEW_ROW("PORT_MSTI_TABLE", VIEW_port_msti_table),
    VIEW_ROW("BRIDGE_MSTI_TABLE", VIEW_bridge_msti_table),
    VIEW_ROW("QOS_TABLE", VIEW_qos_table),
    VIEW_ROW("QOS_PRIORITY_WEIGHT_TABLE", VIEW_qos_priority_weight_table),
    VIEW_ROW("QOS_PBIT_PRIORITY_REMAP_TABLE", VIEW_qos_pbit_priority_remap_table),
    VIEW_ROW("QOS_IP_PBIT_PRIORITY_TABLE", VIEW_qos_ip_pbit_priority_table),
    VIEW_ROW("QOS_VLAN_PBIT_PRIORITY_TABLE", VIEW_qos_vlan_pbit_priority_table),
    VIEW_ROW("QOS_VLAN_ID_PRIORITY_TABLE", VIEW_qos_vlan_id_priority_table),
    VIEW_ROW("VLAN_DB_TABLE", VIEW_vlan_db_table),
    VIEW_ROW("REDUCED_VLAN_DB_TABLE", VIEW_reduced_vlan_db_table),
    VIEW_ROW("ALLOWED_VLAN_TABLE", VIEW_allowed_vlan_table),
    VIEW_ROW("ETH_PORT", VIEW_eth_port_table),
    VIEW_ROW("ETH_PORT_NMS", VIEW_eth_port_nms_table),
    VIEW_ROW("ETH_PORTS_MANAGED_TABLE", VIEW_eth_ports_managed_table),
    VIEW_ROW("ETH_PORTS_METRO_TABLE", VIEW_eth_ports_metro_table),
    VIEW_ROW("ETH_PORTS_SINGLE_PIPE_TABLE", VIEW_eth_ports_single_pipe_table),
    VIEW_ROW("IP_TABLE", VIEW_ip_table),
    VIEW_ROW("RMON_TABLE", VIEW_rmon_table),
    VIEW_ROW("PW_RMON_TABLE_A", VIEW_pw_rmon_table),
    VIEW_ROW("PW_RMON_TABLE_B", VIEW_pw_rmon_table),
    VIEW_ROW("PW_RMON_TABLE_C", VIEW_pw_rmon_table),
    VIEW_ROW("SECURITY_LOG_TABLE", VIEW_security_log_table),
    VIEW_ROW("VLAN_MAC_TABLE", VIEW_vlan_mac_table),
    VIEW_ROW("STATIC_MAC_TABLE", VIEW_static_mac_table),
    VIEW_ROW("POLICERS_NAMES_TABLE", VIEW_policers_names_table),
    VIEW_ROW("POLICERS_TABLE", VIEW_policers_table),
    VIEW_ROW("MAID_TABLE", VIEW_maid_table),
    VIEW_ROW("PWC_MAID_TABLE", VIEW_pwc_maid_table),
    VIEW_ROW("PWC_MAINT_DOMAIN", VIEW_pwc_maint_domain),
    VIEW_ROW("DOMAIN_TABLE", VIEW_domain_table),
    VIEW_ROW("LINKTRACE_RESULT_TABLE", VIEW_linktrace_result_table),
    VIEW_ROW("OAM_ETHERNET_PORTS_TABLE", VIEW_oam_ethernet_ports_table),
    VIEW_ROW("PWC_TDM_TBL", VIEW_pwc_table),
    VIEW_ROW("PWC_MEF_TBL", VIEW_pwc_table),
    VIEW_ROW("PWC_UDP_TBL", VIEW_pwc_table),
    VIEW_ROW("PWC_SERVICES_TBL", VIEW_pwc_table),
    VIEW_ROW("PWC_PROFILES_TBL", VIEW_pwc_table),
    VIEW_ROW("PWC_BUNDLES_TBL", VIEW_pwc_table),
    VIEW_ROW("PWC_TGROUPS_TBL", VIEW_pwc_table),
#undef VIEW_ROW
    {"MRMC_TABLE", XML_MRMC_ViewScripts},
    {"RFU_CONFIGURATION_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_rfu_configuration_table(request); }},
    {"RFU_UPLOAD_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_rfu_upload_table(request); }},
    {"RFU_STATUS_TABLE", [](const XML_TABLE_REQUEST *request) { VIEW_rfu_status_table(request); }},
    {"STATUS_INDICATION_ARRAY", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("STATUS_INDICATION_ARRAY"); }},
    {"QUEUE_SIZES", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("QUEUE_SIZES"); }},
    {"ETM_QOS_MAC_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_QOS_MAC_TBL"); }},
    {"ETM_UDP_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_UDP_TBL"); }},
    {"ETM_MUL_MAC_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_MUL_MAC_TBL"); }},
    {"ETM_VLAN_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_VLAN_TBL"); }},
    {"ETM_DSCP_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_DSCP_TBL"); }},
    {"ETM_MPLS_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_MPLS_TBL"); }},
    {"ETM_VLAN_SHAPER_SCHED", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_VLAN_SHAPER_SCHED"); }},
    {"ETM_COS_TO_QUEUE_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_COS_TO_QUEUE_TBL"); }},
    {"ETM_WRED_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_WRED_TBL"); }},
    {"ETM_POLICER_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_POLICER_TBL"); }},
    {"ETM_POLICER_COS_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_POLICER_COS_TBL"); }},
    {"ETM_SERVICE_ID_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_SERVICE_ID_TBL"); }},
    {"ETM_MARKER_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ETM_MARKER_TBL"); }},
    {"ESS_RULES_ID_TBL", [](const XML_TABLE_REQUEST *) { VIEW_tm_instance_page("ESS_RULES_ID_TBL"); }},
    {"ETM_VLAN_SERVICE_TBL", [](const XML_TABLE_REQUEST *request) { VIEW_etm_vlan_service_table(request); }},
    {nullptr, nullptr},
};

// The named family when request rows were given; logged otherwise.
const XML_TABLE_ROW_FUNCS *family(const XML_TABLE_REQUEST *request, const XML_ROW *rows)
{
    // Both pointers are tested before anything is read from them. The rows are not used for the
    // lookup itself, but the family functions read their index cells from them, so a request
    // without rows is turned away here, once for all operations.
    if (request == nullptr || rows == nullptr) {
        log_err("Argument is NULL.");
        return nullptr;
    }
    const XML_TABLE_ROW_FUNCS *row = nullptr;
    // A NULL table name takes this path as well, because find_named refuses it; that is why the
    // message replaces it with an empty text. After a successful lookup the name is known to be
    // non-NULL, and the later messages in run and XML_TABLE_TestRow print request->table without
    // such a test.
    if (XML_TABLE_FindRowFuncs(request->table, &row) != 0) {
        sDM_LogAnswer("The table was not found for table %s.", request->table != nullptr ? request->table : "");
        return nullptr;
    }
    // The result points into the constant table, so it stays valid for the life of the program and
    // the caller must not free it.
    return row;
}

// The family's operation in slot, with the arguments; -1 (logged) when the table is unknown
// or the slot empty.
template <class Slot, class... Args>
int run(const XML_TABLE_REQUEST *request, XML_ROW *rows, Slot XML_TABLE_ROW_FUNCS::*slot, const char *missing,
        Args... args)
{
    // slot is a pointer to a member of the table row, so one body serves operations of different
    // signatures. Slot is deduced as the function pointer type, and args holds whatever the
    // operation takes besides the rows: the reply pointer for the reading operations, nothing for
    // set, create and delete. Arguments that do not fit the slot's signature fail to compile.
    const XML_TABLE_ROW_FUNCS *row = family(request, rows);
    if (row == nullptr)
        return -1;
    // An operation a family does not offer is normally entered as XML_FAMILY_Refuse, not as NULL,
    // and is then called like any other. This branch covers a row whose slot was left empty;
    // without it the call below would go through a null pointer.
    if (row->*slot == nullptr) {
        // missing is used as the format string, so each caller has to hand in a text with exactly
        // one %s, which takes the table name.
        sDM_LogAnswer(missing, request->table);
        return -1;
    }
    // The family's own result goes back unchanged, so callers see its codes next to the -1 of this
    // function. A -1 alone does not tell an unknown table from a family that failed:
    // XML_VLAN_GetRow, for one, also returns -1 when it cannot allocate its row. The logged answer
    // makes the difference.
    return (row->*slot)(rows, args...);
}

// The first row of a name-terminated table whose name is name.
template <class Row> int find_named(const Row *table, const char *name, const Row **row)
{
    // strcmp must not be given NULL, so a missing name counts as not found.
    if (name == nullptr)
        return -1;
    // A linear search that ends at the first row with a NULL name; a table without that row would
    // be read past its end. The whole name has to match, with case: "STP_TABLE" does not find
    // "RSTP_TABLE", and "users_table" finds nothing. Of two rows with the same name only the first
    // can be reached.
    for (const Row *r = table; r->name != nullptr; r++)
        if (std::strcmp(r->name, name) == 0) {
            // row may be NULL when the caller only wants to know whether the name exists. It is
            // written on success alone, so after -1 the caller's pointer still has its old value.
            if (row != nullptr)
                *row = r;
            return 0;
        }
    return -1;
}

}  // namespace

// Gives access to the row-family table, which is private to this file, without copying a row.
// Names here are those of the row tables, such as "genEquipSecurityUsersTable"; page names such as
// "USERS_TABLE" belong to the other table and are not found through this function.
int XML_TABLE_FindRowFuncs(const char *name, const XML_TABLE_ROW_FUNCS **row) { return find_named(row_funcs, name, row); }

int XML_VIEW_FindTable(const char *name, const XML_VIEW_TABLE **row)
{
    // The pages listed in this file are searched first and the PM pages after them, so a name
    // present in both would resolve to the one here. XML_PM_VIEW_TABLE is walked by the same
    // template and must therefore also end with a row whose name is NULL. A name in neither table
    // gives -1, and *row is then left untouched by both searches.
    return find_named(views, name, row) == 0 ? 0 : find_named(XML_PM_VIEW_TABLE, name, row);
}

// Reads a whole table through its family. The result answers only whether the table could be
// addressed: -1 for missing arguments or an unknown name, otherwise 0. The rows themselves arrive
// through *reply, whose list the family builds.
int XML_TABLE_GetTable(const XML_TABLE_REQUEST *request, XML_ROW *rows, XML_ROW **reply)
{
    // This lookup settles the return value before the family runs. run repeats it for the same
    // request, which costs a second search but no second message, since an unknown table has
    // already left the function here.
    if (family(request, rows) == nullptr)
        return -1;
    // The family's code is not passed on. If, for instance, XML_VLAN_GetTable returns -1 because
    // its branch is empty, the caller still gets 0 and finds *reply set to NULL, which that family
    // does before its checks. A caller has to look at *reply to learn whether there are rows.
    run(request, rows, &XML_TABLE_ROW_FUNCS::get_table, "Unknown XML view table for table %s.", reply);
    return 0;
}

// Reads the one row that the index cells in rows name. Unlike the whole-table read, the family's
// result is returned, so an index that does not exist is visible to the caller as a non-zero code.
// If the table is unknown no family runs and *reply stays as the caller left it, so it should be
// set to NULL beforehand.
int XML_TABLE_GetRow(const XML_TABLE_REQUEST *request, XML_ROW *rows, XML_ROW **reply)
{
    return run(request, rows, &XML_TABLE_ROW_FUNCS::get_row, "Unknown XML create row for table %s.", reply);
}

// Works from the index in rows to the row after it, with the order decided by the family. A family
// may begin again at its first row after the last one, as XML_VLAN_NextIndex does, so a client
// that steps through a table this way has to compare indexes to notice the end and cannot count on
// an error.
int XML_TABLE_GetNextRow(const XML_TABLE_REQUEST *request, XML_ROW *rows, XML_ROW **reply)
{
    return run(request, rows, &XML_TABLE_ROW_FUNCS::get_next_row, "Unknown XML create next row for table %s.", reply);
}

// Checks a change without making it. Neither the cells nor the index are examined and no family
// function is called, so 0 says nothing about whether the values or the row would be accepted;
// those checks take place in the family during the set itself.
int XML_TABLE_TestRow(const XML_TABLE_REQUEST *request, XML_ROW *rows)
{
    const XML_TABLE_ROW_FUNCS *row = family(request, rows);
    if (row == nullptr)
        return -1;
    // Only the presence of a function counts, not which one it is. genEquipCurrentAlarmTable,
    // whose set slot holds XML_FAMILY_Refuse, therefore passes this test as well, and the answer
    // to the actual change comes from that function.
    if (row->set_row == nullptr) {
        sDM_LogAnswer("Unknown XML set row for table %s.", request->table);
        return -1;
    }
    return 0;
}

// Does not depend on an earlier XML_TABLE_TestRow, since run repeats the lookup and the slot test.
// Whether a request with several cells is applied as a whole is up to the family: the VLAN family
// works cell by cell and stops at the first failure, with the earlier cells already changed.
int XML_TABLE_SetRow(const XML_TABLE_REQUEST *request, XML_ROW *rows)
{
    return run(request, rows, &XML_TABLE_ROW_FUNCS::set_row, "Unknown XML set row for table %s.");
}

// The new row's index and its first values travel in rows, and each family sets its own rules for
// them. The VLAN family wants the name as the second cell and builds one "add" command from the
// two. Families with fixed rows, such as the E1/T1 ports, have XML_FAMILY_Refuse in this slot.
int XML_TABLE_CreateRow(const XML_TABLE_REQUEST *request, XML_ROW *rows)
{
    return run(request, rows, &XML_TABLE_ROW_FUNCS::create_row, "Unknown XML set row for table %s.");
}

// The row to remove is named by the index cells in rows. The family decides what an unknown index
// means; the VLAN family looks the record up first and returns that lookup's error without running
// its command.
int XML_TABLE_DeleteRow(const XML_TABLE_REQUEST *request, XML_ROW *rows)
{
    return run(request, rows, &XML_TABLE_ROW_FUNCS::delete_row, "Unknown XML set row for table %s.");
}

// Page counterpart of the row operations. It takes no rows and has no result: the page function
// writes its own output, and problems found here are reported only through the log and the logged
// answer. A caller cannot tell from the call itself whether a page was written.
void XML_VIEW_CreateTable(const XML_TABLE_REQUEST *request)
{
    if (request == nullptr) {
        log_err("Argument is NULL.");
        return;
    }
    const XML_VIEW_TABLE *view = nullptr;
    // Searches both page tables, so the PM pages are reached through this one entry point too. As
    // with the row tables, a NULL name ends up here and is printed as an empty text.
    if (XML_VIEW_FindTable(request->table, &view) != 0) {
        sDM_LogAnswer("The table was not found for table %s.", request->table != nullptr ? request->table : "");
        return;
    }
    // Every named row of views carries a function, so this test matters for rows that come from
    // XML_PM_VIEW_TABLE or are added later without one. The name matched, so it can be printed
    // without a NULL test.
    if (view->view == nullptr) {
        sDM_LogAnswer("Unknown XML create table for table %s.", request->table);
        return;
    }
    // The request is handed on whole, because a function that serves several names, such as
    // VIEW_pw_rmon_table for its A, B and C pages, has no other argument to tell them apart.
    view->view(request);
}

// Compares the first n cells of a request row with the first n columns, position by position. The
// result is 0 when all names fit and have values, -3 when all names fit but at least one value is
// NULL, and -1 otherwise. columns must have at least n entries. Cells after the first n are not
// looked at, so a set or create request may carry its values behind the index.
int XML_TABLE_CheckRowCells(const XML_ROW *row, const XML_TABLE_COLUMN *columns, int n)
{
    // A row without any cell is an error even for n = 0, because this test comes before the count
    // is considered.
    if (row == nullptr || row->cells == nullptr || columns == nullptr)
        return -1;
    // A missing value is only remembered, not returned at once, because a wrong name or a missing
    // cell further on must still win with -1.
    bool null_index = false;
    int checked = 0;
    // The loop ends at the last cell or after n cells, whichever comes first, and checked tells
    // afterwards which it was. With n = 2 and a single good cell it stops at 1, and the row is
    // refused below.
    for (const XML_CELL *cell = row->cells; cell != nullptr && checked < n; cell = cell->next, checked++) {
        const XML_PARAM *param = cell->params;
        const char *column = columns[checked].name;
        // Only the length of the column's name is compared, so a parameter name may go on after
        // it: for the column genEquipEthernetSwitchCfgVIDIndex, a name with a further suffix is
        // accepted. A shorter name such as genEquipEthernetSwitchCfgVID is refused, because its
        // end differs from the next letter of the column. The NULL tests come first, as strlen and
        // strncmp need real strings.
        if (param == nullptr || param->name == nullptr || column == nullptr ||
            std::strncmp(param->name, column, std::strlen(column)) != 0)
            return -1;
        // Once set, the mark stays set: with values NULL and 5 in two index cells, the result is
        // still -3.
        null_index = null_index || param->value == nullptr;
    }
    // A short row names no row: the families would read the cells it lacks.
    if (checked < n)
        return -1;
    // -3 means a well-formed row that names no position yet. It is kept apart from -1 so that a
    // walk can begin with it: XML_VLAN_NextIndex takes the same code as the request for its first
    // VLAN, while XML_VLAN_GetRow, which needs a real index, returns it as an error.
    return null_index ? -3 : 0;
}

// Gives the parameter of cell i, counted from 0, or NULL when there is none. The parameter still
// belongs to the request row: it must not be freed by the caller and is gone when the row is
// freed. It can be written through, since the const covers the row itself and not what its cells
// point to.
XML_PARAM *XML_TABLE_IndexParam(const XML_ROW *row, int i)
{
    // A NULL row and a negative i are both turned into an empty list here, so the loop and the
    // return below need no cases of their own for them.
    const XML_CELL *cell = row != nullptr && i >= 0 ? row->cells : nullptr;
    // Takes i steps along the list. For i = 2 on a row of three cells it stops at the third; on a
    // row of two cells the second step yields NULL and ends the loop early.
    for (; cell != nullptr && i > 0; i--)
        cell = cell->next;
    // NULL therefore has two meanings, no cell at that position or a cell without a parameter, and
    // callers have to test for it before reading a name or value.
    return cell != nullptr ? cell->params : nullptr;
}
