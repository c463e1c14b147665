// xmlreq: a web or NMS back end's requests to a unit, one connection for all of them.
//
//   xmlreq [-u UID] [-p PRIV] DIR LINE...            each LINE one XML command line
//   xmlreq [-u UID] [-p PRIV] DIR --row OP TABLE [DOC]
//
// Each LINE runs as the back ends run it (its first word is the command) with the uid and
// privilege given (default: this process's uid and its group's privilege); its reply
// document goes to the standard output followed by a line break (nothing when there is
// none), "result R dm-error E" to the standard error, the command's printed output to the
// standard error too. A session opened by one line may be used and closed by a later one.
// --row runs the back-end layer's row operation OP (ReadTable, ReadRow, ReadNextRow, TestRow,
// SetRow, CreateRow, DeleteRow) on the TABLE document DOC and prints the reply rows as the
// layer writes a TABLE document.
// Exit status: 0 every request gave 0, 1 one did not, 2 usage, a DOC that does not parse or
// no engine in DIR.
#include "client/vrex_client.h"
#include "util/vrex_proto.h"
#include "xml/xml_client.h"
#include "xml/xml_table.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: xmlreq [-u UID] [-p PRIV] DIR LINE...\n"
                         "       xmlreq [-u UID] [-p PRIV] DIR --row OP TABLE [DOC]\n");
    return 2;
}

void print_to_stderr(const CLIENT_REPLY *reply, FILE **)
{
    if (reply->chunk_len > 0)
        fwrite(reply->data, 1, reply->chunk_len, stderr);
}

void report(int result)
{
    std::fprintf(stderr, "result %d dm-error %d\n", result, get_err());
    std::fflush(stderr);
}

void print_reply_file()
{
    std::ifstream in(GetXMLFileName(), std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty())
        return;
    std::fwrite(text.str().data(), 1, text.str().size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    unlink(GetXMLFileName());
}

void print_rows(const XML_ROW *rows)
{
    char *doc = nullptr;
    if (XML_TABLE_Write(0, rows, &doc) == 0) {
        std::printf("%s\n", doc);
        std::fflush(stdout);
    }
    std::free(doc);
}

int row(const char *op, const char *table, const char *doc, int uid, int privilege)
{
    XML_ROW *request = nullptr;
    if (doc != nullptr && XML_TABLE_Parse(0, doc, &request) != 0) {
        std::fprintf(stderr, "xmlreq: the TABLE document does not parse\n");
        return 2;
    }
    int rc = -1;
    XML_ROW *reply = nullptr;
    if (std::strcmp(op, "ReadTable") == 0) {
        XML_TABLE *t = nullptr;
        rc = XML_CLIENT_ReadTable(table, &t, uid, privilege);
        if (rc == 0)
            print_rows(t->rows);
        XML_TABLE_Free(t, 1);
    } else if (std::strcmp(op, "ReadRow") == 0 || std::strcmp(op, "ReadNextRow") == 0) {
        rc = std::strcmp(op, "ReadRow") == 0 ? XML_CLIENT_ReadRow(table, request, &reply, uid, privilege)
                                             : XML_CLIENT_ReadNextRow(table, request, &reply, uid, privilege);
        if (rc == 0)
            print_rows(reply);
    } else if (std::strcmp(op, "TestRow") == 0) {
        rc = XML_CLIENT_TestRow(table, request, uid, privilege);
    } else if (std::strcmp(op, "SetRow") == 0) {
        rc = XML_CLIENT_SetRow(table, request, uid, privilege);
    } else if (std::strcmp(op, "CreateRow") == 0) {
        rc = XML_CLIENT_CreateRow(table, request, uid, privilege);
    } else if (std::strcmp(op, "DeleteRow") == 0) {
        rc = XML_CLIENT_DeleteRow(table, request, uid, privilege);
    } else {
        XML_ROW_FreeList(request);
        return usage();
    }
    XML_ROW_FreeList(request);
    XML_ROW_FreeList(reply);
    report(rc);
    return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    int uid = int(getuid()), privilege = -2;
    int opt;
    while ((opt = getopt(argc, argv, "+u:p:")) != -1) {
        if (opt == 'u')
            uid = std::atoi(optarg);
        else if (opt == 'p')
            privilege = std::atoi(optarg);
        else
            return usage();
    }
    if (optind + 1 >= argc)
        return usage();
    char root[PATH_MAX];
    if (realpath(argv[optind], root) == nullptr) {
        std::fprintf(stderr, "xmlreq: no unit root %s\n", argv[optind]);
        return 2;
    }
    setenv("QOMD_ROOT", root, 1);
    set_print_out(print_to_stderr);
    if (XML_CLIENT_Init(CLIENT_NMS) != 0) {
        std::fprintf(stderr, "xmlreq: no engine answers in %s\n", root);
        return 2;
    }
    if (privilege == -2)
        privilege = get_privilege();
    char **lines = argv + optind + 1;
    int count = argc - optind - 1;
    if (std::strcmp(lines[0], "--row") == 0) {
        if (count < 3 || count > 4)
            return usage();
        return row(lines[1], lines[2], count == 4 ? lines[3] : nullptr, uid, privilege);
    }
    int status = 0;
    for (int i = 0; i < count; i++) {
        std::string command(lines[i], std::strcspn(lines[i], " "));
        XML_CLIENT_SetCredentials(uid, privilege);
        unlink(GetXMLFileName());
        int rc = CMD_ExecCommand(0, command.c_str(), lines[i]);
        print_reply_file();
        report(rc);
        if (rc != 0)
            status = 1;
    }
    return status;
}
