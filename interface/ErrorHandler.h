#ifndef ZELTO_INTERFACE_ERRORHANDLER_H
#define ZELTO_INTERFACE_ERRORHANDLER_H

// Gives LLVM's fatal-error slot to the library's route: a read or link under
// way on the thread refuses its input, otherwise the host's hook sees the
// reason, or LLVM's own text is written when the host installed none.
void installFatalErrorRoute();

#endif
