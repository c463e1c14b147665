// The description files read at start-up (names, help texts, privileges, confirmations,
// alarm texts, error texts) and the confirmation-text table they fill.
#pragma once

#include <cstdint>

// Each reads one description file and applies its records one by one; a record that
// cannot be applied is logged with the file's name and skipped. 0, or -1 when the file is
// missing or malformed (records before the fault stay applied). Called at start-up.
int DM_LoadParamsXML(const char *path);
int DM_LoadAlarmsXML(const char *path);
int DM_LoadCommandsXML(const char *path);
int DM_LoadConfirmationXML(const char *path);
int DM_LoadErrnoXML(const char *path);
// The five files of the unit in their order; a missing or damaged file leaves the
// modules' own texts. Always 0.
int DM_LoadDescriptionFiles();

// The confirmation text of an id (copied in); 0 or -1 (no text).
int DM_SetConfirmationText(uint32_t id, const char *text);
// nullptr when the id has no text. Texts are only added at start-up.
const char *DM_GetConfirmationText(uint32_t id);
