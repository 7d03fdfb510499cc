#include "LinkFixture.h"

#include "ProcessMappings.h"
#include "ZeltoTargetMachine.h"

#include "llvm/MC/MCAsmInfo.h"
#include "llvm/Object/ELFObjectFile.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Target/TargetMachine.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace llvm;

namespace {

const char *const TwiceSource = "int twice(int x) { return 2 * x; }\n";

// An AArch64 Linux program with no C library: exits with twice(21).
const char *const AArch64ExitSource = R"(
__attribute__((noinline)) int twice(int x) { return 2 * x; }
void _start(void) {
  register long code __asm__("x0") = twice(21);
  register long number __asm__("x8") = 93;
  __asm__ volatile("svc #0" : : "r"(code), "r"(number));
  __builtin_unreachable();
}
)";

// Moves the first relocation of the object's .rela.text to a non-canonical
// offset: the ELF driver then faults while it applies the relocation.
std::string withWildRelocation(std::string Bytes) {
  auto Object =
      object::ELF64LEObjectFile::create(MemoryBufferRef(Bytes, "object"));
  if (!Object) {
    consumeError(Object.takeError());
    return {};
  }
  for (const object::SectionRef &Section : Object->sections()) {
    Expected<StringRef> Name = Section.getName();
    if (Name && *Name == ".rela.text") {
      uint64_t Offset =
          Object->getSection(Section.getRawDataRefImpl())->sh_offset;
      Bytes[Offset + 7] = 0x40;
      return Bytes;
    }
    if (!Name)
      consumeError(Name.takeError());
  }
  return {};
}

} // namespace

class LinkTest : public LinkFixture {
protected:
  // An object of 80 sections and 40 local symbols, all of which LLD's ELF
  // driver builds in its thread_local allocators.
  std::string manySectionsObject() {
    std::string Source;
    for (int I = 0; I < 40; ++I)
      Source += "static int s" + std::to_string(I) + "; int f" +
                std::to_string(I) + "(int x) { return s" + std::to_string(I) +
                " += x; }\n";
    return compile("many", Source, "x86_64-linux-gnu",
                   {"-fPIC", "-ffunction-sections", "-fdata-sections"});
  }

  std::string elfSharedLibrary(StringRef Name) {
    std::string Object =
        compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
    std::string Library = path(Name);
    LinkResult R =
        link({"zelto", "-flavor", "ld", "-shared", Object, "-o", Library});
    EXPECT_EQ(R.Code, 0) << R.Text;
    return Library;
  }

  static int callTwice(const std::string &Library, int Value) {
    void *Handle = dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
      ADD_FAILURE() << dlerror();
      return -1;
    }
    auto *Twice = reinterpret_cast<int (*)(int)>(dlsym(Handle, "twice"));
    int Result = Twice ? Twice(Value) : -1;
    dlclose(Handle);
    return Result;
  }

  int runWasmTwice(const std::string &Module, int Value) {
    std::string Script =
        "WebAssembly.instantiate(require('fs').readFileSync(process.argv[1]))"
        ".then(m => console.log(m.instance.exports.twice(" +
        std::to_string(Value) + ")))";
    auto Node = sys::findProgramByName("node");
    if (!Node) {
      ADD_FAILURE() << "node is not installed";
      return -1;
    }
    std::string Out;
    EXPECT_EQ(run(*Node, {*Node, "-e", Script, Module}, &Out), 0);
    return atoi(Out.c_str());
  }
};

// A link that has nothing to say calls the message callback not at all.
TEST_F(LinkTest, ElfSharedLibraryRunsAndSilentSuccessSendsNoMessage) {
  std::string Object =
      compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  std::string Library = path("libtwice.so");
  LinkResult R =
      link({"zelto", "-flavor", "ld.lld", "-shared", Object, "-o", Library});
  EXPECT_EQ(R.Code, 0);
  EXPECT_EQ(R.Calls, 0) << R.Text;
  EXPECT_EQ(callTwice(Library, 21), 42);
}

TEST_F(LinkTest, ElfExecutableLinkedAgainstOwnSharedLibraryRuns) {
  std::string Library = elfSharedLibrary("libtwice.so");
  std::string Main = compile("main",
                             "int printf(const char *, ...);\n"
                             "int twice(int);\n"
                             "int main(void) { printf(\"%d\\n\", twice(21)); "
                             "return 7; }\n",
                             "x86_64-linux-gnu");
  std::string Exe = path("main");
  const std::string Lib = "/usr/lib/x86_64-linux-gnu";
  LinkResult R =
      link({"zelto", "-flavor", "gnu", "-o", Exe, "-dynamic-linker",
            "/lib64/ld-linux-x86-64.so.2", Lib + "/crt1.o", Lib + "/crti.o",
            Main, "-L", Scratch.directory(), "-ltwice", "-rpath",
            Scratch.directory(), "-L", Lib, "-lc", Lib + "/crtn.o"});
  ASSERT_EQ(R.Code, 0) << R.Text;
  std::string Out;
  EXPECT_EQ(run(Exe, {Exe}, &Out), 7);
  EXPECT_EQ(Out, "42\n");
}

TEST_F(LinkTest, Wasm32ModuleRunsUnderNode) {
  std::string Object = compile("twice", TwiceSource, "wasm32-unknown-unknown");
  std::string Module = path("twice.wasm");
  LinkResult R = link({"zelto", "-flavor", "wasm", "--no-entry",
                       "--export=twice", Object, "-o", Module});
  ASSERT_EQ(R.Code, 0) << R.Text;
  EXPECT_EQ(runWasmTwice(Module, 21), 42);
}

TEST_F(LinkTest, AArch64ExecutableRunsUnderQemu) {
  std::string Object =
      compile("start", AArch64ExitSource, "aarch64-linux-gnu",
              {"-ffreestanding", "-fno-pic", "-fno-stack-protector"});
  std::string Exe = path("start");
  LinkResult R = link(
      {"zelto", "-flavor", "ld", "-static", "-e", "_start", Object, "-o", Exe});
  ASSERT_EQ(R.Code, 0) << R.Text;
  std::string Headers = tool("llvm-readobj", {"--file-headers", Exe});
  EXPECT_NE(Headers.find("Machine: EM_AARCH64"), std::string::npos) << Headers;
  EXPECT_NE(Headers.find("Type: Executable"), std::string::npos) << Headers;
  auto Qemu = sys::findProgramByName("qemu-aarch64");
  if (Qemu)
    EXPECT_EQ(run(*Qemu, {*Qemu, Exe}), 42);
}

// Each flavour text picks its driver, seen in the format of what it writes.
TEST_F(LinkTest, FlavourTextChoosesTheDriver) {
  std::string Elf = compile("elf", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  std::string Wasm = compile("wasm", TwiceSource, "wasm32-unknown-unknown");
  std::string Coff = compile("coff", TwiceSource, "x86_64-pc-windows-msvc");
  std::string MachO = compile("macho", TwiceSource, "arm64-apple-macos11");
  std::string Out = path("out");
  std::vector<std::string> ElfArgs = {"-shared", Elf, "-o", Out};
  std::vector<std::string> WasmArgs = {"--no-entry", "--export=twice", Wasm,
                                       "-o", Out};
  // Three COFF arguments besides the object.
  std::vector<std::string> CoffArgs = {"/dll", "/noentry", "/out:" + Out, Coff};
  std::vector<std::string> MachOArgs = {"-arch",  "arm64", "-platform_version",
                                        "macos",  "11.0",  "11.0",
                                        "-dylib", MachO,   "-o",
                                        Out};
  struct Case {
    const char *Flavour;
    const std::vector<std::string> &Args;
    const char *Format;
  } Cases[] = {
      {"ld", ElfArgs, "elf64-x86-64"},
      {"ld.lld", ElfArgs, "elf64-x86-64"},
      {"gnu", ElfArgs, "elf64-x86-64"},
      {"link", CoffArgs, "COFF-x86-64"},
      {"ld64", MachOArgs, "Mach-O arm64"},
      {"ld64.lld", MachOArgs, "Mach-O arm64"},
      {"darwin", MachOArgs, "Mach-O arm64"},
      {"wasm", WasmArgs, "WASM"},
      {"ld-wasm", WasmArgs, "WASM"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Flavour);
    sys::fs::remove(Out);
    std::vector<const char *> Argv = {"zelto", "-flavor", C.Flavour};
    for (const std::string &Arg : C.Args)
      Argv.push_back(Arg.c_str());
    LinkResult R = link(static_cast<int32_t>(Argv.size()), Argv.data());
    ASSERT_EQ(R.Code, 0) << R.Text;
    EXPECT_EQ(R.Calls, 0) << R.Text;
    std::string Headers = tool("llvm-readobj", {"--file-headers", Out});
    EXPECT_NE(Headers.find(std::string("Format: ") + C.Format),
              std::string::npos)
        << Headers;
  }
}

// A flavour text outside the table (ELF in capitals among them) or a null
// entry runs no driver: the link fails with one message naming it and writes
// nothing, and the next link works.
TEST_F(LinkTest, UnknownFlavourIsRefusedByName) {
  std::string Wasm = compile("wasm", TwiceSource, "wasm32-unknown-unknown");
  std::string Out = path("out.wasm");
  const char *Flavours[] = {"bogus", "ELF", "lld-link", "", nullptr};
  for (const char *Flavour : Flavours) {
    SCOPED_TRACE(Flavour ? Flavour : "(null)");
    const char *Argv[] = {"zelto",      "-flavor", Flavour,    "--no-entry",
                          Wasm.c_str(), "-o",      Out.c_str()};
    LinkResult R = link(std::size(Argv), Argv);
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.Calls, 1);
    EXPECT_NE(R.Text.find(std::string("unknown linker flavour '") +
                          (Flavour ? Flavour : "(null)") + "'"),
              std::string::npos)
        << R.Text;
    EXPECT_FALSE(sys::fs::exists(Out));
    Argv[2] = "wasm";
    ASSERT_EQ(link(std::size(Argv), Argv).Code, 0);
    sys::fs::remove(Out);
  }
}

TEST_F(LinkTest, CoffDllExportsItsFunction) {
  std::string Object = compile("twice", TwiceSource, "x86_64-pc-windows-msvc");
  std::string Dll = path("twice.dll");
  LinkResult R = link({"zelto", "-flavor", "link", "/dll", "/noentry",
                       "/export:twice", "/out:" + Dll, Object});
  ASSERT_EQ(R.Code, 0) << R.Text;
  std::string Exports = tool("llvm-readobj", {"--coff-exports", Dll});
  EXPECT_NE(Exports.find("Name: twice"), std::string::npos) << Exports;
  std::string Headers = tool("llvm-readobj", {"--file-headers", Dll});
  EXPECT_NE(Headers.find("IMAGE_FILE_DLL"), std::string::npos) << Headers;
}

// lld-link merges manifest inputs with libxml2, which the library loads when
// the first merge needs it.
TEST_F(LinkTest, CoffManifestInputsAreMergedIntoTheEmbeddedManifest) {
  std::string Object = compile("twice", TwiceSource, "x86_64-pc-windows-msvc");
  std::string Valid = writeFile("valid.manifest", R"(<?xml version="1.0"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Zelto.Merged" version="6.0.0.0"/>
    </dependentAssembly>
  </dependency>
</assembly>
)");
  std::string Broken = writeFile("broken.manifest", "<assembly><unclosed>\n");
  std::string Dll = path("twice.dll");
  auto linkWith = [&](const std::string &Manifest) {
    return link({"zelto", "-flavor", "link", "/dll", "/noentry",
                 "/manifest:embed", "/manifestinput:" + Manifest, "/out:" + Dll,
                 Object});
  };

  LinkResult Merged = linkWith(Valid);
  ASSERT_EQ(Merged.Code, 0) << Merged.Text;
  // The embedded manifest keeps lld-link's own entry and gains the input's.
  std::string Bytes = readFile(Dll);
  EXPECT_NE(Bytes.find("<requestedExecutionLevel level=\"asInvoker\""),
            std::string::npos);
  EXPECT_NE(Bytes.find("name=\"Zelto.Merged\" version=\"6.0.0.0\""),
            std::string::npos);
  void *Libxml2 = dlopen("libxml2.so.2", RTLD_LAZY | RTLD_NOLOAD);
  EXPECT_NE(Libxml2, nullptr);
  if (Libxml2)
    dlclose(Libxml2);

  LinkResult Refused = linkWith(Broken);
  EXPECT_EQ(Refused.Code, 1);
  EXPECT_NE(Refused.Text.find("internal manifest tool failed on file " +
                              Broken + ": invalid xml document"),
            std::string::npos)
      << Refused.Text;
}

TEST_F(LinkTest, MachODylibDefinesItsFunction) {
  std::string Object = compile("twice", TwiceSource, "arm64-apple-macos11");
  std::string Dylib = path("libtwice.dylib");
  LinkResult R =
      link({"zelto", "-flavor", "darwin", "-arch", "arm64", "-platform_version",
            "macos", "11.0", "11.0", "-dylib", Object, "-o", Dylib});
  ASSERT_EQ(R.Code, 0) << R.Text;
  std::string Headers = tool("llvm-readobj", {"--file-headers", Dylib});
  EXPECT_NE(Headers.find("FileType: DynamicLibrary"), std::string::npos)
      << Headers;
  std::string Symbols = tool("llvm-nm", {"--defined-only", Dylib});
  EXPECT_NE(Symbols.find("T _twice"), std::string::npos) << Symbols;
}

// The driver sees the program name and the linker arguments only: its
// messages carry that name, and no flavour entry is taken for an input.
TEST_F(LinkTest, DriverSeesProgramNameAndLinkerArgumentsOnly) {
  LinkResult R = link({"zelto-host", "-flavor", "link", "/dll", "/noentry",
                       "/out:" + path("x.dll"), path("missing.obj")});
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Calls, 1);
  EXPECT_NE(R.Text.find("zelto-host: error:"), std::string::npos) << R.Text;
  EXPECT_NE(R.Text.find("missing.obj"), std::string::npos) << R.Text;
  EXPECT_EQ(R.Text.find("-flavor"), std::string::npos) << R.Text;
}

TEST_F(LinkTest, FailuresReturnTheLinkerMessageAndTheNextLinkWorks) {
  std::string Good =
      compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  std::string GoodBytes = readFile(Good);
  std::string HeaderOnly = writeFile("header.o", GoodBytes.substr(0, 64));
  std::string BadSections = GoodBytes;
  BadSections[0x28] = BadSections[0x29] = '\x7f'; // section headers offset
  std::string BadSectionsPath = writeFile("sections.o", BadSections);
  std::string Text = writeFile("text.o", "not an object at all\n");
  std::string WasmBytes =
      readFile(compile("w", TwiceSource, "wasm32-unknown-unknown"));
  std::string WasmCut = writeFile("cut.wasm.o", WasmBytes.substr(0, 20));
  std::string Out = path("out.so");
  struct Case {
    const char *Name;
    std::vector<std::string> Argv;
    const char *Expected;
  } Cases[] = {
      {"missing library",
       {"zelto", "-flavor", "ld", "-shared", Good, "-lzelto_missing", "-o",
        Out},
       "zelto_missing"},
      {"missing input",
       {"zelto", "-flavor", "ld", path("none.o"), "-o", Out},
       "none.o"},
      {"truncated ELF",
       {"zelto", "-flavor", "ld", HeaderOnly, "-o", Out},
       "header.o"},
      {"bad section table",
       {"zelto", "-flavor", "ld", BadSectionsPath, "-o", Out},
       "sections.o"},
      {"not an object", {"zelto", "-flavor", "ld", Text, "-o", Out}, "text.o"},
      {"truncated wasm",
       {"zelto", "-flavor", "wasm", "--no-entry", WasmCut, "-o", Out},
       "cut.wasm.o"},
      {"unknown option",
       {"zelto", "-flavor", "ld", "--no-such-option"},
       "--no-such-option"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    LinkResult R = link(C.Argv);
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.Calls, 1);
    EXPECT_NE(R.Text.find("error"), std::string::npos) << R.Text;
    EXPECT_NE(R.Text.find(C.Expected), std::string::npos) << R.Text;

    std::string Library = path("libnext.so");
    LinkResult Next =
        link({"zelto", "-flavor", "ld", "-shared", Good, "-o", Library});
    ASSERT_EQ(Next.Code, 0) << Next.Text;
    EXPECT_EQ(callTwice(Library, 5), 10);
    sys::fs::remove(Library);
  }
}

TEST_F(LinkTest, ShortCommandLineFailsWithAMessage) {
  const char *Argv[] = {"zelto", "-flavor"};
  for (int32_t Argc : {0, 1, 2}) {
    SCOPED_TRACE(Argc);
    LinkResult R = link(Argc, Argv);
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.Calls, 1);
    EXPECT_NE(R.Text.find("flavour"), std::string::npos) << R.Text;
  }
}

// Later work of the library parses LLVM options: a link must leave the
// option registry whole, so -mllvm works in every link.
TEST_F(LinkTest, LinksKeepLlvmOptionsRegistered) {
  size_t Registered = cl::getRegisteredOptions().size();
  std::string Object =
      compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE(I);
    LinkResult R =
        link({"zelto", "-flavor", "ld", "-shared", "-mllvm",
              "-x86-asm-syntax=intel", Object, "-o", path("libtwice.so")});
    EXPECT_EQ(R.Code, 0) << R.Text;
    EXPECT_GE(cl::getRegisteredOptions().size(), Registered);
  }
  EXPECT_NE(cl::getRegisteredOptions().count("x86-asm-syntax"), 0u);
}

// LLD resets every LLVM option to its default when it parses its own; the
// options the system runs with must survive, and -mllvm must not outlive its
// link.
TEST_F(LinkTest, LinksKeepTheProcessOptions) {
  std::string Object =
      compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  for (const char *Syntax : {"-x86-asm-syntax=att", "-x86-asm-syntax=intel"}) {
    SCOPED_TRACE(Syntax);
    LinkResult R = link({"zelto", "-flavor", "ld", "-shared", "-mllvm", Syntax,
                         Object, "-o", path("libtwice.so")});
    ASSERT_EQ(R.Code, 0) << R.Text;
    ZeltoTargetMachine *Target = zelto_CreateTargetMachine(
        ZELTO_PLATFORM_LINUX, nullptr, ZELTO_CPU_AUTO, false,
        ZELTO_OBJECT_FORMAT_ELF, ZELTO_MATH_PRECISION_STANDARD, 2,
        ZELTO_FLOAT_MODE_STANDARD, 0, false);
    EXPECT_EQ(Target->targetMachine->getMCAsmInfo()->getAssemblerDialect(), 1u);
    zelto_DestroyTargetMachine(Target);
    for (const char *Option :
         {"disable-nounwind-inference", "disable-fp-call-folding"}) {
      SCOPED_TRACE(Option);
      auto *Flag =
          static_cast<cl::opt<bool> *>(cl::getRegisteredOptions()[Option]);
      ASSERT_NE(Flag, nullptr);
      EXPECT_TRUE(Flag->getValue());
    }
  }
}

TEST_F(LinkTest, RepeatedLinksDoNotGrowMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine, so the "
                  "resident size grows with every link";
#endif
  std::string Object =
      compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  // A truncated object takes the fatal linker error path, which must not leak.
  std::string Bad = writeFile("bad.o", readFile(Object).substr(0, 64));
  std::string Library = path("libtwice.so");
  auto linkMany = [&](int Count) {
    for (int I = 0; I < Count; ++I) {
      LinkResult R = link({"zelto", "-flavor", "ld", "--threads=1", "-shared",
                           I % 2 ? Bad : Object, "-o", Library});
      ASSERT_EQ(R.Code, I % 2);
    }
  };
  linkMany(50);
  long Before = processStatus("VmRSS");
  linkMany(400);
  long After = processStatus("VmRSS");
  ASSERT_GT(Before, 0);
  EXPECT_LT(After - Before, 4096) << Before << " KiB -> " << After << " KiB";
}

// LLD's ELF driver allocates input sections and local symbols from
// thread_local allocators that nothing but the end of their thread releases:
// the heap in use must come back to where it was after each link.
TEST_F(LinkTest, RepeatedLinksReleaseTheLinkersPerThreadAllocations) {
  std::string Object = manySectionsObject();
  std::string Library = path("libmany.so");
  auto linkMany = [&](int Count) {
    for (int I = 0; I < Count; ++I)
      ASSERT_EQ(
          link({"zelto", "-flavor", "ld", "-shared", Object, "-o", Library})
              .Code,
          0);
  };
  linkMany(5);
  size_t Before = mallinfo2().uordblks;
  linkMany(40);
  size_t After = mallinfo2().uordblks;
  // Kept, the 80 sections and 40 local symbols of a link come to about
  // 30 KiB.
  EXPECT_LT(After - std::min(Before, After), 16384u)
      << Before << " -> " << After << " bytes in use";
}

// LLD's worker threads would end the process on a failure: a host's option
// that asks for more than one thread is refused before LLD starts, in every
// spelling LLD takes, and the next link works. One thread may be asked for.
TEST_F(LinkTest, ThreadsAboveOneAreRefusedBeforeTheLinkerStarts) {
  std::string Object = manySectionsObject();
  std::string Library = path("libmany.so");
  struct Case {
    std::vector<std::string> Options;
    const char *Flavour;
    const char *Refusal;
  } Cases[] = {
      {{"--threads=2"}, "ld", "'--threads=2'"},
      {{"-threads=4"}, "ld", "'-threads=4'"},
      {{"--threads", "2"}, "ld.lld", "'--threads 2'"},
      {{"--threads=0"}, "ld", "'--threads=0'"},
      {{"--threads=all"}, "gnu", "'--threads=all'"},
      {{"--threads=1", "--threads=8"}, "ld", "'--threads=8'"},
      {{"/THREADS:2"}, "link", "'/THREADS:2'"},
      {{"-threads:3"}, "link", "'-threads:3'"},
      {{"--threads=2"}, "wasm", "'--threads=2'"},
      {{"--threads=2"}, "ld64.lld", "'--threads=2'"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Options.front());
    std::vector<std::string> Argv = {"zelto", "-flavor", C.Flavour};
    Argv.insert(Argv.end(), C.Options.begin(), C.Options.end());
    Argv.insert(Argv.end(), {Object, "-o", Library});
    LinkResult R = link(Argv);
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.Text, std::string(C.Refusal) +
                          ": a link runs on one thread, since a failure on "
                          "one of the linker's worker threads would end the "
                          "process\n");
  }
  for (const char *One : {"--threads=1", "--threads=0x1"}) {
    SCOPED_TRACE(One);
    LinkResult R =
        link({"zelto", "-flavor", "ld", One, "-shared", Object, "-o", Library});
    EXPECT_EQ(R.Code, 0) << R.Text;
  }
}

// A response file's option for threads is overridden: the link still runs on
// one thread, and leaves no worker thread behind.
TEST_F(LinkTest, AResponseFilesThreadsOptionLeavesOneThread) {
  std::string Object = manySectionsObject();
  std::string Response = writeFile("threads.rsp", "--threads=4\n");
  long Before = processStatus("Threads");
  LinkResult R = link({"zelto", "-flavor", "ld", "@" + Response, "-shared",
                       Object, "-o", path("libmany.so")});
  EXPECT_EQ(R.Code, 0) << R.Text;
  EXPECT_EQ(processStatus("Threads"), Before);
}

// A crash inside the linker comes back as a failure; the linker may have left
// broken state behind, so every later link is refused.
TEST_F(LinkTest, CrashInsideTheLinkerIsReportedAndLaterLinksAreRefused) {
  std::string Object =
      compile("twice", "int g; int twice(int x) { return g * x; }\n",
              "x86_64-linux-gnu", {"-fPIC"});
  std::string Wild = withWildRelocation(readFile(Object));
  ASSERT_FALSE(Wild.empty());
  std::string WildPath = writeFile("wild.o", Wild);
  std::string Library = path("libtwice.so");
  EXPECT_EXIT(
      {
        LinkResult Crash = link(
            {"zelto", "-flavor", "ld", "-shared", WildPath, "-o", Library});
        LinkResult Next =
            link({"zelto", "-flavor", "ld", "-shared", Object, "-o", Library});
        fprintf(stderr, "%d %d [%s] [%s]\n", Crash.Code, Next.Code,
                Crash.Text.c_str(), Next.Text.c_str());
        _exit(Crash.Calls == 1 && Next.Calls == 1 ? 0 : 2);
      },
      testing::ExitedWithCode(0),
      "1 1 \\[.*the linker crashed; no further link can run in this process\n"
      "\\] \\[the linker crashed in an earlier link; no further link can "
      "run in this process\n\\]");
}

namespace {

// The command line a host would link a pair of fixture objects with
// (Pair-a.o and Pair-b.o), in the flavour's own syntax.
std::vector<std::string> fixturePairLink(StringRef Flavour, StringRef Pair,
                                         const std::string &Out) {
  std::vector<std::string> Argv = {"zelto", "-flavor", Flavour.str()};
  std::string Fixture = (ZELTO_FIXTURES_DIR "/link/" + Pair).str();
  if (Flavour == "link") {
    Argv.insert(Argv.end(),
                {"/dll", "/noentry", "/nodefaultlib", "/machine:x64",
                 "/export:fz_start", "/force:unresolved", "/out:" + Out,
                 Fixture + "-a.o", Fixture + "-b.o"});
    return Argv;
  }
  if (Flavour == "ld.lld")
    Argv.insert(Argv.end(), {"-e", "fz_start"});
  else if (Flavour == "ld64.lld")
    Argv.insert(Argv.end(),
                {"-arch", "x86_64", "-platform_version", "macos", "11.0",
                 "11.0", "-dylib", "-undefined", "dynamic_lookup"});
  else
    Argv.insert(Argv.end(),
                {"--no-entry", "--export-all", "--allow-undefined"});
  Argv.insert(Argv.end(), {"-o", Out, Fixture + "-a.o", Fixture + "-b.o"});
  return Argv;
}

} // namespace

// Damaged ELF objects linked in turn: one pair links, the next is refused,
// and releasing what that refused link left (once a crash that ended the
// process when its thread ended) is part of the link. The process lives on,
// and the good pair after them links unless the refused link was a crash.
TEST_F(LinkTest, DamagedElfObjectsLinkedInTurnLeaveTheProcessWhole) {
  std::string Out = path("out");
  EXPECT_EXIT(
      {
        LinkResult Damaged =
            link(fixturePairLink("ld.lld", "elf-damaged-links", Out));
        LinkResult Refused =
            link(fixturePairLink("ld.lld", "elf-eh-frame-past-end", Out));
        LinkResult Good = link(fixturePairLink("ld.lld", "good-elf", Out));
        bool Crashed =
            Refused.Text.find("the linker crashed;") != std::string::npos;
        bool SaysWhy =
            Crashed || Refused.Text.find("section [index 26] has "
                                         "a sh_offset") != std::string::npos;
        bool Sound = Damaged.Code == 0 && Refused.Code == 1 &&
                     Refused.Calls == 1 && SaysWhy &&
                     Good.Code == (Crashed ? 1 : 0);
        fprintf(stderr, "%d %d %d [%s] [%s]\n", Damaged.Code, Refused.Code,
                Good.Code, Refused.Text.c_str(), Good.Text.c_str());
        _exit(Sound ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// LLD's ELF driver stops on a fatal error inside a section's constructor,
// leaving that section half-built over memory an earlier link used: after a
// good link, such a refused link once broke the heap. Each refused link here
// fails with its reason, and every good link after it works.
TEST_F(LinkTest, ElfLinksStoppedInsideASectionLeaveTheHeapWhole) {
  std::string Out = path("out");
  struct Step {
    const char *Pair;
    int32_t Code;
  } Steps[] = {{"good-elf", 0},
               {"elf-section-past-end", 1},
               {"good-elf", 0},
               {"elf-sequence-links", 0},
               {"elf-sequence-refused", 1},
               {"good-elf", 0},
               {"elf-sequence-refused", 1},
               {"good-elf", 0}};
  EXPECT_EXIT(
      {
        std::string Codes;
        bool SaysWhy = true;
        for (const Step &S : Steps) {
          LinkResult R = link(fixturePairLink("ld.lld", S.Pair, Out));
          Codes += std::to_string(R.Code);
          if (S.Code)
            SaysWhy &= R.Text.find("that is greater than the file size") !=
                       std::string::npos;
        }
        fprintf(stderr, "%s %d\n", Codes.c_str(), SaysWhy);
        _exit(0);
      },
      testing::ExitedWithCode(0), "^01001010 1\n$");
}

// Damaged objects and a wrong flavour linked in turn with good ones in one
// process: each bad link fails with the reason, and every good link after it
// works, whatever the earlier link left in the driver.
TEST_F(LinkTest, RefusedLinksLeaveLaterLinksWorking) {
  std::string Out = path("out");
  struct Step {
    const char *Flavour;
    const char *Pair;
    int32_t Code;
    const char *Expected;
  } Steps[] = {
      {"ld64.lld", "macho-cstring-relocations", 1,
       "__TEXT,__cstring contains relocations, which is unsupported"},
      {"ld64.lld", "good-macho", 0, ""},
      {"ld64.lld", "good-macho", 0, ""},
      {"bogus", "good-wasm", 1, "unknown linker flavour 'bogus'"},
      {"wasm", "good-wasm", 0, ""},
      {"wasm", "wasm-malformed-leb", 1,
       "the link stopped on a fatal error: malformed uleb128, extends past "
       "end"},
      {"wasm", "good-wasm", 0, ""},
      {"ld.lld", "good-elf", 0, ""},
      // Damaged CodeView line data: LLD's COFF driver calls exit(1) through
      // ExitOnError, whose text comes with the link's.
      {"link", "coff-codeview-exit", 1,
       "Stream Error: The specified offset is invalid for the current "
       "stream.\nthe link stopped: the linker called exit(1)\n"},
      // The objects' _fltused is left unresolved on purpose: a warning.
      {"link", "good-coff", 0, "warning: undefined symbol: _fltused"},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(std::string(S.Flavour) + " " + S.Pair);
    sys::fs::remove(Out);
    LinkResult R = link(fixturePairLink(S.Flavour, S.Pair, Out));
    EXPECT_EQ(R.Code, S.Code) << R.Text;
    // A link with nothing to say sends no message.
    EXPECT_EQ(R.Calls, *S.Expected ? 1 : 0) << R.Text;
    EXPECT_NE(R.Text.find(S.Expected), std::string::npos) << R.Text;
    EXPECT_EQ(sys::fs::exists(Out), S.Code == 0);
  }
}

// Links do not run in parallel: one that starts while another runs is
// refused with a text, and the running link and later ones work. The running
// link waits for its object, which comes through a FIFO.
TEST_F(LinkTest, OverlappingLinkIsRefusedAndLinkingGoesOn) {
  std::string Object =
      compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  std::string Fifo = path("fifo.o");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  LinkResult First;
  std::thread Running([&] {
    First = link(
        {"zelto", "-flavor", "ld", "-shared", Fifo, "-o", path("first.so")});
  });
  // Opening for writing waits until the running link opens it for reading.
  int Writer = open(Fifo.c_str(), O_WRONLY);
  ASSERT_GE(Writer, 0);
  LinkResult Overlapping = link(
      {"zelto", "-flavor", "ld", "-shared", Object, "-o", path("second.so")});
  std::string Bytes = readFile(Object);
  EXPECT_EQ(write(Writer, Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
  close(Writer);
  Running.join();
  EXPECT_EQ(Overlapping.Code, 1);
  EXPECT_EQ(Overlapping.Text, "another link is running in this process; "
                              "links do not run in parallel\n");
  EXPECT_EQ(First.Code, 0) << First.Text;
  LinkResult Later = link(
      {"zelto", "-flavor", "ld", "-shared", Object, "-o", path("later.so")});
  EXPECT_EQ(Later.Code, 0) << Later.Text;
}

// A fatal error that LLVM raises while a link reads a damaged object fails
// that link and never reaches the host's fatal-error hook.
TEST_F(LinkTest, FatalErrorInsideALinkNeverReachesTheHostsHook) {
  std::string Out = path("out");
  std::vector<std::string> Damaged =
      fixturePairLink("wasm", "wasm-malformed-leb", Out);
  std::vector<std::string> Good = fixturePairLink("wasm", "good-wasm", Out);
  EXPECT_EXIT(
      {
        zelto_InstallErrorHandler([](const char *Reason) {
          fprintf(stderr, "hook: %s\n", Reason);
          _exit(3);
        });
        LinkResult Refused = link(Damaged);
        LinkResult Next = link(Good);
        fprintf(stderr, "%d %d %d [%s]\n", Refused.Code, Refused.Calls,
                Next.Code, Refused.Text.c_str());
        _exit(0);
      },
      testing::ExitedWithCode(0),
      "1 1 0 \\[the link stopped on a fatal error: malformed uleb128, "
      "extends past end\n\\]");
}

// The thread a link runs on has a program's stack, whatever default the host
// set for new threads.
TEST_F(LinkTest, LinksKeepTheirStackWhenTheHostsThreadsGetSmallOnes) {
  std::string Object =
      compile("twice", TwiceSource, "x86_64-linux-gnu", {"-fPIC"});
  std::string Library = path("libtwice.so");
  EXPECT_EXIT(
      {
        pthread_attr_t Small;
        pthread_attr_init(&Small);
        pthread_attr_setstacksize(&Small, 32 * 1024);
        pthread_setattr_default_np(&Small);
        LinkResult R =
            link({"zelto", "-flavor", "ld", "-shared", Object, "-o", Library});
        _exit(R.Code == 0 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// Worker threads are where a linker crash could not be recovered: a link runs
// on one thread of its own, gone by the time zelto_Link returns.
TEST_F(LinkTest, LinksLeaveNoThreadsBehind) {
  std::string Object = compile("twice", TwiceSource, "arm64-apple-macos11");
  long Before = processStatus("Threads");
  for (const char *Flavour : {"ld64", "ld"}) {
    SCOPED_TRACE(Flavour);
    std::string Input =
        Flavour == std::string("ld")
            ? compile("elf", TwiceSource, "x86_64-linux-gnu", {"-fPIC"})
            : Object;
    LinkResult R = Flavour == std::string("ld")
                       ? link({"zelto", "-flavor", Flavour, "-shared", Input,
                               "-o", path("out")})
                       : link({"zelto", "-flavor", Flavour, "-arch", "arm64",
                               "-platform_version", "macos", "11.0", "11.0",
                               "-dylib", Input, "-o", path("out")});
    ASSERT_EQ(R.Code, 0) << R.Text;
    EXPECT_EQ(processStatus("Threads"), Before);
  }
}

TEST(LinkSupportTest, IsAlwaysSupported) {
  EXPECT_TRUE(zelto_IsLinkingSupported());
}

// The command line the kernel recorded, which is what main received.
TEST(LinkSanitizeArgsTest, MatchesTheArgumentsMainReceived) {
  const std::vector<std::string> &Main = testing::internal::GetArgvs();
  int32_t Argc = -1;
  char **Argv = nullptr;
  zelto_LinkSanitizeArgs(&Argc, &Argv);
  ASSERT_EQ(static_cast<size_t>(Argc), Main.size());
  EXPECT_EQ(Argv[Argc], nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Argv) % 8, 0u);
  SmallString<256> Executable;
  ASSERT_FALSE(sys::fs::real_path(Main[0], Executable));
  EXPECT_EQ(Executable.str(), Argv[0]);
  for (int32_t I = 1; I < Argc; ++I)
    EXPECT_EQ(Main[I], Argv[I]) << I;
}

TEST(LinkSanitizeArgsTest, KeepsSpacesEmptiesAndUtf8) {
  std::string Self = sys::fs::getMainExecutable(nullptr, nullptr);
  int Code = sys::ExecuteAndWait(
      Self, {Self,
             "--gtest_filter=LinkSanitizeArgsTest.MatchesTheArguments"
             "MainReceived",
             "", "two words",
             "\xc3\xbcnic\xc3\xb8"
             "de",
             "x"});
  EXPECT_EQ(Code, 0);
}

TEST(LinkSanitizeArgsTest, EarlierResultsStayValidAcrossThreads) {
  int32_t FirstArgc;
  char **FirstArgv;
  zelto_LinkSanitizeArgs(&FirstArgc, &FirstArgv);
  std::vector<std::string> First(FirstArgv, FirstArgv + FirstArgc);
  std::vector<std::thread> Threads;
  std::vector<int> Matches(8, 0);
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 200; ++I) {
        int32_t Argc;
        char **Argv;
        zelto_LinkSanitizeArgs(&Argc, &Argv);
        Matches[T] += std::vector<std::string>(Argv, Argv + Argc) == First;
      }
    });
  for (std::thread &T : Threads)
    T.join();
  for (int M : Matches)
    EXPECT_EQ(M, 200);
  EXPECT_EQ(std::vector<std::string>(FirstArgv, FirstArgv + FirstArgc), First);
  EXPECT_EQ(FirstArgv[FirstArgc], nullptr);
}
