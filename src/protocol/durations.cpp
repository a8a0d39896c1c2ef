/*
 * Hands each caller a reference to the same program-long set.
 */
#include "durations.h"

namespace proto {

Durations &durations()
{
    static Durations values;
    return values;
}

}  // namespace proto
