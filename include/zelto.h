/* zelto.h - the flat C interface of the Zelto code-generation back end.
 *
 * Handles are raw LLVM object pointers. C callers see opaque types (every
 * kind of value shares one type, so no casts are needed between them); C++
 * callers see the real LLVM classes. Sections follow the calling order of a
 * compile.
 */
#ifndef ZELTO_H
#define ZELTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
class ZeltoCustomContext;
struct ZeltoTargetMachine;
namespace llvm {
class Constant;
class GlobalVariable;
class Module;
class Type;
class Value;
} // namespace llvm
typedef llvm::Constant ZeltoConstant;
typedef llvm::GlobalVariable ZeltoGlobalVariable;
typedef llvm::Module ZeltoModule;
typedef llvm::Type ZeltoType;
typedef llvm::Value ZeltoValue;
extern "C" {
#else
typedef struct ZeltoCustomContext ZeltoCustomContext;
typedef struct ZeltoTargetMachine ZeltoTargetMachine;
typedef struct ZeltoModule ZeltoModule;
typedef struct ZeltoType ZeltoType;
typedef struct ZeltoValue ZeltoValue;
typedef struct ZeltoValue ZeltoConstant;
typedef struct ZeltoValue ZeltoGlobalVariable;
#endif

/* Callback types. Texts handed to a callback are valid only during the call. */
typedef void (*ZeltoFatalErrorHandler)(const char *reason);
typedef void (*ZeltoGlobalVisitor)(void *userData, ZeltoModule *module,
                                   ZeltoGlobalVariable *global);

/* ---- Context, versions and the fatal-error hook ------------------------ */

/* The first call sets up LLVM for the whole process (options, targets); any
 * thread may call it. Returns null only when the context cannot be allocated. */
ZeltoCustomContext *zelto_CreateContext(void);
/* Destroys the embedded modules, then every module still alive in the
 * context, then the context. */
void zelto_DestroyContext(ZeltoCustomContext *context);
/* 0x6c00. */
int32_t zelto_GetVersion(void);
/* The major version of the LLVM linked into the library. */
int32_t zelto_GetLLVMMajorVersion(void);
/* Always 0. */
int64_t zelto_GetStubArchitecture(void);
/* Accepted and ignored: a module needs no end call. */
void zelto_EndModule(ZeltoModule *module);
/* Accepted and ignored: the float mode comes from the target machine. */
void zelto_SetFunctionFloatMode(ZeltoValue *function, int32_t floatMode);
/* Routes every fatal error to handler. Only the first call of the process
 * installs; after zelto_RemoveErrorHandler nothing can be installed again. If
 * the handler returns, the process ends. */
void zelto_InstallErrorHandler(ZeltoFatalErrorHandler handler);
/* Fatal errors then print "LLVM ERROR: <reason>" to stderr and end the process. */
void zelto_RemoveErrorHandler(void);

/* ---- Modules and global variables ---------------------------------------- */

/* The caller owns the module until zelto_DestroyModule, a JIT takes it, or its
 * context is destroyed. A null name gives an empty one. */
ZeltoModule *zelto_BeginModule(ZeltoCustomContext *context, const char *name);
void zelto_DestroyModule(ZeltoModule *module);
/* Prints the module as IR text to stderr. */
void zelto_DumpModule(ZeltoModule *module);
/* A null initializer makes a declaration. Alignment is rounded down to a power
 * of two and never below 16. An empty name makes an unnamed global, private
 * when it has an initializer. */
ZeltoGlobalVariable *zelto_CreateGlobalVariable(
    ZeltoModule *module, ZeltoType *valueType, const char *name,
    bool isConstant, ZeltoConstant *initializer, bool externallyInitialized,
    uint32_t alignment);
/* A private constant [count x i8] holding bytes; returns the address of the
 * byte at index (not checked against count). */
ZeltoConstant *zelto_CreateGlobalByteBuffer(ZeltoModule *module,
                                            const char *name,
                                            const uint8_t *bytes,
                                            uint32_t count, uint32_t index);
/* A private constant copy of text with its terminating zero; returns the
 * address of its first byte. */
ZeltoConstant *zelto_CreateGlobalString(ZeltoModule *module, const char *name,
                                        const char *text);
/* 0 external and exported, 1 external and writable, 3 internal, any other
 * private. Values other than global variables are left alone. */
void zelto_SetGlobalVariableLinkage(ZeltoValue *global, int32_t linkage);
/* Turns the variable into a declaration. */
void zelto_ClearGlobalVariableInitialiser(ZeltoValue *global);
/* Visits, in module order, the global variables the module holds when the walk
 * begins. The visitor may erase any of them; erased ones are skipped, and
 * variables it creates are not visited. */
void zelto_ForEachModuleGlobal(ZeltoModule *module, void *userData,
                               ZeltoGlobalVisitor visitor);

/* ---- Target machines ------------------------------------------------------ */

/* Needs a context created first (its set-up registers the targets). Never
 * returns null: unsupported combinations end in the fatal-error path, and so
 * does a JIT target whose code cannot run in this process. osVersion, appended
 * to the OS of the Apple platforms, may be null. */
ZeltoTargetMachine *zelto_CreateTargetMachine(
    int32_t platform, const char *osVersion, int32_t cpuKind, bool jit,
    int32_t objectFormat, int32_t mathPrecision, int32_t optLevel,
    int32_t floatMode, int32_t branchProtection, bool wasmThreads);
/* Not for a record given to a JIT, which owns its machine from then on. */
void zelto_DestroyTargetMachine(ZeltoTargetMachine *target);
/* The x86-64 CPU kind (3 to 6) whose instructions this processor runs. */
int32_t zelto_GetTargetCpuFromHost(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELTO_H */
