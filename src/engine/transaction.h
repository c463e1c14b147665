// Transactions: sets of several parameters applied together. Every new value goes to memory
// first, then all range checks and test hooks run against the whole new configuration, and
// only then are the sets made for real; on any failure the old values are put back.
#pragma once

#include <cstdint>

#define MAX_TRANSACTIONS 10
#define MAX_TRANSACTION_PATH 255
#define MAX_TRANSACTION_VALUE 1024

int DM_InitTransactionPool();
// -1 when 10 transactions are open (*id is then 0) or memory is short.
int DM_CreateTransaction(uint32_t *id);
// len 0: the text's length plus its NUL. Paths over 255 and values over 1024 bytes are
// refused; the parameter must exist.
int DM_AddToTransaction(uint32_t id, const char *path, int len, const char *value);
int DM_AddIntToTransaction(uint32_t id, const char *path, int32_t value);
// Applies and always consumes the transaction. failed_path (256 bytes) gets the path of the
// element at fault, or "" when all was applied; it is left alone when an old value could
// not be read. Holds the global lock except around the hooks of the sets.
int DM_ExecuteTransaction(uint32_t id, char *failed_path);
// Releases the transaction without applying anything; -1 when the id is unknown.
int DM_DiscardTransaction(uint32_t id);
