/*
 * Checks how diagnostics raised during optimisation reach a host callback. Each LLVM diagnostic
 * kind is fed to the context through optimizeModuleDiagnosticCallback, and the code, severity,
 * location and text the host receives are compared with layouts built from LLVM's own printer. A
 * second test runs opt at O2 on a loop forced to vectorise and reads the YAML remark record it
 * writes. At level 2 the host must then receive the same message, pass, remark and function; at
 * level 1 it must receive neither remark. CapturedDiagnostics gathers what the callback hands
 * over, and remarkBlock builds the expected text.
 */
#include "OptimizeDiagnostics.h"
#include "OptimizeModule.h"
#include "PassFixture.h"
#include "ZeltoDiagnosticInfo.h"
#include "target/OutputCapture.h"

#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/Function.h"
#include "llvm/Support/MemoryBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// One callback call, copied into strings so it outlives the buffers the callback was given. In the
// cases below, severity 0 goes with errors and the own diagnostic, 1 with warnings and the
// optimisation failure, and 2 with notes and remarks.
struct HostDiagnostic {
  int32_t Code;
  int32_t Severity;
  std::string Location;
  std::string Text;
};

// What the host's callback received, checking that each text is
// zero-terminated where its length says it ends.
struct CapturedDiagnostics {
  std::vector<HostDiagnostic> Received;

  static void callback(void *UserData, int32_t Code, int32_t Severity,
                       const char *Location, size_t LocationLength,
                       const char *Text, size_t TextLength) {
    // The callback passes pointer and length, and the byte at index Length must be the terminator
    // so the same text also works as a C string.
    EXPECT_EQ(Location[LocationLength], '\0');
    EXPECT_EQ(Text[TextLength], '\0');
    // UserData is whatever the registration paired with this callback; both tests pass the address
    // of a CapturedDiagnostics.
    static_cast<CapturedDiagnostics *>(UserData)->Received.push_back(
        {Code, Severity, std::string(Location, LocationLength),
         std::string(Text, TextLength)});
  }
};

// LLVM's own printed form of a diagnostic.
std::string printed(const DiagnosticInfo &DI) {
  std::string Text;
  raw_string_ostream OS(Text);
  DiagnosticPrinterRawOStream Printer(OS);
  DI.print(Printer);
  return Text;
}

// Heads the missed and analysis remark blocks, but not the floating-point commutation or failure
// blocks.
const std::string Separator = "---------------------------\n";

// No trailing newline: remarkBlock("", "m", "licm", "X", "f") gives "Message:     m\nPass:
// licm\nRemark:      X\nFunction:    f". Function following Remark is what lets the search for
// "\nRemark:      Name\n" match.
std::string remarkBlock(const std::string &Head, const std::string &Message,
                        StringRef Pass, StringRef Remark, StringRef Function) {
  return Head + "Message:     " + Message + "\nPass:        " + Pass.str() +
         "\nRemark:      " + Remark.str() + "\nFunction:    " + Function.str();
}

// A loop the front end asked to be vectorised, around a call that cannot be.
const char *const ForcedLoopText = R"(
declare i32 @opaque(i32)

define void @forced(ptr %a, i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %p = getelementptr i32, ptr %a, i32 %i
  %x = load i32, ptr %p
  %y = call i32 @opaque(i32 %x)
  store i32 %y, ptr %p
  %next = add i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit, !llvm.loop !0
exit:
  ret void
}

!0 = distinct !{!0, !1}
!1 = !{!"llvm.loop.vectorize.enable", i1 true}
)";

// One remark of opt's YAML record. LLVM's own remark parser refuses the
// empty pass names that opt writes, so the few fields needed are read here.
struct OptRemark {
  std::string Pass, Name, Function, Message;
};

std::string yamlScalar(StringRef Value) {
  Value = Value.trim();
  if (!Value.consume_front("'") || !Value.consume_back("'"))
    return Value.str();
  std::string Text;
  // A doubled quote inside a quoted scalar stands for one quote: 'it''s' gives it's.
  for (size_t I = 0; I < Value.size(); ++I) {
    Text += Value[I];
    if (Value[I] == '\'' && I + 1 < Value.size() && Value[I + 1] == '\'')
      ++I;
  }
  return Text;
}

std::vector<OptRemark> readOptRemarks(StringRef Yaml) {
  std::vector<OptRemark> Remarks;
  SmallVector<StringRef, 64> Lines;
  Yaml.split(Lines, '\n');
  for (StringRef Line : Lines) {
    // Each "--- !" line opens a new remark; lines before the first one belong to no remark and are
    // skipped.
    if (Line.starts_with("--- !")) {
      Remarks.emplace_back();
      continue;
    }
    if (Remarks.empty())
      continue;
    OptRemark &R = Remarks.back();
    // The split is at the first colon and Key keeps its indentation, so Pass, Name and Function
    // match only unindented lines. Message list items such as "  - String: 'loop not'" are found
    // by trimming, and their values are joined in order.
    auto [Key, Value] = Line.split(':');
    if (Key == "Pass")
      R.Pass = yamlScalar(Value);
    else if (Key == "Name")
      R.Name = yamlScalar(Value);
    else if (Key == "Function")
      R.Function = yamlScalar(Value);
    else if (Key.trim().starts_with("- "))
      R.Message += yamlScalar(Value);
  }
  return Remarks;
}

} // namespace

class OptimizeDiagnosticsTest : public PassFixture {};

// Each kind of diagnostic as the host receives it; LLVM's printer gives the
// printed part.
TEST_F(OptimizeDiagnosticsTest, EachKindReachesTheHostInItsLayout) {
  // Remarks need a function and an entry block to name, so one empty function is enough.
  parse("define void @f() {\n  ret void\n}\n");
  Function &F = *M->getFunction("f");
  DiagnosticLocation NoLocation;
  const BasicBlock *Entry = &F.getEntryBlock();
  ZeltoDiagnosticInfo Own(1320, "Program.cs(12,5)",
                          "Loop hint called outside of a loop");
  // Generic diagnostics keep a reference to their text.
  const Twine WarningText("a warning of some pass"), ErrorText("an error"),
      NoteText("a note");
  DiagnosticInfoGeneric Warning(WarningText, DS_Warning);
  DiagnosticInfoGeneric Error(ErrorText, DS_Error);
  DiagnosticInfoGeneric Note(NoteText, DS_Note);
  // The passed remark is expected to produce no host call at all.
  OptimizationRemark Passed("loop-vectorize", "Vectorized", NoLocation, Entry);
  Passed << "vectorized loop";
  OptimizationRemarkMissed Missed("loop-vectorize", "MissedDetails", NoLocation,
                                  Entry);
  Missed << "loop not vectorized";
  OptimizationRemarkAnalysis Analysis("licm", "LoadWithLoopInvariantAddress",
                                      NoLocation, Entry);
  Analysis << "failed to move load";
  OptimizationRemarkAnalysisFPCommute Commute("loop-vectorize", "CantReorder",
                                              NoLocation, Entry);
  Commute << "cannot reorder floating-point operations";
  DiagnosticInfoOptimizationFailure Failure(F, NoLocation,
                                            "the optimizer was unable");

  // Cases refer to the diagnostics above by reference, so those objects must stay alive through
  // the loop.
  const struct {
    const char *Name;
    const DiagnosticInfo &DI;
    std::vector<HostDiagnostic> Expected;
  } Cases[] = {
      {"own diagnostic",
       Own,
       {{1320, 0, "Program.cs(12,5)", "Loop hint called outside of a loop"}}},
      {"warning", Warning, {{0, 1, "", "a warning of some pass"}}},
      {"error", Error, {{0, 0, "", "an error"}}},
      {"note", Note, {{0, 2, "", "a note"}}},
      {"passed remark", Passed, {}},
      {"missed remark",
       Missed,
       {{0, 2, "",
         remarkBlock(Separator + "Remark Type: Missed Optimization\n",
                     printed(Missed), "loop-vectorize", "MissedDetails",
                     "f")}}},
      {"analysis remark",
       Analysis,
       {{0, 2, "",
         remarkBlock(Separator + "Remark Type: Analysis\n", printed(Analysis),
                     "licm", "LoadWithLoopInvariantAddress", "f")}}},
      {"floating-point commutation analysis",
       Commute,
       {{0, 2, "",
         remarkBlock("", printed(Commute), "loop-vectorize", "CantReorder",
                     "f")}}},
      {"optimisation failure",
       Failure,
       {{0, 1, "", remarkBlock("", printed(Failure), "", "", "f")}}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CapturedDiagnostics Host;
    // Pairs Host with the callback; the handler hands &Host back as UserData.
    OptimizeDiagnosticTarget Target{&Host, CapturedDiagnostics::callback};
    Ctx->setDiagnosticHandlerCallBack(optimizeModuleDiagnosticCallback, &Target,
                                      /*RespectFilters=*/false);
    Ctx->diagnose(Case.DI);
    // Detached before Host goes out of scope, so no later diagnostic reaches a dead object.
    Ctx->setDiagnosticHandlerCallBack(nullptr, nullptr);
    // Checking the count first keeps the indexed comparisons below in range.
    ASSERT_EQ(Host.Received.size(), Case.Expected.size());
    for (size_t I = 0; I < Case.Expected.size(); ++I) {
      EXPECT_EQ(Host.Received[I].Code, Case.Expected[I].Code);
      EXPECT_EQ(Host.Received[I].Severity, Case.Expected[I].Severity);
      EXPECT_EQ(Host.Received[I].Location, Case.Expected[I].Location);
      EXPECT_EQ(Host.Received[I].Text, Case.Expected[I].Text);
    }
  }
}

// LLVM's optimiser as the oracle: the remarks opt writes for the same IR at
// its O2 carry the message, pass, remark and function the host receives.
TEST_F(OptimizeDiagnosticsTest, LoopVectorizerRemarksMatchOptsRecord) {
  ScratchDir Scratch;
  std::string Input = Scratch.write("forced.ll", ForcedLoopText);
  std::string Record = Scratch.file("remarks.yaml");
  // opt writes its remarks to Record, and its stderr is thrown away; only the YAML file is read.
  CommandResult Opt =
      runCommand(std::string(LLVM_TOOLS_DIR
                             "/opt -disable-fp-call-folding "
                             "-passes='default<O2>' -pass-remarks-output=") +
                 Record + " " + Input + " -o /dev/null 2>/dev/null");
  ASSERT_TRUE(Opt.Succeeded);
  auto Yaml = MemoryBuffer::getFile(Record);
  ASSERT_TRUE(bool(Yaml));
  // Read once and shared by both levels; only the host side is rerun.
  std::vector<OptRemark> OptRemarks = readOptRemarks((*Yaml)->getBuffer());
  auto optRemark = [&](StringRef Name) -> const OptRemark * {
    for (const OptRemark &R : OptRemarks)
      if (R.Name == Name)
        return &R;
    return nullptr;
  };

  for (uint32_t Level : {2u, 1u}) {
    SCOPED_TRACE(Level);
    // Rebuilds the fixture so that each level starts from a fresh parse of the same text.
    TearDown();
    SetUp();
    parse(ForcedLoopText);
    CapturedDiagnostics Host;
    optimizeModule(*M, *Target, &Host, CapturedDiagnostics::callback, Level,
                   false, 0);
    std::string Errors;
    raw_string_ostream OS(Errors);
    EXPECT_FALSE(verifyModule(*M, &OS)) << Errors;
    // The newlines around the name stop a name from matching a longer remark name that begins with
    // it.
    auto received = [&](StringRef Name) -> const HostDiagnostic * {
      for (const HostDiagnostic &D : Host.Received)
        if (StringRef(D.Text).contains(("\nRemark:      " + Name + "\n").str()))
          return &D;
      return nullptr;
    };
    const HostDiagnostic *Analysis = received("CantVectorizeLibcall");
    const HostDiagnostic *Failure = received("FailedRequestedVectorization");
    // At level 1 the vectoriser's remarks must not arrive at all.
    if (Level < 2) {
      EXPECT_FALSE(Analysis);
      EXPECT_FALSE(Failure);
      continue;
    }
    // The analysis remark comes with severity 2 under the separator heading; the failure comes
    // with severity 1 and no heading.
    for (auto [Received, Name, Head, Severity] :
         {std::tuple{Analysis, "CantVectorizeLibcall",
                     Separator + "Remark Type: Analysis\n", 2},
          std::tuple{Failure, "FailedRequestedVectorization", std::string(),
                     1}}) {
      SCOPED_TRACE(Name);
      const OptRemark *Expected = optRemark(Name);
      ASSERT_TRUE(Expected);
      ASSERT_TRUE(Received);
      EXPECT_EQ(Received->Code, 0);
      EXPECT_EQ(Received->Severity, Severity);
      // The host's message starts with "<unknown>:0:0: ", which opt's Message lacks, because the
      // IR carries no debug locations.
      EXPECT_EQ(Received->Text,
                remarkBlock(Head, "<unknown>:0:0: " + Expected->Message,
                            Expected->Pass, Expected->Name,
                            Expected->Function));
    }
  }
}
