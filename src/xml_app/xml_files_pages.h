// Two small pages: the files the unit keeps in the directories its files description names,
// each with its listing, and the configuration of the external alarm inputs.
#pragma once

#include "xml_entity/xml_dispatch.h"

// "FILES_TABLE": one row per record of "/usr/local/etc/files_list.xml", numbered from 0 at
// every request. 0, or the reader's failure (an empty table, logged).
int VIEW_files_table(const XML_TABLE_REQUEST *request);
// "EXTERNAL_ALARMS_TABLE": one row per external alarm input. 0, or -1 (nothing written)
// without the alarm inputs.
int VIEW_external_alarms_table(const XML_TABLE_REQUEST *request);
