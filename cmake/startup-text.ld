/* Gathers the code that loading the library and the first context run: the
   static constructors, the command-line option code they call, and target
   and pass registration. Spread over the whole text, it costs a page fault
   for every few functions; gathered, a few dozen. The bounds let the library
   ask for all of its page-table entries at once. */
SECTIONS {
  .text.startup : {
    PROVIDE_HIDDEN(__zelto_startup_text_begin = .);
    *(.text.startup .text.startup.*)
    *(.text._ZN4llvm2cl* .text._ZNK4llvm2cl*)
    *(.text.LLVMInitialize*)
    *(.text._ZN4llvm*initialize*PassRegistry* .text._ZL*initialize*PassRegistry*)
    PROVIDE_HIDDEN(__zelto_startup_text_end = .);
  }
} INSERT BEFORE .text;
