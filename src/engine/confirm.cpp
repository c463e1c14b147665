// Confirmation texts by id.
#define DM_LOG_FILE "vrex"
#include "engine/vrex.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex confirm_mutex;
std::map<uint32_t, std::string> &confirm_texts()
{
    static auto *texts = new std::map<uint32_t, std::string>;
    return *texts;
}

}  // namespace

int DM_SetConfirmationText(uint32_t id, const char *text)
{
    DM_CHECK(text == nullptr || id == 0, ERROR);
    std::lock_guard<std::mutex> guard(confirm_mutex);
    confirm_texts()[id] = text;
    CMD_SetConfirmationTextFunc(DM_GetConfirmationText);
    return OK;
}

const char *DM_GetConfirmationText(uint32_t id)
{
    std::lock_guard<std::mutex> guard(confirm_mutex);
    auto it = confirm_texts().find(id);
    return it == confirm_texts().end() ? nullptr : it->second.c_str();
}
