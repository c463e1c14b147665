// The crypt entity: "generate-keys" runs the key script once per host key file. The script
// gets the file's path as its one argument (no shell), and a file is made only after the
// one before it.
#include "Crypt/Crypt.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char *const CRYPT = "crypt";
const char *const KEYS_CMD = "/etc/qomd/keys_cmd";
const char *const key_files[] = {"/etc/ssh/new_ssh_host_key", "/etc/ssh/new_ssh_host_rsa_key",
                                 "/etc/ssh/new_ssh_host_dsa_key"};

}  // namespace

int CRYPT_generate_keys(uint32_t, int argc, char **argv)
{
    if (argc > 0 && strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    const std::string script = unit_path(KEYS_CMD);
    for (const char *file : key_files) {
        const std::string key = unit_path(file);
        const char *args[] = {script.c_str(), key.c_str(), nullptr};
        if (util_run_argv(args, 1) != 0) {
            DM_CHECK_LINE("system_unmasked(cmd) != OK");
            return ERROR;
        }
    }
    util_sync();
    return OK;
}

int CRYPT_create_entity()
{
    static const MK_COMMAND commands[] = {
        {"generate-keys", "Generate the NE's keys", ADMIN_LVL, 0x2200, CRYPT_generate_keys, nullptr},
    };
    return MK_CreateType({CRYPT, "crypt management", nullptr, nullptr, nullptr, nullptr}, {{{}, {}, commands}});
}

int CRYPT_create_instance(ENTITY_ID parent) { return DM_CreateInstance(CRYPT, parent, 0); }
