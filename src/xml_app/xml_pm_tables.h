// The PM interval tables of the row commands: one row per interval of a PM parameter,
// indexed by PM type (1 the running and 2 the completed 15-minute intervals, 3 and 4 the
// same of 24 hours), the instance where a table has one, and the interval number. Set,
// create and delete are refused.
#pragma once

#include "xml/xml_table.h"

// The four read operations of one PM table.
#define XML_PM_FAMILY(P)                                 \
    int P##_NextIndex(XML_ROW *request);                 \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply); \
    int P##_GetRow(XML_ROW *request, XML_ROW **reply);   \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply)

// "genEquipPmUtilizationCPUTable", "genEquipPmUtilizationMemTable" (96 rows a type),
// "genEquipPmRadioEthernetTable" (the radio port), "genEquipPmRadioMRMCTable",
// "genEquipPmRadioMSETable", "genEquipPmRadioXPITable", "genEquipPmSdhTable",
// "genEquipPmTrafficAggTable", "genEquipPmTrafficSLTable".
XML_PM_FAMILY(XML_PM_CPU);
XML_PM_FAMILY(XML_PM_MEM);
XML_PM_FAMILY(XML_PM_RADIO_ETH);
XML_PM_FAMILY(XML_PM_MRMC);
XML_PM_FAMILY(XML_PM_MSE);
XML_PM_FAMILY(XML_PM_XPI);
XML_PM_FAMILY(XML_PM_SDH);
XML_PM_FAMILY(XML_PM_TRAFFIC_AGG);
XML_PM_FAMILY(XML_PM_TRAFFIC_SL);
// "genEquipPmEthUtilizationTable": the bridge ports up to the radio port whose utilisation
// PM the session may read.
XML_PM_FAMILY(XML_PM_ETH_UTILIZATION);
// "genEquipPmRadioTDMTable" (the E1/T1 rows) and "genEquipPmTdmTable" (the E1/T1 rows, then
// the pseudowire card's TDM ports).
XML_PM_FAMILY(XML_PM_RADIO_TDM);
XML_PM_FAMILY(XML_PM_TDM);
// "genEquipPmPWTable": the pseudowire services in use; 1 without the pseudowire table.
XML_PM_FAMILY(XML_PM_PW);
// "genEquipPmRadioEthernetEtmTable": the radio port traffic manager's queues 1 to 8.
XML_PM_FAMILY(XML_PM_RADIO_ETM);
// "genEquipPmTrailsEndPointTable": each used endpoint of the trails with PM, indexed by PM
// type, trail id, endpoint and interval.
XML_PM_FAMILY(XML_PM_TRAILS_EP);
