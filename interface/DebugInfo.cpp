// The debug module record: compile unit, module flags and producer, files and
// lexical block files, finalisation; and the debugger's form of names.

#include "DebugInfo.h"
#include "Fatal.h"
#include "zelto.h"

#include "llvm/BinaryFormat/Dwarf.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"

#include <cctype>

using namespace llvm;

namespace {

// The module flag key for CodeView, added by createDebugModule and removed by
// dropCodeViewFlagOffCoff.
constexpr const char *CodeViewFlagName = "CodeView";

// The optimised bit only describes the code: any other bit asks for debug
// information in the object.
bool emitsDebugInfo(int32_t Flags) {
  return (Flags & ~ZELTO_DEBUG_OPTIMIZED) != 0;
}

// A null frontend version leaves the parentheses empty. The same text is the compile unit's
// producer and the llvm.ident entry.
std::string producerText(const char *FrontendVersion) {
  return (Twine("Zelto 0.0.108.0 (Frontend Version : ") +
          (FrontendVersion ? FrontendVersion : "") + ")")
      .str();
}

// An empty triple is not yet known, so the flag may stay until a triple is set and
// dropCodeViewFlagOffCoff runs.
bool mayCarryCodeView(const Module &M) {
  const Triple &TT = M.getTargetTriple();
  return TT.empty() || TT.isOSBinFormatCOFF();
}

// Each search resumes after the inserted text, so a replacement containing From is not rewritten
// again. For example, "." to "::" on "A.B" gives "A::B".
void replaceAll(std::string &Text, StringRef From, StringRef To) {
  for (size_t At = Text.find(From); At != std::string::npos;
       At = Text.find(From, At + To.size()))
    Text.replace(At, From.size(), To.str());
}

// A generic arity suffix: a grave accent and the digits after it.
void removeAritySuffixes(std::string &Text) {
  // For example, "List`1" becomes "List" and "Map`12<K>" becomes "Map<K>". A grave accent with no
  // digits after it is dropped too.
  std::string Kept;
  for (size_t I = 0; I < Text.size();) {
    if (Text[I] != '`') {
      Kept += Text[I++];
      continue;
    }
    for (++I; I < Text.size() && isdigit(static_cast<unsigned char>(Text[I]));)
      ++I;
  }
  Text = std::move(Kept);
}

// Adds the debug version flag once. When debug info is emitted, it also adds CodeView, unless
// DWARF on COFF is asked for or the triple is known and not COFF, and appends an llvm.ident entry.
// It then makes the record, its file and a C compile unit; the caller owns the record.
DebugModuleRecord *createDebugModule(Module &M, int32_t Flags,
                                     const char *FileName,
                                     const char *Directory,
                                     const char *FrontendVersion) {
  std::string Producer = producerText(FrontendVersion);
  if (!M.getModuleFlag("Debug Info Version"))
    M.addModuleFlag(Module::Warning, "Debug Info Version",
                    DEBUG_METADATA_VERSION);
  bool Emits = emitsDebugInfo(Flags);
  if (Emits) {
    if (!(Flags & ZELTO_DEBUG_DWARF_ON_COFF) &&
        !M.getModuleFlag(CodeViewFlagName) && mayCarryCodeView(M))
      M.addModuleFlag(Module::Warning, CodeViewFlagName, 1);
    LLVMContext &Ctx = M.getContext();
    M.getOrInsertNamedMetadata("llvm.ident")
        ->addOperand(MDNode::get(Ctx, MDString::get(Ctx, Producer)));
  }

  auto *Record = new DebugModuleRecord(M, Flags);
  DIFile *File = Record->Builder.createFile(FileName ? FileName : "",
                                            Directory ? Directory : "");
  // No bits besides the optimised one give NoDebug, the line-tables bit gives LineTablesOnly, and
  // anything else gives FullDebug.
  auto Kind = !Emits ? DICompileUnit::NoDebug
              : (Flags & ZELTO_DEBUG_LINE_TABLES_ONLY)
                  ? DICompileUnit::LineTablesOnly
                  : DICompileUnit::FullDebug;
  Record->Unit = Record->Builder.createCompileUnit(
      DISourceLanguageName(dwarf::DW_LANG_C), File, Producer,
      (Flags & ZELTO_DEBUG_OPTIMIZED) != 0, /*Flags=*/"", /*RV=*/0,
      /*SplitName=*/"", Kind);
  return Record;
}

// Replacing with permanent keeps the declaration node in place of its temporary, so existing uses
// stay valid.
void finalizeDebugModule(DebugModuleRecord &Record, bool DropUnresolved) {
  // A struct whose body was never ended stays a declaration. Dropping its uses
  // instead would leave variables without a type, on which LLVM's DWARF
  // writer crashes.
  if (DropUnresolved)
    for (TrackingMDNodeRef &Declaration : Record.ForwardDeclarations)
      if (Declaration && Declaration->isTemporary())
        MDNode::replaceWithPermanent(TempMDNode(Declaration.get()));
  // The list is cleared in both cases, so a second call makes nothing permanent.
  Record.ForwardDeclarations.clear();
  Record.Builder.finalize();
}

DIFile *createDebugFile(DebugModuleRecord &Record, const char *FileName,
                        const char *Directory, const char *Checksum,
                        int32_t ChecksumKind) {
  // A checksum is attached only when text is given and the kind is not none. Any other kind than
  // SHA1 is taken as SHA256.
  std::optional<DIFile::ChecksumInfo<StringRef>> Info;
  if (Checksum && ChecksumKind != ZELTO_CHECKSUM_NONE)
    Info.emplace(ChecksumKind == ZELTO_CHECKSUM_SHA1 ? DIFile::CSK_SHA1
                                                     : DIFile::CSK_SHA256,
                 Checksum);
  return Record.Builder.createFile(FileName ? FileName : "",
                                   Directory ? Directory : "", Info);
}

} // namespace

// For example, "Ns.Outer/Inner`2" becomes "Ns::Outer::Inner".
std::string cppDebugName(StringRef Name) {
  std::string Text = Name.str();
  replaceAll(Text, ".", "::");
  replaceAll(Text, "/", "::");
  removeAritySuffixes(Text);
  return Text;
}

std::string cleanDebugName(StringRef Name) {
  std::string Text = Name.str();
  // The marker is removed before the separators are rewritten, so it never has to match after "."
  // becomes "::".
  replaceAll(Text, "<>c__DisplayClass_", "");
  return cppDebugName(Text);
}

// Returns early when there are no flags, when the triple may carry CodeView, or when the flag is
// absent. Otherwise it rebuilds the flag list without any entry keyed CodeView.
void dropCodeViewFlagOffCoff(Module &M) {
  NamedMDNode *Flags = M.getModuleFlagsMetadata();
  if (!Flags || mayCarryCodeView(M) || !M.getModuleFlag(CodeViewFlagName))
    return;
  SmallVector<MDNode *, 8> Kept;
  for (MDNode *Flag : Flags->operands()) {
    // A module flag entry is a triple of behaviour, key and value, so the key is operand 1; other
    // shapes are kept.
    auto *Key = Flag->getNumOperands() == 3
                    ? dyn_cast_or_null<MDString>(Flag->getOperand(1))
                    : nullptr;
    if (!Key || Key->getString() != CodeViewFlagName)
      Kept.push_back(Flag);
  }
  Flags->clearOperands();
  for (MDNode *Flag : Kept)
    Flags->addOperand(Flag);
}

extern "C" DebugModuleRecord *
zelto_CreateDebugModule(Module *M, int32_t Flags, const char *FileName,
                        const char *Directory, const char *FrontendVersion) {
  return createDebugModule(*M, Flags, FileName, Directory, FrontendVersion);
}

extern "C" void zelto_FinalizeDebugModule(DebugModuleRecord *Record,
                                          bool DropUnresolved) {
  finalizeDebugModule(*Record, DropUnresolved);
}

extern "C" void zelto_DestroyDebugModule(DebugModuleRecord *Record) {
  delete Record;
}

extern "C" DIFile *zelto_CreateDebugFile(DebugModuleRecord *Record,
                                         const char *FileName,
                                         const char *Directory,
                                         const char *Checksum,
                                         int32_t ChecksumKind) {
  return createDebugFile(*Record, FileName, Directory, Checksum, ChecksumKind);
}

extern "C" DILexicalBlockFile *
zelto_CreateDebugLexicalBlock(DebugModuleRecord *Record, DIScope *Scope,
                              DIFile *File) {
  // The scope must be a subprogram or block. Discriminator 0 makes this a file switch within that
  // scope with no discriminator.
  if (!isa_and_nonnull<DILocalScope>(Scope))
    zeltoFatal("A debug lexical block needs a subprogram or block as its "
               "scope");
  return Record->Builder.createLexicalBlockFile(Scope, File,
                                                /*Discriminator=*/0);
}
