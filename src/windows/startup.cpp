#include "startup.h"

#include <malloc.h>

void limitMallocArenas()
{
    mallopt(M_ARENA_MAX, 2);
}
