#ifndef ZELTO_INTERFACE_PROCESSOPTIONS_H
#define ZELTO_INTERFACE_PROCESSOPTIONS_H

// Sets the LLVM options that the system runs with (Intel assembly syntax, no
// nounwind inference, no folding of math calls with the host's C library);
// each may be given once until the options are reset. The first context calls
// it; so does every link, after resetting all options, because LLD resets them
// to their defaults when it parses its own.
void applyProcessOptions();

// The process-wide LLVM set-up, run once whichever export needs it first: the
// options above, the four targets with all their layers, the route of
// allocation failures to the fatal path and that of fatal errors to the
// host's hook.
void setUpProcess();

#endif
