#ifndef ZELTO_PASSES_EXPORTWRAPPER_H
#define ZELTO_PASSES_EXPORTWRAPPER_H

#include "llvm/ADT/StringRef.h"

class BodyBuilder;
namespace llvm {
class Function;
} // namespace llvm

// Moves the exported function F to InnerName as an internal noinline function
// and builds under F's old name an exported wrapper with F's type, attributes
// and index metadata, without a subprogram, that calls F with its own
// arguments and returns what F returns. Every use of F's address other than a
// direct call moves to the wrapper, so the module sees the export's address as
// the host does. Enter and Leave, when given, emit code before and after the
// call. Returns the wrapper. F must not be variadic: the wrapper hands on only
// the arguments F names.
llvm::Function *moveExportBehindWrapper(llvm::Function &F,
                                        llvm::StringRef InnerName,
                                        void (*Enter)(BodyBuilder &) = nullptr,
                                        void (*Leave)(BodyBuilder &) = nullptr);

#endif
