/*
 * Tests the target-tag helpers. One reads a module's CPU kind from its module flag, and that read
 * is fatal when the flag is missing or not an integer. getOrInsertTargetFunction finds or declares
 * a function and, when asked, tags a new declaration with empty metadata under TargetMetaName.
 * tagFunctionWithTargetMeta replaces any earlier tag, and a name already used by a global that is
 * not a function is fatal for both tagged and untagged inserts.
 */
#include "TargetTags.h"
#include "ModuleFixture.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace {

class TargetTagsTest : public ModuleFixture {
protected:
  FunctionType *voidFn() {
    return FunctionType::get(Type::getVoidTy(*Ctx), false);
  }
  // Only metadata with zero operands counts, so an earlier tag that carries a string is not taken
  // as tagged.
  static bool isTagged(const Function &F) {
    MDNode *Tag = F.getMetadata(TargetMetaName);
    return Tag && Tag->getNumOperands() == 0;
  }
};

} // namespace

TEST_F(TargetTagsTest, ReadsTheModuleCpuKind) {
  // The kind is stored as a plain integer flag with Override, and the read gives the same integer
  // back.
  M->addModuleFlag(Module::Override, TargetMetaName, ZELTO_CPU_AVX2);
  EXPECT_EQ(getModuleTargetCpuKind(*M), ZELTO_CPU_AVX2);
}

TEST_F(TargetTagsTest, UnboundModuleIsAFatalError) {
  EXPECT_DEATH(getModuleTargetCpuKind(*M),
               "LLVM ERROR: Module 'test' has no target CPU kind: bind it "
               "with zelto_SetTargetMachineForModule first.");
}

TEST_F(TargetTagsTest, TargetFlagThatIsNotAnIntegerIsAFatalError) {
  // A string and a float are both rejected with the same message as a missing flag.
  Metadata *NotAnInteger[] = {
      MDString::get(*Ctx, "avx2"),
      ConstantAsMetadata::get(ConstantFP::get(Type::getFloatTy(*Ctx), 6.0))};
  for (Metadata *Value : NotAnInteger) {
    SCOPED_TRACE(isa<MDString>(Value) ? "string" : "float");
    // setModuleFlag replaces the value on each pass, so the string case does not linger into the
    // float case.
    M->setModuleFlag(Module::Override, TargetMetaName, Value);
    EXPECT_DEATH(getModuleTargetCpuKind(*M),
                 "LLVM ERROR: Module 'test' has no target CPU kind: bind it "
                 "with zelto_SetTargetMachineForModule first.");
  }
}

TEST_F(TargetTagsTest, TaggedInsertMakesOneTaggedDeclaration) {
  // The last argument asks for a tag; the second call returns the same declaration instead of
  // making another.
  Function *F = getOrInsertTargetFunction(*M, "zelto.f", voidFn(), true);
  EXPECT_TRUE(F->isDeclaration());
  EXPECT_EQ(F->getLinkage(), GlobalValue::ExternalLinkage);
  EXPECT_TRUE(isTagged(*F));
  EXPECT_EQ(getOrInsertTargetFunction(*M, "zelto.f", voidFn(), true), F);
}

TEST_F(TargetTagsTest, TaggedInsertLeavesAnExistingFunctionAlone) {
  // An existing function of a different type is returned as it is and is not tagged.
  Function *Host =
      Function::Create(FunctionType::get(Type::getInt32Ty(*Ctx), false),
                       GlobalValue::ExternalLinkage, "hostfn", M);
  EXPECT_EQ(getOrInsertTargetFunction(*M, "hostfn", voidFn(), true), Host);
  EXPECT_FALSE(isTagged(*Host));
}

TEST_F(TargetTagsTest, UntaggedInsertIsPlainGetOrInsert) {
  Function *F = getOrInsertTargetFunction(*M, "plain", voidFn(), false);
  EXPECT_FALSE(isTagged(*F));
  EXPECT_EQ(getOrInsertTargetFunction(*M, "plain", voidFn(), false), F);
}

TEST_F(TargetTagsTest, ANameTakenByAGlobalVariableIsAFatalError) {
  new GlobalVariable(*M, Type::getInt32Ty(*Ctx), false,
                     GlobalValue::ExternalLinkage, nullptr, "taken");
  for (bool Tag : {false, true}) {
    SCOPED_TRACE(Tag ? "tagged" : "untagged");
    // Tagged or not, the clash with the variable named "taken" ends in the same fatal text.
    EXPECT_DEATH(getOrInsertTargetFunction(*M, "taken", voidFn(), Tag),
                 "LLVM ERROR: Function name 'taken' is taken by a global that "
                 "is not a function");
  }
}

TEST_F(TargetTagsTest, TaggingReplacesAnEarlierTag) {
  Function *F = getOrInsertTargetFunction(*M, "f", voidFn(), false);
  // An earlier tag with a string operand fails isTagged, so passing afterwards shows it was
  // replaced by an empty one.
  F->setMetadata(TargetMetaName,
                 MDNode::get(*Ctx, {MDString::get(*Ctx, "old")}));
  tagFunctionWithTargetMeta(*F);
  EXPECT_TRUE(isTagged(*F));
}
