// The security log: logins, refused accesses and account changes, stamped with the session's
// user, source, client address and time, kept newest first (2000 records) in the
// "security-log" instance and in "/var/log/security.log", enciphered under the unit's list
// key. Writers run on any thread and only send a notification; the instance's notify
// engine keeps the list and writes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

#define SECURITY_LOG_FILE "/var/log/security.log"
#define SECURITY_LOG_REC_SIZE 244
#define SECURITY_LOG_MAX 2000
#define SECURITY_LOG_TEXT_LEN 120
#define NOTIFY_SECURITY_LOG 11

// The host key whose digest is the unit's list key.
#define SSH_HOST_KEY_FILE "/etc/ssh/ssh_host_rsa_key"
// The list key used while the unit has no host key: the first line of this owner-only
// file, at most 32 characters; absent, the product's default text.
#define LIST_KEY_FILE "/etc/qomd/list.key"

// Writing: 0, or -1 when no security-log instance runs yet ("%s: no server for message %s")
// or the notification cannot be sent. Texts are cut to 119 characters.
int DM_SecurityLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int DM_SecurityLogLine(const char *text);
// The text under the given user name instead of the session's; -1 without a name.
int DM_SecurityLogEntry(const char *user, const char *text);
// After a refused access check: logs the refusal when the thread's pending DM error code is
// 9 (an inhibited parameter, code 22, logs nothing), as a refusal (sDM_SecurityLogRefusal).
// The code stays pending.
int DM_SecurityLogGetDenied(const DM_PARAM *param);
int DM_SecurityLogSetDenied(const DM_PARAM *param);
// A refusal of the session's account: written at most once a minute for the account (its
// client uid), whatever was refused, with " (uid U)" after the text; the account's refusals
// counted in the minute are written as one row ("N more refused from uid U") when it ends.
// Refusal rows are kept apart: at most a fifth of the log, and never in place of another
// record. 1 when the row was written, 0 when it was counted, -1 as DM_SecurityLog.
int sDM_SecurityLogRefusal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The login path (a trusted peer) reports a login of user from the client address addr
// (network order; 0 is none) with its entry; a session of that account may then take that
// address as its own. The last few addresses of the last few hundred accounts are kept.
void sDM_NoteLoginAddress(const char *user, uint32_t addr);
bool sDM_LoginAddressKnown(const char *user, uint32_t addr);

// "cli", "web", "snmp", "nms", any other source "internal".
const char *DM_ClientSourceName(int source);
// The source name a log shows: "terminal" for the CLI without client address.
const char *sDM_LogSourceName(int source, uint32_t addr);

// Start step: the "log-srv" and "security-log" types, then the configuration change log's
// when recording is on. 0 or -1.
int sDM_LogSrvCreate();
// The "log-srv" instance under parent with the security log and, when recording is on, the
// configuration change log; -1 when an instance cannot be made.
int DM_LogSrvCreateInstance(ENTITY_ID parent);
// The security-log instance once its Init ran, else 0.
ENTITY_ID DM_SecurityLogServer();

// The list key from the host key's MD5 digest, or the fallback setting; sets DM_SetListKey.
int sDM_MakeListKey();

// Shared by the security and configuration change logs.
// Log records are ordered by the number in their first four bytes, highest first.
int sDM_LogNumberCompare(const void *a, const void *b);
// The path of an instance's list parameter ("" when the instance has none).
std::string sDM_LogListPath(ENTITY_ID id, const char *list);
// Copies at most size-1 characters into a zeroed field, control characters written as
// "\n", "\r", "\t" or "\xHH" so that no text can start a line of its own in a display
// (an escape that does not fit is left out whole); reads a field up to its first zero.
void sDM_LogPutText(uint8_t *field, size_t size, const char *text);
std::string sDM_LogGetText(const uint8_t *field, size_t size);
// Loads a log list from its enciphered file (a missing file leaves it empty). A file that
// does not open under the key is deleted, the event raised and the list left empty. The
// highest record number goes to *number. 0; -1 when the loaded list cannot be counted, -2
// when its first record cannot be read.
int sDM_LogLoad(ENTITY_ID id, const char *list, const char *file, const char *key, const char *event,
                uint32_t *number);
// "%d/%b-%H:%M:%S" of the local time, and the dotted form of an address kept in network
// order, for the log displays.
void sDM_LogTimeText(uint32_t seconds, char *out, int size);
void sDM_LogAddrText(const uint8_t *addr, char *out, int size);
