// The library's own operator new and delete, served by mimalloc.
//
// Linked into the shared library only. There libstdc++ is linked statically and
// these operators are not exported, so every C++ allocation made inside the
// library is released inside it to the same allocator, while the host's
// operators and C malloc/free are left untouched.

#include <mimalloc-new-delete.h>
