// XXH3-64's streaming step built for processors with 256-bit vectors. This file is compiled for
// such processors alone and includes nothing but the xxHash header, whose functions all stay inside
// it, so no function compiled here can stand in for another file's copy on a processor without them.
// CChecksum calls it only where the processor and the system say those vectors may be used.

#define XXH_INLINE_ALL
#include "xxhash.h"

#include "ChecksumWide.h"

void AddToChecksumWide(void* state, const void* bytes, std::size_t size) {
    XXH3_64bits_update(static_cast<XXH3_state_t*>(state), bytes, size);
}
