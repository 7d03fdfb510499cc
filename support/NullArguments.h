#ifndef ZELTO_SUPPORT_NULLARGUMENTS_H
#define ZELTO_SUPPORT_NULLARGUMENTS_H

#include "zelto.h"

#include <cstddef>

// What a null argument means where the header allows one; requireNonNull
// (Fatal.h) refuses the others.

// Stands in for a host that passed no message callback: it wants only the
// answer, not the text.
inline void dropMessage(void *, const char *, size_t) {}

inline ZeltoMessageCallback messageOrDrop(ZeltoMessageCallback Message) {
  return Message ? Message : dropMessage;
}

// Every name parameter takes null as the empty name.
inline const char *nameOrEmpty(const char *Name) { return Name ? Name : ""; }

#endif
