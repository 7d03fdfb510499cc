/* zelto.h - the flat C interface of the Zelto code-generation back end.
 *
 * Handles are raw LLVM object pointers. C callers see opaque types (every
 * kind of value shares one type, so no casts are needed between them); C++
 * callers see the real LLVM classes. Sections follow the calling order of a
 * compile. Codes are named by the enumerations beside the exports that take
 * them; parameters stay int32_t, so any value can be passed.
 *
 * Null pointers: every name parameter (a name to give or to look up) takes
 * null as the empty name. A callback that only reports text (the message of
 * a read, verification, cross-verification, link or archive, the diagnostics
 * of optimisation, a JIT dump) may be null: the host does not want the text,
 * and the export still gives its answer. Any other text, callback or array
 * argument may be null only where its export says so, and an array also when
 * its count is 0 or less; callbacks that receive an export's output (write,
 * pwrite, a visitor, a name list) never may. Any other null one ends in the
 * fatal-error path with "<export>: <parameter> must not be null." (for example
 * "zelto_CreateArchive: path must not be null."). Handles (modules, types,
 * values, builders, records) are not checked and must not be null unless the
 * export allows it. No C++ exception leaves the library.
 *
 * Threads: a context, with everything made in it (modules, types, builders,
 * debug records, its JITs), is used by one thread at a time, and so is a
 * target-machine record; different contexts and records may be used on
 * different threads at once, building, optimising, emitting, reading and
 * JIT-compiling side by side. zelto_Link runs the linker on a thread of its
 * own while the caller waits, and must not overlap any other work of the
 * library; LLD's own worker threads are never used (a --threads or /threads:
 * option above 1 is refused). Signals that the host sends to its threads
 * (to suspend them for a collector, to profile them) reach the host's
 * handlers whatever those threads run. Process-wide, and meant to be set
 * once before work starts: the fatal-error hook, LLVM's set-up (options and
 * targets) made by the first zelto_CreateContext or
 * zelto_CreateTargetMachine, and the linker's state after a crash inside it
 * (every later link fails).
 *
 * Faults: the library handles SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and
 * SIGABRT with one handler, installed once (by the first zelto_CreateContext,
 * zelto_CreateTargetMachine, zelto_Link or zelto_CreateArchive) over the
 * actions the host had then, and never taken down or installed again. It
 * takes a signal only when the kernel raised it on a thread while that thread
 * runs the library's own code in a stage (a read, optimisation, emission, JIT
 * compilation or link, and the exports that walk a module or function:
 * verification, printing, dumping, bitcode writing, cloning, clean-up,
 * cross-verification), or when LLVM calls abort() there.
 * Every other one (a fault of the host's code on any thread or in its
 * callbacks, which run as the host's code, and any signal sent with kill,
 * tgkill or sigqueue, even to a stage's thread) goes once to the action the
 * host had when the handler went in, with the kernel's signal information and
 * context, so that a handler may move the program counter or siglongjmp, and
 * under that action's mask, SA_NODEFER and SA_RESETHAND; where that action is
 * the default (or ignores a raised fault), the process ends by the signal as
 * the kernel would end it. A handler that the host installs later is never
 * replaced: for stages to stay contained it must hand the signals it does not
 * own to the action it found, as JVMs, .NET and crash reporters do; if it
 * does not, a crash inside a stage is its own. LLVM's own signal handlers are
 * never installed, so every other signal stays the host's, and no signal
 * removes a file the library writes. While a stage runs on a thread, the six
 * signals are unblocked there and the thread has an alternate signal stack
 * of 64 KiB if it had none (a stack overflow inside LLVM is contained as a
 * crash); when the stage returns, the thread's mask and alternate stack are
 * as the host left them (one that a callback installs during the stage
 * stays). A stage runs in the default floating-point environment (round to
 * nearest, exceptions masked, no DAZ or FTZ) and gives the thread back its
 * own, flags included. A crash, a fatal error or an exit() inside LLVM ends
 * optimisation, emission, JIT compilation and the walks in the fatal-error
 * path, naming the module and the stage (a walk names its export first:
 * "zelto_PrintModule: The module 'NAME' cannot be printed: the printer
 * crashed"); reads and links fail instead, and a verification finds the
 * module broken.
 */
#ifndef ZELTO_H
#define ZELTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
class BodyBuilder;
struct DebugFunctionBuilder;
struct DebugModuleRecord;
struct DebugStructBodyBuilder;
struct CallBuilder;
struct ConstAggBuilder;
class ZeltoCustomContext;
struct StructBodyBuilder;
struct FunctionDeclBuilder;
struct ZeltoTargetMachine;
struct ZeltoJIT;
namespace llvm {
class AllocaInst;
class BasicBlock;
class BranchInst;
class DICompositeType;
class DIDerivedType;
class DIFile;
class DILexicalBlockFile;
class DIScope;
class DISubprogram;
class DIType;
class DbgRecord;
class CallInst;
class LLVMContext;
class Constant;
class ConstantInt;
class Function;
class FunctionType;
class GlobalValue;
class GlobalVariable;
class Module;
class StructType;
class SwitchInst;
class Type;
class Value;
} // namespace llvm
typedef BodyBuilder ZeltoBodyBuilder;
typedef CallBuilder ZeltoCallBuilder;
typedef ConstAggBuilder ZeltoConstAggBuilder;
typedef llvm::AllocaInst ZeltoAllocaInst;
typedef llvm::BasicBlock ZeltoBasicBlock;
typedef llvm::BranchInst ZeltoBranchInst;
typedef llvm::CallInst ZeltoCallInst;
typedef llvm::Constant ZeltoConstant;
typedef llvm::ConstantInt ZeltoConstantInt;
typedef DebugModuleRecord ZeltoDebugModule;
typedef DebugFunctionBuilder ZeltoDebugFunctionBuilder;
typedef DebugStructBodyBuilder ZeltoDebugStructBodyBuilder;
typedef llvm::DICompositeType ZeltoDICompositeType;
typedef llvm::DIDerivedType ZeltoDIDerivedType;
typedef llvm::DIFile ZeltoDIFile;
typedef llvm::DILexicalBlockFile ZeltoDILexicalBlockFile;
typedef llvm::DIScope ZeltoDIScope;
typedef llvm::DISubprogram ZeltoDISubprogram;
typedef llvm::DIType ZeltoDIType;
typedef llvm::DbgRecord ZeltoDebugDeclare;
typedef llvm::Function ZeltoFunction;
typedef llvm::FunctionType ZeltoFunctionType;
typedef llvm::GlobalValue ZeltoGlobalValue;
typedef llvm::GlobalVariable ZeltoGlobalVariable;
typedef llvm::LLVMContext ZeltoLLVMContext;
typedef llvm::Module ZeltoModule;
typedef llvm::StructType ZeltoStructType;
typedef StructBodyBuilder ZeltoStructBodyBuilder;
typedef llvm::SwitchInst ZeltoSwitchInst;
typedef llvm::Type ZeltoType;
typedef llvm::Value ZeltoValue;
typedef FunctionDeclBuilder ZeltoFunctionDeclBuilder;
extern "C" {
#else
typedef struct ZeltoBodyBuilder ZeltoBodyBuilder;
typedef struct ZeltoCallBuilder ZeltoCallBuilder;
typedef struct ZeltoConstAggBuilder ZeltoConstAggBuilder;
typedef struct ZeltoCustomContext ZeltoCustomContext;
typedef struct ZeltoCustomContext ZeltoLLVMContext;
typedef struct ZeltoTargetMachine ZeltoTargetMachine;
typedef struct ZeltoJIT ZeltoJIT;
typedef struct ZeltoModule ZeltoModule;
typedef struct StructBodyBuilder ZeltoStructBodyBuilder;
typedef struct ZeltoType ZeltoType;
typedef struct ZeltoType ZeltoStructType;
typedef struct ZeltoValue ZeltoValue;
typedef struct ZeltoValue ZeltoConstant;
typedef struct ZeltoValue ZeltoConstantInt;
typedef struct ZeltoValue ZeltoCallInst;
typedef struct ZeltoValue ZeltoGlobalVariable;
typedef struct ZeltoValue ZeltoFunction;
typedef struct ZeltoValue ZeltoAllocaInst;
typedef struct ZeltoValue ZeltoGlobalValue;
typedef struct ZeltoType ZeltoFunctionType;
typedef struct FunctionDeclBuilder ZeltoFunctionDeclBuilder;
typedef struct ZeltoValue ZeltoBasicBlock;
typedef struct ZeltoValue ZeltoBranchInst;
typedef struct ZeltoValue ZeltoSwitchInst;
typedef struct DebugModuleRecord ZeltoDebugModule;
typedef struct DebugFunctionBuilder ZeltoDebugFunctionBuilder;
typedef struct DebugStructBodyBuilder ZeltoDebugStructBodyBuilder;
typedef struct ZeltoMetadata ZeltoDICompositeType;
typedef struct ZeltoMetadata ZeltoDIDerivedType;
typedef struct ZeltoMetadata ZeltoDIFile;
typedef struct ZeltoMetadata ZeltoDILexicalBlockFile;
typedef struct ZeltoMetadata ZeltoDIScope;
typedef struct ZeltoMetadata ZeltoDISubprogram;
typedef struct ZeltoMetadata ZeltoDIType;
typedef struct ZeltoDebugDeclare ZeltoDebugDeclare;
#endif

/* Callback types. Texts handed to a callback are valid only during the call. */
typedef void (*ZeltoFatalErrorHandler)(const char *reason);
typedef void (*ZeltoGlobalVisitor)(void *userData, ZeltoModule *module,
                                   ZeltoGlobalVariable *global);
/* text is not zero-terminated. */
typedef void (*ZeltoMessageCallback)(void *userData, const char *text,
                                     size_t length);
typedef void (*ZeltoDisassemblyCallback)(const char *text);
/* A zero-terminated name. */
typedef void (*ZeltoNameCallback)(const char *name);
/* The next length bytes of the output (not zero-terminated). */
typedef void (*ZeltoWriteCallback)(void *userData, const char *bytes,
                                   size_t length);
/* Overwrites length bytes of the output already delivered, from offset. */
typedef void (*ZeltoPWriteCallback)(void *userData, const char *bytes,
                                    size_t length, uint64_t offset);
/* Severities of ZeltoDiagnosticCallback. */
typedef enum ZeltoDiagnosticSeverity {
  ZELTO_SEVERITY_ERROR = 0,
  ZELTO_SEVERITY_WARNING = 1,
  ZELTO_SEVERITY_REMARK = 2 /* remarks and notes */
} ZeltoDiagnosticSeverity;
/* The system's own diagnostics, all of error severity; they never stop the
 * optimiser, so failing the compilation is the host's decision. LLVM's own
 * diagnostics come with code 0. */
typedef enum ZeltoDiagnosticCode {
  ZELTO_DIAGNOSTIC_NONE = 0,
  /* zelto_Intrinsic_expectAlias or expectNoAlias contradicted by the alias
   * analysis (levels 2 and 3). */
  ZELTO_DIAGNOSTIC_ALIAS_EXPECTATION = 1310,
  /* zelto_Intrinsic_expectVectorized or expectNotVectorized outside a loop. */
  ZELTO_DIAGNOSTIC_LOOP_MARKER_OUTSIDE_LOOP = 1320,
  /* A marked loop vectorised against its expectation, or not vectorised. */
  ZELTO_DIAGNOSTIC_LOOP_VECTORIZATION = 1321,
  /* A marked loop that the optimiser removed or fully unrolled. */
  ZELTO_DIAGNOSTIC_LOOP_REMOVED = 1322
} ZeltoDiagnosticCode;

/* One diagnostic of an optimisation run: code is a ZeltoDiagnosticCode,
 * severity a ZeltoDiagnosticSeverity. Both texts are zero-terminated. The
 * location is filled only for the system's own codes, with the metadata
 * string the front end passed to the expectation call (empty when it passed
 * another value); LLVM's own diagnostics (code 0) come with an empty one. */
typedef void (*ZeltoDiagnosticCallback)(void *userData, int32_t code,
                                        int32_t severity, const char *location,
                                        size_t locationLength, const char *text,
                                        size_t textLength);

/* ---- Context, versions and the fatal-error hook -------------------------- */

/* Sets up LLVM for the whole process (options, targets) unless a context or
 * target machine has already; any thread may call it. Null only when the
 * context cannot be allocated. */
ZeltoCustomContext *zelto_CreateContext(void);
/* Destroys the embedded modules, then every module still alive in the
 * context, then the context; a context in which a read of damaged input was
 * abandoned is left to the process instead, with all it holds. */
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
/* Routes every fatal error to handler, but those LLVM raises inside
 * zelto_ReadModule or zelto_Link, which fail the read or the link. Only the first call of the process
 * installs; after zelto_RemoveErrorHandler nothing can be installed again. If
 * the handler returns, the process ends. */
void zelto_InstallErrorHandler(ZeltoFatalErrorHandler handler);
/* Fatal errors then print "LLVM ERROR: <reason>" to stderr and end the
 * process. */
void zelto_RemoveErrorHandler(void);

/* ---- Embedded modules ---------------------------------------------------- */

/* Math that finalisation or the optimiser resolves to SLEEF (the
 * transcendental math intrinsics below, and LLVM's own such as llvm.sin)
 * calls libsleef 3.5's functions from the output, so a program built from it
 * links -lsleef. x86-64 Linux finds it on the default paths. The AArch64 and
 * armhf libraries are installed with this library, in
 * <prefix>/lib/zelto-llvm-23/aarch64-linux-gnu and
 * <prefix>/lib/zelto-llvm-23/arm-linux-gnueabihf (in the build tree, in
 * <build>/data/sleef-arm64/usr/lib/aarch64-linux-gnu and
 * <build>/data/sleef-armhf/usr/lib/arm-linux-gnueabihf): link with -L there and
 * run with LD_LIBRARY_PATH there (qemu-aarch64 -L /usr/aarch64-linux-gnu -E
 * LD_LIBRARY_PATH=...); 32-bit Arm code passes floats to armhf libraries
 * correctly only from ZELTO_PLATFORM_QNX records, whose float ABI is hard
 * (see ZELTO_CPU_ARMV7A for their 64-bit conversions).
 * Debian ships SLEEF as shared libraries only, so a -static program that
 * calls it cannot be linked from them. WebAssembly output has no SLEEF to
 * link; the JIT binds it itself.
 *
 * The context's shared module of SLEEF functions, parsed on the first call;
 * the context owns it and frees it in zelto_DestroyContext. Its functions
 * forward to the installed SLEEF library under names that only copying them
 * into another module turns into the library's symbols: never emit or
 * JIT-register the module as it is. */
ZeltoModule *zelto_GetSharedModule(ZeltoCustomContext *context);

/* ---- Modules and global variables ---------------------------------------- */

/* The caller owns the module until zelto_DestroyModule, a JIT takes it, or its
 * context is destroyed. A null name gives an empty one. */
ZeltoModule *zelto_BeginModule(ZeltoCustomContext *context, const char *name);
void zelto_DestroyModule(ZeltoModule *module);
/* Prints the module as IR text to stderr; a crash of LLVM's printer ends in
 * the fatal path ("zelto_DumpModule: The module 'NAME' cannot be printed: the
 * printer crashed"). */
void zelto_DumpModule(ZeltoModule *module);
/* A null initializer makes a declaration. Alignment is rounded down to a power
 * of two and never below 16. An empty or null name makes an unnamed global,
 * private when it has an initializer. */
ZeltoGlobalVariable *
zelto_CreateGlobalVariable(ZeltoModule *module, ZeltoType *valueType,
                           const char *name, bool isConstant,
                           ZeltoConstant *initializer,
                           bool externallyInitialized, uint32_t alignment);
/* A private constant [count x i8] holding bytes, unnamed for an empty or null
 * name; returns the address of the byte at index (not checked against
 * count). */
ZeltoConstant *zelto_CreateGlobalByteBuffer(ZeltoModule *module,
                                            const char *name,
                                            const uint8_t *bytes,
                                            uint32_t count, uint32_t index);
/* A private constant copy of text with its terminating zero, unnamed for an
 * empty or null name; returns the address of its first byte. */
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

/* ---- Cloning across modules and contexts --------------------------------- */

/* A crash inside LLVM's cloner ends in the fatal path, naming the export and
 * the module copied from ("zelto_CloneModule: The module 'NAME' cannot be
 * cloned: cloning crashed"; for a function "The function 'F' of the module
 * 'NAME'"), or for zelto_CopyDebugInfoModule the destination ("The module
 * 'NAME' cannot be given debug information: cloning crashed"). */

/* A copy owned by the caller. */
ZeltoModule *zelto_CloneModule(ZeltoModule *module);
/* Copies every global variable of source into destination with its
 * initialiser; a variable whose name destination already has is reused (with
 * reuseExisting, a non-local one also takes the larger alignment). Functions
 * the initialisers point at are declared in destination. */
void zelto_CloneGlobals(ZeltoModule *source, ZeltoModule *destination,
                        bool reuseExisting);
/* The module flags destination lacks, and "llvm.dbg.cu" if it has none. */
void zelto_CopyDebugInfoModule(ZeltoModule *destination, ZeltoModule *source);
/* Fills destination, a declaration of the same type in one context, with
 * source's body. Functions it calls are reused by name, copied with their
 * bodies as link-once-ODR fast-convention helpers (declared, when exported
 * from a DLL), variables created, intrinsics declared. destination becomes
 * link-once-ODR with the fast convention (internal with the C convention when
 * source's address is taken); option 1 tags it for its target. */
void zelto_CloneFunctionInto(ZeltoTargetMachine *target,
                             ZeltoFunction *destination, ZeltoFunction *source,
                             int32_t option);
/* An external C declaration of source in module, of any context: types and
 * attributes are rebuilt there. A taken name gives a numbered one. */
ZeltoFunction *zelto_CloneFunctionWithoutBodyToModule(ZeltoFunction *source,
                                                      ZeltoModule *module);
/* Linkage, visibility, DLL storage, calling convention, dso_local and
 * unnamed_addr; destination loses its comdat when source has none. */
void zelto_CopyFunctionLinkage(ZeltoFunction *destination,
                               ZeltoFunction *source);
/* A declaration in the same module with function's type, linkage, attributes,
 * metadata (but profile and subprogram) and argument names; an empty or null
 * name gives none. */
ZeltoFunction *zelto_CopyFunctionSignature(ZeltoFunction *function,
                                           const char *name);

/* ---- Types --------------------------------------------------------------- */

/* Types belong to the context and are never freed by the host. */

/* Codes of zelto_GetBuiltinType. LLVM integers carry no sign, so the plain,
 * signed and unsigned codes of one width give the same type (there is no
 * plain 64-bit code). */
typedef enum ZeltoBuiltinType {
  ZELTO_TYPE_VOID = 0,
  ZELTO_TYPE_BOOL = 1, /* i1 */
  ZELTO_TYPE_INT8 = 2,
  ZELTO_TYPE_INT16 = 3,
  ZELTO_TYPE_INT32 = 4,
  ZELTO_TYPE_SINT8 = 5,
  ZELTO_TYPE_SINT16 = 6,
  ZELTO_TYPE_SINT32 = 7,
  ZELTO_TYPE_SINT64 = 8,
  ZELTO_TYPE_UINT8 = 9,
  ZELTO_TYPE_UINT16 = 10,
  ZELTO_TYPE_UINT32 = 11,
  ZELTO_TYPE_UINT64 = 12,
  ZELTO_TYPE_FLOAT = 13,
  ZELTO_TYPE_DOUBLE = 14,
  ZELTO_TYPE_METADATA = 15,
  ZELTO_TYPE_HALF = 16,
  ZELTO_TYPE_POINTER = 17, /* ptr of address space 0 */
  ZELTO_TYPE_INT128 = 18
} ZeltoBuiltinType;

/* A ZeltoBuiltinType; any other code is fatal. */
ZeltoType *zelto_GetBuiltinType(ZeltoCustomContext *context, int32_t code);
/* The opaque pointer type of address space 0 in the context of anyType. */
ZeltoType *zelto_NewPointerType(ZeltoType *anyType);
ZeltoType *zelto_NewArrayType(ZeltoType *element, uint32_t count);
/* A fixed-width vector. */
ZeltoType *zelto_NewVectorType(ZeltoType *element, uint32_t lanes);
/* Never variadic; params may be null when count is 0. */
ZeltoType *zelto_NewFunctionType(ZeltoType *returnType, ZeltoType **params,
                                 uint32_t count);
/* The packed literal struct <{ first, second }>. */
ZeltoType *zelto_CreatePairType(ZeltoType *first, ZeltoType *second);
/* A new opaque named struct (a taken name gets a unique suffix; null or empty
 * makes it unnamed). A named one also starts its alias record "vzaa.<name>"
 * in module with flag; an unnamed one gets no record. A set flag promises
 * that no object a member of the struct points to (nor, along members tagged
 * 2, any object reached from there; see zelto_AddStructMember) ever overlaps
 * the struct object itself. */
ZeltoStructType *zelto_CreateStruct(ZeltoModule *module, const char *name,
                                    bool flag);
/* Opens the body of a struct made by zelto_CreateStruct; extra is not used.
 * zelto_EndStructBody frees the builder. */
ZeltoStructBodyBuilder *zelto_BeginStructBody(ZeltoModule *module,
                                              ZeltoStructType *structType,
                                              int32_t extra);
/* Appends a member (a null name as empty); the low two bits of tag go to the
 * struct's alias record when module holds that struct's record. The tag is the
 * front end's promise about the memory the member leads to, which the alias
 * analysis of levels 2 and 3 takes as true (a false one lets loads and stores
 * move past each other). Within one object of the struct, and at any time:
 * - 0: nothing is promised.
 * - 1 or 3: no object this member points to (through a pointer it holds, or
 *   holds in a struct it contains by value) is an object that another member
 *   tagged non-zero points to.
 * - 2: as 1, and the promise also covers the objects that the members of the
 *   pointed-to object point to, and on from there along members tagged 2.
 * The analysis finds the members through the debug types of the pointers'
 * roots (arguments, globals, call results) and zelto_BindTypeAndDebugType. */
void zelto_AddStructMember(ZeltoStructBodyBuilder *builder, ZeltoType *member,
                           const char *name, int32_t tag);
void zelto_EndStructBody(ZeltoStructBodyBuilder *builder, bool packed);
/* Of an array (count truncated to 32 bits) or a vector (a scalable one's
 * minimum); fatal for any other type. */
uint32_t zelto_GetArrayElementCount(ZeltoType *type);
/* The first contained type: an array's or vector's element, a function type's
 * return type, a struct's first member; null for a type that contains none. */
ZeltoType *zelto_GetArrayElementType(ZeltoType *type);
/* True for fixed-width and scalable vectors. */
bool zelto_IsVectorType(ZeltoType *type);
ZeltoType *zelto_GetTypeOfValue(ZeltoValue *value);
/* ABI alignment in bytes under the module's data layout. */
uint64_t zelto_TypeAlignment(ZeltoModule *module, ZeltoType *type);
/* Allocation size in bytes under the module's data layout (low 32 bits);
 * fatal for a scalable type. */
uint32_t zelto_TypeAllocSize(ZeltoModule *module, ZeltoType *type);
/* Prints the type, a named struct with its body, to stderr. */
void zelto_DumpType(ZeltoType *type);

/* ---- Function declarations ----------------------------------------------- */

/* Opens a declaration; the bool has no effect. An empty or null name gives an
 * unnamed function. zelto_EndFunction frees the builder. */
ZeltoFunctionDeclBuilder *zelto_BeginFunction(ZeltoModule *module,
                                              ZeltoType *returnType,
                                              bool unused, const char *name);
typedef enum ZeltoExtension {
  ZELTO_EXTENSION_NONE = 0,
  ZELTO_EXTENSION_SIGN = 1, /* signext */
  ZELTO_EXTENSION_ZERO = 2  /* zeroext */
} ZeltoExtension;
typedef enum ZeltoPassingKind {
  ZELTO_PASS_PLAIN = 0,
  /* By value and struct return need zelto_AddPointeeTypeToLastParameter;
   * struct return only as the first or second parameter. */
  ZELTO_PASS_BY_VALUE = 1,
  ZELTO_PASS_STRUCT_RETURN = 2,
  ZELTO_PASS_IN_REGISTER = 3,
  ZELTO_PASS_NONNULL_POINTER = 4
} ZeltoPassingKind;

/* extension is a ZeltoExtension, passingKind a ZeltoPassingKind (other values
 * are none and plain). noAlias marks the argument for alias analysis; pointers
 * also get noalias. An empty or null name leaves the argument unnamed. */
void zelto_AddFunctionParameter(ZeltoFunctionDeclBuilder *builder,
                                ZeltoType *type, const char *name, bool noAlias,
                                int32_t extension, int32_t passingKind);
typedef enum ZeltoRangeKind {
  ZELTO_RANGE_UNSIGNED = 0,
  ZELTO_RANGE_SIGNED = 1
} ZeltoRangeKind;
/* The last parameter lies in [low, high] (integer constants), compared
 * signed when kind is ZELTO_RANGE_SIGNED, else unsigned. Assumed at the top of the body. Both
 * null means no range; only one of them is fatal. */
void zelto_AddIntRangeAssumptionToLastParameter(
    ZeltoFunctionDeclBuilder *builder, int32_t kind, ZeltoConstant *low,
    ZeltoConstant *high);
/* The type a by-value or struct-return parameter points to. */
void zelto_AddPointeeTypeToLastParameter(ZeltoFunctionDeclBuilder *builder,
                                         ZeltoType *pointeeType);
/* The host's index of the function (read back by zelto_GetMetaIndex); -1 for
 * none. */
void zelto_AddInt64MetadataToFunction(ZeltoFunctionDeclBuilder *builder,
                                      int64_t index);
/* Creates the declaration with the C calling convention and frees the
 * builder. */
ZeltoFunction *zelto_EndFunction(ZeltoFunctionDeclBuilder *builder);
/* Linkage codes. The fast convention is vectorcall on x86 Windows, fastcc
 * elsewhere; exported and external functions are protected on PlayStation.
 * An ordinary exported function takes ZELTO_LINKAGE_EXPORTED on every
 * platform: dllexport matters to COFF alone, and ELF, Mach-O and WebAssembly
 * objects give codes 0 and 1 the same global symbol, but the optimiser and the
 * static method lookup treat code 0 as the module's exports and code 1 as a
 * function that other objects of the program call. */
typedef enum ZeltoLinkage {
  ZELTO_LINKAGE_EXPORTED = 0, /* external, dllexport, C convention */
  ZELTO_LINKAGE_EXTERNAL = 1, /* external, C convention */
  ZELTO_LINKAGE_INTERNAL_FAST = 2,
  ZELTO_LINKAGE_INTERNAL_FAST_3 = 3, /* the same as 2 */
  ZELTO_LINKAGE_IMPORTED = 4, /* dllimport, for declarations */
  /* Link-once ODR, fast convention, a comdat of its own name (none on
   * Mach-O); internal on 32-bit x86 Android. */
  ZELTO_LINKAGE_LINKONCE_ODR = 5,
  ZELTO_LINKAGE_INTERNAL_C = 6
} ZeltoLinkage;

/* A ZeltoLinkage; any other value changes nothing. Uses the module's target
 * triple, so bind the module first. Direct calls of the function follow its
 * new convention. Codes 2, 3, 5 and 6 are for functions that receive a body:
 * a declaration left with them does not verify. */
void zelto_SetFunctionLinkage(ZeltoFunction *function, int32_t linkage);
typedef enum ZeltoFunctionAttribute {
  ZELTO_ATTRIBUTE_NOINLINE = 0,     /* also drops alwaysinline, inlinehint */
  ZELTO_ATTRIBUTE_ALWAYSINLINE = 1, /* ignored on a noinline function */
  ZELTO_ATTRIBUTE_INLINEHINT = 2,
  ZELTO_ATTRIBUTE_OPTNONE = 3, /* with noinline */
  ZELTO_ATTRIBUTE_READS_MEMORY_ONLY = 4,
  ZELTO_ATTRIBUTE_ARGUMENT_MEMORY_ONLY = 5,
  ZELTO_ATTRIBUTE_NOALIAS_RESULT = 6, /* pointer results only */
  ZELTO_ATTRIBUTE_NORETURN = 7,
  ZELTO_ATTRIBUTE_COLD = 8,
  ZELTO_ATTRIBUTE_SPMD = 9, /* an SPMD kernel; also noinline */
  ZELTO_ATTRIBUTE_NO_INLINE_LINE_TABLES = 10
} ZeltoFunctionAttribute;

/* A ZeltoFunctionAttribute; others change nothing. From level 2 an SPMD function is inlined into its callers and the innermost loop
 * the front end wrote around a call is declared parallel and asks to be
 * vectorised while optimisation keeps that loop (a call that simplification or
 * inlining leaves in another loop declares nothing): the front end promises
 * that no memory access in such a loop, the caller's own included, depends on
 * another iteration of it. Stack slots of one iteration (a kernel's local
 * arrays) are outside the promise: a loop that keeps one in memory is
 * vectorised only where LLVM proves it safe.
 * Only a direct call in the module as handed over declares a loop: a call
 * through a pointer, a table or a switch declares none, even once
 * optimisation makes it direct. The written loops are the cycles of the
 * control flow handed over, a branch back that no path reaches (a loop left
 * by a break in its first pass) included; a call in such a loop, or in a
 * cycle with more than one entry (a loop made with gotos), declares nothing.
 * A written loop whose branch back was never emitted cannot be seen, and the
 * loop around it counts as written around the call.
 * Asking for vectorisation lets LLVM reorder the loop's floating-point
 * reductions (a sum of kernel results in a local): their result may change
 * with the level and the CPU kind, except in strict float mode, where a loop
 * with one is declared parallel but not vectorised. */
void zelto_SetFunctionAttribute(ZeltoFunction *function, uint32_t attribute);
typedef enum ZeltoParameterAttribute {
  ZELTO_PARAMETER_NOCAPTURE = 0, /* captures(none) */
  ZELTO_PARAMETER_READONLY = 1,
  ZELTO_PARAMETER_NONNULL = 2
} ZeltoParameterAttribute;

/* kind: a ZeltoParameterAttribute (valid on pointer arguments); other kinds
 * nothing. An argument number beyond the function's arguments is
 * fatal. */
void zelto_SetParameterAttribute(ZeltoFunction *function, uint32_t argument,
                                 int32_t kind);
typedef enum ZeltoStackProtector {
  ZELTO_STACK_PROTECTOR_NONE = 0,
  ZELTO_STACK_PROTECTOR_SSP = 1,
  ZELTO_STACK_PROTECTOR_STRONG = 2,
  ZELTO_STACK_PROTECTOR_ALL = 3 /* sspreq */
} ZeltoStackProtector;

/* Adds the ZeltoStackProtector level (the strongest one set applies) with the
 * given buffer size; other levels nothing. */
void zelto_SetFunctionStackProtectorLevel(ZeltoFunction *function,
                                          int32_t level, uint32_t bufferSize);
/* An empty or null name removes the name. */
void zelto_SetFunctionName(ZeltoValue *function, const char *name);
/* Records the native library and entry point (null gives an empty text),
 * replacing an earlier record. */
void zelto_SetFunctionLibraryAndName(ZeltoFunction *function,
                                     const char *library, const char *entry);
/* Marks the function for a per-CPU name when the module is optimised. */
void zelto_RenameFunctionForOneDefinition(ZeltoFunction *function);
/* Null when the module has no function of that name (an empty or null name
 * finds none). */
ZeltoFunction *zelto_FindFunctionByName(ZeltoModule *module, const char *name);
/* The function's type (a global variable's content type). */
ZeltoType *zelto_GetFunctionType(ZeltoGlobalValue *global);
uint32_t zelto_GetFunctionTypeParameterCount(ZeltoFunctionType *type);
bool zelto_IsFunctionWithVoidReturnType(ZeltoFunction *function);
/* The number of index values the function carries, 0 when none. */
uint32_t zelto_GetMetaCount(ZeltoFunction *function);
/* The index value at position, -1 when there is none. */
int64_t zelto_GetMetaIndex(ZeltoFunction *function, uint32_t position);
/* Drops the body and makes the function an external declaration outside any
 * comdat. */
void zelto_DeleteFunctionBody(ZeltoFunction *function);
/* Prints the function as IR text to stderr; a crash of LLVM's printer ends in
 * the fatal path ("zelto_DumpFunction: The function 'F' of the module 'NAME'
 * cannot be printed: the printer crashed"). */
void zelto_DumpFunction(ZeltoFunction *function);

/* ---- Function bodies and locals ------------------------------------------ */

/* Opens a body: appends a block "entry" to function and places the builder at
 * its end. debugRecord is the host's debug module record, 0 for none. */
ZeltoBodyBuilder *zelto_BeginFunctionBody(ZeltoFunction *function,
                                          uint64_t debugRecord);
/* Adds llvm.assume calls for the parameter ranges given at declaration, then
 * frees the builder. A range bound that does not fit its (integer) argument
 * ends in the fatal path. */
void zelto_EndFunctionBody(ZeltoBodyBuilder *builder);
/* A stack slot at the top of the function's entry block. An empty or null name
 * gives none; alignment 0 keeps the type's preferred alignment, others are
 * rounded down to a power of two. */
ZeltoAllocaInst *zelto_CreateLocalVariable(ZeltoBodyBuilder *builder,
                                           ZeltoType *type, const char *name,
                                           uint32_t alignment);
/* Loads the local's allocated type; any value other than a local is fatal. */
ZeltoValue *zelto_LoadLocal(ZeltoBodyBuilder *builder, ZeltoAllocaInst *local);
/* The local itself; emits nothing. */
ZeltoValue *zelto_LoadLocalAddress(ZeltoBodyBuilder *builder,
                                   ZeltoAllocaInst *local);
/* Stores value through pointer; a zero aggregate becomes a memory set of its
 * size. Returns the store or the memory-set call. */
ZeltoValue *zelto_StoreLocal(ZeltoBodyBuilder *builder, ZeltoValue *pointer,
                             ZeltoValue *value);
/* The argument, or a load from its stack slot once it has been mirrored into
 * one. An argument number beyond the function's ends in the fatal path. */
ZeltoValue *zelto_LoadArgument(ZeltoBodyBuilder *builder, uint32_t number);

/* ---- Debug information --------------------------------------------------- */

/* A debug module record describes one module to debuggers; debug handles of
 * every kind share one C type, like values. The metadata made belongs to the
 * module's context and outlives the record. Names of the managed language
 * are shown with "::": "." and "/" become "::", a grave accent and the digits
 * after it are dropped, and variable and struct names also lose
 * "<>c__DisplayClass_". Every text argument of this section may be null, which
 * is taken as empty (a null checksum as none). */

/* Flag bits of zelto_CreateDebugModule. Any bit but ZELTO_DEBUG_OPTIMIZED
 * emits debug information ("llvm.ident" gets the producer each time). */
#define ZELTO_DEBUG_EMIT 0x1
/* Else the module carries LLVM's "CodeView" flag, which binding and emission
 * drop again from modules whose triple is not COFF, as it would suppress DWARF
 * there. */
#define ZELTO_DEBUG_DWARF_ON_COFF 0x2
/* Marks the compile unit and subprograms optimised. */
#define ZELTO_DEBUG_OPTIMIZED 0x4
/* Line tables only: no variable is described. */
#define ZELTO_DEBUG_LINE_TABLES_ONLY 0x8

/* flags: ZELTO_DEBUG_ bits. */
ZeltoDebugModule *zelto_CreateDebugModule(ZeltoModule *module, int32_t flags,
                                          const char *fileName,
                                          const char *directory,
                                          const char *frontendVersion);
/* Before zelto_FinalizeModule. With dropUnresolved, a struct whose body was
 * never ended stays an incomplete declaration; without it, such a struct
 * leaves a temporary node that the verifier rejects. */
void zelto_FinalizeDebugModule(ZeltoDebugModule *record, bool dropUnresolved);
/* Null allowed. A record destroyed without zelto_FinalizeDebugModule leaves
 * the module broken when it described a struct that leads back to itself
 * through its members, a cycle only finalisation resolves ("All nodes should
 * be resolved!"), or a struct whose body was never ended ("Expected no forward
 * declarations!"); otherwise the module verifies and emits as a finalised
 * record's does. */
void zelto_DestroyDebugModule(ZeltoDebugModule *record);
typedef enum ZeltoChecksumKind {
  ZELTO_CHECKSUM_NONE = 0,
  ZELTO_CHECKSUM_SHA1 = 1,  /* 40 hex digits */
  ZELTO_CHECKSUM_SHA256 = 2 /* 64 hex digits; any other non-zero kind too */
} ZeltoChecksumKind;
/* checksum (null for none) is a hex text of checksumKind. A text of another
 * length makes the verifier strip the module's debug information. */
ZeltoDIFile *zelto_CreateDebugFile(ZeltoDebugModule *record,
                                   const char *fileName, const char *directory,
                                   const char *checksum, int32_t checksumKind);
/* Lines of another file inside scope (a subprogram or block). */
ZeltoDILexicalBlockFile *zelto_CreateDebugLexicalBlock(ZeltoDebugModule *record,
                                                       ZeltoDIScope *scope,
                                                       ZeltoDIFile *file);
typedef enum ZeltoDebugBuiltinType {
  ZELTO_DEBUG_TYPE_NONE = 0, /* gives null */
  ZELTO_DEBUG_TYPE_BOOL1 = 1, /* bools of 1, 8, 16 and 32 bits */
  ZELTO_DEBUG_TYPE_BOOL8 = 2,
  ZELTO_DEBUG_TYPE_BOOL16 = 3,
  ZELTO_DEBUG_TYPE_BOOL32 = 4,
  ZELTO_DEBUG_TYPE_BYTE = 5,
  ZELTO_DEBUG_TYPE_USHORT = 6,
  ZELTO_DEBUG_TYPE_UINT = 7,
  ZELTO_DEBUG_TYPE_ULONG = 8,
  ZELTO_DEBUG_TYPE_SBYTE = 9,
  ZELTO_DEBUG_TYPE_SHORT = 10,
  ZELTO_DEBUG_TYPE_INT = 11,
  ZELTO_DEBUG_TYPE_LONG = 12,
  ZELTO_DEBUG_TYPE_FLOAT = 13,
  ZELTO_DEBUG_TYPE_DOUBLE = 14,
  ZELTO_DEBUG_TYPE_HALF = 16,
  ZELTO_DEBUG_TYPE_BYTE_POINTER = 17,
  ZELTO_DEBUG_TYPE_UINT128 = 18
} ZeltoDebugBuiltinType;

/* A ZeltoDebugBuiltinType; 15 and others are fatal. */
ZeltoDIType *zelto_GetDebugBuiltinType(ZeltoDebugModule *record, int32_t kind);
/* Of the module's pointer width; a null pointee describes void *. */
ZeltoDIDerivedType *zelto_NewDebugPointerType(ZeltoDebugModule *record,
                                              ZeltoDIType *pointee);
ZeltoDICompositeType *zelto_NewDebugArrayType(ZeltoDebugModule *record,
                                              ZeltoDIType *element,
                                              uint32_t count);
ZeltoDICompositeType *zelto_NewDebugVectorType(ZeltoDebugModule *record,
                                               ZeltoDIType *element,
                                               uint32_t count);
/* A forward declaration to use in other types until the body is ended; it is
 * then replaced everywhere by the struct. */
ZeltoDICompositeType *zelto_CreateDebugStruct(ZeltoDebugModule *record,
                                              const char *name);
/* The members are laid out like the elements of type, which must have a body
 * and at least as many elements (else fatal at the end). unused is not read. */
ZeltoDebugStructBodyBuilder *
zelto_BeginDebugStructBody(ZeltoDebugModule *record, ZeltoStructType *type,
                           ZeltoDICompositeType *forwardDeclaration,
                           int32_t unused);
/* A null builder does nothing. */
void zelto_AddDebugStructMember(ZeltoDebugStructBodyBuilder *body,
                                ZeltoDIType *type, const char *name);
/* Frees the builder and returns the struct (null for a null builder). */
ZeltoDICompositeType *
zelto_EndDebugStructBody(ZeltoDebugStructBodyBuilder *body);
/* "zelto::pair_<first>_<second>": first at offset 0, second right after it. */
ZeltoDICompositeType *zelto_CreateDebugPairType(ZeltoDebugModule *record,
                                                ZeltoDIType *first,
                                                ZeltoDIType *second);
/* Appends {zero of type, debugType} to "zelto.typemap"; pointer types and a
 * null debugType add nothing, repeats are kept. */
void zelto_BindTypeAndDebugType(ZeltoModule *module, ZeltoType *type,
                                ZeltoDIType *debugType);
/* The parameter at objectPointerIndex (from 0; -1 for none) is described with
 * exactly the ObjectPointer flag. A struct scope makes a method, any other a
 * function of the file given at the end. A null returnType means void. */
ZeltoDebugFunctionBuilder *
zelto_BeginDebugFunction(ZeltoDebugModule *record, const char *name,
                         const char *linkageName, ZeltoDIType *returnType,
                         ZeltoDIScope *scope, int32_t objectPointerIndex);
/* A null builder does nothing. */
void zelto_AddDebugFunctionParameter(ZeltoDebugFunctionBuilder *function,
                                     ZeltoDIType *type, const char *name);
/* Frees the builder and returns the subprogram (null for a null builder),
 * which a body receives through zelto_SetCurrentDebugLocation. */
ZeltoDISubprogram *zelto_EndDebugFunction(ZeltoDebugFunctionBuilder *function,
                                          ZeltoDIFile *file, int32_t line);
/* Describes storage (a local variable) from here on: argumentNumber -1 for a
 * local, else the parameter's number from 1. scope must be a subprogram or
 * block. Returns the declare record placed right after storage, or null in a
 * line-tables-only module. */
ZeltoDebugDeclare *zelto_CreateDebugLocalVariable(
    ZeltoDebugModule *record, ZeltoAllocaInst *storage, ZeltoDIScope *scope,
    ZeltoDIType *type, const char *name, ZeltoDIFile *file, int32_t line,
    int32_t argumentNumber);
/* Copies every argument into a described stack slot, typed by the function's
 * subprogram; zelto_LoadArgument reads the slots from then on. The body needs
 * a debug module record and a subprogram with at least the function's
 * parameters, else the call is fatal. */
void zelto_MirrorParametersToStackSlot(ZeltoBodyBuilder *builder,
                                       ZeltoDIScope *scope, ZeltoDIFile *file,
                                       int32_t line);
/* Instructions built from here on carry line (column 0) in scope, which
 * becomes the function's subprogram when it has none (then it must be one).
 * A null scope changes nothing. A debugger stops at a function where its first
 * line begins: set the first line after the stores of the parameters to their
 * described slots (zelto_MirrorParametersToStackSlot keeps its stores out of
 * the line table), or the debugger stops before them and shows the slots'
 * garbage as the parameters. */
void zelto_SetCurrentDebugLocation(ZeltoBodyBuilder *builder,
                                   ZeltoDIScope *scope, int32_t line);

/* ---- Memory, atomics and vector components ------------------------------- */

/* Alignment arguments are byte counts: 0 keeps the default, others are rounded
 * down to a power of two. */

/* A stack slot of type (times arraySize when not null), at the insertion
 * point or, with inEntryBlock, at the top of the function's entry block. */
ZeltoAllocaInst *zelto_Alloca(ZeltoBodyBuilder *builder, ZeltoType *type,
                              ZeltoValue *arraySize, uint32_t alignment,
                              bool inEntryBlock);
/* getelementptr (not inbounds) over count index values. */
ZeltoValue *zelto_GetElementAddress(ZeltoBodyBuilder *builder,
                                    ZeltoType *elementType, ZeltoValue *pointer,
                                    ZeltoValue *const *indices, uint32_t count);
/* Atomic loads are sequentially consistent. Invariant loads share the module's
 * "zelto.invariant" node; dereferenceable applies to pointer loads only. */
ZeltoValue *zelto_Load(ZeltoBodyBuilder *builder, ZeltoType *type,
                       ZeltoValue *pointer, uint32_t alignment, bool isVolatile,
                       bool isAtomic, bool isInvariant, bool isDereferenceable);
/* A zero aggregate larger than 128 bytes is written with a memory set. A value
 * of scalable size ends in the fatal path. */
void zelto_Store(ZeltoBodyBuilder *builder, ZeltoValue *pointer,
                 ZeltoValue *value, uint32_t alignment, bool isVolatile);
/* llvm.memcpy of size bytes; alignment applies to both pointers. */
ZeltoValue *zelto_Memcpy(ZeltoBodyBuilder *builder, ZeltoValue *destination,
                         ZeltoValue *source, ZeltoValue *size,
                         uint32_t alignment, bool isVolatile);
/* llvm.memmove of size bytes; alignment applies to both pointers. */
ZeltoValue *zelto_Memmove(ZeltoBodyBuilder *builder, ZeltoValue *destination,
                          ZeltoValue *source, ZeltoValue *size,
                          uint32_t alignment, bool isVolatile);
/* llvm.memset of size bytes of the i8 value byte. */
ZeltoValue *zelto_Memset(ZeltoBodyBuilder *builder, ZeltoValue *destination,
                         ZeltoValue *byte, ZeltoValue *size, uint32_t alignment,
                         bool isVolatile);
/* i32 comparison of the size bytes at first and second, through the
 * declaration "vamel.zelto.memcmp", which optimisation implements. The size is
 * an unsigned integer of at most 64 bits, widened to i64; others are fatal. */
ZeltoValue *zelto_Memcmp(ZeltoBodyBuilder *builder, ZeltoValue *first,
                         ZeltoValue *second, ZeltoValue *size);
/* Atomics are sequentially consistent at the value's natural alignment and
 * return the value memory held before. Values the target cannot access with
 * one instruction (i128 on x86-64 without cmpxchg16b, for example) become
 * __atomic_* library calls: link the output with libatomic. */
ZeltoValue *zelto_AtomicAdd(ZeltoBodyBuilder *builder, ZeltoValue *pointer,
                            ZeltoValue *value);
ZeltoValue *zelto_AtomicSub(ZeltoBodyBuilder *builder, ZeltoValue *pointer,
                            ZeltoValue *value);
/* Integers or pointers. */
ZeltoValue *zelto_AtomicExchange(ZeltoBodyBuilder *builder, ZeltoValue *pointer,
                                 ZeltoValue *newValue);
/* Integers or pointers; returns the value found, not whether it was swapped. */
ZeltoValue *zelto_AtomicCompareExchange(ZeltoBodyBuilder *builder,
                                        ZeltoValue *pointer,
                                        ZeltoValue *expected,
                                        ZeltoValue *newValue);
/* fence seq_cst. */
void zelto_AtomicMemoryBarrier(ZeltoBodyBuilder *builder);
ZeltoValue *zelto_VectorGetComponent(ZeltoBodyBuilder *builder,
                                     ZeltoValue *vector, ZeltoValue *index);
ZeltoValue *zelto_VectorGetComponentFixed(ZeltoBodyBuilder *builder,
                                          ZeltoValue *vector, uint32_t index);
/* Returns the new vector. */
ZeltoValue *zelto_VectorSetComponent(ZeltoBodyBuilder *builder,
                                     ZeltoValue *vector, ZeltoValue *element,
                                     ZeltoValue *index);
/* Returns the new vector. */
ZeltoValue *zelto_VectorSetComponentFixed(ZeltoBodyBuilder *builder,
                                          ZeltoValue *vector,
                                          ZeltoValue *element, uint32_t index);
/* mask is a constant vector of integers; undef lanes give poison lanes. */
ZeltoValue *zelto_VectorShuffle(ZeltoBodyBuilder *builder, ZeltoValue *first,
                                ZeltoValue *second, ZeltoConstant *mask);
/* count mask entries; -1 gives a poison lane. */
ZeltoValue *zelto_VectorShuffleFixed(ZeltoBodyBuilder *builder,
                                     ZeltoValue *first, ZeltoValue *second,
                                     const int32_t *mask, uint32_t count);
/* A scalar is splatted to laneCount lanes. A vector keeps its first laneCount
 * lanes; lanes it lacks are undef with fillWithUndef, else copies of lane 0.
 * laneCount 0, and a scalable vector whose lane count would change, end in the
 * fatal path. */
ZeltoValue *zelto_ConvertToVector(ZeltoBodyBuilder *builder, ZeltoValue *value,
                                  uint32_t laneCount, bool fillWithUndef);

/* ---- Arithmetic, comparisons, constants and conversions ------------------ */

/* Each operation takes the integer or the floating-point form by the type of
 * its operands (a vector's element type); constant operands fold, and then no
 * instruction is emitted. */

/* noWrap adds nuw and nsw to the integer form. */
ZeltoValue *zelto_Add(ZeltoBodyBuilder *builder, ZeltoValue *left,
                      ZeltoValue *right, bool noWrap);
ZeltoValue *zelto_Sub(ZeltoBodyBuilder *builder, ZeltoValue *left,
                      ZeltoValue *right, bool noWrap);
ZeltoValue *zelto_Mul(ZeltoBodyBuilder *builder, ZeltoValue *left,
                      ZeltoValue *right, bool noWrap);
/* isSigned other than 0 divides signed integers. */
ZeltoValue *zelto_Div(ZeltoBodyBuilder *builder, ZeltoValue *left,
                      ZeltoValue *right, int32_t isSigned);
/* Integers: srem or urem. Floating point: the fmod math intrinsic, C's fmod
 * bit for bit (frem) on float and double alike. */
ZeltoValue *zelto_Rem(ZeltoBodyBuilder *builder, ZeltoValue *left,
                      ZeltoValue *right, int32_t isSigned);
ZeltoValue *zelto_Neg(ZeltoBodyBuilder *builder, ZeltoValue *value);
ZeltoValue *zelto_And(ZeltoBodyBuilder *builder, ZeltoValue *left,
                      ZeltoValue *right);
ZeltoValue *zelto_Or(ZeltoBodyBuilder *builder, ZeltoValue *left,
                     ZeltoValue *right);
ZeltoValue *zelto_Xor(ZeltoBodyBuilder *builder, ZeltoValue *left,
                      ZeltoValue *right);
ZeltoValue *zelto_Not(ZeltoBodyBuilder *builder, ZeltoValue *value);
ZeltoValue *zelto_ShiftLeft(ZeltoBodyBuilder *builder, ZeltoValue *value,
                            ZeltoValue *amount);
/* arithmetic other than 0 shifts in the sign bit (ashr), else zeros (lshr). */
ZeltoValue *zelto_ShiftRight(ZeltoBodyBuilder *builder, ZeltoValue *value,
                             ZeltoValue *amount, int32_t arithmetic);

/* Pointers are compared for (in)equality as i64. Equality is ordered for
 * floating point, inequality unordered. */
ZeltoValue *zelto_CompareEqual(ZeltoBodyBuilder *builder, ZeltoValue *left,
                               ZeltoValue *right);
ZeltoValue *zelto_CompareNotEqual(ZeltoBodyBuilder *builder, ZeltoValue *left,
                                  ZeltoValue *right);
/* flag true: unsigned for integers, unordered for floating point; false:
 * signed and ordered. */
ZeltoValue *zelto_CompareGreaterThan(ZeltoBodyBuilder *builder,
                                     ZeltoValue *left, ZeltoValue *right,
                                     bool flag);
ZeltoValue *zelto_CompareGreaterOrEqual(ZeltoBodyBuilder *builder,
                                        ZeltoValue *left, ZeltoValue *right,
                                        bool flag);
ZeltoValue *zelto_CompareLessThan(ZeltoBodyBuilder *builder, ZeltoValue *left,
                                  ZeltoValue *right, bool flag);
ZeltoValue *zelto_CompareLessOrEqual(ZeltoBodyBuilder *builder,
                                     ZeltoValue *left, ZeltoValue *right,
                                     bool flag);
ZeltoValue *zelto_Select(ZeltoBodyBuilder *builder, ZeltoValue *condition,
                         ZeltoValue *ifTrue, ZeltoValue *ifFalse);

/* 0 or 1 of an integer type (a splat for a vector type). */
ZeltoConstant *zelto_ConstantBool(ZeltoType *type, bool value);
/* Sign-extended or truncated to the type's width. */
ZeltoConstant *zelto_ConstantInt(ZeltoType *type, int64_t value);
/* Zero-extended or truncated to the type's width. */
ZeltoConstant *zelto_ConstantUInt(ZeltoType *type, uint64_t value);
/* Passes through double: a signalling NaN comes out quiet. */
ZeltoConstant *zelto_ConstantFloat32(ZeltoCustomContext *context, float value);
ZeltoConstant *zelto_ConstantFloat64(ZeltoCustomContext *context, double value);
/* Of a floating, integer, pointer, struct, array or vector type; any other
 * type is fatal. */
ZeltoConstant *zelto_ConstantZero(ZeltoType *type);
ZeltoConstant *zelto_UndefValue(ZeltoType *type);
/* The i64 allocation size of type as a constant expression, folded once a
 * data layout is known; context is not read. */
ZeltoConstant *zelto_SizeOf(ZeltoCustomContext *context, ZeltoType *type);
/* A metadata string usable as a call argument; null gives the empty string. */
ZeltoValue *zelto_MetadataString(ZeltoCustomContext *context, const char *text);

/* The cast LLVM picks for the types, where a signedness of exactly 1 means
 * signed. A signed integer becomes a wider pointer by sign extension. */
ZeltoValue *zelto_ConvertTo(ZeltoBodyBuilder *builder, ZeltoValue *value,
                            int32_t sourceSigned, ZeltoType *destination,
                            int32_t destinationSigned);
/* zext to integers, uitofp to floating point. */
ZeltoValue *zelto_ConvertBool1To(ZeltoBodyBuilder *builder, ZeltoValue *value,
                                 ZeltoType *destination);
/* value != 0 as i1; a floating NaN gives false. */
ZeltoValue *zelto_ConvertToBool1(ZeltoBodyBuilder *builder, ZeltoValue *value);
/* With a null builder value must be a constant and the result is a constant
 * expression; a cast LLVM cannot express is fatal. */
ZeltoValue *zelto_BitCastTo(ZeltoBodyBuilder *builder, ZeltoValue *value,
                            ZeltoType *destination);
ZeltoValue *zelto_IntToPointer(ZeltoBodyBuilder *builder, ZeltoValue *value,
                               ZeltoType *pointerType);
ZeltoValue *zelto_PointerToInt(ZeltoBodyBuilder *builder, ZeltoValue *value,
                               ZeltoType *integerType);

/* A call of llvm.debugtrap. */
void zelto_DebugTrap(ZeltoBodyBuilder *builder);
/* Prints the value as IR text to stderr. */
void zelto_DumpValue(ZeltoValue *value);

/* ---- Calls and constant aggregates --------------------------------------- */

typedef enum ZeltoTailKind {
  ZELTO_TAIL_NONE = 0,
  ZELTO_TAIL_NOTAIL = 1,
  ZELTO_TAIL_TAIL = 2,
  ZELTO_TAIL_MUSTTAIL = 3
} ZeltoTailKind;

/* A call is opened on its callee, given its arguments in order and emitted by
 * zelto_EndCall, which frees the call builder. tailKind is a ZeltoTailKind,
 * others none. The body builder of the first four is not read. */

/* A direct call takes the callee's calling convention, its parameter
 * attributes and a noalias return. */
ZeltoCallBuilder *zelto_BeginCall(ZeltoBodyBuilder *builder,
                                  ZeltoFunction *callee, int32_t tailKind);
/* functionType must be a function type; the call carries no attributes. */
ZeltoCallBuilder *zelto_BeginIndirectCall(ZeltoBodyBuilder *builder,
                                          ZeltoValue *callee,
                                          ZeltoType *functionType,
                                          int32_t tailKind);
void zelto_AddCallArgument(ZeltoBodyBuilder *builder, ZeltoCallBuilder *call,
                           ZeltoValue *argument);
/* The returned integer lies in [low, high], both bounds of one type, wrapping
 * when low > high. Bounds narrower than the result, or wider ones whose values
 * do not fit it, are fatal at zelto_EndCall. A range of every value adds
 * nothing. */
void zelto_AddReturnIntRangeAssumptionToCall(ZeltoBodyBuilder *builder,
                                             ZeltoCallBuilder *call,
                                             ZeltoConstantInt *low,
                                             ZeltoConstantInt *high);
ZeltoCallInst *zelto_EndCall(ZeltoBodyBuilder *builder, ZeltoCallBuilder *call);
/* Replaces the call's whole attribute list by the function's. */
void zelto_CopyFunctionAttributesToCall(ZeltoFunction *function,
                                        ZeltoValue *call);

typedef enum ZeltoAggregateKind {
  /* type is the element type; values of another type are bit cast, which is
   * fatal between sizes. */
  ZELTO_AGGREGATE_VECTOR = 0,
  ZELTO_AGGREGATE_ARRAY = 1,
  ZELTO_AGGREGATE_STRUCT = 2 /* type must be a struct type */
} ZeltoAggregateKind;

/* zelto_EndConstantAggregate frees the builder, and returns null for a kind
 * that is not a ZeltoAggregateKind. */
ZeltoConstAggBuilder *zelto_BeginConstantAggregate(int32_t kind,
                                                   ZeltoType *type);
void zelto_AddConstantAggregateValue(ZeltoConstAggBuilder *aggregate,
                                     ZeltoConstant *value);
ZeltoConstant *zelto_EndConstantAggregate(ZeltoConstAggBuilder *aggregate);
/* extractvalue and insertvalue of one member; constants fold. */
ZeltoValue *zelto_ExtractFromAggregate(ZeltoBodyBuilder *builder,
                                       ZeltoValue *aggregate, uint32_t index);
ZeltoValue *zelto_InsertIntoAggregate(ZeltoBodyBuilder *builder,
                                      ZeltoValue *aggregate, ZeltoValue *member,
                                      uint32_t index);

/* ---- Labels and control flow --------------------------------------------- */

/* Labels are blocks of the function being built. Only zelto_EmitLabel moves
 * the insertion point: after a jump or a return, emit a label before emitting
 * anything else. */

/* A new block at the end of the function; an empty or null name gives none. */
ZeltoBasicBlock *zelto_CreateLabel(ZeltoBodyBuilder *builder, const char *name);
/* Falls through into label (a branch unless the current block already ends
 * in a terminator), then continues building at the end of label. */
void zelto_EmitLabel(ZeltoBodyBuilder *builder, ZeltoBasicBlock *label);
ZeltoBranchInst *zelto_Goto(ZeltoBodyBuilder *builder, ZeltoBasicBlock *label);
/* condition is an i1. */
void zelto_GotoIfElse(ZeltoBodyBuilder *builder, ZeltoValue *condition,
                      ZeltoBasicBlock *ifTrue, ZeltoBasicBlock *ifFalse);
/* expectedCases only reserves room. */
ZeltoSwitchInst *zelto_CreateSwitch(ZeltoBodyBuilder *builder,
                                    ZeltoValue *condition,
                                    ZeltoBasicBlock *defaultLabel,
                                    uint32_t expectedCases);
/* value has the type of the switch's condition; builder is not read. */
void zelto_AddSwitchCase(ZeltoBodyBuilder *builder, ZeltoSwitchInst *switchInst,
                         ZeltoConstantInt *value, ZeltoBasicBlock *label);
/* A null value or one of type void returns nothing. */
void zelto_Return(ZeltoBodyBuilder *builder, ZeltoValue *value);
void zelto_Unreachable(ZeltoBodyBuilder *builder);
/* The function's frame address (llvm.frameaddress with 0). */
ZeltoValue *zelto_GetFramePointer(ZeltoBodyBuilder *builder);
/* llvm.stacksave. */
ZeltoValue *zelto_GetStackPointer(ZeltoBodyBuilder *builder);
/* The module must be bound to a target machine first. On AArch64 CPU kinds
 * the C library's setjmp; elsewhere LLVM's builtin form, whose buffer holds
 * the frame pointer in word 0 and the stack pointer in word 2, stored by the
 * caller, and which returns 1 after a long jump. Marks the module as using
 * setjmp/longjmp. */
ZeltoValue *zelto_SetJump(ZeltoBodyBuilder *builder, ZeltoValue *buffer);
/* Does not return; no terminator is emitted after it. */
void zelto_LongJump(ZeltoBodyBuilder *builder, ZeltoValue *buffer);
/* Emits a call of the host function held by "zelto_register_frame_info_Ptr"
 * (when not null) with the start of the module's unwind tables and a
 * registration record; the builder continues after it. */
void zelto_RegisterFrameInfo(ZeltoModule *module, ZeltoBodyBuilder *builder);

/* ---- Math intrinsics ----------------------------------------------------- */

/* Each call emits a call of the declaration "zelto.intrinsic.<name>.<id>"
 * followed by "." and the mangled type of each operand; nothing is computed
 * here and operand types are not checked. The declaration's result is the
 * first operand's type, except: dot, cmax, cmaxUnsigned, cmin, cminUnsigned
 * and csum give its element type; all, any, bitmask, ilogb and compress give
 * i32; sincos gives nothing and stores the sine and cosine through its
 * pointers. Finalisation gives the declarations bodies, except acos, asin,
 * atan2, atan, cos, cosh, exp10, exp2, exp, fmod, log10, log, pow, sin, sincos,
 * sinh, tan, tanh, maxnum, minnum and log2, which stay declarations (or calls
 * of LLVM's math intrinsics) for the vectorisers until zelto_OptimizeModule
 * resolves them to SLEEF, whose deterministic variants float mode 2 promises.
 * A module emitted without the optimiser calls the C library's sin, cos, exp,
 * exp2, log, log10, log2 and pow instead (another math library than an
 * optimised build's, so float mode 2 then promises nothing), gets maxnum and
 * minnum as instructions, and ends in the fatal path on the others.
 * A name already declared with another function type (a fixed and a scalable
 * vector share a mangle), or taken by a variable, ends in the fatal path, and
 * so does nextafter on half (scalar or vector). On half operands the other
 * functions that SLEEF serves compute in float and round once to half. */
ZeltoValue *zelto_Intrinsic_dot(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_acos(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_acosh(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_asin(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_asinh(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_atan2(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                  ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_atan(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_atanh(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cbrt(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cos(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cosh(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cospi(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_erfc(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_erf(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_exp10(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_exp2(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_exp(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_expm1(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_fdim(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                 ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_fmod(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                 ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_frfrexp(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_hypot(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                  ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_ldexp(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                  ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_lgamma(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_log10(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_log1p(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_log(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_nextafter(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                      ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_pow(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_sin(ZeltoBodyBuilder *builder, ZeltoValue *a);
void zelto_Intrinsic_sincos(ZeltoBodyBuilder *builder, ZeltoValue *x,
                            ZeltoValue *sinAddress, ZeltoValue *cosAddress);
/* Stores the values whose mask lane is set one after another from
 * destination; the i32 result is how many were stored. */
ZeltoValue *zelto_Intrinsic_compress(ZeltoBodyBuilder *builder,
                                     ZeltoValue *values,
                                     ZeltoValue *destination, ZeltoValue *mask);
ZeltoValue *zelto_Intrinsic_popcount(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_lzcnt(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_tzcnt(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_sinh(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_sinpi(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_tan(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_tanh(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_tgamma(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_ilogb(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_sqrt(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_fma(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                ZeltoValue *b, ZeltoValue *c);
ZeltoValue *zelto_Intrinsic_floor(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_ceil(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_trunc(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_round(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_rint(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_copysign(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                     ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_sign(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_max(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_maxnum(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                   ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_maxUnsigned(ZeltoBodyBuilder *builder,
                                        ZeltoValue *a, ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_min(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_minnum(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                   ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_minUnsigned(ZeltoBodyBuilder *builder,
                                        ZeltoValue *a, ZeltoValue *b);
ZeltoValue *zelto_Intrinsic_abs(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cmax(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cmaxUnsigned(ZeltoBodyBuilder *builder,
                                         ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cmin(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_cminUnsigned(ZeltoBodyBuilder *builder,
                                         ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_csum(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_bitmask(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_any(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_all(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_log2(ZeltoBodyBuilder *builder, ZeltoValue *a);
ZeltoValue *zelto_Intrinsic_mad(ZeltoBodyBuilder *builder, ZeltoValue *a,
                                ZeltoValue *b, ZeltoValue *c);

/* ---- Hint, expectation, atomic and MXCSR intrinsics ---------------------- */

/* cond goes through zelto_ConvertToBool1 first. */
ZeltoValue *zelto_Intrinsic_assume(ZeltoBodyBuilder *builder, ZeltoValue *cond);
ZeltoValue *zelto_Intrinsic_likely(ZeltoBodyBuilder *builder, ZeltoValue *cond);
ZeltoValue *zelto_Intrinsic_unlikely(ZeltoBodyBuilder *builder,
                                     ZeltoValue *cond);
ZeltoValue *zelto_Intrinsic_is_constant(ZeltoBodyBuilder *builder,
                                        ZeltoValue *value);
/* Sequentially consistent, at the value's natural alignment; the result is
 * the value memory held before. */
ZeltoValue *zelto_Intrinsic_atomic_and(ZeltoBodyBuilder *builder,
                                       ZeltoValue *address, ZeltoValue *value);
ZeltoValue *zelto_Intrinsic_atomic_or(ZeltoBodyBuilder *builder,
                                      ZeltoValue *address, ZeltoValue *value);
/* rw (0 read, 1 write) and locality (0 to 3) must be i32 constants. */
ZeltoValue *zelto_Intrinsic_prefetch(ZeltoBodyBuilder *builder,
                                     ZeltoValue *address, ZeltoValue *rw,
                                     ZeltoValue *locality);
/* The spin-wait hint of x86 (pause) and of Arm and AArch64 (yield), by the
 * module's triple; on Thumb, WebAssembly and others nothing is emitted and the
 * result is null. */
ZeltoValue *zelto_Intrinsic_pause(ZeltoBodyBuilder *builder);
/* Expectations for the optimiser to check: that the aSize bytes at a and the
 * bSize bytes at b alias (or not), and that the enclosing loop is vectorised
 * (or not); location is a metadata string naming the source position for the
 * diagnostic. The markers must stay calls made by these exports; any left at
 * code generation are removed then. Loop expectations are checked from level
 * 2 only, against every loop the vectoriser makes from the marked one (a
 * mismatch is reported once per copy); in float mode 2 only loops that
 * carry llvm.loop.vectorize.enable are vectorised. */
ZeltoValue *zelto_Intrinsic_expectAlias(ZeltoBodyBuilder *builder,
                                        ZeltoValue *a, ZeltoValue *aSize,
                                        ZeltoValue *b, ZeltoValue *bSize,
                                        ZeltoValue *location);
ZeltoValue *zelto_Intrinsic_expectNoAlias(ZeltoBodyBuilder *builder,
                                          ZeltoValue *a, ZeltoValue *aSize,
                                          ZeltoValue *b, ZeltoValue *bSize,
                                          ZeltoValue *location);
ZeltoValue *zelto_Intrinsic_expectVectorized(ZeltoBodyBuilder *builder,
                                             ZeltoValue *location);
ZeltoValue *zelto_Intrinsic_expectNotVectorized(ZeltoBodyBuilder *builder,
                                                ZeltoValue *location);
/* The x86 SSE control and status register, read (i32) and written, through
 * access functions of the module. x86 targets only: elsewhere code generation
 * ends in the fatal path. LLVM assumes the default rounding and denormal modes
 * when it folds constants and optimises floating-point code, so a changed
 * MXCSR reaches executed code only. x86setcsr returns null. */
ZeltoValue *zelto_Intrinsic_x86getcsr(ZeltoBodyBuilder *builder);
ZeltoValue *zelto_Intrinsic_x86setcsr(ZeltoBodyBuilder *builder,
                                      ZeltoValue *value);

/* ---- Intrinsics by name ------------------------------------------------- */

/* A SIMD operation chosen by name alone; only the x86 fused rows and
 * "wrapped.cmp.sd" read the module's CPU kind, for the form they take.
 * - "llvm.<intrinsic>": a call of that LLVM intrinsic. Its overload types are
 *   overloadType (when not null) followed by the type of each operand whose
 *   bit is set in overloadMask; an imm other than -1 is appended as a last
 *   operand of immBits (8, 16, 32 or 64; 64 sign-extends it). Null when the
 *   name names no intrinsic, or the overload types, operands or immediate do
 *   not fit it.
 * - "zelto_armneon_<acle>" / "zelto_arm64_<acle>": a call of the module's own
 *   function of that name, else of a declaration copied from the Arm Neon
 *   functions of the module's triple (bind the module first); finalisation
 *   gives it its body. Null when the operands do not fit the function's type;
 *   an unknown name or a triple that is not arm, armeb or aarch64 ends in the
 *   fatal path.
 * - any other name: the emulation row of that name and operand count, built
 *   from portable IR; null when there is none (a null or empty name names
 *   none) or it does not serve the operands.
 * The Arm Neon rows take the ACLE intrinsic's lane, shift count or fraction
 * bits as imm ("emulated.vcopy.lane": destination lane | source lane << 4;
 * "emulated.vdup.lane": lane | result lanes << 4) and check neither operands
 * nor target; by CPU kind they serve:
 * - every kind: "emulated.vcopy.lane", "emulated.vdup.lane", "emulated.vext",
 *   "emulated.vsra", "emulated.vlsra" (counts up to the full width),
 *   "emulated.vshrn", "emulated.vshrn.high", "emulated.vshll",
 *   "emulated.vshll.high", "emulated.vushll", "emulated.vushll.high",
 *   "emulated.vmul.lane", "emulated.vmla.lane", "emulated.vmls.lane",
 *   "emulated.vfmla.lane", "emulated.vfmls.lane" (not fused),
 *   "emulated.vfmul.lane", "emulated.vmuls.lane"; and "emulated.vfma.lane",
 *   "emulated.vfms.lane", "emulated.vfmas.lane", "emulated.vfmss.lane"
 *   (llvm.fma: on ARMv7, kind 8, calls of the C library's fmaf and fma);
 * - AArch64 kinds 9, 11 and 12 (LLVM's "Cannot select" elsewhere): the other
 *   shifts, narrowing shifts, saturating shifts and shift-and-insert, and the
 *   multiplies and multiply-accumulates through "llvm.aarch64.neon."
 *   intrinsics;
 * - kinds 11 and 12 only: "emulated.vcvth.*" and the rows on half-precision
 *   vectors (fullfp16), "emulated.sdot.lane" and "emulated.udot.lane"
 *   (dotprod), and the "emulated.vqrdmlah*" and "emulated.vqrdmlsh*" rows
 *   (rdm: one sqrdmlah or sqrdmlsh, which accumulates before it rounds).
 * A null result leaves the body and the module unchanged.
 *
 * x86 shuffles, permutes, blends, unpacks and alignment: each row emits one
 * shufflevector (constant operands fold), operands as the row's name says
 * ("generic_" rows take any fixed vector; "generic_shufflevector_split" takes
 * 2, 4 or 8 lanes and is null otherwise, no other row of the family is null).
 * imm is the instruction's control byte; -1 reads as all bits set.
 * - "emulated.alignr.epi8" (.256 per 16-byte lane) reads imm & 255 as palignr
 *   does: zeros shift in above 16, and 32 or more gives the zero vector.
 * - "emulated.mm256_permute2f128_ps" zeroes the lower half for imm bit 3
 *   and the upper half for bit 7, as vperm2f128 does (a zero vector, or the
 *   zero constant when both halves are zeroed).
 * x86 broadcasts, inserts, extracts and lane casts:
 * - "emulated.broadcast_f", "emulated.broadcast_f64", "generic_splat": imm is
 *   the lane count, 1 to 64; others are null. Loads are unaligned.
 * - "generic_extract", "generic_insert" (vector and scalar in either order) and
 *   the "emulated.mm256_insert_"/"extract_" rows index with the instruction's
 *   low bits, imm & (n - 1), for a power-of-two lane count n (any imm, -1
 *   included); for other n an index outside 0 to n - 1 is null.
 *   "generic_insert" truncates a wider integer scalar; a narrower or
 *   floating-point scalar of another type is null.
 * - "emulated.insertf128_ps" reads imm bit 0 only (set: the upper half).
 * - The three "emulated.mm256_cast*128_*256" rows leave the upper half frozen
 *   (defined, unspecified); "emulated.undefined_ps" and
 *   "emulated.mm256_undefined_ps" are zero constants and emit nothing. */
ZeltoValue *zelto_Intrinsic_byname0(ZeltoBodyBuilder *builder, const char *name,
                                    int32_t imm, int32_t overloadMask,
                                    int32_t immBits, ZeltoType *overloadType);
ZeltoValue *zelto_Intrinsic_byname1(ZeltoBodyBuilder *builder, const char *name,
                                    ZeltoValue *a0, int32_t imm,
                                    int32_t overloadMask, int32_t immBits,
                                    ZeltoType *overloadType);
ZeltoValue *zelto_Intrinsic_byname2(ZeltoBodyBuilder *builder, const char *name,
                                    ZeltoValue *a0, ZeltoValue *a1, int32_t imm,
                                    int32_t overloadMask, int32_t immBits,
                                    ZeltoType *overloadType);
ZeltoValue *zelto_Intrinsic_byname3(ZeltoBodyBuilder *builder, const char *name,
                                    ZeltoValue *a0, ZeltoValue *a1,
                                    ZeltoValue *a2, int32_t imm,
                                    int32_t overloadMask, int32_t immBits,
                                    ZeltoType *overloadType);
ZeltoValue *zelto_Intrinsic_byname4(ZeltoBodyBuilder *builder, const char *name,
                                    ZeltoValue *a0, ZeltoValue *a1,
                                    ZeltoValue *a2, ZeltoValue *a3, int32_t imm,
                                    int32_t overloadMask, int32_t immBits,
                                    ZeltoType *overloadType);

/* Rows: x86 comparisons, sign masks and shifts (portable IR unless noted).
 * - "generic_fcmp" (two float or double vectors): the lane mask (all ones
 *   where true) in the operands' type. imm 0-31 is the x86 _CMP_ code, read
 *   mod 16 (16-31 differ only in signalling); with bit 8 set, imm & 15 is an
 *   LLVM fcmp predicate and bit 9 exchanges the operands (so -1 is "true"
 *   and -2 "une", both exchanged). Null for any other imm.
 * - "generic_cmpeq_pi" / "generic_cmpgt_pi" (two integer vectors): the lane
 *   mask of equal / signed greater.
 * - "wrapped.cmp.sd" (two <2 x double>): cmpsd with predicate imm & 31 as
 *   AVX's vcmpsd reads it (SSE's cmpsd reads imm & 7): lane 0 the mask, lane 1
 *   operand 0's. In a module bound to an AVX kind (5, 6, or JIT auto on an AVX
 *   host) every predicate calls llvm.x86.sse2.cmp.sd, one vcmpsd; elsewhere
 *   predicates 0-7 call it and 8-31 are built portably, so every x86 CPU kind
 *   gives vcmpsd's answer. imm 0-255, else
 *   null. x86 only: other targets fail in code generation ("Cannot select").
 * - "generic_movemask" (one integer vector of at most 32 lanes; bit-cast float
 *   vectors first): an i32 whose bit i is lane i's sign bit. Null above 32.
 * - "generic_slli" / "generic_srli" (one integer vector, any lane width):
 *   lanes shifted by imm; zero for a count, read as unsigned, of at least the
 *   lane width (-1 included). "generic_srai" clamps such a count to width - 1
 *   as x86 does: every lane becomes its sign.
 * - "generic_slli_128" / "generic_srli_128" (<16 x i8>) and "_256" (<32 x i8>,
 *   each 16-byte lane on its own): bytes moved by min(imm & 255, 16) towards
 *   the high / low end, zeros entering.
 * Float mode 3 lets LLVM assume there are no NaNs: after finalisation the
 * ordered and unordered predicates fold to constants (unord always false), so
 * a host that tests for NaN with these rows uses float modes 0 to 2. */

/* Rows: x86 loads, stores and gathers.
 * - "generic_store" (pointer, vector) stores the vector; "generic_load_int4" /
 *   "generic_load_int8" (pointer) load <4 x i32> / <8 x i32>. imm below 1
 *   (or none): unaligned. imm 1 or more: the type's ABI alignment and
 *   non-temporal, emitted as x86 movnt*, which faults unless the pointer is
 *   16-byte (128-bit) or 32-byte (256-bit) aligned: the host keeps to that.
 *   The result is the store or the load.
 * - "gather_<index>_<element>_<bits>" (base pointer, index vector) and
 *   "mask_gather_<same>" (source, base pointer, index vector, mask vector):
 *   lane i read from base + index[i] * imm, always through the AVX2 intrinsic
 *   llvm.x86.avx2.gather.*; unmasked rows read every lane, masked rows keep
 *   the source's lane where the mask lane's sign bit is clear. imm is the
 *   scale 1, 2, 4 or 8; null for another scale or for operands the intrinsic
 *   does not take. They serve CPU kind 6 only: LLVM emits vgather for kinds
 *   1 to 5 too, which faults on a CPU without AVX2 (JIT kind 0 on such a host
 *   included); on the SSE kinds the 256-bit rows end in LLVM's fatal "Do not
 *   know how to split the result of this operator!", and other targets fail
 *   in code generation. The portable gather is "llvm.masked.gather" by name. */
/* x86 lane arithmetic, logic and bit rows (imm not read; two operands of one
 * type):
 * - "generic_add/sub/mul/div_ps" (float or double vectors): plain fadd, fsub,
 *   fmul, fdiv. Executed they give x86's bits; on constant operands they fold
 *   by LLVM's rules, which leave a NaN result's sign and payload open (a
 *   signalling NaN may stay signalling; an invalid operation gives
 *   0x7fc00000, where x86 gives 0xffc00000). "generic_sqrt_ps": a math
 *   declaration that finalisation gives its body; it does not fold as a
 *   constant.
 * - "generic_and/andnot/or/xor_pi", "generic_add/sub/mul_pi",
 *   "generic_min/max_pi" (signed), "generic_min/max_upi" (unsigned),
 *   "generic_iabs" (one operand; the most negative value stays), integer
 *   vectors; "generic_andnot_pi" complements operand 0.
 * - "generic_sdiv_pi", "generic_udiv_pi": x86 has no such instruction; a zero
 *   divisor lane, or the most negative value over -1, is undefined and kills an
 *   x86 process with SIGFPE: the host keeps such lanes out.
 * - "emulated.avg_epu" (unsigned integer vectors): (x + y + 1) >> 1 rounded up.
 * - "emulated.x86.sse2.pmulu.dq" (<4 x i32>), "emulated.x86.avx2.pmulu.dq"
 *   (<8 x i32>), "emulated.mul.epi32" (either): the even lanes multiplied,
 *   unsigned or signed, into <n/2 x i64>.
 * - "emulated.bextr" (i32 or i64 source, i32 start, i32 length; other sources
 *   return null): always llvm.x86.bmi.bextr.32/.64, so only CPU kind 6 (BMI)
 *   can emit it; on any other kind or target, code generation ends in the
 *   fatal path. "emulated.tzcnt" (one integer; zero gives the width).
 *   "emulated.mulx" (a, b of one integer type, pointer p): returns the low half
 *   of a * b and stores the high half through p.
 * x86 fused multiply-add and scalar-lane rows (three float or double vectors
 * of one type, imm not read): "emulated.fmsub", "emulated.fnmadd",
 * "emulated.fnmsub", "emulated.fmaddsub" (subtracts in even lanes),
 * "emulated.fmsubadd" (adds in even lanes), the four ".scalar" forms of
 * fmadd/fmsub/fnmadd/fnmsub, and "emulated.sqrt.ss" (one operand). Each fused
 * result is one llvm.fma call, rounded once; CPU kinds without FMA (1 to 5)
 * and wasm call libm's fmaf/fma per lane. The ".scalar" rows and sqrt.ss
 * compute lane 0 and keep operand 0's other lanes. Where llvm.fma calls libm
 * (a module bound to a kind without FMA, or not yet bound), each lane then
 * takes x86's NaN, the first NaN of a, b, c quieted, so every x86 kind and
 * wasm give the instruction's bits, NaNs included; AArch64 kinds give Arm's
 * NaN. Float mode 3 puts every fast-math flag on these calls, after which
 * NaN, infinity and signed zero no longer behave as x86's.
 * x86 conversion and widening rows:
 * - "emulated.pi_to_double", "emulated.pi_to_float", "emulated.cvtsi.ps"
 *   (signed integer vector), "emulated.cvtsi32.pd" (<4 x i32>: lanes 0 and 1
 *   to <2 x double>), "emulated.cvtsi.sd" (<2 x double>, signed integer: lane
 *   0 replaced).
 * - "generic_sext", "generic_zext" (integer vector, imm = k): the low n/k lanes
 *   in lanes k times as wide (same size as the operand); k must divide n and
 *   be at least 2. "generic_sext_expand", "generic_zext_expand": the low n/k
 *   lanes in lanes 2k times as wide (twice the size); k must divide n. Any
 *   other k, -1 included, returns null.
 * - "emulated.vcvtph2ps.128" (at least 64 fixed bits of halves): the lowest
 *   four as <4 x float>; "emulated.vcvtph2ps.256" (a whole number of halves):
 *   all of them as floats. Other operands return null. Without F16C (kinds 1
 *   to 5) each lane calls __extendhfsf2, which the JIT supplies; a host that
 *   links the code itself must supply it too.
 * Rounding of the integer-to-float rows and of every floating-point row
 * follows MXCSR when executed but round-to-nearest when folded: with a
 * non-default MXCSR the two can differ. */

/* ---- Target machines ----------------------------------------------------- */

/* Platforms, by the target triple they give. Every CPU kind but auto and the
 * WebAssembly kinds sets the architecture ("<arch>": i386, x86_64, armv7,
 * thumbv7a or aarch64) on every platform, also where the platform's name
 * says another: platform 2 gives x86_64-pc-linux with kind 4,
 * aarch64-pc-linux with kind 9 and armv7-pc-linux with kind 8. Ahead-of-time
 * records then append the object format asked for ("-elf"). */
typedef enum ZeltoPlatform {
  ZELTO_PLATFORM_WINDOWS = 0, /* <arch>-pc-windows-msvc; the JIT writes COFF */
  ZELTO_PLATFORM_MACOS = 1,   /* <arch>-apple-darwin13; the JIT writes Mach-O */
  ZELTO_PLATFORM_LINUX = 2,   /* <arch>-pc-linux */
  ZELTO_PLATFORM_ANDROID = 3, /* <arch>--linux-android (no vendor) */
  ZELTO_PLATFORM_IOS = 4,     /* <arch>-apple-ios<osVersion> */
  ZELTO_PLATFORM_PS4 = 5,     /* <arch>-scei-ps4 */
  ZELTO_PLATFORM_BARE = 6,    /* <arch> alone */
  ZELTO_PLATFORM_WEBASSEMBLY = 7, /* wasm32/wasm64-unknown-unknown */
  /* <arch>-pc-windows-msvc (x86_64 with auto); clean-up turns vectorcall
   * into fastcc and gives link-once functions comdats. */
  ZELTO_PLATFORM_WINDOWS_FASTCC = 8,
  ZELTO_PLATFORM_ANDROID_AARCH64 = 9,  /* <arch>--linux-android */
  ZELTO_PLATFORM_FREEBSD_AARCH64 = 10, /* <arch>-nvidia-freebsd */
  ZELTO_PLATFORM_BARE_11 = 11,         /* as 6 */
  ZELTO_PLATFORM_TVOS = 12,            /* <arch>-apple-tvos<osVersion> */
  ZELTO_PLATFORM_LINUX_GENERIC = 13,   /* <arch>-unknown-linux */
  ZELTO_PLATFORM_WINDOWS_14 = 14,      /* <arch>-pc-windows-msvc */
  ZELTO_PLATFORM_WINDOWS_15 = 15,      /* <arch>-pc-windows-msvc */
  ZELTO_PLATFORM_PS5 = 16,             /* <arch>-sie-ps5 */
  /* <arch>-unknown-qnxnto; kind 8 is hard-float here (see ZELTO_CPU_ARMV7A). */
  ZELTO_PLATFORM_QNX = 17,
  ZELTO_PLATFORM_VISIONOS = 18,        /* <arch>-apple-xros<osVersion> */
  /* <arch>-apple-xros<osVersion>-simulator */
  ZELTO_PLATFORM_VISIONOS_SIMULATOR = 19,
  ZELTO_PLATFORM_FREEBSD_AARCH64_20 = 20 /* as 10 */
} ZeltoPlatform;

/* CPU kinds: the instruction set and the features the code may use. */
typedef enum ZeltoCpuKind {
  /* On platforms 0 to 2: x64_sse4 ahead of time (the record says 4), this
   * processor's x86-64 kind in the JIT (the record keeps 0). On platforms 6,
   * 8 and 11: no feature. Elsewhere fatal. */
  ZELTO_CPU_AUTO = 0,
  ZELTO_CPU_X86_SSE2 = 1,   /* i386: SSE2 */
  ZELTO_CPU_X86_SSE4 = 2,   /* i386: up to SSE4.2 */
  ZELTO_CPU_X64_SSE2 = 3,   /* x86-64: SSE2 */
  ZELTO_CPU_X64_SSE4 = 4,   /* x86-64: up to SSE4.2, POPCNT, CRC32 */
  ZELTO_CPU_AVX = 5,        /* x86-64: kind 4 and AVX */
  ZELTO_CPU_AVX2 = 6,       /* x86-64: kind 5, AVX2, FMA, F16C, BMI, BMI2 */
  ZELTO_CPU_WASM32 = 7,     /* no SIMD; platform 7 only */
  /* Armv7-A, Neon, VFPv3, Thumb mode. Calls pass floats in core registers
   * (soft-float) on every platform but 17, where they pass them in VFP
   * registers as armhf does; there the conversions between 64-bit integers
   * and floating point call libgcc's helpers by their GNU names (__floatdidf,
   * __fixdfdi...) with the floating value in d0 or s0, while Debian's armhf
   * libgcc defines those names as its __aeabi_ helpers, which take and return
   * it in core registers: the results are garbage. Keep such conversions out
   * of that code, or link it with -Wl,--wrap=NAME for each helper it calls
   * and define __wrap_NAME in C compiled for armhf
   * (double __wrap___floatdidf(long long a) { return a; }). */
  ZELTO_CPU_ARMV7A = 8,
  ZELTO_CPU_ARMV8A = 9,     /* AArch64 */
  ZELTO_CPU_ARM_THUMB2 = 10, /* Thumb-2 (thumbv7a), Neon */
  /* AArch64 with half-precision arithmetic, dot product, crypto, CRC, RDM,
   * LSE, pointer authentication and BTI. */
  ZELTO_CPU_ARMV8A_HALFFP = 11,
  ZELTO_CPU_ARMV9A = 12, /* AArch64 Armv9-A with SVE2 */
  ZELTO_CPU_WASM64 = 13  /* no SIMD; platform 7 only */
} ZeltoCpuKind;

/* Object formats for ahead-of-time records, which write the format asked for
 * whatever the platform (ELF on Windows and macOS too); any other value keeps
 * the triple's own format. The JIT chooses its own. */
typedef enum ZeltoObjectFormat {
  ZELTO_OBJECT_FORMAT_DEFAULT = -1, /* the triple's own */
  ZELTO_OBJECT_FORMAT_ELF = 0,
  ZELTO_OBJECT_FORMAT_COFF = 1,
  ZELTO_OBJECT_FORMAT_MACHO = 2,
  ZELTO_OBJECT_FORMAT_WASM = 3
} ZeltoObjectFormat;

typedef enum ZeltoFloatMode {
  /* Standard fusion; fast-math flags as the host built them. */
  ZELTO_FLOAT_MODE_STANDARD = 0,
  ZELTO_FLOAT_MODE_STANDARD_1 = 1, /* as 0 */
  /* No fusion, fast-math flags cleared, no SLP vectorisation, loops
   * vectorised only where asked; SLEEF's deterministic variants except on
   * WebAssembly. Math calls on constants fold to what those variants compute
   * at run time, so the level changes no result; calls whose run-time routine
   * the host cannot compute (half precision, the short approximations) stay
   * calls. */
  ZELTO_FLOAT_MODE_STRICT = 2,
  /* Fusion, and every floating-point operation gets all fast-math flags. */
  ZELTO_FLOAT_MODE_FAST = 3
  /* Other values: standard fusion, fast-math flags cleared. */
} ZeltoFloatMode;

/* Which SLEEF variants math calls resolve to first. */
typedef enum ZeltoMathPrecision {
  ZELTO_MATH_PRECISION_STANDARD = 0, /* the 3.5-ULP variants */
  ZELTO_MATH_PRECISION_HIGH = 1,     /* the 1.0-ULP variants */
  ZELTO_MATH_PRECISION_STANDARD_2 = 2, /* as 0 */
  /* As 0, with short approximations of float exp, exp2, exp10, log, log2,
   * log10 and fmod, and SLEEF's fast variants outside strict float mode. */
  ZELTO_MATH_PRECISION_FAST = 3
} ZeltoMathPrecision;

/* Sets up LLVM for the process as zelto_CreateContext does, if no call has
 * yet. Never returns null: a platform (0 to 20) or CPU kind (0 to 13) outside
 * its range, a WebAssembly CPU kind on another platform than 7 or another kind
 * on platform 7, an optLevel outside 0 to 3, and other unsupported
 * combinations end in the fatal-error path, and so does a JIT target whose
 * code cannot run in this process.
 * osVersion, appended to the OS of the Apple platforms, may be null.
 * optLevel is LLVM's code-generation level for the record's objects, assembly
 * and JIT code: 2 and 3 give LLVM's Default and Aggressive, 0 and 1 None with
 * fast instruction selection, where clean-up also makes every calling
 * convention C; zelto_OptimizeModule takes its own level. branchProtection 1
 * asks clean-up for landing pads and signed return addresses in AArch64
 * Android code (platforms 3 and 9 with an AArch64 kind); other values and
 * targets ignore it. wasmThreads, read for the WebAssembly kinds only, adds
 * the atomics, bulk-memory and mutable-globals features, for code whose
 * memory threads share; SIMD stays off either way. */
ZeltoTargetMachine *zelto_CreateTargetMachine(
    int32_t platform, const char *osVersion, int32_t cpuKind, bool jit,
    int32_t objectFormat, int32_t mathPrecision, int32_t optLevel,
    int32_t floatMode, int32_t branchProtection, bool wasmThreads);
/* Not for a record given to a JIT, which owns its machine from then on (fatal
 * while that JIT lives). */
void zelto_DestroyTargetMachine(ZeltoTargetMachine *target);
/* The x86-64 CPU kind (3 to 6) whose instructions this processor runs. */
int32_t zelto_GetTargetCpuFromHost(void);

/* ---- Module binding and finalisation ------------------------------------- */

/* Right after zelto_BeginModule: records the CPU kind in the module flag
 * "vamel.zelto.target.meta" (a flag already there is kept), asks for big PIC
 * on PlayStation and Armv7-A Android, and sets the triple and data layout
 * (those of the latest binding). Setjmp/longjmp emission, Arm Neon requests,
 * finalisation, optimisation and JIT registration rely on it, and the x86
 * fused rows and "wrapped.cmp.sd" choose their form by it; finalisation gives
 * them the form of the module's kind again, however their body got there. A
 * function of the module (read IR, say) whose "target-cpu", "tune-cpu" or
 * "target-features" names something the target does not know ends in the
 * fatal-error path naming the function and the value. */
void zelto_SetTargetMachineForModule(ZeltoModule *module,
                                     ZeltoTargetMachine *target);
/* Once the module is complete, before verification and optimisation: gives
 * the x86 rows whose form depends on the CPU kind the form of the module's
 * kind, gives bodies to the declarations intrinsic requests left behind (the
 * math functions the optimiser vectorises stay declarations), sets or clears
 * the fast-math flags for the float mode, and marks every definition
 * "frame-pointer"="all" (and "no-jump-tables" on macOS). */
void zelto_FinalizeModule(ZeltoModule *module, ZeltoTargetMachine *target);

/* ---- Safe abort ---------------------------------------------------------- */

/* Compiled code leaves for the host by calling the handler held by the global
 * "zelto_abort_Ptr" (two arguments, each a pointer or a 64-bit integer: void
 * (i64, i64), or void (ptr, ptr) for the front end's conditional checks), and
 * the handler must never return to it. At every level the handler is called
 * with the argument types of the front end's call, which differ in how they
 * are passed on 32-bit targets. The optimiser follows every such call with a
 * debug trap, or, in a module that uses zelto_SetJump, with a long jump to the
 * buffer returned by the host's context function "zelto_get_ptr_context"
 * (taking nothing, returning ptr; tag it with
 * zelto_RenameFunctionForOneDefinition so CPU variants do not clash). A module
 * that uses zelto_SetJump and calls the handler without a context function
 * ends in the fatal path. Optimising at level 2 or 3 erases
 * "llvm.compiler.used", the front end's entries included, and turns a branch
 * to a block that only calls the handler into a straight-line check; a loop
 * with such checks is not vectorised, so the first failing check of the first
 * failing iteration calls the handler, after every store before it in program
 * order and none after it.
 *
 * On x86-64 Windows xmm6 to xmm15 belong to the caller. For modules marked
 * with zelto_EnableContextSavePassForModule on platform 0 with an x64 CPU kind,
 * every exported definition saves them on entry in a record linked into the
 * thread's slot: the host's function held by "zelto.pForSetTLS" (ptr (void))
 * returns the address of the current thread's slot, a pointer cell that the
 * host initialises. */

/* Emits at builder's insertion point the code that puts the trampoline
 * "zelto_Abort_Trampoline" in front of the current handler, and adds the
 * trampoline to builder's module, when one of the count modules (null ones
 * skipped) has an external "zelto_abort_Ptr" and builder's module is bound to
 * an x86-64 Windows triple with an x64 CPU kind; otherwise nothing. The
 * trampoline restores xmm6 to xmm15 from the slot's record, unlinks it and
 * calls the handler it replaced; it trusts, unchecked, that the slot holds a
 * record, so install it only where context save is asked for and aborts come
 * from saving exports (platforms 8, 14 and 15 share the triple without
 * saving). Trampoline and cell are link-once ODR: several installing modules
 * of one image share them, and installing again keeps the first handler. */
void zelto_AbortTrampoline(ZeltoBodyBuilder *builder, ZeltoModule **modules,
                           int32_t count);
/* After finalisation, before zelto_OptimizeModule: asks the optimiser to move
 * each exported definition's body into an internal function behind an export
 * that saves xmm6 to xmm15 (see above); a variadic export, whose variadic
 * arguments no wrapper could hand on, saves them in its own body instead.
 * Addresses of exports taken inside the module (tables, comparisons) stay the
 * saving exports'; only the module's direct calls go to the bodies. Calling it
 * again changes nothing. */
void zelto_EnableContextSavePassForModule(ZeltoModule *module);

/* ---- Optimisation -------------------------------------------------------- */

/* Strip-mode bits of zelto_OptimizeModule. With neither, all debug
 * information is removed: a front end that emits DWARF passes one of them. */
#define ZELTO_STRIP_KEEP_LINE_TABLES 0x8 /* wins over ZELTO_STRIP_KEEP_ALL */
#define ZELTO_STRIP_KEEP_ALL 0x20

/* Runs the fixed pipeline of level 0 to 3 (any other level ends in the
 * fatal-error path) over a finalised module bound
 * to target. Every diagnostic raised meanwhile goes to callback (a null one
 * drops them), passed remarks excepted. Afterwards the module's context has no
 * diagnostic handler, whatever was installed before. stripMode: 0 removes all
 * debug information, ZELTO_STRIP_KEEP_LINE_TABLES keeps line tables only,
 * ZELTO_STRIP_KEEP_ALL keeps it all; with either, except on WebAssembly, an
 * export whose subprogram has another name has its body moved under that name
 * behind the export (a variadic export keeps its body: nothing could hand its
 * variadic arguments on), and addresses of the export taken inside the module stay
 * the export's. A module that is not valid IR ends in the fatal-error path
 * with the verifier's first message ("the verifier crashed" when damage
 * crashes it), and one that calls a "zelto.intrinsic."
 * declaration that finalisation would have resolved, or whose function asks
 * for a CPU or target feature the target does not know (naming the function
 * and the value), ends there too, before anything is optimised. A crash inside
 * LLVM's passes ends there with "The module 'NAME' cannot be optimised: the
 * optimiser crashed". The pipeline runs, and folds constants, in C's default
 * floating-point environment (round to nearest, exceptions masked, no DAZ or
 * FTZ), whatever the calling thread's; the thread's own environment, flags
 * included, is restored afterwards. */
void zelto_OptimizeModule(ZeltoModule *module, ZeltoTargetMachine *target,
                          void *userData, ZeltoDiagnosticCallback callback,
                          int32_t level, bool sizeFlag, int32_t stripMode);

/* ---- Clean-up, cross-verification and the external functions ------------ */

/* After finalisation, before emission: calling conventions become C at
 * code-generation level 0 and on WebAssembly (platform 7), vectorcall becomes
 * fastcc on platform 8 where link-once-ODR functions also get comdats; AArch64
 * Android (platforms 3 and 9) with branch protection asked for gets landing
 * pads and signed return addresses in every definition; then functions
 * (external ones first) and global variables are put in name order, so the
 * object no longer depends on the order they were built in. A crash inside
 * ends in the fatal path ("zelto_CleanupModule: The module 'NAME' cannot be
 * cleaned up: clean-up crashed"). */
void zelto_CleanupModule(ZeltoModule *module, ZeltoTargetMachine *record);
/* modules[i] was built for the CPU variant cpuIds[i]. True, with one message
 * per function (a null message drops them), when a link-once-ODR function is
 * defined by modules of different variants. A crash inside ends in the fatal
 * path, naming the module walked ("zelto_CrossVerifyModulesForDispatch: The
 * module 'NAME' cannot be cross-verified: cross-verification crashed"). */
bool zelto_CrossVerifyModulesForDispatch(ZeltoModule **modules,
                                         const int32_t *cpuIds, size_t count,
                                         void *userData,
                                         ZeltoMessageCallback message);
/* The names of the module's external definitions, in module order. */
void zelto_GetExternalFunctionsInModule(ZeltoModule *module,
                                        ZeltoNameCallback callback);

/* ---- Static method lookup ------------------------------------------------ */

/* For an image linked statically, where the operating system cannot find
 * functions by name. Adds to destination the exported function
 * "StaticZeltoStaticMethodLookup", which maps a zero-terminated name to the
 * address of the exported function (a definition with linkage code 0) of that
 * name in modules[0..count), or to null; its helpers are internal. Renames
 * destination's "zelto.initialize", when it has one, to
 * "Staticzelto_initialize", which is never looked up. Call it once per
 * destination, bound to its target, after the modules are complete; destination
 * may be one of modules, and a module given twice counts once. Functions of
 * other modules are declared in destination. Unnamed functions are never
 * found. The output depends only on the set of names, not on the order of
 * modules. Fatal: two modules exporting one name, a non-local value of
 * destination named like another module's export (a local one is renamed
 * with ".local" appended), and a destination that already has the lookup. */
void zelto_ModifyModuleForStaticLinkage(ZeltoModule **modules, int32_t count,
                                        ZeltoModule *destination);

/* ---- Code emission ------------------------------------------------------- */

/* Output arrives in 16 KiB pieces. Code-generation errors, a target that cannot
 * emit the file type, a module that is not valid IR (with the verifier's first
 * message, or "the verifier crashed"), one that still calls a
 * "zelto.intrinsic." declaration (not finalised, or not optimised), one bound
 * to another triple or CPU kind than the record's ("The module 'NAME' was bound
 * to TRIPLE (CPU kind KIND) and cannot be emitted for TRIPLE (CPU kind KIND)")
 * and a crash inside LLVM's code generator ("code generation crashed", naming
 * the module) end in the fatal-error path. */

/* Gives the module the record's triple and data layout, then writes a
 * relocatable object; pwrite rewrites bytes already delivered. */
void zelto_WriteModuleObjectToMemory(ZeltoTargetMachine *target,
                                     ZeltoModule *module, void *userData,
                                     ZeltoWriteCallback write,
                                     ZeltoPWriteCallback pwrite);
/* The module must be bound to the record's target. The verbosity stays on the
 * record for later assembly. */
void zelto_PrintModuleAssembly(ZeltoTargetMachine *target, bool verbose,
                               ZeltoModule *module, void *userData,
                               ZeltoWriteCallback write);

/* ---- IR text, bitcode, reading and verification -------------------------- */

/* A crash of LLVM's printer ends in the fatal path ("zelto_PrintModule: The
 * module 'NAME' cannot be printed: the printer crashed"). */
void zelto_PrintModule(ZeltoModule *module, void *userData,
                       ZeltoWriteCallback write);
/* Writes the module as bitcode; a crash of LLVM's writer ends in the fatal
 * path ("zelto_WriteModule: The module 'NAME' cannot be written as bitcode:
 * the bitcode writer crashed"). */
void zelto_WriteModule(ZeltoModule *module, void *userData,
                       ZeltoWriteCallback write);
/* Reads bitcode or IR text (no terminating zero needed). Diagnostics and, on
 * failure, the parse error go to message (a null one drops them); returns
 * null on failure, else a module the caller owns. The parse error reads as
 * LLVM's tools print it, naming the input "load_module_from_memory": for IR
 * text "load_module_from_memory:LINE:COLUMN: error: " and the reason, then the
 * line and a caret under the column. Leaves the context without a diagnostic
 * handler.
 * Bitcode whose records LLVM's reader would trust unchecked gives null and
 * "The module cannot be read: the input is damaged: " with what is damaged.
 * Damaged input that crashes LLVM's reader (the verification of its debug
 * information included) gives null and "The module cannot
 * be read: the input is damaged; LLVM's reader crashed on it, and the process
 * may be damaged"; one that asks it for an allocation it cannot make, "The
 * module cannot be read: the input is damaged"; input that LLVM ends in its fatal path while reading it gives
 * null and "The module cannot be read: the module is broken: " with LLVM's
 * reason, and the hook never sees it; a broken module that carries the
 * current debug-information version, which the read verifies as LLVM's
 * readers do, gives the same text with the verifier's reasons. The partly
 * read module is left in the
 * context. Functions that carry "target-cpu" or "target-features" attributes,
 * as clang writes them, are compiled for those and not for the record's CPU
 * kind: remove the attributes to compile them for the record. */
ZeltoModule *zelto_ReadModule(ZeltoLLVMContext *context, const void *data,
                              size_t size, void *userData,
                              ZeltoMessageCallback message);
/* True when the module is broken, with the reasons sent to message (a null one
 * drops them); false and no message when it is valid. Beyond LLVM's verifier it
 * checks what LLVM's code generators would trip over: direct calls whose
 * calling convention or ABI attributes differ from the callee's, a variable
 * retained by another subprogram, and a lexical block's file or a global
 * variable's annotations of the wrong node kind ("invalid file", "invalid
 * annotations"), which emission refuses too. Damage that crashes LLVM's
 * verifier as it prints what it found gives true, the last message reading "The
 * module 'NAME' cannot be verified: the verifier crashed". */
bool zelto_VerifyModule(ZeltoModule *module, void *userData,
                        ZeltoMessageCallback message);

/* ---- JIT ----------------------------------------------------------------- */

/* Over a record made in JIT mode, whose target machine the JIT takes over:
 * use the record only while the JIT lives, for binding the modules to be
 * registered, and never destroy it or give it to a second JIT (the fatal-error
 * path refuses both). Returns null
 * for an x86-64 CPU kind above the host's (the record stays the host's), or
 * when no engine can be built (the record is then spent too). */
ZeltoJIT *zelto_CreateJIT(ZeltoCustomContext *context,
                          ZeltoTargetMachine *record);
/* Frees the engine with every registered module, and the record the JIT was
 * made over. Call it before destroying the contexts of those modules. */
void zelto_DestroyJIT(ZeltoJIT *jit);
/* The JIT takes the module over; it must have been bound to the JIT's record
 * (one bound to another triple or CPU kind ends in the fatal-error path, the
 * text naming both, as at emission), finalised and optimised, as for an
 * object: one that still calls a "zelto.intrinsic." declaration ends in the
 * fatal-error path, and one that skipped the optimiser may still call what
 * only the optimiser implements (zelto_Memcmp's comparison), which ends there
 * when compiled. Its link-once-ODR functions become internal. Modules
 * registered after a compile are compiled by a later one. */
void zelto_JITRegisterModule(ZeltoJIT *jit, ZeltoModule *module);
/* Writes address into the registered global name + "_Ptr" (a null name as
 * empty), compiling its module; nothing happens when no registered module
 * defines that global. A constant one ends in the fatal path. unused is
 * ignored. */
void zelto_JITRegisterExternalFunction(ZeltoJIT *jit, void *unused,
                                       const char *name, void *address);
/* The address of the named function of module (compiled with what it needs), or
 * 0 when module has no function of that name (an empty or null name finds
 * none). A non-null dump receives every function compiled so far: a header line
 * "function NAME:" (" (main)" added for the requested one), then one call per
 * instruction. Symbols no module defines come from the process, the library's
 * own runtime routines (memory, half-precision conversion, fused multiply-add)
 * or the C math library, or end in the fatal path, as do code-generation errors
 * and a crash inside LLVM's code generator ("The module 'NAME' cannot be
 * compiled by the JIT: code generation crashed"). */
uint64_t zelto_JITCompileFunction(ZeltoJIT *jit, ZeltoModule *module,
                                  const char *name,
                                  ZeltoDisassemblyCallback dump);

/* Raw page mappings for code the host writes itself. Nothing here changes a
 * protection or flushes the instruction cache: the host asks for what it needs
 * (flags: ZELTO_MEMORY_ bits), even writable and executable at once. The
 * JIT's own code is never writable and executable. */
#define ZELTO_MEMORY_READ 0x1
#define ZELTO_MEMORY_WRITE 0x2
#define ZELTO_MEMORY_EXECUTE 0x4
/* Null when the mapping fails or flags ask for no access; write and execute
 * without read gives all three. */
void *zelto_AllocateMemory(uint32_t size, uint32_t flags);
/* A null base does nothing. */
void zelto_FreeMemory(void *base, uint32_t size);
/* Copies byte by byte from the lowest address upwards. */
void zelto_JitWrite(void *destination, const void *source, uint32_t length);

/* ---- Linking and archives ------------------------------------------------ */

/* argv: a program name, a flavour switch (not read), a flavour ("ld", "ld.lld"
 * or "gnu" for ELF; "link" for COFF; "ld64", "ld64.lld" or "darwin" for
 * Mach-O; "wasm" or "ld-wasm" for WebAssembly), then the linker's arguments.
 * Runs the linker inside the process, on a thread of its own, and returns when
 * it has finished; message receives all its output in one call, and is not
 * called when there is none (a null one drops it).
 * Returns 0 on success, 1 on failure (also when argc < 3, and for any other
 * flavour text or a null one, with a message naming it). A fatal error of
 * LLVM's or LLD's during a link fails that link with its reason, and a call
 * of exit() inside the linker with "the link stopped: the linker called
 * exit(N)", after the error LLVM's ExitOnError gave before it (LLD's COFF
 * driver on damaged CodeView data). After a crash inside the linker, also
 * while it releases a link's
 * memory, every later link fails with a message. A link that starts while
 * another runs fails at once with a message. Links must not overlap any other
 * work of the library. The linker runs on that one thread: a --threads option
 * (COFF: /threads:) asking for other than 1 fails the link with a message
 * naming it before the linker starts, and one in a response file is
 * overridden. */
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
 * zelto_Link read but GNU ld does not; a null member path counts as empty. On
 * failure returns false after one message per error (a null message drops
 * them) and writes nothing. */
bool zelto_CreateArchive(const char *path, const char **members, int32_t count,
                         void *userData, ZeltoMessageCallback message);

#ifdef __cplusplus
}
#endif

#endif /* ZELTO_H */
