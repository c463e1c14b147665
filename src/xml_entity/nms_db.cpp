// The NMS value map and its loader (expat, the file read in 1000-byte chunks).
#include "xml_entity/nms_db.h"

#include "util/database.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <mutex>

namespace {

// Keeps a keyed map from internal texts to display texts, filled from an XML file and extended on
// demand. The loader feeds the file to expat, whose callbacks collect one value and one usrval
// text and store them when the enclosing pair element closes. A lookup that finds nothing derives
// a display text and adds it to the same map. Loader and lookups share one mutex, and each creates
// the map if it does not exist yet.
constexpr uint32_t NMS_DB_BUCKETS = 2048;
constexpr uint32_t NMS_DB_KEY = 1;
constexpr int CHUNK = 1000;
constexpr int TEXT_SIZE = 100;  // each text holds at most 99 characters

enum State { OUTSIDE = 0, IN_VALUE = 1, IN_USRVAL = 2, IN_PAIR = 100 };

DB *nms_db = nullptr;
// The keyed table has no lock of its own; lookups run on many request and job threads.
std::mutex nms_db_mutex;

struct Parse {
    XML_Parser parser;
    const char *path;
    char value[TEXT_SIZE];
    char usrval[TEXT_SIZE];
    int pos;
    int state;
    bool value_seen;
    bool usrval_seen;
    bool too_long;  // a text of this pair did not fit: the pair is dropped
};

// Resets the collected pair but leaves parser and path alone, so it can run between pairs in the
// middle of a parse.
void clear(Parse *p)
{
    std::memset(p->value, 0, sizeof p->value);
    std::memset(p->usrval, 0, sizeof p->usrval);
    p->pos = 0;
    p->state = OUTSIDE;
    p->value_seen = p->usrval_seen = p->too_long = false;
}

int state_of(const char *name)
{
    if (std::strcmp(name, "value") == 0)
        return IN_VALUE;
    if (std::strcmp(name, "usrval") == 0)
        return IN_USRVAL;
    if (std::strcmp(name, "Parameters_Values") == 0)
        return IN_PAIR;
    return OUTSIDE;
}

void XMLCALL on_start(void *arg, const char *name, const char **)
{
    Parse *p = static_cast<Parse *>(arg);
    p->state = state_of(name);
}

void XMLCALL on_text(void *arg, const char *data, int len)
{
    Parse *p = static_cast<Parse *>(arg);
    if (p->state != IN_VALUE && p->state != IN_USRVAL)
        return;
    // Expat may deliver one text in several pieces, so each piece is appended at pos, which on_end
    // sets back to 0. With 95 characters held, a piece of 10 makes 105, over the limit of 99.
    char *text = p->state == IN_VALUE ? p->value : p->usrval;
    // The file's texts must fit their 100-byte buffers; a longer one drops its pair.
    if (p->pos + len > TEXT_SIZE - 1) {
        if (!p->too_long)
            log_err("NMS value file %s line %lu: a text of %d characters or more, the pair is dropped", p->path,
                    (unsigned long)XML_GetCurrentLineNumber(p->parser), TEXT_SIZE);
        p->too_long = true;
        return;
    }
    std::memcpy(text + p->pos, data, size_t(len));
    p->pos += len;
}

void store(const char *value, const char *usrval)
{
    // The map keeps the pointer as a number, so it needs a copy that outlives the parse buffers.
    // The copy is freed here only if the map did not take it.
    char *copy = strdup(usrval);
    if (copy == nullptr || DB_Add(nms_db, value, NMS_DB_KEY, uintptr_t(copy)) != 0) {
        log_err("Fail to add to hash = %s ", value);
        std::free(copy);
    }
}

void XMLCALL on_end(void *arg, const char *name)
{
    Parse *p = static_cast<Parse *>(arg);
    p->state = state_of(name);
    if (p->state == IN_USRVAL) {
        // An empty usrval does not count as seen, so its pair is not stored; an empty value
        // element does count.
        if (p->pos > 0)
            p->usrval_seen = true;
        p->usrval[p->pos] = '\0';
    } else if (p->state == IN_VALUE) {
        p->value[p->pos] = '\0';
        p->value_seen = true;
    } else if (p->state == IN_PAIR) {
        if (p->value_seen && p->usrval_seen && !p->too_long)
            store(p->value, p->usrval);
        // Runs whether or not the pair was stored, so no text or too_long mark carries over to the
        // next pair.
        clear(p);
    }
    p->state = OUTSIDE;
    p->pos = 0;
}

}  // namespace

int NMS_DB_LoadFile(const char *path)
{
    std::lock_guard<std::mutex> hold(nms_db_mutex);
    if (nms_db == nullptr && (nms_db = DB_Create(NMS_DB_BUCKETS)) == nullptr) {
        log_err("cannot create NMS_DB ");
        return -1;
    }
    FILE *file = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (file == nullptr) {
        log_err("cannot open file %s", path != nullptr ? path : "");
        return -1;
    }
    Parse p;
    clear(&p);
    p.path = path;
    p.parser = XML_ParserCreate(nullptr);
    char *buffer = static_cast<char *>(std::malloc(CHUNK));
    if (p.parser == nullptr || buffer == nullptr) {
        log_err("Fail to allocate buffer with the size of = %d ", CHUNK);
        if (p.parser != nullptr)
            XML_ParserFree(p.parser);
        std::free(buffer);
        std::fclose(file);
        return -1;
    }
    XML_SetUserData(p.parser, &p);
    XML_SetElementHandler(p.parser, on_start, on_end);
    XML_SetCharacterDataHandler(p.parser, on_text);
    int rc = 0;
    for (;;) {
        size_t got = std::fread(buffer, 1, CHUNK, file);
        // A short read marks the end for expat. A file of exactly 2000 bytes takes a third read of
        // 0 bytes, which passes the final flag with no data.
        bool last = got < size_t(CHUNK);
        if (XML_Parse(p.parser, buffer, int(got), last) == XML_STATUS_ERROR) {
            log_err("XML line %lu error : %s", (unsigned long)XML_GetCurrentLineNumber(p.parser),
                    XML_ErrorString(XML_GetErrorCode(p.parser)));
            rc = -1;
            break;
        }
        if (last)
            break;
    }
    XML_ParserFree(p.parser);
    std::fclose(file);
    std::free(buffer);
    return rc;
}

int NMS_DB_Load() { return NMS_DB_LoadFile(unit_path(NMS_DB_FILE).c_str()); }

const char *NMS_DB_GetValue(const char *text)
{
    if (text == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(nms_db_mutex);
    if (nms_db == nullptr && (nms_db = DB_Create(NMS_DB_BUCKETS)) == nullptr)
        return nullptr;
    char *found = nullptr;
    // The caller gets the map's own pointer and uses it after the lock is released, so entries
    // must not be freed or replaced while the process runs.
    if (DB_FindPtr(nms_db, text, NMS_DB_KEY, &found) == 0)
        return found;
    char *made = strdup(text);
    if (made == nullptr) {
        log_err("Fail to add val = %s ", text);
        return nullptr;
    }
    // "eth-port" becomes "Eth port" by this loop and the capital below.
    for (char *c = made; *c != '\0'; c++)
        if (*c == '-')
            *c = ' ';
    // The cast is needed because islower and toupper are undefined for negative char values, which
    // bytes above 127 can be.
    if (std::islower(static_cast<unsigned char>(made[0])))
        made[0] = char(std::toupper(static_cast<unsigned char>(made[0])));
    if (DB_Add(nms_db, text, NMS_DB_KEY, uintptr_t(made)) != 0) {
        log_err("Fail to add to hash = %s ", text);
        std::free(made);
        return nullptr;
    }
    // The map owns the text from here on, and the next lookup of the same key returns this
    // pointer.
    return made;
}
