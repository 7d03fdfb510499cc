// The records of bitcode that LLVM's reader trusts, checked before it runs.

#include "BitcodeCheck.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/Bitcode/LLVMBitCodes.h"
#include "llvm/Bitstream/BitstreamReader.h"
#include "llvm/Support/Error.h"

#include <vector>

using namespace llvm;

namespace {

// Whether a record of a function block makes an instruction, which the
// reader then numbers in its list of the function's instructions.
bool makesInstruction(unsigned Code) {
  switch (Code) {
  case bitc::FUNC_CODE_DECLAREBLOCKS:
  case bitc::FUNC_CODE_DEBUG_LOC:
  case bitc::FUNC_CODE_DEBUG_LOC_AGAIN:
  case bitc::FUNC_CODE_OPERAND_BUNDLE:
  case bitc::FUNC_CODE_BLOCKADDR_USERS:
  case bitc::FUNC_CODE_DEBUG_RECORD_VALUE:
  case bitc::FUNC_CODE_DEBUG_RECORD_DECLARE:
  case bitc::FUNC_CODE_DEBUG_RECORD_ASSIGN:
  case bitc::FUNC_CODE_DEBUG_RECORD_VALUE_SIMPLE:
  case bitc::FUNC_CODE_DEBUG_RECORD_LABEL:
  case bitc::FUNC_CODE_DEBUG_RECORD_DECLARE_VALUE:
    return false;
  default:
    return true;
  }
}

// Follows the stream block by block as the reader would. Each walk returns
// false where the stream cannot be followed, or where damage was found.
class BitcodeWalk {
public:
  explicit BitcodeWalk(BitstreamCursor Cursor) : Stream(std::move(Cursor)) {
    Stream.setBlockInfo(&BlockInfo);
  }

  std::optional<std::string> run();

private:
  template <typename T> bool take(Expected<T> Value, T &Out) {
    if (!Value) {
      consumeError(Value.takeError());
      return false;
    }
    Out = std::move(*Value);
    return true;
  }
  bool succeeded(Error E) {
    if (!E)
      return true;
    consumeError(std::move(E));
    return false;
  }

  bool walkModule();
  bool walkTypes();
  bool walkMetadata();
  bool walkFunction();
  bool walkAttachments(unsigned Instructions);
  void noteMetadataReferences(unsigned Code);
  bool checkDebugRecord(unsigned Code);
  bool checkMetadataKind(uint64_t ID, unsigned Kind, StringRef Operand);

  BitstreamCursor Stream;
  BitstreamBlockInfo BlockInfo;
  SmallVector<uint64_t, 64> Record;
  // Typed-pointer bitcode, where the reader may split one cast into two
  // instructions (a bitcast between address spaces).
  bool TypedPointers = false;
  // The function blocks in stream order, for messages.
  unsigned Functions = 0;
  // The record code of each metadata the reader has numbered at this point of
  // the stream: the module's, then those of the function being read.
  std::vector<unsigned> MetadataKinds;
  // The highest metadata number the records of the metadata block being read
  // name, with the number of the first record that names it.
  std::optional<std::pair<uint64_t, size_t>> HighestReference;
  std::optional<std::string> Damage;
};

std::optional<std::string> BitcodeWalk::run() {
  // The magic, which the caller found.
  SimpleBitstreamCursor::word_t Magic;
  if (!take(Stream.Read(32), Magic))
    return std::nullopt;
  while (!Stream.AtEndOfStream()) {
    BitstreamEntry Entry;
    if (!take(Stream.advance(), Entry))
      break;
    if (Entry.Kind == BitstreamEntry::SubBlock &&
        Entry.ID == bitc::MODULE_BLOCK_ID) {
      if (!walkModule())
        break;
    } else if (Entry.Kind == BitstreamEntry::SubBlock) {
      if (!succeeded(Stream.SkipBlock()))
        break;
    } else if (Entry.Kind == BitstreamEntry::Record) {
      unsigned Code;
      if (!take(Stream.skipRecord(Entry.ID), Code))
        break;
    } else {
      break;
    }
  }
  return Damage;
}

bool BitcodeWalk::walkModule() {
  if (!succeeded(Stream.EnterSubBlock(bitc::MODULE_BLOCK_ID)))
    return false;
  while (true) {
    BitstreamEntry Entry;
    if (!take(Stream.advance(), Entry))
      return false;
    switch (Entry.Kind) {
    case BitstreamEntry::Error:
      return false;
    case BitstreamEntry::EndBlock:
      return true;
    case BitstreamEntry::Record: {
      unsigned Code;
      if (!take(Stream.skipRecord(Entry.ID), Code))
        return false;
      continue;
    }
    case BitstreamEntry::SubBlock:
      break;
    }
    bool Followed;
    switch (Entry.ID) {
    case bitc::BLOCKINFO_BLOCK_ID: {
      std::optional<BitstreamBlockInfo> Info;
      Followed = take(Stream.ReadBlockInfoBlock(), Info) && Info;
      if (Followed)
        BlockInfo = std::move(*Info);
      break;
    }
    case bitc::TYPE_BLOCK_ID_NEW:
      Followed = walkTypes();
      break;
    case bitc::METADATA_BLOCK_ID:
      Followed = walkMetadata();
      break;
    case bitc::FUNCTION_BLOCK_ID:
      Followed = walkFunction();
      break;
    default:
      Followed = succeeded(Stream.SkipBlock());
      break;
    }
    if (!Followed)
      return false;
  }
}

bool BitcodeWalk::walkTypes() {
  if (!succeeded(Stream.EnterSubBlock(bitc::TYPE_BLOCK_ID_NEW)))
    return false;
  while (true) {
    BitstreamEntry Entry;
    if (!take(Stream.advanceSkippingSubblocks(), Entry))
      return false;
    if (Entry.Kind == BitstreamEntry::EndBlock)
      return true;
    if (Entry.Kind != BitstreamEntry::Record)
      return false;
    unsigned Code;
    if (!take(Stream.skipRecord(Entry.ID), Code))
      return false;
    if (Code == bitc::TYPE_CODE_POINTER)
      TypedPointers = true;
  }
}

bool BitcodeWalk::walkFunction() {
  if (!succeeded(Stream.EnterSubBlock(bitc::FUNCTION_BLOCK_ID)))
    return false;
  ++Functions;
  unsigned Instructions = 0;
  size_t ModuleMetadata = MetadataKinds.size();
  while (true) {
    BitstreamEntry Entry;
    if (!take(Stream.advance(), Entry))
      return false;
    switch (Entry.Kind) {
    case BitstreamEntry::Error:
      return false;
    case BitstreamEntry::EndBlock:
      MetadataKinds.resize(ModuleMetadata);
      return true;
    case BitstreamEntry::SubBlock: {
      bool Followed;
      if (Entry.ID == bitc::METADATA_ATTACHMENT_ID)
        Followed = walkAttachments(Instructions);
      else if (Entry.ID == bitc::METADATA_BLOCK_ID)
        Followed = walkMetadata();
      else
        Followed = succeeded(Stream.SkipBlock());
      if (!Followed)
        return false;
      continue;
    }
    case BitstreamEntry::Record:
      break;
    }
    Record.clear();
    unsigned Code;
    if (!take(Stream.readRecord(Entry.ID, Record), Code))
      return false;
    if (!checkDebugRecord(Code))
      return false;
    if (makesInstruction(Code))
      Instructions += TypedPointers && Code == bitc::FUNC_CODE_INST_CAST ? 2 : 1;
  }
}

// Whether a metadata record gives the metadata it makes the next number.
bool numbersOneMetadata(unsigned Code) {
  switch (Code) {
  case bitc::METADATA_NAME:
  case bitc::METADATA_KIND:
  case bitc::METADATA_NAMED_NODE:
  case bitc::METADATA_ATTACHMENT:
  case bitc::METADATA_STRINGS:
  case bitc::METADATA_GLOBAL_DECL_ATTACHMENT:
  case bitc::METADATA_INDEX_OFFSET:
  case bitc::METADATA_INDEX:
    return false;
  default:
    return true;
  }
}

// The reader resolves what a metadata block left as forward references at
// the block's end by loading each from its index of lazily loaded metadata,
// which it reads without a bound: a reference past the block's last metadata
// reads a position from beyond that index. References are followed in the
// records made of references alone: nodes and locations.
void BitcodeWalk::noteMetadataReferences(unsigned Code) {
  auto Note = [&](uint64_t ID) {
    if (!HighestReference || ID > HighestReference->first)
      HighestReference = {ID, MetadataKinds.size()};
  };
  if (Code == bitc::METADATA_NODE || Code == bitc::METADATA_DISTINCT_NODE) {
    // Each operand is its metadata's number plus one, or zero for none.
    for (uint64_t Operand : Record)
      if (Operand)
        Note(Operand - 1);
  } else if (Code == bitc::METADATA_LOCATION && Record.size() >= 5) {
    // [distinct, line, column, scope, inlined-at plus one]
    Note(Record[3]);
    if (Record[4])
      Note(Record[4] - 1);
  }
}

bool BitcodeWalk::walkMetadata() {
  if (!succeeded(Stream.EnterSubBlock(bitc::METADATA_BLOCK_ID)))
    return false;
  HighestReference.reset();
  while (true) {
    BitstreamEntry Entry;
    if (!take(Stream.advanceSkippingSubblocks(), Entry))
      return false;
    if (Entry.Kind == BitstreamEntry::EndBlock) {
      if (HighestReference && HighestReference->first >= MetadataKinds.size()) {
        Damage = "metadata " + std::to_string(HighestReference->second) +
                 " names metadata " + std::to_string(HighestReference->first) +
                 " of " + std::to_string(MetadataKinds.size());
        return false;
      }
      return true;
    }
    if (Entry.Kind != BitstreamEntry::Record)
      return false;
    Record.clear();
    StringRef Blob;
    unsigned Code;
    if (!take(Stream.readRecord(Entry.ID, Record, &Blob), Code))
      return false;
    noteMetadataReferences(Code);
    if (Code == bitc::METADATA_STRINGS) {
      // Each string's length takes at least six bits of the blob; the reader
      // refuses a count the blob cannot hold.
      if (Record.size() != 2 || Record[0] > uint64_t(Blob.size()) * 8 / 6 + 1)
        return false;
      MetadataKinds.insert(MetadataKinds.end(), Record[0], Code);
    } else if (numbersOneMetadata(Code)) {
      MetadataKinds.push_back(Code);
    }
  }
}

StringRef metadataKindName(unsigned Code) {
  switch (Code) {
  case bitc::METADATA_STRINGS:
  case bitc::METADATA_STRING_OLD:
    return "a string";
  case bitc::METADATA_LOCATION:
    return "a location";
  case bitc::METADATA_LOCAL_VAR:
    return "a local variable";
  case bitc::METADATA_LABEL:
    return "a label";
  case bitc::METADATA_EXPRESSION:
    return "an expression";
  case bitc::METADATA_ASSIGN_ID:
    return "an assignment ID";
  default:
    return "another kind of metadata";
  }
}

// The reader casts the metadata a debug record names to the kind it expects
// without looking: another kind, or a number not yet read (for which it makes
// a placeholder), becomes a variable or location that the verifier, the
// printer and the optimiser read as one.
bool BitcodeWalk::checkMetadataKind(uint64_t ID, unsigned Kind,
                                    StringRef Operand) {
  if (ID < MetadataKinds.size() && MetadataKinds[ID] == Kind)
    return true;
  std::string Named = ID < MetadataKinds.size()
                          ? metadataKindName(MetadataKinds[ID]).str()
                          : "of " + std::to_string(MetadataKinds.size()) +
                                " read so far";
  Damage = "a debug record in function block " + std::to_string(Functions) +
           " names metadata " + std::to_string(ID) + " as its " +
           Operand.str() + ", which is " + Named + ", not " +
           metadataKindName(Kind).str();
  return false;
}

bool BitcodeWalk::checkDebugRecord(unsigned Code) {
  size_t Operands;
  switch (Code) {
  case bitc::FUNC_CODE_DEBUG_RECORD_LABEL:
    Operands = 2;
    break;
  case bitc::FUNC_CODE_DEBUG_RECORD_VALUE:
  case bitc::FUNC_CODE_DEBUG_RECORD_VALUE_SIMPLE:
  case bitc::FUNC_CODE_DEBUG_RECORD_DECLARE:
  case bitc::FUNC_CODE_DEBUG_RECORD_DECLARE_VALUE:
    Operands = 4;
    break;
  case bitc::FUNC_CODE_DEBUG_RECORD_ASSIGN:
    Operands = 7;
    break;
  default:
    return true;
  }
  // The reader takes the operands it expects however many the record has.
  if (Record.size() < Operands) {
    Damage = "a debug record in function block " + std::to_string(Functions) +
             " has " + std::to_string(Record.size()) + " operands of " +
             std::to_string(Operands);
    return false;
  }
  if (!checkMetadataKind(Record[0], bitc::METADATA_LOCATION, "location"))
    return false;
  if (Code == bitc::FUNC_CODE_DEBUG_RECORD_LABEL)
    return checkMetadataKind(Record[1], bitc::METADATA_LABEL, "label");
  if (!checkMetadataKind(Record[1], bitc::METADATA_LOCAL_VAR, "variable") ||
      !checkMetadataKind(Record[2], bitc::METADATA_EXPRESSION, "expression"))
    return false;
  if (Code != bitc::FUNC_CODE_DEBUG_RECORD_ASSIGN)
    return true;
  return checkMetadataKind(Record[4], bitc::METADATA_ASSIGN_ID,
                           "assignment ID") &&
         checkMetadataKind(Record[5], bitc::METADATA_EXPRESSION,
                           "address expression");
}

// The reader looks an instruction attachment's instruction up in its list of
// the function's instructions without a bound: past the end it reads what a
// function read before left there, and sets metadata through it.
bool BitcodeWalk::walkAttachments(unsigned Instructions) {
  if (!succeeded(Stream.EnterSubBlock(bitc::METADATA_ATTACHMENT_ID)))
    return false;
  while (true) {
    BitstreamEntry Entry;
    if (!take(Stream.advanceSkippingSubblocks(), Entry))
      return false;
    if (Entry.Kind == BitstreamEntry::EndBlock)
      return true;
    if (Entry.Kind != BitstreamEntry::Record)
      return false;
    Record.clear();
    unsigned Code;
    if (!take(Stream.readRecord(Entry.ID, Record), Code))
      return false;
    if (Code != bitc::METADATA_ATTACHMENT || Record.size() % 2 == 0)
      continue;
    if (Record[0] >= Instructions) {
      Damage = "metadata attachment names instruction " +
               std::to_string(Record[0]) + " of " +
               std::to_string(Instructions) + " in function block " +
               std::to_string(Functions);
      return false;
    }
    // A string the reader has not loaded yet it loads as a node, from the
    // place in its index of nodes that the string's number, less the number
    // of strings, wraps to.
    // A number past the metadata read so far becomes a forward reference
    // that the block's end resolves through that index too.
    for (size_t I = 2; I < Record.size(); I += 2) {
      uint64_t ID = Record[I];
      bool Past = ID >= MetadataKinds.size();
      if (!Past && MetadataKinds[ID] != bitc::METADATA_STRINGS &&
          MetadataKinds[ID] != bitc::METADATA_STRING_OLD)
        continue;
      Damage = "metadata attachment of instruction " +
               std::to_string(Record[0]) + " in function block " +
               std::to_string(Functions) + " names metadata " +
               std::to_string(ID) +
               (Past ? " of " + std::to_string(MetadataKinds.size())
                     : std::string(", a string, not a node"));
      return false;
    }
  }
}

} // namespace

std::optional<std::string> findUntrustedDamage(MemoryBufferRef Bitcode) {
  const auto *Start =
      reinterpret_cast<const unsigned char *>(Bitcode.getBufferStart());
  const unsigned char *End = Start + Bitcode.getBufferSize();
  // The reader refuses a size that is not a whole number of words.
  if (Bitcode.getBufferSize() % 4 != 0)
    return std::nullopt;
  if (isBitcodeWrapper(Start, End) &&
      SkipBitcodeWrapperHeader(Start, End, /*VerifyBufferSize=*/true))
    return std::nullopt;
  return BitcodeWalk(BitstreamCursor(ArrayRef<uint8_t>(Start, End))).run();
}
