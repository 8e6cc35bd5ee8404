/*
 * Trims glibc's heaps, keeping no padding; elsewhere it does nothing.
 */
#include "app/platform/FreedMemory.h"

#include <malloc.h>

namespace pirok {

void returnFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace pirok
