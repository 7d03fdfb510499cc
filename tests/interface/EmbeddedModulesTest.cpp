// Loading the embedded modules: once per context and image, lazily, from
// views of the images, with the fatal texts for unreadable images and unknown
// module types.

#include "EmbeddedModules.h"
#include "ZeltoCustomContext.h"
#include "zelto.h"

#include "llvm/Bitcode/BitcodeWriter.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/TargetParser/Triple.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace llvm;

namespace {

using ArmNeonType = ZeltoCustomContext::ArmNeonModuleType;

// The three Arm Neon module types the tests loop over. The once-per-type test uses each value as
// an index into a three-slot array and compares slots 0, 1 and 2, so these values must be distinct
// and below 3; the death test relies on 3 being out of range.
const ArmNeonType ArmNeonTypes[] = {ZeltoCustomContext::ArmNeon32,
                                    ZeltoCustomContext::ArmNeon64,
                                    ZeltoCustomContext::ArmNeon64Ext};

// verifyModule returns true when the module is broken. Its messages are collected into a string
// and streamed into the failure output, so a failing check shows what the verifier rejected.
void expectVerifies(const Module &M) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(M, &OS)) << Errors;
}

// Each test gets a fresh context from zelto_CreateContext, which is destroyed afterwards, so
// modules cached by one test never carry over into the next.
class EmbeddedModulesTest : public testing::Test {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  ZeltoCustomContext *Ctx = nullptr;
};

TEST_F(EmbeddedModulesTest, SharedModuleIsParsedOncePerContext) {
  Module *First = zelto_GetSharedModule(Ctx);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(zelto_GetSharedModule(Ctx), First);
  EXPECT_EQ(Ctx->getSharedModule(), First);
  // The module is built in the custom context itself, which converts to the LLVMContext it
  // extends.
  EXPECT_EQ(&First->getContext(), static_cast<LLVMContext *>(Ctx));
  // The module reads from the buffer that names it.
  EXPECT_EQ(First->getModuleIdentifier(), "SharedModuleMemoryBuffer");

  // A second context gets its own shared module. It is destroyed while Ctx stays alive, so the
  // final lookup shows that destroying one context leaves another context's module usable.
  ZeltoCustomContext *Other = zelto_CreateContext();
  Module *OthersModule = zelto_GetSharedModule(Other);
  EXPECT_NE(OthersModule, First);
  EXPECT_EQ(&OthersModule->getContext(), static_cast<LLVMContext *>(Other));
  zelto_DestroyContext(Other);
  // The first context's module outlives the other context.
  EXPECT_NE(First->getFunction("zelto.cpu_get_feature_x86_64"), nullptr);
}

// Each Arm Neon type is parsed at most once per context, and each type yields its own module. The
// 32-bit type carries an ARM triple, and the two 64-bit types carry AArch64 triples.
TEST_F(EmbeddedModulesTest, ArmNeonModulesAreParsedOncePerType) {
  Module *Loaded[3] = {};
  for (ArmNeonType Type : ArmNeonTypes) {
    SCOPED_TRACE(Type);
    Loaded[Type] = Ctx->getArmNeonModule(Type);
    ASSERT_NE(Loaded[Type], nullptr);
    EXPECT_EQ(Ctx->getArmNeonModule(Type), Loaded[Type]);
    EXPECT_EQ(Loaded[Type]->getModuleIdentifier(), "ArmNeonModuleMemoryBuffer");
    Triple T(Loaded[Type]->getTargetTriple());
    EXPECT_TRUE(Type == ZeltoCustomContext::ArmNeon32 ? T.isARM()
                                                      : T.isAArch64())
        << T.str();
  }
  // Pairwise checks of all three slots: no two types share a module.
  EXPECT_NE(Loaded[0], Loaded[1]);
  EXPECT_NE(Loaded[1], Loaded[2]);
  EXPECT_NE(Loaded[0], Loaded[2]);
}

// Each buffer wraps its embedded image without copying it: the start pointer and size equal the
// image's, and the kind reports MMap. The buffer's identifier becomes the module identifier that
// the loading tests check.
TEST(EmbeddedImageBufferTest, BuffersAreViewsOfTheImages) {
  struct BufferCase {
    std::unique_ptr<MemoryBuffer> Buffer;
    StringRef Image;
    const char *Identifier;
  };
  BufferCase Cases[] = {
      {std::make_unique<SharedModuleMemoryBuffer>(getSharedImage()),
       getSharedImage(), "SharedModuleMemoryBuffer"},
      {std::make_unique<ArmNeonModuleMemoryBuffer>(
           getArmNeonImage(ZeltoCustomContext::ArmNeon64Ext)),
       getArmNeonImage(ZeltoCustomContext::ArmNeon64Ext),
       "ArmNeonModuleMemoryBuffer"},
  };
  for (const BufferCase &Case : Cases) {
    SCOPED_TRACE(Case.Identifier);
    EXPECT_EQ(Case.Buffer->getBufferIdentifier(), Case.Identifier);
    EXPECT_EQ(Case.Buffer->getBufferKind(), MemoryBuffer::MemoryBuffer_MMap);
    EXPECT_EQ(Case.Buffer->getBufferStart(), Case.Image.data());
    EXPECT_EQ(Case.Buffer->getBufferSize(), Case.Image.size());
  }
}

// Only what a copy needs is read: after loading every body is still in the
// image, and materialising one reads that one alone.
TEST_F(EmbeddedModulesTest, BodiesStayInTheImageUntilMaterialised) {
  // The shared module is loaded lazily, so right after loading every defined function is still
  // materializable and none has a body in memory.
  Module *Shared = zelto_GetSharedModule(Ctx);
  size_t Defined = 0;
  for (Function &F : *Shared) {
    if (F.isDeclaration())
      continue;
    ++Defined;
    EXPECT_TRUE(F.isMaterializable()) << F.getName().str();
  }
  // Requiring more than three definitions keeps the "all but one" count below meaningful.
  EXPECT_GT(Defined, 3u);

  Function *One = Shared->getFunction("Sleef_sinf4_u10sse2");
  ASSERT_NE(One, nullptr);
  // errorToBool consumes the Error and returns true on failure, so this asserts that reading the
  // body succeeded.
  ASSERT_FALSE(errorToBool(One->materialize()));
  EXPECT_FALSE(One->isMaterializable());
  EXPECT_FALSE(One->empty());
  size_t StillInImage = 0;
  for (Function &F : *Shared)
    StillInImage += F.isMaterializable();
  // Only the requested body was read; for example, with 10 definitions, 9 must still be
  // materializable.
  EXPECT_EQ(StillInImage, Defined - 1);

  // materializeAll reads the remaining bodies, and the verifier then checks the complete module.
  ASSERT_FALSE(errorToBool(Shared->materializeAll()));
  for (Function &F : *Shared)
    EXPECT_FALSE(F.isMaterializable()) << F.getName().str();
  expectVerifies(*Shared);
}

// The forwarding image has no argument-reduction tables; a shared image that
// has them gets them private.
TEST_F(EmbeddedModulesTest, SleefTablesBecomePrivate) {
  // Builds a small module with the two table names, using different linkage and visibility, plus
  // an unrelated global. The module is written to bitcode so that parseSharedModule handles it the
  // same way it handles the embedded image.
  Module Source("tables", *Ctx);
  Type *Table = ArrayType::get(Type::getInt32Ty(*Ctx), 4);
  auto *Double =
      new GlobalVariable(Source, Table, true, GlobalValue::ExternalLinkage,
                         Constant::getNullValue(Table), "rempitabdp");
  // Protected visibility has to be reset during parsing, because LLVM requires default visibility
  // for private linkage.
  Double->setVisibility(GlobalValue::ProtectedVisibility);
  auto *Single =
      new GlobalVariable(Source, Table, true, GlobalValue::InternalLinkage,
                         Constant::getNullValue(Table), "rempitabsp");
  auto *Other =
      new GlobalVariable(Source, Table, true, GlobalValue::ExternalLinkage,
                         Constant::getNullValue(Table), "other");
  Other->setVisibility(GlobalValue::HiddenVisibility);
  expectVerifies(Source);
  std::string Bitcode;
  raw_string_ostream OS(Bitcode);
  WriteBitcodeToFile(Source, OS);

  std::unique_ptr<Module> Parsed =
      parseSharedModule(MemoryBuffer::getMemBufferCopy(Bitcode), *Ctx);
  for (const char *Name : {"rempitabdp", "rempitabsp"}) {
    SCOPED_TRACE(Name);
    // The second argument lets the lookup find local globals; without it, the now-private tables
    // would not be returned.
    GlobalVariable *G = Parsed->getGlobalVariable(Name, true);
    ASSERT_NE(G, nullptr);
    EXPECT_EQ(G->getLinkage(), GlobalValue::PrivateLinkage);
    EXPECT_EQ(G->getVisibility(), GlobalValue::DefaultVisibility);
    EXPECT_EQ(G->getDLLStorageClass(), GlobalValue::DefaultStorageClass);
    EXPECT_TRUE(G->isDSOLocal());
  }
  // A global with another name keeps its external linkage and hidden visibility, so the plain
  // lookup still finds it.
  GlobalVariable *Untouched = Parsed->getGlobalVariable("other");
  ASSERT_NE(Untouched, nullptr);
  EXPECT_EQ(Untouched->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_EQ(Untouched->getVisibility(), GlobalValue::HiddenVisibility);
  expectVerifies(*Parsed);
}

// A flipped byte in the magic number: the reader refuses the image before
// reading any record.
std::unique_ptr<MemoryBuffer> damaged(StringRef Image) {
  // The image is copied first, so the embedded bytes stay intact for other tests; the returned
  // buffer owns the damaged copy.
  std::string Bytes = Image.str();
  Bytes[1] ^= 0x01;
  return MemoryBuffer::getMemBufferCopy(Bytes);
}

// Each image kind has its own fatal text. The context is created inside the death statement, so it
// exists only in the child process that dies.
TEST(EmbeddedModulesDeathTest, DamagedImagesAreFatal) {
  EXPECT_DEATH(
      {
        ZeltoCustomContext *Ctx = zelto_CreateContext();
        parseSharedModule(damaged(getSharedImage()), *Ctx);
      },
      "LLVM ERROR: Error while parsing Zelto shared module\\.");
  EXPECT_DEATH(
      {
        ZeltoCustomContext *Ctx = zelto_CreateContext();
        parseArmNeonModule(
            damaged(getArmNeonImage(ZeltoCustomContext::ArmNeon64)), *Ctx);
      },
      "LLVM ERROR: Error while parsing Zelto Arm Neon module\\.");
}

// 3 is one past the three known types.
TEST(EmbeddedModulesDeathTest, UnknownArmNeonTypeIsFatal) {
  EXPECT_DEATH(
      {
        ZeltoCustomContext *Ctx = zelto_CreateContext();
        Ctx->getArmNeonModule(ArmNeonType(3));
      },
      "LLVM ERROR: Non-existent Arm Neon module type requested\\.");
}

} // namespace
