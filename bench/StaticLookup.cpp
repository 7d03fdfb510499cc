// The static method lookup for 1,000 and 10,000 names, random and
// mangled-style (long shared prefixes): the time to build it and emit its
// module, its object size, and the time of a lookup of every name in the
// linked image against a binary search over the sorted names and a hash table
// in this process. All three take a zero-terminated name and give the
// address; each runs once to warm up, then the best of several passes counts.

#include "zelto.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using LookupFunction = void *(const char *);

// Each lookup gets this many timed passes after its checking pass, and only the fastest pass is
// reported.
constexpr int Passes = 5;

double millisecondsSince(Clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - Start)
      .count();
}

// Draws distinct names until Count are held: the std::set silently drops a repeated draw, so the
// loop simply draws again.
std::vector<std::string> randomNames(size_t Count, std::mt19937 &Rng) {
  const std::string Alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::uniform_int_distribution<size_t> Length(8, 24), Byte(0, 61);
  std::set<std::string> Names;
  while (Names.size() < Count) {
    // Byte % 52 always indexes one of the 52 letters, so no name begins with a digit.
    std::string Name(1, Alphabet[Byte(Rng) % 52]);
    // The loop appends Length - 1 characters after the first, so a whole name is 8 to 24
    // characters long.
    for (size_t I = Length(Rng); I > 1; --I)
      Name += Alphabet[Byte(Rng)];
    Names.insert(Name);
  }
  // The names come back in the set's byte-wise sorted order, not in the order they were drawn.
  return {Names.begin(), Names.end()};
}

// Itanium-style names: a few namespaces and classes, many methods.
std::vector<std::string> mangledNames(size_t Count, std::mt19937 &Rng) {
  const char *const Spaces[] = {"6engine", "5scene", "3gfx", "5audio",
                                "7physics"};
  const char *const Classes[] = {"5World", "6Entity", "8Renderer", "5Mixer",
                                 "4Body",  "6Camera", "7Texture",  "5Light"};
  std::uniform_int_distribution<size_t> Space(0, 4), Class(0, 7), Letter(0, 25),
      Length(4, 12);
  std::set<std::string> Names;
  while (Names.size() < Count) {
    std::string Method;
    for (size_t I = Length(Rng); I > 0; --I)
      Method += char('a' + Letter(Rng));
    // For example, space "3gfx", class "6Camera" and method "draw" give
    // "_ZN5zelto3gfx6Camera4drawEv". The decimal length before the method comes from
    // Method.size(), which is 4 to 12.
    Names.insert("_ZN5zelto" + std::string(Spaces[Space(Rng)]) +
                 Classes[Class(Rng)] + std::to_string(Method.size()) + Method +
                 "Ev");
  }
  return {Names.begin(), Names.end()};
}

// This is the output sink for zelto_WriteModuleObjectToMemory and grows the string by each chunk.
void appendBytes(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

// Overwrites Length bytes that were already written at Offset. Because the replacement has the
// same length, the object's size stays the same.
void rewriteBytes(void *UserData, const char *Bytes, size_t Length,
                  uint64_t Offset) {
  static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes, Length);
}

void printMessage(void *, const char *Text, size_t Length) {
  fprintf(stderr, "%.*s", int(Length), Text);
}

// fclose runs even when fwrite wrote short, so the file is closed on both paths. The result is
// false if either step fails.
bool writeFile(const std::string &Path, const std::string &Bytes) {
  FILE *File = fopen(Path.c_str(), "wb");
  if (!File)
    return false;
  bool Written = fwrite(Bytes.data(), 1, Bytes.size(), File) == Bytes.size();
  return fclose(File) == 0 && Written;
}

// The best time of a pass over every name, in nanoseconds per name; Check
// must give each name's own address.
template <typename Find>
double timeLookups(const std::vector<std::string> &Names,
                   const std::vector<void *> &Addresses, Find &&Lookup) {
  // This untimed first pass checks every name against its dlsym address and warms caches. Any
  // mismatch ends the program.
  for (size_t I = 0; I < Names.size(); ++I)
    if (Lookup(Names[I].c_str()) != Addresses[I]) {
      fprintf(stderr, "wrong address for %s\n", Names[I].c_str());
      exit(1);
    }
  double Best = 1e30;
  for (int Pass = 0; Pass < Passes; ++Pass) {
    uintptr_t Sum = 0;
    Clock::time_point Start = Clock::now();
    for (const std::string &Name : Names)
      Sum += reinterpret_cast<uintptr_t>(Lookup(Name.c_str()));
    double Elapsed = millisecondsSince(Start);
    // Reading Sum makes each lookup's result used, so the compiler cannot discard the calls being
    // timed.
    if (Sum == 1)
      puts("");
    // Converts milliseconds per pass to nanoseconds per name. For example, 2 ms over 10,000 names
    // gives 2 * 1e6 / 10000 = 200 ns.
    Best = std::min(Best, Elapsed * 1e6 / double(Names.size()));
  }
  return Best;
}

void runCase(const char *Style, const std::vector<std::string> &Names,
             const std::string &Directory) {
  ZeltoCustomContext *Ctx = zelto_CreateContext();
  ZeltoTargetMachine *Target = zelto_CreateTargetMachine(
      ZELTO_PLATFORM_LINUX, nullptr, ZELTO_CPU_AUTO, false,
      ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
      ZELTO_FLOAT_MODE_STANDARD, 0, false);
  ZeltoModule *Functions = zelto_BeginModule(Ctx, "functions");
  ZeltoModule *Lookup = zelto_BeginModule(Ctx, "lookup");
  zelto_SetTargetMachineForModule(Functions, Target);
  zelto_SetTargetMachineForModule(Lookup, Target);
  ZeltoType *I32 = zelto_GetBuiltinType(Ctx, ZELTO_TYPE_UINT32);
  for (size_t I = 0; I < Names.size(); ++I) {
    ZeltoFunction *F = zelto_EndFunction(
        zelto_BeginFunction(Functions, I32, false, Names[I].c_str()));
    zelto_SetFunctionLinkage(F, ZELTO_LINKAGE_EXPORTED);
    ZeltoBodyBuilder *B = zelto_BeginFunctionBody(F, 0);
    // LLVM's classes are incomplete here; a constant is a value at the
    // same address.
    zelto_Return(
        B, reinterpret_cast<ZeltoValue *>(zelto_ConstantInt(I32, int64_t(I))));
    zelto_EndFunctionBody(B);
  }

  Clock::time_point Start = Clock::now();
  // The build figure covers only this call, which takes an array of one functions module and fills
  // the lookup module.
  zelto_ModifyModuleForStaticLinkage(&Functions, 1, Lookup);
  double BuildTime = millisecondsSince(Start);
  Start = Clock::now();
  zelto_FinalizeModule(Lookup, Target);
  std::string LookupObject;
  zelto_WriteModuleObjectToMemory(Target, Lookup, &LookupObject, appendBytes,
                                  rewriteBytes);
  double EmitTime = millisecondsSince(Start);
  // Functions is finalised before the clock restarts, so its emit figure covers only the write.
  // The lookup emit figure, by contrast, includes finalising.
  zelto_FinalizeModule(Functions, Target);
  std::string FunctionsObject;
  Start = Clock::now();
  zelto_WriteModuleObjectToMemory(Target, Functions, &FunctionsObject,
                                  appendBytes, rewriteBytes);
  double FunctionsEmitTime = millisecondsSince(Start);

  // The tag, for example "random1000", keeps each case's objects and image apart from the other
  // three cases.
  std::string Tag = std::string(Style) + std::to_string(Names.size());
  std::string LookupPath = Directory + "/lookup-" + Tag + ".o";
  std::string FunctionsPath = Directory + "/functions-" + Tag + ".o";
  std::string Image = Directory + "/libimage-" + Tag + ".so";
  if (!writeFile(LookupPath, LookupObject) ||
      !writeFile(FunctionsPath, FunctionsObject)) {
    fprintf(stderr, "cannot write to %s\n", Directory.c_str());
    exit(1);
  }
  const char *Args[] = {"bench",   "-flavor",          "gnu",
                        "-shared", LookupPath.c_str(), FunctionsPath.c_str(),
                        "-o",      Image.c_str()};
  // The argument count of 8 must match the length of Args.
  if (zelto_Link(8, Args, nullptr, printMessage) != 0)
    exit(1);
  void *Handle = dlopen(Image.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror reports whichever of dlopen or dlsym failed. If dlopen failed, dlsym is never called.
  auto *Find = Handle ? reinterpret_cast<LookupFunction *>(
                            dlsym(Handle, "StaticZeltoStaticMethodLookup"))
                      : nullptr;
  if (!Find) {
    fprintf(stderr, "%s\n", dlerror());
    exit(1);
  }
  // These dlsym addresses are the expected answers that all three lookups are checked against.
  std::vector<void *> Addresses;
  for (const std::string &Name : Names)
    Addresses.push_back(dlsym(Handle, Name.c_str()));

  // The references: the names sorted as the tree sorts them, and hashed.
  std::vector<const char *> Sorted;
  for (const std::string &Name : Names)
    Sorted.push_back(Name.c_str());
  // The sort and the lower_bound comparator below must use the same strcmp byte order, or the
  // binary search would miss names.
  std::sort(Sorted.begin(), Sorted.end(),
            [](const char *A, const char *B) { return strcmp(A, B) < 0; });
  // The keys are string_views into Names, which outlives Hash. A const char * argument to find is
  // measured with strlen on each call.
  std::unordered_map<std::string_view, void *> Hash;
  for (size_t I = 0; I < Names.size(); ++I)
    Hash[Names[I]] = Addresses[I];
  std::vector<void *> SortedAddresses;
  // SortedAddresses[k] is the address of Sorted[k], so an iterator's offset into Sorted indexes it
  // directly.
  for (const char *Name : Sorted)
    SortedAddresses.push_back(Hash[Name]);

  double TreeTime = timeLookups(Names, Addresses, Find);
  double SearchTime =
      timeLookups(Names, Addresses, [&](const char *Name) -> void * {
        auto It = std::lower_bound(
            Sorted.begin(), Sorted.end(), Name,
            [](const char *A, const char *B) { return strcmp(A, B) < 0; });
        // lower_bound returns the first name not less than Name. A miss is either the end or a
        // name that differs.
        if (It == Sorted.end() || strcmp(*It, Name) != 0)
          return nullptr;
        return SortedAddresses[It - Sorted.begin()];
      });
  double HashTime =
      timeLookups(Names, Addresses, [&](const char *Name) -> void * {
        auto It = Hash.find(Name);
        return It == Hash.end() ? nullptr : It->second;
      });

  printf("%-8s %6zu names: build %8.1f ms, emit lookup %8.1f ms "
         "(functions %7.1f ms), lookup object %9zu bytes "
         "(functions %8zu)\n",
         Style, Names.size(), BuildTime, EmitTime, FunctionsEmitTime,
         LookupObject.size(), FunctionsObject.size());
  // A ratio below 1 means the linked lookup beat that reference.
  printf("%-8s %6zu names: lookup %7.1f ns, binary search %7.1f ns "
         "(ratio %.2f), hash table %7.1f ns (ratio %.2f)\n",
         Style, Names.size(), TreeTime, SearchTime, TreeTime / SearchTime,
         HashTime, TreeTime / HashTime);
  // The image is closed first, then the modules, the target and finally the context they were made
  // in.
  dlclose(Handle);
  zelto_DestroyModule(Lookup);
  zelto_DestroyModule(Functions);
  zelto_DestroyTargetMachine(Target);
  zelto_DestroyContext(Ctx);
}

} // namespace

int main(int argc, char **argv) {
  // Objects and images for every case are written to this directory, which is the current one by
  // default.
  std::string Directory = argc > 1 ? argv[1] : ".";
  printf("Lookup of every name in a library linked by zelto_Link, against a "
         "binary search (strcmp over the sorted names) and a hash table "
         "(std::unordered_map) in this process; best of %d warm passes.\n",
         Passes);
  // The fixed seed gives the same names on every run. The mangled sets depend on the draws made
  // before them through the shared Rng.
  std::mt19937 Rng(31);
  // Two sizes times two styles make four cases, run in the order random then mangled for each
  // size.
  for (size_t Count : {1000, 10000}) {
    runCase("random", randomNames(Count, Rng), Directory);
    runCase("mangled", mangledNames(Count, Rng), Directory);
  }
  return 0;
}
