#ifndef ZELTO_TESTS_LOADEXPORT_H
#define ZELTO_TESTS_LOADEXPORT_H

#include <dlfcn.h>
#include <stdio.h>

/* Declares p_name as the export name of a dlopened library, typed after the
 * public header, and leaves main with 1 when the library lacks it. */
#define LOAD(handle, name)                                                     \
  __typeof__(name) *p_##name = (__typeof__(name) *)dlsym(handle, #name);       \
  if (!p_##name) {                                                             \
    fprintf(stderr, "missing export %s\n", #name);                             \
    return 1;                                                                  \
  }

#endif
