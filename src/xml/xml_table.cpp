// The TABLE document of the row commands and the records of the XML side.
#include "xml/xml_table.h"

#include "util/log.h"
#include "xml/xml_chars.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

// The copy comes from strdup, so the record freeing functions can use plain free(), while strings
// libxml2 returns need xmlFree. A null text becomes "", so after this call a null field means that
// memory ran out.
char *copy_text(const xmlChar *text) { return strdup(text != nullptr ? reinterpret_cast<const char *>(text) : ""); }

// The type is tested first because the blanks between tags are text nodes in the same child lists.
// The name comparison is case-sensitive.
bool named(xmlNodePtr node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// libxml2 sets up its tables on first use; request threads parse at the same time.
void init_parser()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// A document type declaration is refused where it begins: its declarations (entities
// among them) are never read.
thread_local bool doctype_seen = false;

// Installed as the SAX internalSubset handler, where ctx is the parser context itself. The flag
// lets read_document tell this stop from an ordinary end of parsing.
void refuse_doctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
    doctype_seen = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// The calling thread's parser context, used again for each document it reads: a new context
// (its dictionary and tables) cost more than the parse of a row.
struct ThreadParser {
    xmlParserCtxtPtr ctx = nullptr;
    // Runs when the thread ends, so a context lives as long as its thread and is not freed after
    // each document.
    ~ThreadParser()
    {
        if (ctx != nullptr)
            xmlFreeParserCtxt(ctx);
    }
};
thread_local ThreadParser thread_parser;

// A reply file whole, as it is on disk; false when it cannot be read.
bool read_file(const char *path, std::string *out)
{
    FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return false;
    char buf[8192];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
        out->append(buf, got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells a whole file
    // from a cut one.
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Mode 1 takes text as the path of a file, any other mode as the document itself. The caller frees
// the returned document; the context stays with the thread.
xmlDocPtr read_document(int mode, const char *text)
{
    init_parser();
    // Declared outside the branch because text points into it until the parse is done.
    std::string file_text;
    if (mode == 1) {
        if (!read_file(text, &file_text))
            return nullptr;
        text = file_text.c_str();
    }
    ThreadParser &tp = thread_parser;
    if (tp.ctx == nullptr) {
        tp.ctx = xmlNewParserCtxt();
        if (tp.ctx == nullptr)
            return nullptr;
        // Set once, when the context is made; the later documents of this thread are parsed with
        // the same handler.
        tp.ctx->sax->internalSubset = refuse_doctype;
    }
    // The flag outlives a call, so without this reset one refused document would make the thread
    // refuse the next ones too.
    doctype_seen = false;
    // NONET keeps the parser from fetching anything over the network. The other two silence
    // libxml2's own messages; XML_TABLE_Parse logs the failure instead.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    const size_t len = mode == 1 ? file_text.size() : std::strlen(text);
    xmlDocPtr doc = xmlCtxtReadMemory(tp.ctx, text, int(len), nullptr, nullptr, options);
    // A document can come back although its parse was stopped, so a non-null doc alone does not
    // prove success.
    if (doc != nullptr && (doctype_seen || !tp.ctx->wellFormed || doc->intSubset != nullptr)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

// Returns null only when the record itself cannot be allocated. A PARAM with no name attribute
// keeps a null name.
XML_PARAM *parse_param(xmlDocPtr doc, xmlNodePtr node)
{
    auto *param = static_cast<XML_PARAM *>(calloc(1, sizeof(XML_PARAM)));
    if (param == nullptr)
        return nullptr;
    xmlChar *name = xmlGetProp(node, X("name"));
    if (name != nullptr) {
        param->name = copy_text(name);
        xmlFree(name);
    }
    xmlChar *isnull = xmlGetProp(node, X("isnull"));
    // Only the first character counts: "0" means there is a value, anything else, an empty
    // attribute included, means null. With no isnull attribute the value is read.
    bool null_value = isnull != nullptr && isnull[0] != '0';
    if (isnull != nullptr)
        xmlFree(isnull);
    if (!null_value) {
        // Joins the text and CDATA pieces under the node, so a value that Writer::cdata split into
        // several sections comes back whole. An element without content gives null here, which
        // copy_text stores as "", distinct from the null value of isnull="1".
        xmlChar *value = xmlNodeListGetString(doc, node->children, 1);
        param->value = copy_text(value);
        if (value != nullptr)
            xmlFree(value);
    }
    return param;
}

// Appends rec at *tail and moves tail to its next field.
template <class T> void append(T ***tail, T *rec)
{
    **tail = rec;
    *tail = &rec->next;
}

// Builds the row, cell and parameter lists in document order, skipping children with other names.
// On -1 the part built so far stays in *rows, and XML_TABLE_Parse frees it.
int parse_rows(xmlDocPtr doc, xmlNodePtr table, XML_ROW **rows)
{
    XML_ROW **row_tail = rows;
    bool any = false;
    for (xmlNodePtr r = table->children; r != nullptr; r = r->next) {
        if (!named(r, "ROW"))
            continue;
        auto *row = static_cast<XML_ROW *>(calloc(1, sizeof(XML_ROW)));
        if (row == nullptr)
            return -1;
        // Each record is linked before its children are read, so a failure further down leaves
        // nothing outside the list to be freed.
        append(&row_tail, row);
        any = true;
        XML_CELL **cell_tail = &row->cells;
        for (xmlNodePtr c = r->children; c != nullptr; c = c->next) {
            if (!named(c, "CELL"))
                continue;
            auto *cell = static_cast<XML_CELL *>(calloc(1, sizeof(XML_CELL)));
            if (cell == nullptr)
                return -1;
            append(&cell_tail, cell);
            XML_PARAM **param_tail = &cell->params;
            for (xmlNodePtr p = c->children; p != nullptr; p = p->next) {
                if (!named(p, "PARAM"))
                    continue;
                XML_PARAM *param = parse_param(doc, p);
                if (param == nullptr)
                    return -1;
                append(&param_tail, param);
            }
        }
    }
    // A TABLE without a ROW is a failure; a ROW without cells is enough to succeed.
    return any ? 0 : -1;
}

// Attribute values are escaped here, with the apostrophe too: the finished text has its
// double quotes turned into apostrophes, which then delimit the values.
std::string attribute_text(const char *value)
{
    std::string clean = XML_CleanText(value), out;
    for (char c : clean) {
        switch (c) {
        case '&': out += "&#38;"; break;
        case '<': out += "&#60;"; break;
        case '>': out += "&#62;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// Wraps the libxml2 writer so that calls can be chained with &&. The writer is borrowed:
// XML_TABLE_Write creates and frees it.
struct Writer {
    xmlTextWriterPtr w;
    const char *failed = nullptr;

    bool ok(int rc, const char *what)
    {
        // The first failure is kept and makes each later ok() return false, so the message logged
        // names the step that broke first.
        if (rc < 0 && failed == nullptr)
            failed = what;
        return failed == nullptr;
    }
    bool start(const char *name) { return ok(xmlTextWriterStartElement(w, X(name)), "Error at xmlTextWriterStartElement"); }
    bool end() { return ok(xmlTextWriterEndElement(w), "Error at xmlTextWriterEndElement"); }
    bool attribute(const char *name, const char *value)
    {
        std::string text = attribute_text(value);
        const char *what = "Error at xmlTextWriterWriteAttribute";
        // Written raw because attribute_text has already escaped the value; the ordinary attribute
        // call would escape the ampersands again and turn "&#38;" into "&amp;#38;".
        return ok(xmlTextWriterStartAttribute(w, X(name)), what) && ok(xmlTextWriterWriteRaw(w, X(text.c_str())), what) &&
               ok(xmlTextWriterEndAttribute(w), what);
    }
    // A value holding "]]>" is cut after its "]]": the rest goes in a section of its own.
    bool cdata(const char *value)
    {
        std::string text = XML_CleanText(value);
        size_t from = 0;
        for (;;) {
            size_t at = text.find("]]>", from);
            // For "a]]>b" the match is at 1, so the first piece is the 3 characters "a]]", and the
            // search goes on from 3 with ">b". Neither section then holds the closing mark. An
            // empty value still passes once and writes an empty piece.
            std::string piece = text.substr(from, at == std::string::npos ? std::string::npos : at + 2 - from);
            if (!ok(xmlTextWriterWriteCDATA(w, X(piece.c_str())), "Error at xmlTextWriterWriteCDATA"))
                return false;
            if (at == std::string::npos)
                return true;
            from = at + 2;
        }
    }
    bool param(const XML_PARAM *p)
    {
        // A nameless parameter is left out and counts as written, so it does not stop the table.
        if (p->name == nullptr)
            return true;
        // A null value is written as isnull="1" with empty content, which parse_param turns back
        // into null; an empty string gets isnull="0" and so stays distinct.
        return start("PARAM") && attribute("name", p->name) && attribute("isnull", p->value != nullptr ? "0" : "1") &&
               cdata(p->value != nullptr ? p->value : "") && end();
    }
    bool rows(const XML_ROW *rows)
    {
        if (!start("TABLE"))
            return false;
        for (const XML_ROW *r = rows; r != nullptr; r = r->next) {
            if (!start("ROW"))
                return false;
            for (const XML_CELL *c = r->cells; c != nullptr; c = c->next) {
                if (!start("CELL"))
                    return false;
                for (const XML_PARAM *p = c->params; p != nullptr; p = p->next)
                    if (!param(p))
                        return false;
                if (!end())
                    return false;
            }
            if (!end())
                return false;
        }
        return end();
    }
};

// Orders like strcmp, with null before any text, even before "". Two nulls are equal.
int compare_text(const char *a, const char *b)
{
    if (a == b)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    return std::strcmp(a, b);
}

}  // namespace

// Clears the record without freeing what its pointers held, so it is meant for a fresh record, not
// one already filled.
void XML_PARAM_Init(XML_PARAM *param)
{
    if (param == nullptr)
        return;
    std::memset(param, 0, sizeof *param);
    param->type = -1;
    param->len = -1;
    param->min = -1;
    param->max = -1;
    param->access = 1;
}

void XML_ROW_Init(XML_ROW *row)
{
    if (row == nullptr)
        return;
    std::memset(row, 0, sizeof *row);
    row->num = -1;
}

// Sets these four fields alone. Unlike XML_PARAM_Init and XML_ROW_Init it does not zero the record
// first.
void XML_MODULE_Init(XML_MODULE *module)
{
    if (module == nullptr)
        return;
    module->type = -1;
    module->index = -1;
    module->instance = -1;
    module->next = nullptr;
}

// Searches start, its following siblings and their descendants, depth first in document order, so
// an outer TABLE is found before one nested in it. The result belongs to the document and must not
// be used after xmlFreeDoc.
void *XML_FindTableNode(void *start)
{
    for (auto *node = static_cast<xmlNodePtr>(start); node != nullptr; node = node->next) {
        if (named(node, "TABLE"))
            return node;
        if (void *inner = XML_FindTableNode(node->children); inner != nullptr)
            return inner;
    }
    return nullptr;
}

// Returns 0 with a list the caller frees with XML_ROW_FreeList, or -1 with *rows null if rows was
// given. The mode has the meaning it has in read_document.
int XML_TABLE_Parse(int mode, const char *text, XML_ROW **rows)
{
    if (rows == nullptr)
        return -1;
    *rows = nullptr;
    if (text == nullptr)
        return -1;
    xmlDocPtr doc = read_document(mode, text);
    if (doc == nullptr) {
        log_err("XML buffer not parsed successfully");
        return -1;
    }
    int result = -1;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    auto *table = root != nullptr ? static_cast<xmlNodePtr>(XML_FindTableNode(root)) : nullptr;
    if (root == nullptr)
        log_err("absent or different root element");
    else if (table == nullptr)
        log_err("absent or different table element");
    else
        result = parse_rows(doc, table, rows);
    // Drops the rows built before a failure, so the caller never sees half a table.
    if (result != 0) {
        XML_ROW_FreeList(*rows);
        *rows = nullptr;
    }
    // The rows hold their own copies of the strings, so the document can go while they live on.
    xmlFreeDoc(doc);
    return result;
}

// Mode 1 puts an XML declaration before the table; other modes write the TABLE element alone. On
// success *text is the caller's to release with free(). A null row list is refused, not written as
// an empty table.
int XML_TABLE_Write(int mode, const XML_ROW *rows, char **text)
{
    if (text != nullptr)
        *text = nullptr;
    if (rows == nullptr || text == nullptr)
        return -1;
    init_parser();
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr) {
        log_err("Error creating the xml buffer");
        return -1;
    }
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    if (w == nullptr) {
        log_err("Error creating the xml writer");
        xmlBufferFree(buffer);
        return -1;
    }
    Writer writer{w};
    if (mode == 1)
        writer.ok(xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr), "Error at xmlTextWriterStartDocument");
    if (writer.failed == nullptr)
        writer.rows(rows);
    // Pushes what the writer still holds into the buffer, which is read below.
    if (writer.failed == nullptr)
        writer.ok(xmlTextWriterFlush(w), "Error at xmlTextWriterEndElement");
    // Freeing the writer leaves the memory buffer alone, so each path from here on has to free
    // that itself.
    xmlFreeTextWriter(w);
    if (writer.failed != nullptr) {
        log_err("%s", writer.failed);
        xmlBufferFree(buffer);
        return -1;
    }
    std::string out(reinterpret_cast<const char *>(xmlBufferContent(buffer)), size_t(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    for (char &c : out)
        if (c == '"')
            c = '\'';
    *text = strdup(out.c_str());
    return *text != nullptr ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// Freeing

namespace {

// Frees a list linked through next, each record by free_one.
template <typename T, typename F> void free_list(T *list, F free_one)
{
    while (list != nullptr) {
        // The link is read before free_one releases the record that holds it.
        T *next = list->next;
        free_one(list);
        list = next;
    }
}

} // namespace

void XML_ENUM_FreeList(XML_ENUM *enums)
{
    free_list(enums, [](XML_ENUM *e) {
        free(e->value);
        free(e->text);
        free(e);
    });
}

void XML_PARAM_Free(XML_PARAM *param)
{
    if (param == nullptr)
        return;
    XML_ENUM_FreeList(param->enums);
    for (char *s : {param->id, param->text, param->name, param->value, param->confirm_value, param->confirm_message,
                    param->help})
        free(s);
    free(param);
}

void XML_PARAM_FreeList(XML_PARAM *params) { free_list(params, XML_PARAM_Free); }

// A cell can hold tables, whose rows hold cells again, so this recurses through XML_TABLE_FreeList
// to the depth of the nesting.
void XML_CELL_Free(XML_CELL *cell)
{
    if (cell == nullptr)
        return;
    XML_PARAM_FreeList(cell->params);
    XML_TABLE_FreeList(cell->tables);
    free(cell);
}

void XML_CELL_FreeList(XML_CELL *cells) { free_list(cells, XML_CELL_Free); }

void XML_MODULE_FreeList(XML_MODULE *modules) { free_list(modules, [](XML_MODULE *m) { free(m); }); }

void XML_ROW_Free(XML_ROW *row)
{
    if (row == nullptr)
        return;
    XML_CELL_FreeList(row->cells);
    XML_MODULE_FreeList(row->modules);
    free(row);
}

void XML_ROW_FreeList(XML_ROW *rows) { free_list(rows, XML_ROW_Free); }

void XML_COL_FreeList(XML_COL *columns)
{
    free_list(columns, [](XML_COL *c) {
        free(c->text);
        free(c->help);
        free(c);
    });
}

// With free_rows 0 the rows survive, and the caller must already hold their pointer, since the
// table record that led to them is freed here.
void XML_TABLE_Free(XML_TABLE *table, int free_rows)
{
    if (table == nullptr)
        return;
    XML_COL_FreeList(table->columns);
    if (free_rows != 0)
        XML_ROW_FreeList(table->rows);
    free(table->text);
    free(table->type);
    free(table->info);
    XML_MODULE_FreeList(table->modules);
    free(table);
}

void XML_TABLE_FreeList(XML_TABLE *tables)
{
    free_list(tables, [](XML_TABLE *t) { XML_TABLE_Free(t, 1); });
}

// Siblings are walked in the loop and only children recurse, so stack use grows with the depth of
// the menu, not with its length.
void XML_MENU_Free(XML_MENU *menu)
{
    while (menu != nullptr) {
        XML_MENU *next = menu->next;
        XML_MENU_Free(menu->child);
        free(menu->text);
        free(menu);
        menu = next;
    }
}

void XML_BUFFER_Free(void *buffer) { free(buffer); }

// The type decides how the payload is released, so it must match what payload points to. For types
// other than 2, 11 and 12 only the message record is freed.
void XML_MSG_Free(XML_MSG *msg)
{
    if (msg == nullptr)
        return;
    if (msg->type == 2) {
        if (auto *data = static_cast<XML_MSG_DATA *>(msg->payload); data != nullptr) {
            XML_TABLE_FreeList(data->tables);
            XML_PARAM_FreeList(data->params);
            free(data);
        }
    } else if (msg->type == 11) {
        XML_MENU_Free(static_cast<XML_MENU *>(msg->payload));
    } else if (msg->type == 12) {
        XML_BUFFER_Free(msg->payload);
    }
    free(msg);
}

// Hands the tables to the caller and frees the rest of the message, so msg is gone afterwards
// whatever its type. *tables is null unless a type 2 message carried tables.
void XML_MSG_TakeTables(XML_MSG *msg, XML_TABLE **tables)
{
    if (tables != nullptr)
        *tables = nullptr;
    if (msg == nullptr)
        return;
    if (msg->type == 2) {
        if (auto *data = static_cast<XML_MSG_DATA *>(msg->payload); data != nullptr) {
            if (tables != nullptr)
                *tables = data->tables;
            else
                XML_TABLE_FreeList(data->tables);
            // Cleared so that XML_MSG_Free does not free tables that were just handed over or
            // already released.
            data->tables = nullptr;
        }
    }
    XML_MSG_Free(msg);
}

// ---------------------------------------------------------------------------------------
// Comparing and converting

int XML_ROW_CompareIndex(const XML_ROW *a, const XML_ROW *b)
{
    if (a == b)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    const XML_CELL *ca = a->cells, *cb = b->cells;
    // Walks both rows in step and lets the first differing name or value decide. Values compare as
    // text, not as numbers: "10" sorts before "9".
    for (; ca != nullptr && cb != nullptr; ca = ca->next, cb = cb->next) {
        const XML_PARAM *pa = ca->params, *pb = cb->params;
        for (; pa != nullptr && pb != nullptr; pa = pa->next, pb = pb->next) {
            if (int d = compare_text(pa->name, pb->name); d != 0)
                return d;
            if (int d = compare_text(pa->value, pb->value); d != 0)
                return d;
        }
        // When one cell runs out of parameters first, its row sorts first: a cell with one
        // parameter comes before one with the same parameter and a second.
        if (pa != nullptr || pb != nullptr)
            return pa == nullptr ? -1 : 1;
    }
    if (ca == nullptr && cb == nullptr)
        return 0;
    return ca == nullptr ? -1 : 1;
}

// Op 1 copies first to second, op 2 second to first. A null pointer or another op returns 3 and
// changes nothing.
int XML_ROW_CopyValue(int op, int32_t *first, int32_t *second)
{
    if (first == nullptr || second == nullptr)
        return 3;
    if (op == 1)
        *second = *first;
    else if (op == 2)
        *first = *second;
    else
        return 3;
    return 0;
}

// Op 1 reads text into *value, op 2 writes *value as text, both in local time. The text is 16 hex
// digits: four for the year, two each for month, day, hour, minute and second, and two more that
// op 1 ignores and op 2 writes as 00. "07E803050C1E0000" is 5 March 2024, 12:30:00. *length must
// be at least 16 on entry for both directions.
int XML_DateAndTimeConvert(int op, char *text, int *length, time_t *value)
{
    if (text == nullptr || length == nullptr || value == nullptr || *length < 16)
        return 3;
    if (op == 1) {
        // Copied to add the terminator sscanf needs, as text may hold just the 16 digits.
        char digits[17];
        std::memcpy(digits, text, 16);
        digits[16] = '\0';
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (std::sscanf(digits, "%4x%2x%2x%2x%2x%2x", &year, &month, &day, &hour, &minute, &second) != 6)
            return 3;
        struct tm t = {};
        // struct tm counts years from 1900 and months from 0, so 2024 and March become 124 and 2.
        t.tm_year = int(year) - 1900;
        t.tm_mon = int(month) - 1;
        t.tm_mday = int(day);
        t.tm_hour = int(hour);
        t.tm_min = int(minute);
        t.tm_sec = int(second);
        t.tm_isdst = -1;  // the zone's rule for that date
        *value = mktime(&t);
        return 0;
    }
    if (op == 2) {
        struct tm t;
        if (localtime_r(value, &t) == nullptr)
            return 3;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%04X%02X%02X%02X%02X%02X00", unsigned(t.tm_year + 1900) & 0xFFFF,
                      unsigned(t.tm_mon + 1), unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min),
                      unsigned(t.tm_sec));
        // Exactly 16 characters are stored, without a terminating NUL; the caller has to go by
        // *length.
        std::memcpy(text, digits, 16);
        *length = 16;
        return 0;
    }
    return 3;
}

// Op 1 turns six bytes into text such as "00:1A:2B:3C:4D:5E", op 2 reads such text back. Both need
// *length of at least 18, which is 17 characters and the NUL. Op 1 leaves 17 in *length, so it
// must be set again before another call.
int XML_MacConvert(int op, uint8_t *bytes, int *count, char *text, int *length)
{
    if (bytes == nullptr || count == nullptr || text == nullptr || length == nullptr || *count < 6 || *length < 18)
        return 3;
    if (op == 1) {
        *length = std::snprintf(text, size_t(*length), "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                                bytes[3], bytes[4], bytes[5]);
        return 0;
    }
    if (op == 2) {
        char copy[64];
        // At most 63 characters are taken, which leaves room for the terminator in copy; an
        // address needs 17.
        size_t n_text = std::min(size_t(*length), sizeof copy - 1);
        std::memcpy(copy, text, n_text);
        copy[n_text] = '\0';
        // Reading stops at the first part that is not hex: "00:1A:zz" fills two bytes and leaves
        // the others as they were. The call still returns 0, so a caller must check that *count is
        // 6.
        int n = std::sscanf(copy, "%2hhx:%2hhx:%2hhx:%2hhx:%2hhx:%2hhx", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                            &bytes[4], &bytes[5]);
        *count = n > 0 ? n : 0;
        return 0;
    }
    return 3;
}
