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
/* text is not zero-terminated. */
typedef void (*ZeltoMessageCallback)(void *userData, const char *text,
                                     size_t length);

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

/* ---- Linking and archives ---------------------------------------------- */

/* argv: a program name, a flavour switch (not read), a flavour ("ld", "ld.lld"
 * or "gnu" for ELF; "link" for COFF; "ld64", "ld64.lld" or "darwin" for
 * Mach-O; "wasm", "ld-wasm" or any other text for WebAssembly), then the
 * linker's arguments. Runs the linker inside the process, on the calling
 * thread unless the arguments ask for threads; message receives all its
 * output once, also when empty. Returns 0 on success, 1 on failure (also when
 * argc < 3). After a crash inside the linker, every later link fails with a
 * message. Links must not overlap any other work of the library. */
int32_t zelto_Link(int32_t argc, const char **argv, void *userData,
                   ZeltoMessageCallback message);
/* Overwrites *argc and *argv with the process's own command line (entry 0
 * the executable's full path, then a null entry). The arrays live until the
 * library is unloaded. */
void zelto_LinkSanitizeArgs(int32_t *argc, char ***argv);
/* Always true. */
bool zelto_IsLinkingSupported(void);
/* Writes a deterministic archive of the member files to path in the 64-bit
 * BSD layout with a "__.SYMDEF_64" symbol table, which LLVM's tools and
 * zelto_Link read but GNU ld does not. On failure returns false after one
 * message per error and writes nothing. */
bool zelto_CreateArchive(const char *path, const char **members, int32_t count,
                         void *userData, ZeltoMessageCallback message);

#ifdef __cplusplus
}
#endif

#endif /* ZELTO_H */
