// The embedded images as built: raw bitcode on 16-byte boundaries that LLVM's
// tools read, and a shared image whose forwarders match, architecture by
// architecture, what SLEEF's header declares and its library exports, with
// the signature clang gives each architecture's prototype.

#include "EmbeddedModules.h"
#include "ZeltoCustomContext.h"
#include "target/LinkFixture.h"
#include "zelto.h"

#include "llvm/ADT/StringSet.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Object/ELFObjectFile.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/Regex.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// SLEEF of one architecture, and how clang compiles for it the forwarders'
// instruction sets.
struct SleefArch {
  // Names the architecture in failure traces and names the scratch files "<Name>.c" and
  // "<Name>.ll" that the signature test writes.
  const char *Name;
  // Empty for x86_64, whose forwarders carry bare SLEEF names; lookup tries Prefix + name first,
  // and sleefName strips it back off.
  StringRef Prefix;
  // Its prototypes are scraped by declaredSleefNames, and its parent directory becomes the -I
  // path, so that <sleef.h> resolves to this architecture's header.
  const char *Header;
  const char *Library;
  // Appended after the other clang arguments when the oracle C is compiled.
  std::vector<std::string> ClangFlags;
};

// Built once on first call; the order of the entries is the index order of the fixture's Exports
// and Declared vectors.
const std::vector<SleefArch> &sleefArchs() {
  static const std::vector<SleefArch> Archs = {
      {"x86_64",
       "",
       SLEEF_HEADER_X86_64,
       SLEEF_LIBRARY_X86_64,
       {"--target=x86_64-linux-gnu", "-mavx"}},
      {"aarch64",
       SleefAArch64Prefix,
       SLEEF_HEADER_AARCH64,
       SLEEF_LIBRARY_AARCH64,
       {"--target=aarch64-linux-gnu"}},
      {"armhf",
       SleefArmPrefix,
       SLEEF_HEADER_ARMHF,
       SLEEF_LIBRARY_ARMHF,
       {"--target=arm-linux-gnueabihf", "-march=armv7-a", "-mfpu=neon"}},
  };
  return Archs;
}

// Forms no lookup makes: FMA4, AVX-512, SVE, the FMA builds of the scalar and
// 32-bit Neon functions, the ISA-less 16-float and 8-double dispatchers, and
// the AVX float ldexp and ilogb, whose integer vector travels as two halves
// in memory.
const char *const ExcludedForms[] = {
    "^Sleef_finz_",
    "fma4$",
    "avx512f(nofma)?$",
    "sve(nofma)?$",
    "purecfma$",
    "neonvfpv4$",
    "^Sleef_(cinz_)?[A-Za-z0-9]+(f16|d8)(_u[0-9]+)?$",
    "^Sleef_(cinz_)?(ldexp|ilogb)f8_avx$",
};

// Exported without a prototype; the image declares them itself.
const char *const HandWrittenForm = "^Sleef_(cinz_)?(ldexp|ilogb)f[0-9]*(_|$)";

// True when any excluded pattern matches anywhere in Name; each pattern is compiled afresh on
// every call.
bool isExcluded(StringRef Name) {
  for (const char *Form : ExcludedForms)
    if (Regex(Form).match(Name))
      return true;
  return false;
}

// Only defined dynamic symbols beginning "Sleef_" count, so undefined imports are left out; a
// library that cannot be opened records a failure and yields an empty set.
StringSet<> exportedSleefNames(const char *Library) {
  StringSet<> Names;
  auto Binary = object::ObjectFile::createObjectFile(Library);
  EXPECT_TRUE(bool(Binary)) << Library;
  if (!Binary) {
    consumeError(Binary.takeError());
    return Names;
  }
  auto *Elf = dyn_cast<object::ELFObjectFileBase>(Binary->getBinary());
  EXPECT_NE(Elf, nullptr) << Library;
  for (const object::ELFSymbolRef &Symbol : Elf->getDynamicSymbolIterators()) {
    Expected<uint32_t> Flags = Symbol.getFlags();
    Expected<StringRef> Name = Symbol.getName();
    if (Flags && Name && !(*Flags & object::SymbolRef::SF_Undefined) &&
        Name->starts_with("Sleef_"))
      Names.insert(*Name);
    // An Expected that holds an error must have it consumed, whether or not the symbol was used,
    // or LLVM aborts in builds with checking enabled.
    if (!Flags)
      consumeError(Flags.takeError());
    if (!Name)
      consumeError(Name.takeError());
  }
  return Names;
}

// Any "Sleef_" identifier directly followed by "(" counts as declared; for example,
// "Sleef_sinf4_u10sse2(__m128)" adds Sleef_sinf4_u10sse2, while a name with a space before its
// parenthesis is missed.
StringSet<> declaredSleefNames(const char *Header) {
  StringSet<> Names;
  auto Text = MemoryBuffer::getFile(Header);
  EXPECT_TRUE(bool(Text)) << Header;
  if (!Text)
    return Names;
  StringRef Rest = (*Text)->getBuffer();
  Regex Prototype("(Sleef_[A-Za-z0-9_]+)\\(");
  SmallVector<StringRef, 2> Match;
  while (Prototype.match(Rest, &Match)) {
    Names.insert(Match[1]);
    // Restarts the scan just past the whole match, so each occurrence is counted once and the loop
    // ends when no match remains.
    Rest = Rest.substr(Match[0].end() - Rest.begin());
  }
  return Names;
}

// Types of two modules of one context with the same layout: named structs
// compare by their bodies, since llvm-link may have renamed them.
bool sameLayout(Type *A, Type *B) {
  // Both types come from one context, so identical types are the same pointer.
  if (A == B)
    return true;
  // Equal kinds and child counts also make the casts and the child loop below stay in range.
  if (A->getTypeID() != B->getTypeID() ||
      A->getNumContainedTypes() != B->getNumContainedTypes())
    return false;
  // Packedness and element counts are not contained types; for example, <4 x float> and <8 x
  // float> share an ID and a single float child, and they differ only here.
  if (auto *SA = dyn_cast<StructType>(A))
    if (SA->isPacked() != cast<StructType>(B)->isPacked())
      return false;
  if (auto *VA = dyn_cast<VectorType>(A))
    if (VA->getElementCount() != cast<VectorType>(B)->getElementCount())
      return false;
  if (auto *AA = dyn_cast<ArrayType>(A))
    if (AA->getNumElements() != cast<ArrayType>(B)->getNumElements())
      return false;
  // Recurses into children: a function type's result and parameters, a struct's fields, and an
  // element type.
  for (unsigned I = 0; I < A->getNumContainedTypes(); ++I)
    if (!sameLayout(A->getContainedType(I), B->getContainedType(I)))
      return false;
  return true;
}

// What a caller must match beyond the function type: where arguments and
// results travel and how small integers are widened.
bool sameAbi(const AttributeSet &A, const AttributeSet &B) {
  // Each kind must be present on both sides or on neither.
  for (Attribute::AttrKind Kind :
       {Attribute::StructRet, Attribute::ByVal, Attribute::InReg,
        Attribute::SExt, Attribute::ZExt})
    if (A.hasAttribute(Kind) != B.hasAttribute(Kind))
      return false;
  // The first loop guarantees that B carries the attribute whenever A does, so its type can be
  // read here.
  for (Attribute::AttrKind Kind : {Attribute::StructRet, Attribute::ByVal})
    if (A.hasAttribute(Kind) &&
        !sameLayout(A.getAttribute(Kind).getValueAsType(),
                    B.getAttribute(Kind).getValueAsType()))
      return false;
  return true;
}

class SharedImageTest : public LinkFixture {
protected:
  // Materialising every lazily loaded body lets the tests iterate definitions rather than unloaded
  // declarations; Exports and Declared are filled in sleefArchs order.
  void SetUp() override {
    Ctx = zelto_CreateContext();
    Shared = zelto_GetSharedModule(Ctx);
    ASSERT_FALSE(errorToBool(Shared->materializeAll()));
    for (const SleefArch &Arch : sleefArchs()) {
      Exports.push_back(exportedSleefNames(Arch.Library));
      Declared.push_back(declaredSleefNames(Arch.Header));
    }
  }

  void TearDown() override { zelto_DestroyContext(Ctx); }

  // The forwarder that a lookup for a module of the architecture finds.
  Function *lookup(const SleefArch &Arch, StringRef Name) {
    // For example, an aarch64 lookup of Sleef_sinf4_u10 tries the aarch64-prefixed name first and
    // then the bare one; x86_64 only ever tries the bare one.
    if (!Arch.Prefix.empty())
      if (Function *F = Shared->getFunction((Arch.Prefix + Name).str()))
        return F;
    return Shared->getFunction(Name);
  }

  // Excludes declarations, the image's own "zelto." functions and local helpers, leaving the
  // exported forwarders.
  bool isForwarder(const Function &F) {
    return !F.isDeclaration() && !F.getName().starts_with("zelto.") &&
           !F.hasLocalLinkage();
  }

  // Strips the first non-empty prefix that the name starts with; an unprefixed name comes back
  // unchanged.
  StringRef sleefName(StringRef ImageName) {
    for (const SleefArch &Arch : sleefArchs())
      if (!Arch.Prefix.empty() && ImageName.consume_front(Arch.Prefix))
        break;
    return ImageName;
  }

  ZeltoCustomContext *Ctx = nullptr;
  Module *Shared = nullptr;
  std::vector<StringSet<>> Exports, Declared;
};

TEST(EmbeddedImageTest, ImagesAreRawBitcodeOnSixteenByteBoundaries) {
  struct ImageCase {
    const char *Name;
    StringRef Bytes;
  };
  const ImageCase Images[] = {
      {"shared", getSharedImage()},
      {"Arm Neon 0", getArmNeonImage(ZeltoCustomContext::ArmNeon32)},
      {"Arm Neon 1", getArmNeonImage(ZeltoCustomContext::ArmNeon64)},
      {"Arm Neon 2", getArmNeonImage(ZeltoCustomContext::ArmNeon64Ext)},
  };
  for (const ImageCase &Image : Images) {
    SCOPED_TRACE(Image.Name);
    // Raw bitcode starts with LLVM's bitcode magic directly, with no wrapper header in front.
    EXPECT_TRUE(Image.Bytes.starts_with("BC\xC0\xDE"));
    // The address of the embedded bytes themselves must be 16-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Image.Bytes.data()) % 16, 0u);
  }
}

TEST_F(SharedImageTest, LLVMDisassemblerReadsExtractedImages) {
  const std::pair<const char *, StringRef> Images[] = {
      {"shared.bc", getSharedImage()},
      {"neon0.bc", getArmNeonImage(ZeltoCustomContext::ArmNeon32)},
      {"neon1.bc", getArmNeonImage(ZeltoCustomContext::ArmNeon64)},
      {"neon2.bc", getArmNeonImage(ZeltoCustomContext::ArmNeon64Ext)},
  };
  for (const auto &[Name, Bytes] : Images) {
    SCOPED_TRACE(Name);
    // "shared.bc" becomes "shared.bc.ll", the file that is read back after the loop.
    std::string Text = path((Twine(Name) + ".ll").str());
    tool("llvm-dis", {writeFile(Name, Bytes), "-o", Text});
    EXPECT_NE(readFile(Text).find("target triple"), std::string::npos);
  }
  std::string SharedText = readFile(path("shared.bc.ll"));
  for (const char *Function :
       {"@zelto.cpu_get_feature_x86_64(", "@Sleef_sinf4_u10sse2("})
    EXPECT_NE(SharedText.find(Function), std::string::npos) << Function;
}

TEST_F(SharedImageTest, MaterialisedImageVerifies) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(*Shared, &OS)) << Errors;
}

// A forwarder carrying an architecture's prefix must be exported by that architecture's library;
// an unprefixed one only needs some library to export it. The count keeps the test from passing
// when nothing matches.
TEST_F(SharedImageTest, EveryForwarderIsExportedByItsArchitecture) {
  size_t Forwarders = 0;
  for (Function &F : *Shared) {
    if (!isForwarder(F))
      continue;
    ++Forwarders;
    SCOPED_TRACE(F.getName().str());
    StringRef Name = sleefName(F.getName());
    bool Exported = false;
    for (size_t I = 0; I < sleefArchs().size(); ++I) {
      const SleefArch &Arch = sleefArchs()[I];
      bool Here = Exports[I].contains(Name);
      // The empty x86_64 prefix is skipped, since every name would start with it.
      if (!Arch.Prefix.empty() && F.getName().starts_with(Arch.Prefix))
        EXPECT_TRUE(Here) << Arch.Name;
      Exported |= Here;
    }
    EXPECT_TRUE(Exported);
  }
  EXPECT_GT(Forwarders, 0u);
}

// Header names that no library exports must be absent under every prefix, bare included;
// HeaderOnly > 0 shows that each header has such names.
TEST_F(SharedImageTest, NamesOnlyDeclaredAreAbsent) {
  for (size_t I = 0; I < sleefArchs().size(); ++I) {
    SCOPED_TRACE(sleefArchs()[I].Name);
    size_t HeaderOnly = 0;
    for (const auto &Entry : Declared[I]) {
      StringRef Name = Entry.getKey();
      bool Exported = false;
      for (const StringSet<> &Names : Exports)
        Exported |= Names.contains(Name);
      if (Exported)
        continue;
      ++HeaderOnly;
      for (const SleefArch &Arch : sleefArchs())
        EXPECT_EQ(Shared->getFunction((Arch.Prefix + Name).str()), nullptr)
            << Arch.Prefix.str() << Name.str();
    }
    EXPECT_GT(HeaderOnly, 0u);
  }
}

// Each excluded pattern must match no forwarder yet match some export, so no pattern is dead.
TEST_F(SharedImageTest, ExcludedFormsAreAbsent) {
  for (const char *Form : ExcludedForms) {
    SCOPED_TRACE(Form);
    Regex Pattern(Form);
    for (Function &F : *Shared)
      if (isForwarder(F))
        EXPECT_FALSE(Pattern.match(sleefName(F.getName())))
            << F.getName().str();
    // Each form names functions that the libraries do export.
    bool Exported = false;
    for (const StringSet<> &Names : Exports)
      for (const auto &Entry : Names)
        Exported |= Pattern.match(Entry.getKey());
    EXPECT_TRUE(Exported);
  }
}

// For example, Sleef_ilogbf1_purec has no prototype but matches HandWrittenForm and so must be
// found, while Sleef_ldexpf8_avx also matches it but is excluded first; each architecture must
// have at least one hand-written name.
TEST_F(SharedImageTest, EveryOtherExportIsReachableFromItsArchitecture) {
  for (size_t I = 0; I < sleefArchs().size(); ++I) {
    const SleefArch &Arch = sleefArchs()[I];
    SCOPED_TRACE(Arch.Name);
    size_t HandWritten = 0;
    for (const auto &Entry : Exports[I]) {
      StringRef Name = Entry.getKey();
      bool Prototyped = Declared[I].contains(Name);
      if (isExcluded(Name) ||
          (!Prototyped && !Regex(HandWrittenForm).match(Name)))
        continue;
      HandWritten += !Prototyped;
      EXPECT_NE(lookup(Arch, Name), nullptr) << Name.str();
    }
    EXPECT_GT(HandWritten, 0u);
  }
}

// The oracle: clang's lowering of each architecture's own prototypes, read
// from the declarations that taking their addresses leaves in its IR.
TEST_F(SharedImageTest, ForwardersHaveTheirArchitecturesSignatures) {
  for (size_t I = 0; I < sleefArchs().size(); ++I) {
    const SleefArch &Arch = sleefArchs()[I];
    SCOPED_TRACE(Arch.Name);
    // Taking each function's address makes clang emit its declaration with the lowered signature;
    // only names with a forwarder are listed, so every Sleef_ declaration in the output has one.
    std::string Source = "#include <sleef.h>\nvoid *const Taken[] = {\n";
    for (const auto &Entry : Exports[I])
      if (Declared[I].contains(Entry.getKey()) && lookup(Arch, Entry.getKey()))
        Source += "  (void *)&" + Entry.getKey().str() + ",\n";
    Source += "};\n";
    std::string C = writeFile((Twine(Arch.Name) + ".c").str(), Source);
    std::string IR = path((Twine(Arch.Name) + ".ll").str());
    std::string Clang = LLVM_TOOLS_DIR "/clang";
    std::string Include =
        (Twine("-I") + sys::path::parent_path(Arch.Header)).str();
    std::vector<StringRef> Args = {Clang, Include, "-S", "-emit-llvm",
                                   C,     "-o",    IR};
    Args.insert(Args.end(), Arch.ClangFlags.begin(), Arch.ClangFlags.end());
    ASSERT_EQ(sys::ExecuteAndWait(Clang, Args), 0);

    SMDiagnostic Error;
    // Parsed into the image's own context, so types compare by pointer in sameLayout, and named
    // structs that the parser renamed still match by body.
    std::unique_ptr<Module> Oracle = parseIRFile(IR, Error, *Ctx);
    ASSERT_TRUE(Oracle) << Error.getMessage().str();
    size_t Compared = 0;
    for (Function &Declaration : *Oracle) {
      if (!Declaration.getName().starts_with("Sleef_"))
        continue;
      SCOPED_TRACE(Declaration.getName().str());
      Function *Forwarder = lookup(Arch, Declaration.getName());
      ASSERT_NE(Forwarder, nullptr);
      ++Compared;
      EXPECT_TRUE(sameLayout(Forwarder->getFunctionType(),
                             Declaration.getFunctionType()));
      EXPECT_EQ(Forwarder->getCallingConv(), Declaration.getCallingConv());
      AttributeList Mine = Forwarder->getAttributes();
      AttributeList Clangs = Declaration.getAttributes();
      EXPECT_TRUE(sameAbi(Mine.getRetAttrs(), Clangs.getRetAttrs()));
      // The parameter count is already fixed by the function-type comparison above.
      for (unsigned Arg = 0; Arg < Declaration.arg_size(); ++Arg)
        EXPECT_TRUE(sameAbi(Mine.getParamAttrs(Arg), Clangs.getParamAttrs(Arg)))
            << "argument " << Arg;
    }
    EXPECT_GT(Compared, 0u);
  }
}

TEST_F(SharedImageTest, ForwarderBodiesAreOneCallToTheLibraryAndAReturn) {
  for (Function &F : *Shared) {
    if (!isForwarder(F))
      continue;
    SCOPED_TRACE(F.getName().str());
    // Forwarders carry no CPU attributes of their own, so a copy compiles for whatever target its
    // module has.
    for (const char *Attribute : {"target-cpu", "target-features", "tune-cpu"})
      EXPECT_FALSE(F.hasFnAttribute(Attribute)) << Attribute;
    ASSERT_EQ(F.size(), 1u);
    BasicBlock &Entry = F.getEntryBlock();
    // Exactly a call and a return: the call first, the return as terminator.
    ASSERT_EQ(Entry.size(), 2u);
    auto *Call = dyn_cast<CallInst>(&Entry.front());
    auto *Return = dyn_cast<ReturnInst>(Entry.getTerminator());
    ASSERT_TRUE(Call && Return);
    Function *Callee = Call->getCalledFunction();
    ASSERT_NE(Callee, nullptr);
    EXPECT_TRUE(Callee->isDeclaration());
    // The callee is the forwarder's full image name under SleefCalleePrefix, and
    // getSleefSymbolName must map it back to the bare library symbol that sleefName gives.
    EXPECT_EQ(Callee->getName(), (SleefCalleePrefix + F.getName()).str());
    EXPECT_EQ(getSleefSymbolName(Callee->getName()), sleefName(F.getName()));
    EXPECT_EQ(Callee->getFunctionType(), F.getFunctionType());
    ASSERT_EQ(Call->arg_size(), F.arg_size());
    // Arguments are passed straight through in order, with nothing loaded or converted.
    for (unsigned I = 0; I < F.arg_size(); ++I)
      EXPECT_EQ(Call->getArgOperand(I), F.getArg(I));
    // A void forwarder returns nothing; any other returns the call's result directly.
    EXPECT_EQ(Return->getReturnValue(),
              F.getReturnType()->isVoidTy() ? nullptr : Call);
  }
}

// The CPU feature-level functions are external i32() definitions that do not throw, keep every
// frame pointer, and pin the oldest CPU of their architecture.
TEST_F(SharedImageTest, OwnFunctionsKeepTheirBaselineTargets) {
  const std::pair<const char *, const char *> Functions[] = {
      {"zelto.cpu_get_feature_armv8", "generic"},
      {"zelto.cpu_get_feature_x86", "pentium4"},
      {"zelto.cpu_get_feature_x86_64", "x86-64"},
  };
  for (const auto &[Name, Cpu] : Functions) {
    SCOPED_TRACE(Name);
    Function *F = Shared->getFunction(Name);
    ASSERT_NE(F, nullptr);
    EXPECT_FALSE(F->isDeclaration());
    EXPECT_EQ(F->getLinkage(), GlobalValue::ExternalLinkage);
    EXPECT_TRUE(F->getReturnType()->isIntegerTy(32));
    EXPECT_EQ(F->arg_size(), 0u);
    EXPECT_TRUE(F->doesNotThrow());
    EXPECT_EQ(F->getFnAttribute("target-cpu").getValueAsString(), Cpu);
    EXPECT_EQ(F->getFnAttribute("frame-pointer").getValueAsString(), "all");
  }
}

} // namespace
