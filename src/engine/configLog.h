// The configuration change log: every user change of a parameter and every run of a logged
// command, stamped with user, source, client address and time. Records are made on the
// changing thread and sent to the "config-log" instance, which runs on its own engine, keeps
// the newest 2000 in a list and writes them to "/var/log/config.log" enciphered under the
// unit's list key.
#pragma once

#include <cstdint>

#include "engine/vrex.h"

struct DM_PARAM;

#define CONFIG_LOG_FILE "/var/log/config.log"
#define CONFIG_LOG_DUMP_FILE "/var/log/config_unit_info.log"
#define CONFIG_LOG_REC_SIZE 448
#define CONFIG_LOG_MAX 2000
#define CONFIG_LOG_PATH_LEN 255
#define CONFIG_LOG_TEXT_LEN 120
#define CONFIG_LOG_VALUE_LEN 60  // old and new value texts of a parameter record

// Record types.
#define CONFIG_LOG_CMD 1
#define CONFIG_LOG_PARAM 2
#define CONFIG_LOG_PARAM_P 3  // a persistent parameter
#define CONFIG_LOG_TEXT 4

// Notification types of the config-log instance.
#define NOTIFY_CONFIG_ADD 13
#define NOTIFY_CONFIG_ADD_RAW 14
#define NOTIFY_CONFIG_CLEAR 15

// What the log shows in place of a secret parameter's values.
#define CONFIG_LOG_SECRET_TEXT "*****"

// The thread-flag bits (DM_GetConfigLogFlags): inside a command logged as a whole, and
// changes made by a user. A set is recorded when the two bits together equal USER.
#define CONFIG_LOG_FLAG_IN_CMD 1u
#define CONFIG_LOG_FLAG_USER 2u

// A change message: the changing thread's session, then the record's fields from the time on.
struct CONFIG_LOG_MSG {
    DM_SessionCtx session;
    uint32_t time;
    uint32_t type;
    char path[CONFIG_LOG_PATH_LEN];
    char text[CONFIG_LOG_TEXT_LEN];  // parameter records: old value text, then new value text
};

// Fills the head of a message (session, time, type; empty path and text). 0.
int DM_ConfigLogEntryInit(CONFIG_LOG_MSG *msg, int type);
// Sends the message to the config-log instance; 0, or -1 (logged) when it cannot be sent.
int DM_ConfigLogEntryAddParam(const CONFIG_LOG_MSG *msg);
// Sends a complete stored record (448 bytes), one copied from the active unit; 0 or -1.
int DM_ConfigLogAddEntry(const void *record);
// A TEXT record with an empty path and a text of at most 119 characters.
int sDM_ConfigLogAddText(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The process-wide recording switch (main turns it on before DM_Init).
int DM_ConfigLogEnable(int flag);
int DM_ConfigLogIsEnabled();
// Marks the thread's changes as user changes until Leave puts the saved word back; -1
// without a place for the saved word.
int DM_ConfigLogUserModeEnter(uint32_t *saved);
int DM_ConfigLogUserModeLeave(uint32_t saved);
// The source hook: sources 7, 8, 10 and 12 (cli, web, snmp, nms) make user changes.
void config_LogSourceUpdate(int source);
// The protection module's flag: 1 on the active unit of a 1+1 pair, whose records each go
// to "copy-text-to-standby" for the standby unit's log; 0.
int DM_ConfigLogSetMateFlag(int flag);

// The "config-log" type with its list, buffer, event and commands, and the debug commands.
// 0 or -1.
int sDM_ConfigLogSrvCreate();
// Its engine and instance under the log-srv instance; the new id or -1.
int sDM_ConfigLogSrvInstanceCreate(ENTITY_ID log_srv);
// The config-log instance once its Init ran, else 0.
ENTITY_ID DM_ConfigLogServer();
// Writes the plain-text dump "/var/log/config_unit_info.log" (mode 0600); 0 or -1.
int DM_ConfigLogUnitInfoFileCreate();

// The set flows of the integer and buffer types. Begin (global lock held, before the set
// hook) decides whether the set is recorded, and when it is fills msg with the old value
// text and returns 1; else 0. End, after a successful set, adds the new value text and the
// path and sends the record.
int sDM_ConfigLogSetBegin(DM_PARAM *param, int index, uint32_t flags, bool differs, CONFIG_LOG_MSG *msg);
void sDM_ConfigLogSetEnd(DM_PARAM *param, int index, CONFIG_LOG_MSG *msg);
