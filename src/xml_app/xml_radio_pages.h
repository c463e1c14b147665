// The radio pages of the view table: the radio scripts the unit can run, and the outdoor
// unit's configuration, software upload and status.
#pragma once

#include "xml_entity/xml_dispatch.h"

#include <cstdint>

// "MRMC_TABLE": one row per script permutation after the list is regenerated; nothing when
// the session may not read the list or the regeneration fails.
void XML_MRMC_ViewScripts(const XML_TABLE_REQUEST *request);
// One row of a permutation record (292 bytes as the radio script module keeps it), numbered
// *row, which it advances.
void XML_MRMC_PrintScriptRow(int *row, const uint8_t *record);

// "RFU_CONFIGURATION_TABLE", "RFU_UPLOAD_TABLE", "RFU_STATUS_TABLE": a row per instance of
// the count parameter, the outdoor unit's interface index first. -1 (nothing written) when an
// instance or the count is missing.
int VIEW_rfu_configuration_table(const XML_TABLE_REQUEST *request);
int VIEW_rfu_upload_table(const XML_TABLE_REQUEST *request);
int VIEW_rfu_status_table(const XML_TABLE_REQUEST *request);
