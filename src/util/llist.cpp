/*
 * Links records through an element embedded in each, under a header that holds both ends and a
 * count. An element's prev tells its state: itself when free, null at the head, otherwise its
 * neighbour. LL_InitElement must set the free mark before the first add, since the LList functions
 * test it through LL_InList. The LLE functions know no header, so using them on a list that has
 * one would leave its count stale.
 */
#include "util/llist.h"

int LL_Init(LL *list)
{
    list->first = nullptr;
    list->last = nullptr;
    list->count = 0;
    return pthread_mutex_init(&list->mutex, nullptr);
}

void LL_InitElement(LLE *elem)
{
    elem->next = nullptr;
    elem->prev = elem;
}

int LL_InList(const LLE *elem) { return elem->prev != elem; }

void LListAdd(LL *list, LLE *elem)
{
    if (LL_InList(elem))
        return;
    elem->next = nullptr;
    elem->prev = list->last;
    if (list->last != nullptr)
        list->last->next = elem;
    else
        list->first = elem;
    list->last = elem;
    list->count++;
}

void LListAddToStart(LL *list, LLE *elem)
{
    if (LL_InList(elem))
        return;
    elem->prev = nullptr;
    elem->next = list->first;
    if (list->first != nullptr)
        list->first->prev = elem;
    else
        list->last = elem;
    list->first = elem;
    list->count++;
}

void LListDelete(LL *list, LLE *elem)
{
    if (!LL_InList(elem))
        return;
    if (elem->next != nullptr)
        elem->next->prev = elem->prev;
    if (elem->prev != nullptr)
        elem->prev->next = elem->next;
    if (list->first == elem)
        list->first = elem->next;
    if (list->last == elem)
        list->last = elem->prev;
    if (list->count > 0)
        list->count--;
    // Restores the free mark, so a second delete does nothing and the element can be added again.
    LL_InitElement(elem);
}

LLE *LL_First(const LL *list) { return list->first; }
LLE *LL_Last(const LL *list) { return list->last; }
LLE *LL_Next(const LLE *elem) { return elem->next; }

LLE *LL_Prev(const LLE *elem)
{
    if (elem->prev == nullptr || elem->prev == elem)
        return nullptr;
    return elem->prev;
}

LLE *LL_ForEach(LL *list, LL_FUNC fn, void *arg)
{
    LLE *e = list->first;
    // next is fetched before fn may unlink e. If fn frees next as well, its prev points to itself
    // and the walk ends there.
    while (e != nullptr && LL_InList(e)) {
        LLE *next = e->next;
        if (fn(e, arg) != 0)
            return e;
        e = next;
    }
    return nullptr;
}

int LL_Count(const LL *list) { return list != nullptr ? list->count : 0; }
int LL_Lock(LL *list) { return pthread_mutex_lock(&list->mutex); }
int LL_UnLock(LL *list) { return pthread_mutex_unlock(&list->mutex); }

void LLE_AddAfter(LLE *at, LLE *elem)
{
    LLE *old = at->next;
    elem->next = old;
    at->next = elem;
    elem->prev = at;
    if (old != nullptr)
        old->prev = elem;
}

void LLE_AddBefore(LLE *at, LLE *elem)
{
    // LL_Prev gives null for a free element too, so elem becomes the head in front of a lone `at`.
    LLE *old = LL_Prev(at);
    elem->prev = old;
    at->prev = elem;
    elem->next = at;
    if (old != nullptr)
        old->next = elem;
}

void LLE_AddAtEnd(LLE *any, LLE *elem)
{
    while (any->next != nullptr)
        any = any->next;
    LLE_AddAfter(any, elem);
}

void LLE_AddAtStart(LLE *any, LLE *elem)
{
    while (any->prev != nullptr && any->prev != any)
        any = any->prev;
    LLE_AddBefore(any, elem);
}
