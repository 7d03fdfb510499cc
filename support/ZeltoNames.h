#ifndef ZELTO_SUPPORT_ZELTONAMES_H
#define ZELTO_SUPPORT_ZELTONAMES_H

// The names the system gives to the metadata, module flags, functions and
// name prefixes by which its stages talk to each other through the IR: what
// each marks, who writes it and who reads it.

// Function metadata written with every declaration: one i1 per argument, true
// where the front end flagged it no-alias. Also the prefix of a named struct's
// alias record, "vzaa." + struct name: the struct's flag and one 2-bit value
// per member. Both are read by the VZAA alias analysis.
inline constexpr const char *VzaaMetaPrefix = "vzaa.";

// Function metadata written with a declaration whose parameters have ranges:
// per argument, the empty tuple or {low, high, i1 signed}. Closing the body
// turns it into llvm.assume calls and removes it.
inline constexpr const char *AssumptionMetaName =
    "vamel.zelto.function.assumption";

// Function metadata holding the host's index of the function, {i64}. Read by
// zelto_GetMetaIndex and the index grouping; copied to the wrappers the
// optimiser makes.
inline constexpr const char *IndexMetaName = "zelto.index.meta";

// The empty function metadata that marks an SPMD kernel, read by the SPMD
// vectoriser and the VZAA alias analysis.
inline constexpr const char *SpmdMetaName = "zelto.spmd";

// The loop the front end wrote around an SPMD kernel call, pinned before any
// pass can replace it: a distinct {"zelto.spmd.loop"} node among the loop's
// properties, and on the call that same node, or the empty tuple when the call
// was in no loop. Written by the SPMD loop marking, read by the SPMD
// vectoriser, which declares parallel only the loop the call is pinned to.
inline constexpr const char *SpmdLoopName = "zelto.spmd.loop";

// Named metadata of {zero of an IR type, its debug type} pairs, written by
// zelto_BindTypeAndDebugType and read by the VZAA alias analysis; stripping
// debug information removes it.
inline constexpr const char *TypeMapName = "zelto.typemap";

// The module's one tuple that every invariant load points to.
inline constexpr const char *InvariantMetaName = "zelto.invariant";

// The function tag (an empty node) that marks a function whose final name or
// body depends on the target, and the module flag that holds the CPU kind a
// module was bound to.
inline constexpr const char *TargetMetaName = "vamel.zelto.target.meta";

// Instruction metadata on the llvm.fma calls of the x86 fused multiply-add
// rows, {i1 a negated, i1 c negated}, and, empty, on the select that gives
// such a call x86's NaN on CPU kinds without FMA. Written by the rows; read by
// finalisation, which gives the rows the form of the module's CPU kind.
inline constexpr const char *X86FusedNaNMetaName = "zelto.x86.fused.nan";

// Module flag set by zelto_SetJump: the module jumps back into frames, so the
// abort and renaming passes inject the long jump.
inline constexpr const char *UsesSjLjFlagName = "vamel.zelto.uses.sjlj.meta";

// The operand-less named node by which zelto_EnableContextSavePassForModule
// asks the optimiser to wrap exports in context saves.
inline constexpr const char *ContextSaveSwitchName =
    "vamel.zelto.enable.context.save.for.zelto.abort";

// The front end's comparison of a number of bytes at two addresses, declared
// as i32 (ptr, ptr, i64) and given a body during optimisation.
inline constexpr const char *MemcmpName = "vamel.zelto.memcmp";

// The conditional abort the front end calls; its vector variants append "."
// and a suffix. The abort passes rewrite the calls.
inline constexpr const char *ConditionalAbortName =
    "vamel.zelto.conditional.abort";

// The prefix of every declaration a math request makes, resolved at
// finalisation or by the Sleef injection.
inline constexpr const char *IntrinsicNamePrefix = "zelto.intrinsic.";

// Markers of the front end's expectations: alias expectations, checked and
// removed by the VZAA intrinsic replacement, and loop expectations, turned
// into a "zelto.loop" node on the loop and checked after vectorisation.
inline constexpr const char *MayAliasExpectationName = "llvm.vzaa.expect.alias";
inline constexpr const char *NoAliasExpectationName =
    "llvm.vzaa.expect.no.alias";
inline constexpr const char *VectorizedMarkerName =
    "llvm.zelto.loop.expect.vectorized";
inline constexpr const char *NotVectorizedMarkerName =
    "llvm.zelto.loop.expect.not.vectorized";
inline constexpr const char *LoopExpectationName = "zelto.loop";

// The prefix of the functions the library adds to a module for its own use:
// copies of the shared module's SLEEF forwarders, bodies given to LLVM's math
// intrinsics and the math requests' bodies. The optimiser erases those left
// uncalled; the host's initialiser below shares the prefix and is kept.
inline constexpr const char *HelperNamePrefix = "zelto.";

// The host's module initialiser, which constant folding of variables and the
// static method lookup recognise by name.
inline constexpr const char *InitializerName = "zelto.initialize";

// The prefix the system's copies and renamings carry: the SLEEF functions
// copied from the shared module, and intrinsic declarations the resolvers give
// a body, which an intrinsic's own name may not have. Cloning across modules
// copies the bodies of the shared module's exports that carry it.
inline constexpr const char *ClonePrefix = "zelto.";

// Appended to a host function's name, the global that holds its address: the
// JIT writes the address of each registered host function into it.
inline constexpr const char *PointerGlobalSuffix = "_Ptr";

// The prefixes of the Arm Neon functions of the embedded modules, which a
// by-name request calls and the Arm Neon resolver gives a body: 32-bit Arm
// and AArch64 ones, and the AArch64 extension ones.
inline constexpr const char *ArmNeonPrefix = "zelto_armneon_";
inline constexpr const char *ArmNeon64Prefix = "zelto_arm64_";

// The safe abort's symbols, shared with the host's runtime: the global holding
// the abort handler, the one holding the handler the trampoline replaced, the
// trampoline, the host's function that returns the address of the thread's
// context slot (held in a global), and the function that returns the jump
// buffer the entry point saved, "_" and the CPU kind's name appended where the
// host tagged it.
inline constexpr const char *AbortHandlerGlobalName = "zelto_abort_Ptr";
inline constexpr const char *PreviousAbortHandlerGlobalName =
    "zelto_abort_trampoline_Ptr";
inline constexpr const char *AbortTrampolineName = "zelto_Abort_Trampoline";
inline constexpr const char *SlotFunctionGlobalName = "zelto.pForSetTLS";
inline constexpr const char *AbortContextFunctionName = "zelto_get_ptr_context";

// The stems of the inline bodies the intrinsic implementations give memory
// operations, completed by the CPU kind or the constant length and the length
// type.
inline constexpr const char *InlineMemcpyName = "zelto.memcpy.inline";
inline constexpr const char *InlineMemsetName = "zelto.memset.inline";
inline constexpr const char *InlineMemmoveName = "zelto.memmove.inline";
inline constexpr const char *InlineMemcmpName = "zelto.memcmp.inline";

#endif
