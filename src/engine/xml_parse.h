// The description files read at start-up (names, help texts, privileges, confirmations,
// alarm texts, error texts) and the confirmation-text table they fill.
#pragma once

#include "engine/dm_error.h"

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
// How many description files were read so far (start-up tells whether its builder read them).
uint32_t sDM_DescriptionLoads();

// Files of the same form written from the running engine, for the tools that keep the
// description files. 0, or -1 with DM error 13 when the file cannot be created. With
// values 1 the parameter file lists the value names of the integer parameters instead.
int DM_CreateParamXML(const char *path, int values);
int DM_CreateCommandXML(const char *path);
int DM_CreateAlarmXML(const char *path);

// XML output of the calling thread to its client, gathered in a 1024-byte buffer of the
// thread and sent as XML reply chunks of at most 1022 bytes (a piece of 1024 bytes or more
// goes out at once as a chunk of its own). A thread without a client sends nothing.
// 0, or -1 when the buffer cannot be allocated or the text cannot be formatted.
int DM_XMLWrite(const void *data, int length);
int XMLPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sends what the buffer holds; 0.
int DM_XMLFlush();

// A parameter's XML viewer writes the parameter's XML through XMLPrint; access is 1 read,
// 2 read and set, 3 neither or inhibited. -1 when the descriptor does not exist.
int DM_AddXMLViewer(const char *type_name, const char *name, DM_XML_HOOK viewer);
// Runs the viewer with the engine lock released and at privilege 4, where the thread is
// left; the viewer's result, or -1 when the parameter or its viewer is missing.
int DM_GetXMLParamByName(ENTITY_ID id, const char *name, int index);
// The same for a value a view shows as its own (a list the page reads at privilege 4): read
// access even where the session may not read the parameter itself; set access only where
// it may set it.
int DM_GetXMLPageParamByName(ENTITY_ID id, const char *name, int index);
int DM_GetXMLParam(const char *path);

struct DM_PARAM;

// The confirmation text of an id (copied, with "\n" pairs made newlines); a second text
// replaces the first. 0, or -1 without a text.
int DM_SetConfirmationText(uint32_t id, const char *text);
// nullptr when the id has no text. Texts are only added at start-up.
const char *DM_ConfirmationText(uint32_t id);
// The text to show: none for id 0, or when a confirmation value is set and value differs.
const char *sDM_ConfirmationIfValue(uint32_t id, const char *confirm_value, const char *value);
// The text to confirm before setting the parameter to value (empty: none needed). -1 when
// the set would be refused anyway or the parameter is missing; a text longer than the
// buffer is left out. Takes the global lock.
int DM_GetParamConfirmationText(const char *path, const char *value, char *text, int length);
// The descriptor's confirmation text and value (each empty when none, at most length
// bytes). 0 or -1 (no such parameter).
int DM_GetConfirmationData(const char *path, char *value, char *text, int length);

// CRC of the values of every parameter in the branch whose creation flags match
// ((flags ^ value) & mask) == 0; the walk's result, *signature holds what was added.
int DM_BranchSignature(ENTITY_ID id, uint32_t value, uint32_t mask, uint32_t *signature);
// The first four bytes big-endian, inverted, then the CRC over the rest, inverted; -1
// when the file cannot be opened (the same word as an empty file's).
uint32_t DM_FileSignature(const char *path);
