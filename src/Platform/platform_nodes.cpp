// Platform operations start-up calls that belong to no entity of their own yet.
#include "Platform/Platform.h"

#include "engine/vrex.h"
#include "util/unit_root.h"

#include <cerrno>
#include <unistd.h>

int Tech_Info_remove_warning_banner()
{
    return unlink(unit_path("/etc/motd").c_str()) == 0 || errno == ENOENT ? 0 : -1;
}
