// Nodes of the platform subsystem that start-up makes and that hold nothing of their own
// yet: the optional daughter board, instance 0 under the platform.
#include "Platform/Platform.h"

#include "engine/vrex.h"
#include "util/unit_root.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr uint32_t DB_TYPE_PW_CARD = 16;

int create_type(const char *name, const char *info)
{
    return DM_CreateEntity(name, info, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int DAUGHTER_BOARD_create_entity() { return create_type("daughter-board", "DaughterBoard"); }
int DAUGHTER_BOARD_create_instance(ENTITY_ID parent) { return DM_CreateInstance("daughter-board", parent, 0); }

int DAUGHTER_BOARD_is_pw_card()
{
    uint32_t type = 0;
    return DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) == OK && type == DB_TYPE_PW_CARD ? 1 : 0;
}

int Tech_Info_remove_warning_banner()
{
    return unlink(unit_path("/etc/motd").c_str()) == 0 || errno == ENOENT ? 0 : -1;
}
