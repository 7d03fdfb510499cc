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
class BodyBuilder;
struct CallBuilder;
struct ConstAggBuilder;
class ZeltoCustomContext;
struct StructBodyBuilder;
namespace llvm {
class AllocaInst;
class BasicBlock;
class BranchInst;
class CallInst;
class Constant;
class ConstantInt;
class Function;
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
typedef llvm::Function ZeltoFunction;
typedef llvm::GlobalVariable ZeltoGlobalVariable;
typedef llvm::Module ZeltoModule;
typedef llvm::StructType ZeltoStructType;
typedef StructBodyBuilder ZeltoStructBodyBuilder;
typedef llvm::SwitchInst ZeltoSwitchInst;
typedef llvm::Type ZeltoType;
typedef llvm::Value ZeltoValue;
extern "C" {
#else
typedef struct ZeltoBodyBuilder ZeltoBodyBuilder;
typedef struct ZeltoCallBuilder ZeltoCallBuilder;
typedef struct ZeltoConstAggBuilder ZeltoConstAggBuilder;
typedef struct ZeltoCustomContext ZeltoCustomContext;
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
typedef struct ZeltoValue ZeltoBasicBlock;
typedef struct ZeltoValue ZeltoBranchInst;
typedef struct ZeltoValue ZeltoSwitchInst;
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

/* ---- Types ---------------------------------------------------------------- */

/* Types belong to the context and are never freed by the host. */

/* Codes 0 void, 1 i1, 2/5/9 i8, 3/6/10 i16, 4/7/11 i32, 8/12 i64, 13 float,
 * 14 double, 15 metadata, 16 half, 17 ptr, 18 i128; any other code is fatal. */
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
 * in module with flag; an unnamed one gets no record. */
ZeltoStructType *zelto_CreateStruct(ZeltoModule *module, const char *name,
                                    bool flag);
/* Opens the body of a struct made by zelto_CreateStruct; extra is not used.
 * zelto_EndStructBody frees the builder. */
ZeltoStructBodyBuilder *zelto_BeginStructBody(ZeltoModule *module,
                                              ZeltoStructType *structType,
                                              int32_t extra);
/* Appends a member; the low two bits of tag go to the struct's alias record
 * when module holds that struct's record. */
void zelto_AddStructMember(ZeltoStructBodyBuilder *builder, ZeltoType *member,
                           const char *name, int32_t tag);
void zelto_EndStructBody(ZeltoStructBodyBuilder *builder, bool packed);
/* Of an array (count truncated to 32 bits) or a fixed-width vector. */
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

/* ---- Function bodies and locals ------------------------------------------ */

/* Opens a body: appends a block "entry" to function and places the builder at
 * its end. debugRecord is the host's debug module record, 0 for none. */
ZeltoBodyBuilder *zelto_BeginFunctionBody(ZeltoFunction *function,
                                          uint64_t debugRecord);
/* Adds llvm.assume calls for the parameter ranges given at declaration, then
 * frees the builder. */
void zelto_EndFunctionBody(ZeltoBodyBuilder *builder);
/* A stack slot at the top of the function's entry block. An empty or null name
 * gives none; alignment 0 keeps the type's preferred alignment, others are
 * rounded down to a power of two. */
ZeltoAllocaInst *zelto_CreateLocalVariable(ZeltoBodyBuilder *builder,
                                           ZeltoType *type, const char *name,
                                           uint32_t alignment);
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

/* ---- Memory, atomics and vector components ------------------------------- */

/* Alignment arguments are byte counts: 0 keeps the default, others are rounded
 * down to a power of two. */

/* llvm.memset of size bytes of the i8 value byte. */
ZeltoValue *zelto_Memset(ZeltoBodyBuilder *builder, ZeltoValue *destination,
                         ZeltoValue *byte, ZeltoValue *size, uint32_t alignment,
                         bool isVolatile);

/* ---- Arithmetic, comparisons, constants and conversions ----------------- */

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
/* Integers: srem or urem. Floating point: the fmod math intrinsic, C's fmod. */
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
ZeltoConstant *zelto_ConstantFloat64(ZeltoCustomContext *context,
                                     double value);
/* Of a floating, integer, pointer, struct, array or vector type; any other
 * type is fatal. */
ZeltoConstant *zelto_ConstantZero(ZeltoType *type);
ZeltoConstant *zelto_UndefValue(ZeltoType *type);
/* The i64 allocation size of type as a constant expression, folded once a
 * data layout is known; context is not read. */
ZeltoConstant *zelto_SizeOf(ZeltoCustomContext *context, ZeltoType *type);
/* A metadata string usable as a call argument; null gives the empty string. */
ZeltoValue *zelto_MetadataString(ZeltoCustomContext *context,
                                 const char *text);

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

/* ---- Calls and constant aggregates -------------------------------------- */

/* A call is opened on its callee, given its arguments in order and emitted by
 * zelto_EndCall, which frees the call builder. Tail kinds: 1 notail, 2 tail,
 * 3 musttail, others none. The body builder of the first four is not read. */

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

/* Kinds 0 vector and 1 array (type is the element type; values of another
 * type are bit cast, which is fatal between sizes), 2 struct (type must be a
 * struct type); zelto_EndConstantAggregate frees the builder and returns null
 * for any other kind. */
ZeltoConstAggBuilder *zelto_BeginConstantAggregate(int32_t kind,
                                                   ZeltoType *type);
void zelto_AddConstantAggregateValue(ZeltoConstAggBuilder *aggregate,
                                     ZeltoConstant *value);
ZeltoConstant *zelto_EndConstantAggregate(ZeltoConstAggBuilder *aggregate);
/* extractvalue and insertvalue of one member; constants fold. */
ZeltoValue *zelto_ExtractFromAggregate(ZeltoBodyBuilder *builder,
                                       ZeltoValue *aggregate, uint32_t index);
ZeltoValue *zelto_InsertIntoAggregate(ZeltoBodyBuilder *builder,
                                      ZeltoValue *aggregate,
                                      ZeltoValue *member, uint32_t index);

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

#ifdef __cplusplus
}
#endif

#endif /* ZELTO_H */
