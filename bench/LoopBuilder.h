/* A counted loop built through the exports, which the JIT benchmarks share. */
#ifndef ZELTO_BENCH_LOOPBUILDER_H
#define ZELTO_BENCH_LOOPBUILDER_H

#include "zelto.h"

#include <stdint.h>

/* A loop over i in [0, n), one step of lanes elements: body(b, i, data) with
 * the index i (of type i64), then i += lanes. Leaves b after the loop. */
void buildLoop(ZeltoBodyBuilder *b, ZeltoValue *n, uint32_t lanes,
               void (*body)(ZeltoBodyBuilder *, ZeltoValue *, void *),
               void *data, ZeltoType *i64);

#endif
