// Intrusive doubly linked list: the caller embeds an LLE in its own record (one per list
// the record can be in) and the list never allocates. No operation takes the list's
// mutex: users that share a list bracket their sequences with LL_Lock / LL_UnLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct LLE {
    LLE *next;
    LLE *prev;  // pointing to the element itself: in no list
};

struct LL {
    LLE *first;
    LLE *last;
    int32_t count;
    pthread_mutex_t mutex;
};

// The record that holds `elem` as its member `member`.
#define LL_ENTRY(elem, type, member) \
    (reinterpret_cast<type *>(reinterpret_cast<char *>(elem) - offsetof(type, member)))

typedef int (*LL_FUNC)(LLE *elem, void *arg);

int LL_Init(LL *list);  // the mutex initialisation's result
void LL_InitElement(LLE *elem);
// Both adds ignore an element that is already in a list.
void LListAdd(LL *list, LLE *elem);
void LListAddToStart(LL *list, LLE *elem);
// The element must be in `list`; a free element is ignored.
void LListDelete(LL *list, LLE *elem);
LLE *LL_First(const LL *list);
LLE *LL_Last(const LL *list);
LLE *LL_Next(const LLE *elem);
LLE *LL_Prev(const LLE *elem);
// Calls fn on each element until it returns nonzero (that element is returned); fn may
// delete the element it is given.
LLE *LL_ForEach(LL *list, LL_FUNC fn, void *arg);
int LL_Count(const LL *list);  // 0 for no list
int LL_InList(const LLE *elem);
int LL_Lock(LL *list);
int LL_UnLock(LL *list);

// Chains without a header: no count is kept and `elem` is not checked for being free.
void LLE_AddAfter(LLE *at, LLE *elem);
void LLE_AddBefore(LLE *at, LLE *elem);
void LLE_AddAtEnd(LLE *any, LLE *elem);
void LLE_AddAtStart(LLE *any, LLE *elem);
