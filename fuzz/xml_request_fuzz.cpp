// A back end's command line as the command framework hands it to the XML request worker:
// arbitrary words (split at NUL bytes) after one of the nine command words, against a small
// tree with one text and one integer parameter; the reply goes to the thread's XML output.
#include "engine/engine.h"
#include "engine/transaction.h"
#include "engine/vrex.h"
#include "xml/xml.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const DM_BUFFER_DESC text_desc = {16, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
const DM_INT_DESC int_desc = {nullptr, nullptr, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};

bool setup()
{
    sDM_InitEntityTables();
    sDM_InitObjPool();
    sDM_InitSessionPool();
    DM_InitTransactionPool();
    sDM_CreateRoot();
    DM_CreateEntity("platform", "p", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateParam("platform", "name", "a text", 1, 0, ALL_RW_LVL, &text_desc);
    DM_CreateIntParam("platform", "level", "a number", 1, 0, ALL_RW_LVL, &int_desc);
    DM_CreateInstance("platform", DM_ROOT_ID, 0);
    return true;
}

const int types[] = {2, 3, 4, 5, 6, 7, 8, 9, 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = setup();
    (void)ready;
    if (size == 0)
        return 0;
    std::vector<std::string> words = {".xml"};
    std::string word;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += char(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    XML_HANDLER_Request(types[data[0] % 9], int(words.size()), argv.data());
    DM_SetThreadBufferLen(0);
    return 0;
}
