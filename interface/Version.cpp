// Version queries and the exports that are accepted and ignored.

#include "zelto.h"

#include "llvm/Config/llvm-config.h"

extern "C" int32_t zelto_GetVersion(void) { return 0x6c00; }

extern "C" int32_t zelto_GetLLVMMajorVersion(void) {
  return LLVM_VERSION_MAJOR;
}

extern "C" int64_t zelto_GetStubArchitecture(void) { return 0; }

extern "C" void zelto_EndModule(ZeltoModule *) {}

extern "C" void zelto_SetFunctionFloatMode(ZeltoValue *, int32_t) {}
