// SLEEF forwarders copied out of the shared image as "zelto." + their name
// and called from a small function: JIT-run with the SLEEF library loaded,
// and emitted and linked with -lsleef, each gives the bits of a direct C call
// of the library.

#include "JitRunner.h"
#include "data/ImageCopy.h"
#include "target/LinkFixture.h"
#include "target/TargetRecord.h"
#include "zelto.h"

#include "CpuKind.h"

#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IRReader/IRReader.h"
#include "llvm/Linker/Linker.h"
#include "llvm/Support/DynamicLibrary.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <string>

using namespace llvm;

namespace {

// One forwarder and its C call: the result type, then each argument's type
// and value. The signatures cover a vector, a structure returned in memory,
// one returned in registers, and the two prototypes the image writes itself.
struct ForwarderCase {
  const char *Name;
  const char *Result;
  const char *Arguments[2][2];
};

const ForwarderCase Cases[] = {
    {"Sleef_sinf4_u10sse2",
     "__m128",
     {{"__m128", "{0.5f, -1.25f, 3.0f, 100.0f}"}}},
    {"Sleef_sincospid2_u05sse2",
     "Sleef___m128d_2",
     {{"__m128d", "{0.3, -7.75}"}}},
    {"Sleef_sincos_u10", "Sleef_double2", {{"double", "2.5"}}},
    {"Sleef_ldexpf4_sse2",
     "__m128",
     {{"__m128", "{1.5f, -3.0f, 0.25f, 7.0f}"},
      {"int32x4", "{3, -2, 0, 100}"}}},
    {"Sleef_ilogbf1_purec", "int32_t", {{"float", "1000.0f"}}},
};

// The oracle: C that calls each SLEEF function directly and compares its bits
// with those of call_<name>, which the module under test defines.
std::string checkSource() {
  std::string C = R"(#include <sleef.h>
#include <stdio.h>
#include <string.h>
typedef int32_t int32x4 __attribute__((vector_size(16)));
/* Exported by the library without a prototype in its header. */
__m128 Sleef_ldexpf4_sse2(__m128, int32x4);
int32_t Sleef_ilogbf1_purec(float);
static int differ(const char *name, const void *want, const void *got,
                  size_t size) {
  if (!memcmp(want, got, size))
    return 0;
  printf("%s differs\n", name);
  return 1;
}
)";
  for (const ForwarderCase &Case : Cases)
    C += std::string("void call_") + Case.Name +
         "(const void *, const void *, void *);\n";
  C += "int check(void) {\n  int bad = 0;\n";
  for (const ForwarderCase &Case : Cases) {
    std::string Declarations, Names, Addresses;
    for (int I = 0; I < 2 && Case.Arguments[I][0]; ++I) {
      std::string Arg = "a" + std::to_string(I);
      Declarations += std::string("    ") + Case.Arguments[I][0] + " " + Arg +
                      " = " + Case.Arguments[I][1] + ";\n";
      Names += (I ? ", " : "") + Arg;
      Addresses += "&" + Arg + ", ";
    }
    if (!Case.Arguments[1][0])
      Addresses += "0, ";
    C += std::string("  {\n") + Declarations + "    " + Case.Result +
         " want = " + Case.Name + "(" + Names + "), got;\n" +
         "    memset(&got, 0x5a, sizeof got);\n" + "    call_" + Case.Name +
         "(" + Addresses + "&got);\n" + "    bad += differ(\"" + Case.Name +
         "\", &want, &got, sizeof want);\n  }\n";
  }
  C += "  return bad;\n}\n";
  return C;
}

// call_<name>(in0, in1, out): loads the forwarder's arguments from in0 and
// in1, calls the copy "zelto.<name>", and leaves the result in out, passing
// out itself where the result is returned in memory.
void buildCaller(Module &M, const ForwarderCase &Case) {
  LLVMContext &Ctx = M.getContext();
  Function *Forwarder =
      zelto_GetSharedModule(static_cast<ZeltoCustomContext *>(&Ctx))
          ->getFunction(Case.Name);
  ASSERT_NE(Forwarder, nullptr) << Case.Name;
  Function *Copy =
      copyFromImage(*Forwarder, M, (Twine("zelto.") + Case.Name).str());
  Type *Ptr = PointerType::getUnqual(Ctx);
  Function *Caller = Function::Create(
      FunctionType::get(Type::getVoidTy(Ctx), {Ptr, Ptr, Ptr}, false),
      GlobalValue::ExternalLinkage, Twine("call_") + Case.Name, M);
  IRBuilder<> B(BasicBlock::Create(Ctx, "entry", Caller));
  SmallVector<Value *, 3> Args;
  unsigned Input = 0;
  for (Argument &Param : Copy->args())
    Args.push_back(Param.hasStructRetAttr()
                       ? static_cast<Value *>(Caller->getArg(2))
                       : B.CreateAlignedLoad(Param.getType(),
                                             Caller->getArg(Input++),
                                             Align(1)));
  CallInst *Call = B.CreateCall(Copy, Args);
  Call->setCallingConv(Copy->getCallingConv());
  Call->setCallingConv(Copy->getCallingConv());
  Call->setAttributes(Copy->getAttributes());
  if (!Call->getType()->isVoidTy())
    B.CreateAlignedStore(Call, Caller->getArg(2), Align(1));
  B.CreateRetVoid();
}

void expectVerifies(const Module &M) {
  std::string Errors;
  raw_string_ostream OS(Errors);
  EXPECT_FALSE(verifyModule(M, &OS)) << Errors;
}

class SleefForwarderTest : public LinkFixture {
protected:
  void SetUp() override { Ctx = zelto_CreateContext(); }
  void TearDown() override { zelto_DestroyContext(Ctx); }

  ZeltoCustomContext *Ctx = nullptr;
};

TEST_F(SleefForwarderTest, JitCopiesGiveTheBitsOfDirectCalls) {
  // MCJIT finds the library's symbols among the libraries loaded globally.
  std::string Error;
  ASSERT_FALSE(
      sys::DynamicLibrary::LoadLibraryPermanently(SLEEF_LIBRARY_X86_64, &Error))
      << Error;
  Module M("forwarders", *Ctx);
  bindModuleToHost(M);
  for (const ForwarderCase &Case : Cases)
    buildCaller(M, Case);

  std::string Clang = LLVM_TOOLS_DIR "/clang";
  std::string Source = writeFile("check.c", checkSource());
  std::string IR = path("check.ll");
  ASSERT_EQ(sys::ExecuteAndWait(
                Clang, {Clang, "-O1", "-S", "-emit-llvm", Source, "-o", IR}),
            0);
  SMDiagnostic Diagnostic;
  std::unique_ptr<Module> Check = parseIRFile(IR, Diagnostic, *Ctx);
  ASSERT_TRUE(Check) << Diagnostic.getMessage().str();
  Check->setTargetTriple(M.getTargetTriple());
  Check->setDataLayout(M.getDataLayout());
  ASSERT_FALSE(Linker::linkModules(M, std::move(Check)));
  expectVerifies(M);

  JitRunner Jit(M);
  auto *CheckAll = Jit.get<int()>("check");
  ASSERT_NE(CheckAll, nullptr);
  EXPECT_EQ(CheckAll(), 0);
}

TEST_F(SleefForwarderTest, LinkedCopiesGiveTheBitsOfDirectCalls) {
  TargetRecord Target = createTarget(ZELTO_PLATFORM_LINUX, ZELTO_CPU_X64_SSE2);
  Module *M = zelto_BeginModule(Ctx, "forwarders");
  zelto_SetTargetMachineForModule(M, Target.get());
  for (const ForwarderCase &Case : Cases)
    buildCaller(*M, Case);
  std::string Object = finishedObject(Target.get(), M, "forwarders.o");

  std::string Main =
      writeFile("main.c", checkSource() + "int main(void) { return "
                                          "check(); }\n");
  std::string Exe = path("forwarders");
  std::string Clang = LLVM_TOOLS_DIR "/clang";
  ASSERT_EQ(sys::ExecuteAndWait(Clang, {Clang, "-O1", "-fuse-ld=lld", Main,
                                        Object, "-lsleef", "-o", Exe}),
            0);
  std::string Out;
  EXPECT_EQ(run(Exe, {Exe}, &Out), 0);
  EXPECT_EQ(Out, "");
}

} // namespace
