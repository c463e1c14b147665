// The single SNMPv3 user and its password.
#include "SNMP/v3_user.h"
#include "SNMP/snmp.h"

#include "engine/vrex.h"
#include "start/global.h"
#include "util/cipher.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Bytes of password that go through the cipher. The code also uses it as the index of the closing
// NUL, so SNMP_V3_PASSWORD_BUF has to be at least one byte larger.
constexpr int CIPHER_LEN = 32;

// The mode's index links these three things: mode_words must keep the same order, and change_user
// stores the index plus one as "v3-security-mode".
const char *const mode_names[] = {"no-security", "authentication", "authentication-privacy"};
const char *const mode_words[] = {"noAuthNoPriv", "authNoPriv", "authPriv"};
// "no-auth" has to stay last: it has no partner in alg_words, so lookups of an agent word search
// the first two names only, while storing and completion use its index, 2.
const char *const alg_names[] = {"sha", "md5", "no-auth"};
const char *const alg_words[] = {"SHA", "MD5"};

// Null until SNMP_v3_set_rwuser_writer is called; change_user returns ERROR while it is null.
std::atomic<SNMP_RWUSER_WRITER> rwuser_writer{nullptr};

struct HelpRow {
    const char *word, *help;
};
const HelpRow help_rows[] = {
    {"v3-username", "SNMPv3 single user username"},
    {"v3-password", "SNMPv3 single user password - has to be at least 8 characters long"},
    {"no-security", "V3 security mode with no security but the username"},
    {"authentication", "V3 security mode with authentication validation"},
    {"authentication-privacy", "V3 security mode with both authentication and encryption of data"},
    {"sha", "SHA algorithm - used for authentication"},
    {"md5", "MD5 algorithm - used for authentication"},
    {"no-auth", "no authorisation algorithm used, none-secure mode"},
};

// A word without a row prints nothing.
void print_help(const char *word)
{
    for (const HelpRow &r : help_rows)
        if (std::strcmp(r.word, word) == 0)
            CMD_PrintColumn(2, 20, 100, 1, r.word, r.help);
}

// The index of name among the first n names, or -1 when it is absent or null. Callers use the
// index both to pick a word from a parallel table and as the stored number.
int position(const char *name, const char *const *names, int n)
{
    for (int i = 0; name != nullptr && i < n; i++)
        if (std::strcmp(name, names[i]) == 0)
            return i;
    return -1;
}

// Characters that would end or split a word of the agent's line.
bool plain_word(const char *s, bool blanks_allowed)
{
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, are not taken for negative
    // values and refused by the < 0x20 test. That test does refuse tab and newline, even where
    // blanks are allowed.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        if (*p < 0x20 || *p == 0x7f || *p == '"' || *p == '\'' || *p == '\\' || (!blanks_allowed && *p == ' '))
            return false;
    return true;
}

// Writes the user file: exactly the one createUser line, private to the agent.
int write_users_file(const std::string &line)
{
    std::string path = unit_path(SNMP_V3_USERS_FILE);
    unit_mkdirs(path.substr(0, path.rfind('/')));
    // Only makes sure the file exists before it is locked. There is no O_TRUNC, so the present
    // content stays until the lock is held.
    int created = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (created >= 0)
        close(created);
    int fd = util_flock(path.c_str());
    if (fd == -1) {
        DM_CHECK_LINE("fd == -1");
        return ERROR;
    }
    // The mode given to open counts only when the file is created; this also narrows a file that
    // already existed with wider rights.
    chmod(path.c_str(), 0600);
    // The "w" mode empties the file here, under the lock, so the one line written next replaces
    // any earlier user.
    FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) {
        DM_CHECK_LINE("config_file == NULL");
        util_funlock(path.c_str(), fd);
        return ERROR;
    }
    if (append_line(line.c_str(), f) == ERROR) {
        DM_CHECK_LINE("(append_line(file_buf, config_file) == ERROR)");
        util_funlock(path.c_str(), fd);
        std::fclose(f);
        return ERROR;
    }
    // The data is flushed, synced and closed before the lock is released, and a failure of any of
    // the three makes the result ERROR. fclose stands first in its expression so that it runs even
    // when the flush failed.
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    util_funlock(path.c_str(), fd);
    return ok ? OK : ERROR;
}

// The common part of both commands, from the checked words on.
int change_user(ENTITY_ID id, const char *who, const char *user, const char *mode, const char *alg,
                const char *password)
{
    std::string create, rwuser;
    const char *mode_word = SNMP_netsnmp_word(mode, false);
    const char *alg_word = std::strcmp(mode, "no-security") == 0 ? "SHA" : SNMP_netsnmp_word(alg, true);
    if (user == nullptr || mode_word == nullptr || alg_word == nullptr) {
        DM_LogMsg(id, 0x20, "SNMP: %s: one of the args is null!!\n", who);
        return ERROR;
    }
    if (SNMP_v3_user_lines(user, mode_word, alg_word, password, &create, &rwuser) != OK) {
        DM_ErrnoSet(5000);
        return ERROR;
    }
    if (write_users_file(create) != OK) {
        explicit_bzero(create.data(), create.size());
        return ERROR;
    }
    explicit_bzero(create.data(), create.size());
    SNMP_RWUSER_WRITER writer = rwuser_writer.load();
    if (writer == nullptr || writer(user, mode_word) == ERROR) {
        DM_CHECK_LINE("(SNMP_conf_update(username, mode) == ERROR)");
        return ERROR;
    }
    const uint32_t flags = DO_MEM | DO_HOOK | DO_FILE | DO_NOTIFY;
    if (DM_BufferSetByName(id, "v3-username", 0, int(std::strlen(user)) + 1, user, flags) != OK)
        log_err("change_user_settings: SNMPv3 username set failed for %s", user);
    uint8_t pass[SNMP_V3_PASSWORD_BUF] = {};
    std::strncpy(reinterpret_cast<char *>(pass), password, CIPHER_LEN);
    if (DM_BufferSetByName(id, "v3-password", 0, sizeof pass, pass, flags) != OK)
        log_err("change_user_settings: SNMPv3 password set failed for %s", user);
    explicit_bzero(pass, sizeof pass);
    if (DM_IntSetByName(id, "v3-security-mode", 0, uint32_t(position(mode, mode_names, 3) + 1), flags) != OK)
        log_err("change_user_settings: SNMPv3 sec. mode set failed for %s", user);
    int a = position(alg, alg_names, 3);
    if (a < 0 || DM_IntSetByName(id, "v3-auth-algorithm", 0, uint32_t(a), flags) != OK)
        log_err("change_user_settings:SNMPv3 auth. algorithm set failed for %s", user);
    util_sync();
    // The agent reads the new user on its hang-up signal.
    if (GLOBAL_IsEntityInInit(id) != 1 && SNMP_send_sighup_to_snmpd(id) != OK)
        log_err("change_user_settings: SIGHUP to the SNMP agent failed");
    return OK;
}

// Counting stops at SNMP_V3_PASSWORD_BUF, so text without a NUL within that length is not read
// further.
bool password_fits(const char *password)
{
    size_t n = strnlen(password, SNMP_V3_PASSWORD_BUF);
    return n >= SNMP_PASSWORD_SIZE && n <= SNMP_PASSWORD_MAX;
}

// The help rows of both commands; true when a help was printed.
bool help(int argc, char **argv, bool web)
{
    // The position of "--help" selects the argument explained: 1 the user name, 2 the mode, 3 the
    // algorithm, and 4 the password in the web form only. A "--help" elsewhere at the end, or at 3
    // after "no-security", prints just "<cr>".
    auto is_help = [&](int i) { return argc > i && std::strcmp(argv[i], "--help") == 0; };
    if (is_help(1)) {
        print_help("v3-username");
    } else if (is_help(2)) {
        for (const char *m : mode_names)
            print_help(m);
    } else if (is_help(3) && std::strcmp(argv[2], "no-security") != 0) {
        print_help("sha");
        print_help("md5");
        if (web)
            print_help("no-auth");
    } else if (web && is_help(4)) {
        print_help("v3-password");
    } else if (argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
    } else {
        return false;
    }
    return true;
}

// The default password (the secrets file's) of a user without security.
void default_password(char *out, size_t size)
{
    std::string def = SNMP_secret("default-v3-password");
    std::snprintf(out, size, "%s", def.c_str());
    explicit_bzero(def.data(), def.size());
}

}  // namespace

// Returns the agent's word for a command word, such as "authPriv" for "authentication-privacy" or
// "MD5" for "md5". Null means an unknown word, and "no-auth" counts as unknown here; both commands
// use this as their validity check.
const char *SNMP_netsnmp_word(const char *name, bool algorithm)
{
    int i = algorithm ? position(name, alg_names, 2) : position(name, mode_names, 3);
    if (i < 0)
        return nullptr;
    return algorithm ? alg_words[i] : mode_words[i];
}

int SNMP_v3_user_lines(const char *user, const char *mode_word, const char *alg_word, const char *password,
                       std::string *create_line, std::string *rwuser_line)
{
    DM_CHECK(user == NULL || mode_word == NULL || alg_word == NULL || password == NULL, ERROR);
    DM_CHECK(create_line == NULL || rwuser_line == NULL, ERROR);
    // The password may hold blanks because it is written between quotes; the user name is not
    // quoted and may not. Everything is checked before either line is assigned, so a refusal
    // leaves the caller's strings untouched. User "bob" with "authPriv" gives an rwuser line of
    // those three words separated by tabs.
    if (user[0] == '\0' || std::strlen(user) > 32 || !plain_word(user, false) || !plain_word(password, true))
        return ERROR;
    *create_line = std::string("createUser\t") + user + "\t" + alg_word + "\t\"" + password + "\"\tDES";
    *rwuser_line = std::string("rwuser\t") + user + "\t" + mode_word;
    return OK;
}

void SNMP_v3_encipher(const char *password, uint8_t stored[SNMP_V3_PASSWORD_BUF])
{
    // Shorter passwords are padded with zeros and longer ones cut at 32 bytes. A password of
    // exactly 32 leaves no NUL in the block, which is why decipher adds its own at index 32.
    uint8_t plain[CIPHER_LEN] = {};
    std::memcpy(plain, password, strnlen(password, CIPHER_LEN));
    RC5_EncryptBuffer(plain, stored, CIPHER_LEN);
    stored[CIPHER_LEN] = 0;
    explicit_bzero(plain, sizeof plain);
}

void SNMP_v3_decipher(const uint8_t stored[SNMP_V3_PASSWORD_BUF], char password[SNMP_V3_PASSWORD_BUF])
{
    RC5_DecryptBuffer(stored, reinterpret_cast<uint8_t *>(password), CIPHER_LEN);
    password[CIPHER_LEN] = '\0';
}

int SNMP_v3_user_data_init(ENTITY_ID id)
{
    uint8_t stored[SNMP_V3_PASSWORD_BUF] = {};
    if (DM_BufferGetByName(id, "v3-password", 0, sizeof stored, stored, DO_DEF) != OK) {
        DM_CHECK_LINE("err!=OK");
        return ERROR;
    }
    // Holds the plain password that SNMP_v3_plain_password and the set hook later reach through
    // the entity's user data. It is freed here only if attaching it fails.
    auto *data = static_cast<char *>(calloc(1, SNMP_V3_PASSWORD_BUF));
    if (data == nullptr) {
        DM_CHECK_LINE("snmp_userdata == NULL");
        return ERROR;
    }
    // A store that never passed through the hook holds the plain default.
    std::string def = SNMP_secret("default-v3-password");
    // The comparison includes the closing NUL, so a stored value that merely begins with the
    // default does not match. The size test keeps both the comparison and the copy within the
    // buffers.
    if (!def.empty() && def.size() < SNMP_V3_PASSWORD_BUF && std::memcmp(stored, def.c_str(), def.size() + 1) == 0)
        std::memcpy(data, def.c_str(), def.size() + 1);
    else
        SNMP_v3_decipher(stored, data);
    explicit_bzero(stored, sizeof stored);
    explicit_bzero(def.data(), def.size());
    if (DM_SetUserData(id, data) == ERROR) {
        explicit_bzero(data, SNMP_V3_PASSWORD_BUF);
        free(data);
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    return OK;
}

// Gives ERROR until SNMP_v3_user_data_init has attached the password. The caller owns the plain
// copy and has to wipe it.
int SNMP_v3_plain_password(ENTITY_ID id, char out[SNMP_V3_PASSWORD_BUF])
{
    const char *data = static_cast<const char *>(DM_GetUserData(id));
    if (data == nullptr)
        return ERROR;
    std::memcpy(out, data, SNMP_V3_PASSWORD_BUF);
    out[CIPHER_LEN] = '\0';
    return OK;
}

// Keeps two forms in step: the user data takes the plain password for the trap filter, and the
// caller's buffer is turned into the enciphered form.
int SNMP_V3_PASSWORD_Set(ENTITY_ID id, int, int len, const void *value)
{
    // The start-up pass re-applies the enciphered store as it is.
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    char *data = static_cast<char *>(DM_GetUserData(id));
    if (data == nullptr) {
        log_err("Failed to fetch user_data");
        return ERROR;
    }
    // The value is enciphered where it lies, so the engine stores the enciphered form: a
    // shorter buffer than the stored form cannot take it.
    if (value == nullptr || len < SNMP_V3_PASSWORD_BUF) {
        DM_CHECK_LINE("len < SNMP_V3_PASSWORD_BUF");
        return ERROR;
    }
    char plain[SNMP_V3_PASSWORD_BUF] = {};
    // The plain text is copied out first because enciphering overwrites value. Only 32 bytes are
    // taken, so the last byte of plain stays 0 and ends the text in the user data.
    std::memcpy(plain, value, CIPHER_LEN);
    std::memcpy(data, plain, SNMP_V3_PASSWORD_BUF);
    SNMP_v3_encipher(plain, static_cast<uint8_t *>(const_cast<void *>(value)));
    explicit_bzero(plain, sizeof plain);
    DM_SecurityLog("SNMP v3 password changed.");
    return OK;
}

int SNMP_V3_password_Viewer(int dir, char *text, void *, int len, int, DM_PARAM *)
{
    // Text input is refused and the user pointed to the command, which also rewrites the agent's
    // files; setting the parameter alone would not.
    if (dir != TO_STR) {
        CMD_printf("Use: change-user-settings\n");
        return ERROR;
    }
    // Eight asterisks and the NUL need 9 bytes. The mask has a fixed length, so it does not show
    // how long the password is.
    if (text == nullptr || len < 9)
        return ERROR;
    std::snprintf(text, size_t(len), "%s", "********");
    return OK;
}

void SNMP_v3_set_rwuser_writer(SNMP_RWUSER_WRITER writer) { rwuser_writer.store(writer); }

int SNMP_change_user_settings(ENTITY_ID id, int argc, char **argv)
{
    // Checked before anything is written, because the password hook fails without user data, and
    // by that time the user file would already have been replaced.
    if (DM_GetUserData(id) == nullptr) {
        DM_CHECK_LINE("snmp_userdata == NULL");
        return ERROR;
    }
    if (help(argc, argv, false))
        return OK;
    DM_LogMsg(id, 0x20, "SNMP: SNMP_change_user_settings: argc = %d\n", argc);
    if (argc < 4) {
        DM_CHECK_LINE("(argc < 4)");
        DM_ErrnoSet(5000);
        return ERROR;
    }
    if (SNMP_netsnmp_word(argv[2], false) == nullptr) {
        DM_LogMsg(id, 0x20, "SNMP: SNMP_change_user_settings: one of the args is null!!\n");
        return ERROR;
    }
    // One byte more than the length given to DM_GetLine; the last byte is set to 0 after the read,
    // so the text is ended even if the input fills the rest.
    char pass[SNMP_V3_PASSWORD_BUF + 1] = "";
    // A user without security is not asked for a password, but createUser still needs one, so the
    // default is used. The fourth word must be present even then, as argc was checked above.
    if (std::strcmp(argv[2], "no-security") == 0) {
        default_password(pass, sizeof pass);
    } else {
        if (SNMP_netsnmp_word(argv[3], true) == nullptr) {
            DM_LogMsg(id, 0x20, "SNMP: SNMP_change_user_settings: one of the args is null!!\n");
            return ERROR;
        }
        if (DM_GetLine("Enter SNMPv3 Password:", SNMP_V3_PASSWORD_BUF, pass, ECHO_OFF) != OK) {
            log_err("change_user_settings:SNMP getting password failed");
            // An emptied buffer makes a failed read end in the length check below.
            pass[0] = '\0';
        }
        pass[SNMP_V3_PASSWORD_BUF] = '\0';
        if (!password_fits(pass)) {
            explicit_bzero(pass, sizeof pass);
            DM_CHECK_LINE("(strnlen(pass_buf, SNMP_V3_USERNAME_SIZE+1)<SNMP_PASSWORD_SIZE)");
            DM_ErrnoSet(5001);
            return ERROR;
        }
    }
    int err = change_user(id, "SNMP_change_user_settings", argv[1], argv[2], argv[3], pass);
    explicit_bzero(pass, sizeof pass);
    return err;
}

int SNMP_change_user_settings_web_version(ENTITY_ID id, int argc, char **argv)
{
    if (DM_GetUserData(id) == nullptr) {
        DM_CHECK_LINE("snmp_userdata == NULL");
        return ERROR;
    }
    if (help(argc, argv, true))
        return OK;
    DM_LogMsg(id, 0x20, "SNMP: SNMP_change_user_settings_web_version: argc = %d\n", argc);
    if (argc < 5) {
        DM_CHECK_LINE("(argc < 5)");
        DM_ErrnoSet(5000);
        return ERROR;
    }
    // Unlike the interactive command, the password comes as the fifth word, so argc must be at
    // least 5 even for "no-security", where that word is ignored in favour of the default.
    bool no_security = std::strcmp(argv[2], "no-security") == 0;
    char pass[SNMP_V3_PASSWORD_BUF + 1] = "";
    if (no_security)
        default_password(pass, sizeof pass);
    else
        std::snprintf(pass, sizeof pass, "%s", argv[4]);
    if (!no_security && !password_fits(argv[4])) {
        explicit_bzero(pass, sizeof pass);
        DM_CHECK_LINE("(strnlen(pass_buf, SNMP_V3_USERNAME_SIZE+1)<SNMP_PASSWORD_SIZE)");
        DM_ErrnoSet(5001);
        return ERROR;
    }
    int err = change_user(id, "SNMP_change_user_settings_web_version", argv[1], argv[2], argv[3], pass);
    explicit_bzero(pass, sizeof pass);
    return err;
}

int SNMP_change_user_settings_complete(ENTITY_ID, int argc, char **argv, int *state, char *option)
{
    // argc counts the word being completed: 3 offers the modes, 4 the algorithms that suit the
    // mode already typed. After "no-security" the only offer is "no-auth", the entry at index 2.
    if (argc == 3)
        return CMD_CompleteFromList(state, option, mode_names, 3);
    if (argc == 4 && std::strcmp(argv[2], "no-security") == 0)
        return CMD_CompleteFromList(state, option, alg_names + 2, 1);
    if (argc == 4)
        return CMD_CompleteFromList(state, option, alg_names, 2);
    return ERROR;
}

// With a fixed key the enciphered bytes give the password away: the diagnostic tells only
// whether the stored value reads and whether a text survives the round trip.
int SNMP_test_pass(ENTITY_ID id, int argc, char **argv)
{
    if (argc < 2)
        return OK;
    uint8_t stored[SNMP_V3_PASSWORD_BUF] = {};
    if (DM_BufferGetByName(id, "v3-password", 0, sizeof stored, stored, DO_DEF) == OK)
        CMD_printf("real pass: stored, %d bytes\n", SNMP_V3_PASSWORD_BUF);
    else
        CMD_printf("real pass: Get Failed\n");
    explicit_bzero(stored, sizeof stored);
    uint8_t enciphered[SNMP_V3_PASSWORD_BUF];
    char back[SNMP_V3_PASSWORD_BUF];
    SNMP_v3_encipher(argv[1], enciphered);
    SNMP_v3_decipher(enciphered, back);
    // Only the first 32 characters are compared, as the cipher keeps no more: a text of 40
    // characters still reports "ok" if its first 32 come back.
    CMD_printf("pass: round trip %s\n", std::strncmp(back, argv[1], CIPHER_LEN) == 0 ? "ok" : "failed");
    explicit_bzero(back, sizeof back);
    return OK;
}
