// The reference of the shell benchmark: a bare client process that connects to the unit's
// engine, sends one get request and exits: status 0 when the get succeeded, 3 when the
// engine answered with an error, 1 when it did not answer.
#include "client/vrex_client.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    int sock = client_Init();
    if (sock < 0)
        return 1;
    set_socket(sock);
    set_uid(int(getuid()));
    set_privelege(4);  // what the shell of root reads with
    set_client_id(CLIENT_CLI);
    char value[256] = {0};
    int res = DM_GetParam(argv[1], 255, value, 0);
    close(sock);
    if (res == ERROR)
        return get_err() != 0 ? 3 : 1;
    value[255] = '\0';
    printf("%s\n", value);
    return 0;
}
