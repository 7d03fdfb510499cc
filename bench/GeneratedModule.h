/* The IR text that the emission and link benchmarks compile. */
#ifndef ZELTO_BENCH_GENERATEDMODULE_H
#define ZELTO_BENCH_GENERATEDMODULE_H

/* A module of functionCount functions named <prefix>f<i>, each a loop over
 * an array with a switch, integer, float and vector arithmetic, and a call of
 * the function before it: the mix a front end's output holds. The caller
 * frees the text. */
char *generateModuleText(const char *prefix, int functionCount);

#endif
