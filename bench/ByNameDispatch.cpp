// Requests by name: the emulation table for a hit in its first row, a hit in
// its last row and a miss, against an llvm::StringMap lookup of the same
// names; and an LLVM intrinsic asked for by name against the same call made
// with IRBuilder::CreateIntrinsic. Operator new is counted to show that the
// table path allocates nothing.
//
// Fair by construction: both sides take the same zero-terminated names and
// build in the same body, each runs one untimed warm-up round, and the median
// of the rounds is reported. Instructions emitted in a round are erased
// outside the timed region.

#include "BodyBuilder.h"
#include "EmulationTable.h"
#include "IntrinsicByName.h"
#include "zelto.h"

#include "llvm/ADT/StringMap.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

using namespace llvm;

namespace {

std::atomic<size_t> Allocations{0};

constexpr int Rounds = 15;
constexpr int Requests = 20000;

// Median nanoseconds per request of Body over Rounds rounds; Reset runs
// untimed after each round.
double nanosecondsPerRequest(const std::function<void()> &Body,
                             const std::function<void()> &Reset) {
  std::vector<double> Times;
  for (int Round = 0; Round <= Rounds; ++Round) {
    auto Start = std::chrono::steady_clock::now();
    for (int I = 0; I < Requests; ++I)
      Body();
    auto End = std::chrono::steady_clock::now();
    Reset();
    if (Round > 0)
      Times.push_back(
          std::chrono::duration<double, std::nano>(End - Start).count() /
          Requests);
  }
  std::sort(Times.begin(), Times.end());
  return Times[Times.size() / 2];
}

void report(const char *What, double Ours, double Reference,
            const char *ReferenceName) {
  printf("%-28s %8.1f ns   %-26s %8.1f ns   ratio %.2f\n", What, Ours,
         ReferenceName, Reference, Ours / Reference);
}

} // namespace

void *operator new(size_t Size) {
  ++Allocations;
  if (void *P = std::malloc(Size ? Size : 1))
    return P;
  throw std::bad_alloc();
}
void operator delete(void *P) noexcept { std::free(P); }
void operator delete(void *P, size_t) noexcept { std::free(P); }

int main() {
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  Module *M = zelto_BeginModule(Ctx, "bench");
  LLVMContext &C = M->getContext();
  Type *I32 = Type::getInt32Ty(C);
  Type *V4F32 = FixedVectorType::get(Type::getFloatTy(C), 4);
  Function *F = Function::Create(
      FunctionType::get(Type::getVoidTy(C), {I32, I32, V4F32, V4F32}, false),
      GlobalValue::ExternalLinkage, "kernel", M);
  BodyBuilder *B = zelto_BeginFunctionBody(F, 0);
  BasicBlock *Body = B->GetInsertBlock();
  auto eraseEmitted = [&] {
    while (!Body->empty())
      Body->back().eraseFromParent();
    B->SetInsertPoint(Body);
  };

  StringMap<EmulationHandler> Map;
  for (const EmulationRow &Row : EmulationHandlerTable)
    Map[Row.Name] = Row.Routine;
  Value *Vectors[] = {F->getArg(2), F->getArg(3)};

  printf("per request, median of %d rounds of %d requests\n", Rounds, Requests);
  const struct {
    const char *What;
    const char *Name;
    int32_t Argc;
  } TableCases[] = {
      {"table hit (row 0)", "generic_add_ps", 2},
      {"table late hit (row 239)", "emulated.sqrt.ss", 1},
      {"table miss", "generic_add_pd", 2},
  };
  for (const auto &Case : TableCases) {
    size_t Before = Allocations;
    for (int I = 0; I < Requests; ++I)
      emitEmulation(B, Case.Name, Case.Argc, Vectors, -1);
    size_t Allocated = Allocations - Before;
    eraseEmitted();
    double Ours = nanosecondsPerRequest(
        [&] { emitEmulation(B, Case.Name, Case.Argc, Vectors, -1); },
        eraseEmitted);
    double Reference = nanosecondsPerRequest(
        [&] {
          auto It = Map.find(Case.Name);
          if (It != Map.end())
            It->second(B, Case.Argc, Vectors, -1);
        },
        eraseEmitted);
    report(Case.What, Ours, Reference, "StringMap lookup");
    printf("%-28s %zu allocations in %d requests\n", "", Allocated, Requests);
  }

  Value *Funnel[] = {F->getArg(0), F->getArg(1), F->getArg(0)};
  double Ours = nanosecondsPerRequest(
      [&] {
        emitIntrinsicByName(B, "llvm.fshl", 3, Funnel, -1, 1, 0, nullptr);
      },
      eraseEmitted);
  double Reference = nanosecondsPerRequest(
      [&] { B->CreateIntrinsic(Intrinsic::fshl, {I32}, Funnel); },
      eraseEmitted);
  report("llvm.fshl by name", Ours, Reference, "IRBuilder::CreateIntrinsic");

  B->CreateRetVoid();
  zelto_EndFunctionBody(B);
  zelto_DestroyModule(M);
  zelto_DestroyContext(Ctx);
  return 0;
}
