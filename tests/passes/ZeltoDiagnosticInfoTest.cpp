#include "ZeltoDiagnosticInfo.h"
#include "zelto.h"

#include "llvm/IR/DiagnosticHandler.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;

namespace {

// What a context handler saw of each diagnostic while it was installed.
struct Seen {
  bool IsZelto;
  DiagnosticSeverity Severity;
  int32_t Code;
  std::string Location, Printed;
};

void recordDiagnostic(const DiagnosticInfo *DI, void *Context) {
  auto &All = *static_cast<std::vector<Seen> *>(Context);
  std::string Printed;
  raw_string_ostream OS(Printed);
  DiagnosticPrinterRawOStream DP(OS);
  DI->print(DP);
  Seen S{isZeltoDiagnostic(*DI), DI->getSeverity(), -1, "", Printed};
  if (const auto *ZD = dyn_cast<ZeltoDiagnosticInfo>(DI)) {
    S.Code = ZD->getCode();
    S.Location = ZD->getLocation().str();
  }
  All.push_back(S);
}

} // namespace

TEST(ZeltoDiagnosticInfoTest, KindIsAPluginKindOfItsOwn) {
  EXPECT_GE(ZeltoDiagnosticKind, static_cast<int32_t>(DK_FirstPluginKind));
  // The pool hands out each kind once, so later takers never collide with ours.
  EXPECT_NE(getNextAvailablePluginDiagnosticKind(), ZeltoDiagnosticKind);
}

TEST(ZeltoDiagnosticInfoTest, HandlerSeesCodeLocationAndOnlyTheMessage) {
  LLVMContext Ctx;
  std::vector<Seen> All;
  Ctx.setDiagnosticHandlerCallBack(recordDiagnostic, &All);

  std::string Location = "Program.Main(int)";
  std::string Message = "the marked loop was removed";
  Ctx.diagnose(
      ZeltoDiagnosticInfo(ZELTO_DIAGNOSTIC_LOOP_REMOVED, Location, Message));
  Ctx.diagnose(DiagnosticInfoGeneric("generic text", DS_Warning));

  ASSERT_EQ(All.size(), 2u);
  EXPECT_TRUE(All[0].IsZelto);
  EXPECT_EQ(All[0].Severity, DS_Error);
  EXPECT_EQ(All[0].Code, ZELTO_DIAGNOSTIC_LOOP_REMOVED);
  EXPECT_EQ(All[0].Location, Location);
  EXPECT_EQ(All[0].Printed, Message);
  EXPECT_FALSE(All[1].IsZelto);
  EXPECT_EQ(All[1].Printed, "generic text");
}

TEST(ZeltoDiagnosticInfoTest, DefaultHandlerPrintsOnlyTheMessageAndExits) {
  // Why the system raises it only under a handler: without one, LLVM prints
  // the error and ends the process.
  EXPECT_EXIT(
      {
        LLVMContext Ctx;
        Ctx.diagnose(ZeltoDiagnosticInfo(ZELTO_DIAGNOSTIC_ALIAS_EXPECTATION,
                                         "where", "the message"));
      },
      testing::ExitedWithCode(1), "^error: the message\n$");
}
