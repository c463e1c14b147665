// The single SNMPv3 user: its createUser and rwuser lines, its password kept enciphered
// as the stored value of "v3-password" and plain in the snmp instance's user data, and the
// commands that change it. The snmp entity's tables point at the hooks and handlers here.
#pragma once

#include <cstdint>
#include <string>

typedef uint32_t ENTITY_ID;
struct DM_PARAM;

#define SNMP_V3_PASSWORD_BUF 33  // 32 characters and the NUL
#define SNMP_PASSWORD_SIZE 8     // shortest password
// The record handed to the trap sender holds 31 characters of it: longer ones are refused.
#define SNMP_PASSWORD_MAX 31
#define SNMP_V3_USERS_FILE "/var/lib/snmp/snmpd.conf"

// The net-snmp word of a security mode name ("no-security" ...) or, with algorithm set, of
// an algorithm name ("sha", "md5"); none for a name outside the table.
const char *SNMP_netsnmp_word(const char *name, bool algorithm);

// The agent's lines of the user: "createUser\t<user>\t<alg>\t\"<password>\"\tDES" and
// "rwuser\t<user>\t<mode>". -1 (nothing filled) for a user name with blanks, quotes,
// backslashes or control characters, or a password with quotes, backslashes or control
// characters, either of which would change how the agent reads the line.
int SNMP_v3_user_lines(const char *user, const char *mode_word, const char *alg_word, const char *password,
                       std::string *create_line, std::string *rwuser_line);

// Enciphers a password (at most 32 characters) into the 33-byte stored form, and back.
void SNMP_v3_encipher(const char *password, uint8_t stored[SNMP_V3_PASSWORD_BUF]);
void SNMP_v3_decipher(const uint8_t stored[SNMP_V3_PASSWORD_BUF], char password[SNMP_V3_PASSWORD_BUF]);

// The snmp Init's step: the user data (33 bytes) filled from the stored "v3-password" and
// attached to the instance. 0, or -1 with nothing attached.
int SNMP_v3_user_data_init(ENTITY_ID id);
// Copies the plain password of the instance's user data; -1 when it has none.
int SNMP_v3_plain_password(ENTITY_ID id, char out[SNMP_V3_PASSWORD_BUF]);

// Set hook and viewer of "v3-password".
int SNMP_V3_PASSWORD_Set(ENTITY_ID id, int index, int len, const void *value);
int SNMP_V3_password_Viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// Writes the rwuser line of "/etc/snmp/snmpd.conf" for the user and mode word: the agent
// configuration's writer. Until one is registered the commands fail at that step.
typedef int (*SNMP_RWUSER_WRITER)(const char *user, const char *mode_word);
void SNMP_v3_set_rwuser_writer(SNMP_RWUSER_WRITER writer);

// Handlers of "change-user-settings", "change-user-settings-web-ver" and "test-pass", and
// the completer of the first two.
int SNMP_change_user_settings(ENTITY_ID id, int argc, char **argv);
int SNMP_change_user_settings_web_version(ENTITY_ID id, int argc, char **argv);
int SNMP_change_user_settings_complete(ENTITY_ID id, int argc, char **argv, int *state, char *option);
int SNMP_test_pass(ENTITY_ID id, int argc, char **argv);
