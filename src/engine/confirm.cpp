// Confirmation texts by id, and the CRC signatures of a sub-tree's values and of a file.
#define DM_LOG_FILE "vrex"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/text_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Texts are only added at start-up, before any pointer to one is handed out.
std::mutex confirm_mutex;
std::map<uint32_t, const char *> &confirm_texts()
{
    static auto *texts = new std::map<uint32_t, const char *>;
    return *texts;
}

const char *command_confirm_text(uint32_t id) { return DM_ConfirmationText(id); }

}  // namespace

// The map owns a malloc'd copy of the text, made before the mutex is taken, so a null text or a
// failed allocation leaves the earlier entry as it was. Each successful call also registers the
// lookup function, so no separate set-up call is needed here.
int DM_SetConfirmationText(uint32_t id, const char *text)
{
    if (text == nullptr) {
        log_err("no confirmation text for id=%d", int(id));
        return ERROR;
    }
    char *copy = sDM_ConvertCR(text);
    DM_CHECK(copy == NULL, ERROR);
    {
        std::lock_guard<std::mutex> guard(confirm_mutex);
        // A new id gets a null slot, so the free does nothing the first time; a repeated id gives
        // up its old copy.
        const char *&slot = confirm_texts()[id];
        std::free(const_cast<char *>(slot));
        slot = copy;
    }
    CMD_SetConfirmationTextFunc(command_confirm_text);
    return OK;
}

const char *DM_ConfirmationText(uint32_t id)
{
    std::lock_guard<std::mutex> guard(confirm_mutex);
    auto it = confirm_texts().find(id);
    return it == confirm_texts().end() ? nullptr : it->second;
}

const char *sDM_ConfirmationIfValue(uint32_t id, const char *confirm_value, const char *value)
{
    if (id == 0)
        return nullptr;
    // With a confirm value set, only that exact text asks: for "1", the value "1" yields the text,
    // while "01" or null yields none. Without one, every value asks.
    if (confirm_value != nullptr && *confirm_value != '\0' &&
        (value == nullptr || *value == '\0' || std::strcmp(confirm_value, value) != 0))
        return nullptr;
    return DM_ConfirmationText(id);
}

int DM_GetParamConfirmationText(const char *path, const char *value, char *text, int length)
{
    DM_CHECK(path == NULL || text == NULL || length <= 0, ERROR);
    *text = '\0';
    // The trial set comes first, so a value the parameter refuses ends in ERROR with an empty text
    // rather than a question.
    if (DM_SetParam(path, 0, value != nullptr ? value : "", DO_TEST) != OK)
        return ERROR;
    DM_LOCK();
    DM_PARAM *param = sDM_FindParamByPath(path);
    if (param == nullptr) {
        DM_CHECK_LINE("param == NULL");
        DM_UNLOCK();
        return ERROR;
    }
    const char *str = sDM_ConfirmationIfValue(param->param_base->confirm_id, param->param_base->confirm_value, value);
    if (str != nullptr) {
        if (std::strlen(str) + 1 > size_t(length))
            DM_CHECK_LINE("strlen(str) + 1 > length");
        else
            std::memcpy(text, str, std::strlen(str) + 1);
    }
    DM_UNLOCK();
    return OK;
}

// Tests no value: it hands out the text together with the value that calls for it and leaves the
// comparison to the caller. The one length bounds both buffers, so each must hold that many bytes.
int DM_GetConfirmationData(const char *path, char *value, char *text, int length)
{
    DM_CHECK(path == NULL || value == NULL || text == NULL || length <= 0, ERROR);
    DM_LOCK();
    DM_PARAM *param = sDM_FindParamByPath(path);
    if (param == nullptr) {
        DM_CHECK_LINE("param == NULL");
        DM_UNLOCK();
        return ERROR;
    }
    const char *str = DM_ConfirmationText(param->param_base->confirm_id);
    xstrncpy(text, str != nullptr ? str : "", size_t(length));
    const char *cv = param->param_base->confirm_value;
    xstrncpy(value, cv != nullptr ? cv : "", size_t(length));
    DM_UNLOCK();
    return OK;
}

namespace {

// One step of the walk in DM_BranchSignature. The running CRC comes in through arg and passes
// through the signature hook of each instance, counted from 1; a parameter that is not found or
// has no hook leaves it unchanged and still returns OK.
int add_signature(ENTITY_ID id, const char *name, int, void *arg)
{
    auto *crc = static_cast<uint32_t *>(arg);
    DM_LOCK();
    DM_PARAM *param = sDM_FindParam(id, name);
    if (param == nullptr) {
        DM_CHECK_LINE("param == NULL");
        DM_UNLOCK();
        return OK;
    }
    DM_PARAM_SIGNATURE sig = param->param_base->signature;
    for (int i = 1; sig != nullptr && i <= param->instances; i++) {
        sig(param, i, crc);
        DM_LogMsg(id, DM_DEBUG_SIGNATURE, "%d/%s[%d]->%u\n", int(id), name, i, *crc);
    }
    DM_UNLOCK();
    return OK;
}

}  // namespace

// The result is written even when the walk returns an error, so callers must check the return
// value before using it.
int DM_BranchSignature(ENTITY_ID id, uint32_t value, uint32_t mask, uint32_t *signature)
{
    DM_CHECK(signature == NULL, ERROR);
    uint32_t crc = 0;
    int err = DM_DoAllBranch(id, value, mask, &crc, add_signature);
    *signature = crc;
    return err;
}

uint32_t DM_FileSignature(const char *path)
{
    FILE *fh = path != nullptr ? std::fopen(path, "rb") : nullptr;
    DM_CHECK(fh == NULL, uint32_t(-1));
    uint8_t head[4] = {0, 0, 0, 0};
    size_t n = std::fread(head, 1, sizeof head, fh);
    uint32_t crc = ~be_get32(head);
    // A file under four bytes ends here: the result is the complement of its bytes padded with
    // zeros, without a CRC pass.
    if (n < sizeof head) {
        std::fclose(fh);
        return crc;
    }
    uint8_t block[4096];
    while ((n = std::fread(block, 1, sizeof block, fh)) > 0)
        crc32_stream(&crc, block, uint32_t(n));
    std::fclose(fh);
    return ~crc;
}
