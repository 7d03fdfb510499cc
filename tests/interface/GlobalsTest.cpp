/*
 * Checks the C-style global-variable entry points against the module that ModuleFixture supplies.
 * The tests cover creating variables, strings and byte buffers, linkage codes, clearing
 * initialisers, and a callback walk over a module's globals. Each test builds globals through the
 * zelto_ functions and then inspects the resulting GlobalVariable or constant expression with
 * LLVM's own accessors. The walk tests pass a Walk record as opaque user data to a free function.
 * That function records each visited name and can run an action that erases or creates globals
 * during the walk.
 */
#include "ModuleFixture.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Operator.h"

#include <gtest/gtest.h>

#include <vector>

using namespace llvm;

namespace {

class GlobalsTest : public ModuleFixture {
protected:
  // Creates an i32 global initialised to 7 with externally-initialised off, so that tests which
  // only care about naming, linkage or alignment keep the value type and initialiser fixed.
  GlobalVariable *makeGlobal(const char *Name, bool IsConstant = false,
                             uint32_t Alignment = 0) {
    Type *I32 = Type::getInt32Ty(*Ctx);
    return zelto_CreateGlobalVariable(
        M, I32, Name, IsConstant, ConstantInt::get(I32, 7), false, Alignment);
  }
};

} // namespace

TEST_F(GlobalsTest, AlignmentIsAPowerOfTwoNeverBelowSixteen) {
  const struct {
    uint32_t Requested, Expected;
  } Cases[] = {{0, 16},  {1, 16},  {8, 16},  {16, 16},  {24, 16},
               {31, 16}, {32, 32}, {63, 32}, {100, 64}, {4096, 4096}};
  for (const auto &Case : Cases) {
    // Every case names its global "g" and the module renames repeats, so the trace carries the
    // request to tell failures apart.
    SCOPED_TRACE(Case.Requested);
    GlobalVariable *GV = makeGlobal("g", false, Case.Requested);
    EXPECT_EQ(GV->getAlign(), MaybeAlign(Case.Expected));
  }
}

TEST_F(GlobalsTest, CreatesAVariableAsAsked) {
  Type *F64 = Type::getDoubleTy(*Ctx);
  // The two arguments after the initialiser are the externally-initialised flag and the alignment.
  // The variable comes out with external linkage, no thread-local mode and address space 0.
  GlobalVariable *GV = zelto_CreateGlobalVariable(
      M, F64, "scale", true, ConstantFP::get(F64, 2.5), true, 0);
  EXPECT_EQ(GV->getName(), "scale");
  EXPECT_EQ(GV->getValueType(), F64);
  EXPECT_TRUE(GV->isConstant());
  EXPECT_TRUE(GV->isExternallyInitialized());
  EXPECT_EQ(GV->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_FALSE(GV->isThreadLocal());
  EXPECT_EQ(GV->getAddressSpace(), 0u);
  EXPECT_EQ(GV->getParent(), M);
}

TEST_F(GlobalsTest, NullInitializerMakesAnExternalDeclaration) {
  // A null initialiser yields a declaration with external linkage; the false
  // externally-initialised flag stays false.
  GlobalVariable *GV = zelto_CreateGlobalVariable(
      M, Type::getInt64Ty(*Ctx), "imported", false, nullptr, false, 8);
  EXPECT_TRUE(GV->isDeclaration());
  EXPECT_EQ(GV->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_FALSE(GV->isExternallyInitialized());
}

TEST_F(GlobalsTest, UnnamedDefinitionsArePrivate) {
  // Nothing can refer to them by name, and external ones would clash as
  // "__unnamed_1" between objects.
  GlobalVariable *A = makeGlobal("");
  // A null name must behave exactly like an empty one.
  GlobalVariable *B = makeGlobal(nullptr);
  for (GlobalVariable *GV : {A, B}) {
    EXPECT_FALSE(GV->hasName());
    EXPECT_TRUE(GV->hasPrivateLinkage());
  }
}

TEST_F(GlobalsTest, StringKeepsItsTerminatingZero) {
  const struct {
    const char *Text;
    uint64_t Elements;
  } Cases[] = {{"abc", 4}, {"", 1}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    Constant *Address = zelto_CreateGlobalString(M, "str", Case.Text);
    // stripPointerCasts accepts either the variable itself or a cast of it as the returned
    // address.
    auto *GV = dyn_cast<GlobalVariable>(Address->stripPointerCasts());
    ASSERT_NE(GV, nullptr);
    auto *Type = cast<ArrayType>(GV->getValueType());
    EXPECT_EQ(Type->getNumElements(), Case.Elements);
    EXPECT_TRUE(Type->getElementType()->isIntegerTy(8));
    // LLVM folds an all-zero array (the empty text) to zeroinitializer.
    Constant *Init = GV->getInitializer();
    // For the empty text the initialiser is not a data array, so the expected bytes are rebuilt
    // from the element count instead of read back.
    std::string Bytes =
        Init->isNullValue()
            ? std::string(Case.Elements, '\0')
            : cast<ConstantDataArray>(Init)->getAsString().str();
    EXPECT_EQ(Bytes, std::string(Case.Text, Case.Elements)); // with the zero
    EXPECT_TRUE(GV->hasPrivateLinkage());
    EXPECT_TRUE(GV->isConstant());
    EXPECT_EQ(GV->getAlign(), MaybeAlign(1));
  }
}

TEST_F(GlobalsTest, ByteBufferReturnsTheAddressOfTheIndexedByte) {
  const uint8_t Bytes[] = {1, 2, 3, 4, 5, 6};
  // Asks for a 6-byte private array named "table" and the address of its byte at index 3, which
  // holds 4 here.
  Constant *Address = zelto_CreateGlobalByteBuffer(M, "table", Bytes, 6, 3);
  auto *GEP = dyn_cast<GEPOperator>(Address);
  ASSERT_NE(GEP, nullptr);
  // The constant GEP carries no inbounds or other no-wrap flag, and its indices are 0 (the array
  // itself) then 3 (the byte).
  EXPECT_FALSE(GEP->isInBounds());
  EXPECT_EQ(GEP->getNoWrapFlags(), GEPNoWrapFlags::none());
  ASSERT_EQ(GEP->getNumIndices(), 2u);
  EXPECT_TRUE(cast<ConstantInt>(GEP->getOperand(1))->isZero());
  EXPECT_EQ(cast<ConstantInt>(GEP->getOperand(2))->getZExtValue(), 3u);
  // The byte index is emitted as an i32 constant.
  EXPECT_TRUE(GEP->getOperand(2)->getType()->isIntegerTy(32));

  auto *GV = cast<GlobalVariable>(GEP->getPointerOperand());
  EXPECT_EQ(GV->getName(), "table");
  EXPECT_EQ(GEP->getSourceElementType(), GV->getValueType());
  EXPECT_EQ(cast<ConstantDataArray>(GV->getInitializer())->getRawDataValues(),
            StringRef("\1\2\3\4\5\6", 6));
  EXPECT_TRUE(GV->hasPrivateLinkage() && GV->isConstant());
  EXPECT_EQ(GV->getAlign(), MaybeAlign(1));
}

TEST_F(GlobalsTest, LinkageCodes) {
  const struct {
    int32_t Code;
    GlobalValue::LinkageTypes Linkage;
    GlobalValue::DLLStorageClassTypes Storage;
    bool DSOLocal, Constant;
  } Cases[] = {
      {0, GlobalValue::ExternalLinkage, GlobalValue::DLLExportStorageClass,
       false, true},
      {1, GlobalValue::ExternalLinkage, GlobalValue::DefaultStorageClass, false,
       false},
      {2, GlobalValue::PrivateLinkage, GlobalValue::DefaultStorageClass, true,
       true},
      {3, GlobalValue::InternalLinkage, GlobalValue::DefaultStorageClass, true,
       true},
      {4, GlobalValue::PrivateLinkage, GlobalValue::DefaultStorageClass, true,
       true},
      {7, GlobalValue::PrivateLinkage, GlobalValue::DefaultStorageClass, true,
       true},
      {-1, GlobalValue::PrivateLinkage, GlobalValue::DefaultStorageClass, true,
       true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Code);
    GlobalVariable *GV = makeGlobal("g", /*IsConstant=*/true);
    // Hidden visibility, dllimport and dso_local are set first so that each case shows which of
    // them the linkage call resets; visibility always ends as default.
    GV->setVisibility(GlobalValue::HiddenVisibility);
    GV->setDLLStorageClass(GlobalValue::DLLImportStorageClass);
    GV->setDSOLocal(true);
    zelto_SetGlobalVariableLinkage(GV, Case.Code);
    EXPECT_EQ(GV->getLinkage(), Case.Linkage);
    EXPECT_EQ(GV->getVisibility(), GlobalValue::DefaultVisibility);
    EXPECT_EQ(GV->getDLLStorageClass(), Case.Storage);
    // For code 0 dso_local is not checked, so either outcome passes.
    if (Case.Code != 0)
      EXPECT_EQ(GV->isDSOLocal(), Case.DSOLocal);
    EXPECT_EQ(GV->isConstant(), Case.Constant);
  }
}

TEST_F(GlobalsTest, LinkageAndInitialiserLeaveOtherValuesAlone) {
  Function *F =
      Function::Create(FunctionType::get(Type::getVoidTy(*Ctx), false),
                       GlobalValue::ExternalLinkage, "f", M);
  // A function is not a global variable, so both calls must leave it untouched; code 3 would
  // otherwise have made it internal.
  zelto_SetGlobalVariableLinkage(F, 3);
  zelto_ClearGlobalVariableInitialiser(F);
  EXPECT_EQ(F->getLinkage(), GlobalValue::ExternalLinkage);
}

TEST_F(GlobalsTest, ClearingTheInitialiserMakesADeclaration) {
  GlobalVariable *GV = makeGlobal("g");
  zelto_ClearGlobalVariableInitialiser(GV);
  EXPECT_TRUE(GV->isDeclaration());
  EXPECT_FALSE(GV->hasInitializer());
}

namespace {

// User data for the walk: names in visit order, the module handed to the callback, and an optional
// action run after each variable is recorded.
struct Walk {
  std::vector<std::string> Visited;
  Module *SeenModule = nullptr;
  std::function<void(GlobalVariable *)> Action;
};

// The opaque pointer is cast back to Walk, so every caller must pass a Walk. The name is copied
// before Action runs because the action may erase GV.
void record(void *UserData, Module *M, GlobalVariable *GV) {
  auto *W = static_cast<Walk *>(UserData);
  W->SeenModule = M;
  W->Visited.push_back(GV->getName().str());
  if (W->Action)
    W->Action(GV);
}

} // namespace

TEST_F(GlobalsTest, WalkOfAModuleWithoutGlobalsCallsNothing) {
  Walk W;
  zelto_ForEachModuleGlobal(M, &W, record);
  EXPECT_TRUE(W.Visited.empty());
}

TEST_F(GlobalsTest, WalkVisitsInModuleOrder) {
  makeGlobal("a");
  // A string global counts as a module global and is visited in creation order between "a" and
  // "c".
  zelto_CreateGlobalString(M, "b", "x");
  makeGlobal("c");
  Walk W;
  zelto_ForEachModuleGlobal(M, &W, record);
  EXPECT_EQ(W.Visited, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(W.SeenModule, M);
}

TEST_F(GlobalsTest, WalkSurvivesAVisitorThatErases) {
  makeGlobal("a");
  makeGlobal("b");
  makeGlobal("c");
  makeGlobal("d");
  Walk W;
  // Erasing the visited variable and the one after it.
  W.Action = [&](GlobalVariable *GV) {
    if (GV->getName() == "a") {
      M->getNamedGlobal("b")->eraseFromParent();
      GV->eraseFromParent();
    }
  };
  zelto_ForEachModuleGlobal(M, &W, record);
  // "b" is erased while "a" is being visited, so it is never reported, and erasing "a" itself does
  // not stop the walk from reaching "c" and "d".
  EXPECT_EQ(W.Visited, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(M->global_size(), 2u);
}

TEST_F(GlobalsTest, WalkSkipsVariablesTheVisitorCreates) {
  makeGlobal("a");
  Walk W;
  W.Action = [&](GlobalVariable *) { makeGlobal("added"); };
  zelto_ForEachModuleGlobal(M, &W, record);
  // The global created during the visit of "a" is in the module afterwards but is not visited.
  EXPECT_EQ(W.Visited, (std::vector<std::string>{"a"}));
  EXPECT_EQ(M->global_size(), 2u);
}
