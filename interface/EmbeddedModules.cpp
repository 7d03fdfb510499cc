// The embedded bitcode modules: the images in read-only data, their buffers,
// and the lazy parse into a context on first use.

#include "EmbeddedModules.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Module.h"

using namespace llvm;

// Begin and end of each image, placed by data/EmbeddedImages.S.in.
extern "C" const char zeltoSharedImageBegin[], zeltoSharedImageEnd[];
// The three Arm Neon images are indexed 0, 1 and 2 by ArmNeonModuleType in getArmNeonImage. Each
// image's size is its End symbol's address minus its Begin symbol's address.
extern "C" const char zeltoArmNeonImage0Begin[], zeltoArmNeonImage0End[];
extern "C" const char zeltoArmNeonImage1Begin[], zeltoArmNeonImage1End[];
extern "C" const char zeltoArmNeonImage2Begin[], zeltoArmNeonImage2End[];

namespace {

// getOwningLazyBitcodeModule gives the new module ownership of Image and reads function bodies
// only when they are materialised. On failure, the Error is consumed before zeltoFatal because
// LLVM aborts on an Error that is destroyed unchecked in builds with its checks enabled.
std::unique_ptr<Module> parseImage(std::unique_ptr<MemoryBuffer> Image,
                                   LLVMContext &Context,
                                   const char *FatalText) {
  Expected<std::unique_ptr<Module>> M =
      getOwningLazyBitcodeModule(std::move(Image), Context);
  if (!M) {
    consumeError(M.takeError());
    zeltoFatal(FatalText);
  }
  return std::move(*M);
}

// SLEEF's argument-reduction tables: a copied function that uses one takes a
// private copy along instead of a symbol that other objects could bind.
void makeTablesPrivate(Module &M) {
  // AllowInternal finds a table that is already internal as well as an external one. An image
  // without a given table simply skips it.
  for (StringRef Name : {"rempitabdp", "rempitabsp"}) {
    GlobalVariable *Table = M.getGlobalVariable(Name, /*AllowInternal=*/true);
    if (!Table)
      continue;
    Table->setLinkage(GlobalValue::PrivateLinkage);
    // LLVM's verifier accepts local linkage only with default visibility and default DLL storage,
    // and local linkage implies dso_local, so all four settings change together.
    Table->setVisibility(GlobalValue::DefaultVisibility);
    Table->setDLLStorageClass(GlobalValue::DefaultStorageClass);
    Table->setDSOLocal(true);
  }
}

} // namespace

StringRef getSharedImage() {
  return StringRef(zeltoSharedImageBegin,
                   zeltoSharedImageEnd - zeltoSharedImageBegin);
}

StringRef getArmNeonImage(ZeltoCustomContext::ArmNeonModuleType Type) {
  // The function-local static table is built once, on the first call. getArmNeonModule checks Type
  // against NumArmNeonModules before it reaches this lookup.
  static const StringRef Images[ZeltoCustomContext::NumArmNeonModules] = {
      {zeltoArmNeonImage0Begin,
       size_t(zeltoArmNeonImage0End - zeltoArmNeonImage0Begin)},
      {zeltoArmNeonImage1Begin,
       size_t(zeltoArmNeonImage1End - zeltoArmNeonImage1Begin)},
      {zeltoArmNeonImage2Begin,
       size_t(zeltoArmNeonImage2End - zeltoArmNeonImage2Begin)}};
  return Images[Type];
}

std::unique_ptr<Module> parseSharedModule(std::unique_ptr<MemoryBuffer> Image,
                                          LLVMContext &Context) {
  std::unique_ptr<Module> M = parseImage(
      std::move(Image), Context, "Error while parsing Zelto shared module.");
  // Only the shared module gets its SLEEF tables made private; Arm Neon modules are returned
  // exactly as parsed.
  makeTablesPrivate(*M);
  return M;
}

std::unique_ptr<Module> parseArmNeonModule(std::unique_ptr<MemoryBuffer> Image,
                                           LLVMContext &Context) {
  return parseImage(std::move(Image), Context,
                    "Error while parsing Zelto Arm Neon module.");
}

// Worked cases: "sleef.callee.aarch64.X" gives "X", "sleef.callee.arm.X" gives "X" and
// "sleef.callee.X" gives "X". "aarch64.X" has no callee prefix, so it is returned unchanged, as is
// any other name.
StringRef getSleefSymbolName(StringRef CalleeName) {
  StringRef Name = CalleeName;
  if (Name.consume_front(SleefCalleePrefix) &&
      !Name.consume_front(SleefAArch64Prefix))
    Name.consume_front(SleefArmPrefix);
  return Name;
}

// The module is parsed into this context on the first call, and later calls return the same
// pointer. release() hands the module to the raw field, so the unique_ptr no longer frees it.
Module *ZeltoCustomContext::getSharedModule() {
  if (!SharedModule)
    SharedModule =
        parseSharedModule(
            std::make_unique<SharedModuleMemoryBuffer>(getSharedImage()), *this)
            .release();
  return SharedModule;
}

Module *ZeltoCustomContext::getArmNeonModule(ArmNeonModuleType Type) {
  if (Type < 0 || Type >= int32_t(NumArmNeonModules))
    zeltoFatal("Non-existent Arm Neon module type requested.");
  // Slot is a reference into ArmNeonModules, so the parsed module is cached in place for the next
  // request of the same Type.
  Module *&Slot = ArmNeonModules[Type];
  if (!Slot)
    Slot = parseArmNeonModule(std::make_unique<ArmNeonModuleMemoryBuffer>(
                                  getArmNeonImage(Type)),
                              *this)
               .release();
  return Slot;
}

extern "C" Module *zelto_GetSharedModule(ZeltoCustomContext *Context) {
  return Context->getSharedModule();
}
