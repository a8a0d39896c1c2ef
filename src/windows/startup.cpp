#include "startup.h"

#include <malloc.h>

void keepMemoryFlat()
{
    constexpr int kMmapThreshold = 256 * 1024;   // larger blocks go straight back to the system when freed
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}
