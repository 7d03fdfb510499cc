// Deterministic static archives.

#include "Fatal.h"
#include "SignalPolicy.h"
#include "zelto.h"

#include "llvm/Object/ArchiveWriter.h"

using namespace llvm;

namespace {

// Passes each error held in E, one at a time, to the host's callback as text with its length; the
// text lives only during that call.
void reportArchiveError(Error E, void *UserData, ZeltoMessageCallback Message) {
  handleAllErrors(std::move(E), [&](const ErrorInfoBase &Info) {
    std::string Text = Info.message();
    Message(UserData, Text.data(), Text.size());
  });
}

// Reads every member before writing, so a missing member leaves no file.
Error writeDeterministicArchive(StringRef Path,
                                ArrayRef<const char *> MemberPaths) {
  // Each member's contents are read by getFile; with Deterministic set, timestamps, owners and
  // modes are fixed, so equal inputs give equal archives.
  std::vector<NewArchiveMember> Members;
  for (const char *MemberPath : MemberPaths) {
    Expected<NewArchiveMember> Member = NewArchiveMember::getFile(
        MemberPath ? MemberPath : "", /*Deterministic=*/true);
    if (!Member)
      return Member.takeError();
    Members.push_back(std::move(*Member));
  }
  // Writes a 64-bit Darwin archive with an ordinary symbol table, not thin, so the members'
  // contents are copied in.
  return writeArchive(Path, Members, SymtabWritingMode::NormalSymtab,
                      object::Archive::K_DARWIN64, /*Deterministic=*/true,
                      /*Thin=*/false, /*OldArchiveBuf=*/nullptr,
                      /*IsEC=*/false);
}

} // namespace

extern "C" bool zelto_CreateArchive(const char *path, const char **members,
                                    int32_t count, void *userData,
                                    ZeltoMessageCallback message) {
  requireNonNull(path, __func__, "path");
  requireEntries(members, count, __func__, "members");
  requireNonNull(message, __func__, "message");
  // LLVM's archive writer reaches for signals (to remove its temporary file).
  installSignalPolicy();
  ArrayRef<const char *> MemberPaths;
  // Null members or a count of zero or less leave MemberPaths empty, and an archive with no
  // members is written.
  if (members && count > 0)
    MemberPaths = ArrayRef(members, count);
  // On failure the callback gets the message and false is returned; true means the archive was
  // written.
  if (Error E = writeDeterministicArchive(path, MemberPaths)) {
    reportArchiveError(std::move(E), userData, message);
    return false;
  }
  return true;
}
