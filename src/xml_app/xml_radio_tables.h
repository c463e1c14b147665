// The row families of the radio link and its auxiliary channels: the radio scripts, the
// adaptive modulation state, the modem status, the far-end unit, the outdoor unit's
// configuration, status and internal software download, the user channel and the wayside
// channel. The unit has one radio (radio id 1, instance number 0).
#pragma once

#include "xml/xml_table.h"

#define XML_RADIO_FAMILY(P)                                    \
    int P##_NextIndex(XML_ROW *request);                       \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply);       \
    int P##_GetRow(XML_ROW *request, XML_ROW **reply);         \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply);     \
    int P##_SetRow(XML_ROW *request);

// "genEquipRadioMRMCScriptTable" (read-only; -1 while the radio interface is disabled).
XML_RADIO_FAMILY(XML_RADIO_SCRIPT)
// "genEquipRadioMRMCTable": the selected script and the ACM degrade alarm are written.
XML_RADIO_FAMILY(XML_RADIO_MRMC)
// "genEquipRadioStatusTable" (read-only).
XML_RADIO_FAMILY(XML_RADIO_STATUS)
// "genEquipRemoteRadioTable": the far-end unit's settings written directly.
XML_RADIO_FAMILY(XML_REMOTE_RADIO)
// "genEquipRfuCfgTable", "genEquipRfuStatusTable" (read-only), "genEquipRfuUploadTable".
XML_RADIO_FAMILY(XML_RFU_CFG)
XML_RADIO_FAMILY(XML_RFU_STATUS)
XML_RADIO_FAMILY(XML_RFU_UPLOAD)
// "genEquipInterfacesAuxUserChanTable" (ifIndex 21), "genEquipInterfacesAuxWaySideTable" (31).
XML_RADIO_FAMILY(XML_AUX_USER_CHANNEL)
XML_RADIO_FAMILY(XML_AUX_WAYSIDE)

#undef XML_RADIO_FAMILY
