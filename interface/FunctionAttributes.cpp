// Changes to a declared function: linkage with the platform's calling
// convention, visibility and comdat, attributes, parameter attributes and
// stack protection.

#include "FunctionAttributes.h"
#include "Fatal.h"
#include "zelto.h"

#include "ZeltoNames.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/ModRef.h"
#include "llvm/TargetParser/Triple.h"

#include <iterator>

using namespace llvm;

namespace {

// Holds one row of settings for a ZeltoLinkage code; zelto_SetFunctionLinkage applies a whole row
// to a function.
struct LinkageRow {
  GlobalValue::LinkageTypes Linkage;
  bool ConsoleVisibility; // protected on PlayStation, else default
  GlobalValue::DLLStorageClassTypes DLLStorage;
  // When true the function gets local_unnamed_addr; when false its existing unnamed_addr setting
  // is left untouched.
  bool LocalUnnamedAddr;
  // When true the platform's fast convention from fastConvention is used; when false the C
  // convention is used.
  bool FastConvention;
  // When true the function gets a comdat of its own name, but only on formats where hasOwnComdats
  // holds.
  bool OwnComdat;
};

// Indexed by ZeltoLinkage.
constexpr LinkageRow LinkageRows[] = {
    {GlobalValue::ExternalLinkage, true, GlobalValue::DLLExportStorageClass,
     false, false, false},
    {GlobalValue::ExternalLinkage, true, GlobalValue::DefaultStorageClass,
     false, false, false},
    {GlobalValue::InternalLinkage, false, GlobalValue::DefaultStorageClass,
     true, true, false},
    {GlobalValue::InternalLinkage, false, GlobalValue::DefaultStorageClass,
     true, true, false},
    {GlobalValue::ExternalLinkage, false, GlobalValue::DLLImportStorageClass,
     false, false, false},
    {GlobalValue::LinkOnceODRLinkage, false, GlobalValue::DefaultStorageClass,
     true, true, true},
    {GlobalValue::InternalLinkage, false, GlobalValue::DefaultStorageClass,
     true, false, false},
};

// Returns vectorcall only for Windows on x86 or x86-64, and fastcc for every other triple.
CallingConv::ID fastConvention(const Triple &T) {
  // On Windows x86 vectorcall passes vectors in registers, which fastcc does
  // not do there.
  if (T.isOSWindows() &&
      (T.getArch() == Triple::x86 || T.getArch() == Triple::x86_64))
    return CallingConv::X86_VectorCall;
  return CallingConv::Fast;
}

// Mach-O, XCOFF and DXContainer are excluded, so a row's OwnComdat has no effect there.
bool hasOwnComdats(const Triple &T) {
  return !T.isOSBinFormatMachO() && !T.isOSBinFormatXCOFF() &&
         !T.isOSBinFormatDXContainer();
}

// AlwaysInline is removed first because LLVM rejects a function that carries both noinline and
// alwaysinline.
void setNoInline(Function &F) {
  F.removeFnAttr(Attribute::AlwaysInline);
  F.removeFnAttr(Attribute::InlineHint);
  F.addFnAttr(Attribute::NoInline);
}

void setStackProtector(Function &F, Attribute::AttrKind Level,
                       uint32_t BufferSize) {
  F.addFnAttr(Level);
  // The size is written as a decimal string attribute; for example, a BufferSize of 8 gives "8".
  F.addFnAttr("stack-protector-buffer-size", utostr(BufferSize));
}

} // namespace

void setCallingConvention(Function &F, CallingConv::ID CC) {
  F.setCallingConv(CC);
  // setCallingConv changes no operands, so the users list is not altered while this loop walks it.
  // Only a use as the called operand counts.
  for (User *U : F.users())
    if (auto *Call = dyn_cast<CallBase>(U))
      if (Call->getCalledOperand() == &F)
        Call->setCallingConv(CC);
}

extern "C" void zelto_SetFunctionLinkage(Function *F, int32_t Code) {
  const Triple &T = F->getParent()->getTargetTriple();
  // This substitution happens before the range check, so the INTERNAL_FAST_3 row replaces the
  // link-once row for Android x86 only.
  if (Code == ZELTO_LINKAGE_LINKONCE_ODR && T.isAndroid() &&
      T.getArch() == Triple::x86)
    Code = ZELTO_LINKAGE_INTERNAL_FAST_3;
  // The table has seven rows, so only codes 0 through 6 are applied. Any other code leaves F
  // unchanged.
  if (Code < 0 || Code >= static_cast<int32_t>(std::size(LinkageRows)))
    return;
  const LinkageRow &Row = LinkageRows[Code];

  // dso_local is recomputed by the setters: one left over from an earlier
  // local linkage would be wrong for an imported or interposable function.
  if (!GlobalValue::isLocalLinkage(Row.Linkage))
    F->setDSOLocal(false);
  F->setLinkage(Row.Linkage);
  // Protected visibility needs both the row's flag and a PlayStation triple. Rows 0 and 1 give
  // protected on PlayStation and default elsewhere, and all other rows always give default.
  F->setVisibility(Row.ConsoleVisibility && T.isPS()
                       ? GlobalValue::ProtectedVisibility
                       : GlobalValue::DefaultVisibility);
  F->setDLLStorageClass(Row.DLLStorage);
  if (Row.LocalUnnamedAddr)
    F->setUnnamedAddr(GlobalValue::UnnamedAddr::Local);
  // Callers are updated along with F, so a switch between fast and C conventions keeps existing
  // call sites matching.
  setCallingConvention(*F,
                       Row.FastConvention ? fastConvention(T) : CallingConv::C);
  if (Row.OwnComdat && hasOwnComdats(T))
    F->setComdat(F->getParent()->getOrInsertComdat(F->getName()));
}

extern "C" void zelto_SetFunctionAttribute(Function *F, uint32_t Code) {
  switch (Code) {
  case ZELTO_ATTRIBUTE_NOINLINE:
    setNoInline(*F);
    return;
  case ZELTO_ATTRIBUTE_ALWAYSINLINE:
    // noinline wins: optnone and SPMD functions must stay out of line.
    if (!F->hasFnAttribute(Attribute::NoInline))
      F->addFnAttr(Attribute::AlwaysInline);
    return;
  case ZELTO_ATTRIBUTE_INLINEHINT:
    F->addFnAttr(Attribute::InlineHint);
    return;
  case ZELTO_ATTRIBUTE_OPTNONE:
    // LLVM accepts optnone only beside noinline.
    F->addFnAttr(Attribute::OptimizeNone);
    setNoInline(*F);
    return;
  case ZELTO_ATTRIBUTE_READS_MEMORY_ONLY:
    // The intersection only narrows: a function already limited to argument memory becomes
    // read-only argument memory.
    F->setMemoryEffects(F->getMemoryEffects() & MemoryEffects::readOnly());
    return;
  case ZELTO_ATTRIBUTE_ARGUMENT_MEMORY_ONLY:
    F->setMemoryEffects(F->getMemoryEffects() & MemoryEffects::argMemOnly());
    return;
  case ZELTO_ATTRIBUTE_NOALIAS_RESULT:
    // On a non-pointer return type the noalias request is dropped, because the attribute is valid
    // only on pointers.
    if (F->getReturnType()->isPointerTy())
      F->addRetAttr(Attribute::NoAlias);
    return;
  case ZELTO_ATTRIBUTE_NORETURN:
    F->addFnAttr(Attribute::NoReturn);
    return;
  case ZELTO_ATTRIBUTE_COLD:
    F->addFnAttr(Attribute::Cold);
    return;
  case ZELTO_ATTRIBUTE_SPMD:
    // SPMD is recorded as an empty metadata node under SpmdMetaName, and the function is forced
    // out of line.
    F->setMetadata(SpmdMetaName, MDNode::get(F->getContext(), {}));
    setNoInline(*F);
    return;
  case ZELTO_ATTRIBUTE_NO_INLINE_LINE_TABLES:
    F->addFnAttr("no-inline-line-tables");
    return;
  default:
    return;
  }
}

extern "C" void zelto_SetParameterAttribute(Function *F, uint32_t ArgNo,
                                            int32_t Kind) {
  // An out-of-range ArgNo is fatal, unlike an unknown Kind, which is ignored.
  if (ArgNo >= F->arg_size())
    zeltoFatal("zelto_SetParameterAttribute: function '" + F->getName() +
               "' has no argument " + Twine(ArgNo) + ".");
  switch (Kind) {
  case ZELTO_PARAMETER_NOCAPTURE:
    // No-capture is expressed as captures(none) through CaptureInfo::none().
    F->addParamAttr(ArgNo, Attribute::getWithCaptureInfo(F->getContext(),
                                                         CaptureInfo::none()));
    return;
  case ZELTO_PARAMETER_READONLY:
    F->addParamAttr(ArgNo, Attribute::ReadOnly);
    return;
  case ZELTO_PARAMETER_NONNULL:
    F->addParamAttr(ArgNo, Attribute::NonNull);
    return;
  default:
    return;
  }
}

extern "C" void zelto_SetFunctionStackProtectorLevel(Function *F, int32_t Level,
                                                     uint32_t BufferSize) {
  // Any other Level adds nothing, and BufferSize is then not recorded either.
  switch (Level) {
  case ZELTO_STACK_PROTECTOR_SSP:
    setStackProtector(*F, Attribute::StackProtect, BufferSize);
    return;
  case ZELTO_STACK_PROTECTOR_STRONG:
    setStackProtector(*F, Attribute::StackProtectStrong, BufferSize);
    return;
  case ZELTO_STACK_PROTECTOR_ALL:
    setStackProtector(*F, Attribute::StackProtectReq, BufferSize);
    return;
  default:
    return;
  }
}
